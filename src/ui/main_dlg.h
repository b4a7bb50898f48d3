// CCFrame: the control panel's main window.
//
// A fixed-size skinned frame that shows the name, version and state of the
// web server and the database server, starts and stops the stack with one
// button (two skin buttons at one place, one shown), opens the current site
// and phpMyAdmin, lets the user pick the current site and opens the
// settings dialog. It is the notify target of its own start/stop batches
// and the event sink of the service controller. Closing it ends the
// application; with stopStackOnPanelQuit the first close stops the stack
// and the window closes when that batch has ended.
#pragma once

#include "core/bg_command.h"
#include "server/svcctl.h"

#include <wx/animate.h>
#include <wx/frame.h>
#include <wx/image.h>

class wxSkinButton;
class wxButton;
class wxComboBox;

class CCFrame : public wxFrame {
public:
    CCFrame();
    ~CCFrame() override;

    // Called once by the application on the first entry into the event
    // loop: becomes the controller's event sink, reads both states and
    // applies the start-up options.
    void OnAppStarted();

    // Control ids.
    enum {
        ID_START_STOP = 5999,
        ID_GO_TO_SITE = 6000,
        ID_MANAGE_DB = 6001,
        ID_SETTINGS = 6002,
        ID_SITES_COMBO = 6003,
    };

protected:
    virtual void OnPaint(wxPaintEvent& event);

private:
    void LoadServerInfo();
    void UpdateSitesCombo();
    // 0 hides both buttons, 1 shows Start, 2 shows Stop.
    void UpdateButtons(int mode);
    void SetButtonsByState();
    void StartStop(bool start);
    void BeginTransition(bool start);
    void EndTransition(bool running);
    void AutoStart();
    // Closes the window without a veto, after the settings dialog when that
    // is open.
    void CloseForGood();
    // Runs the settings dialog modally on the given page (-1: the first).
    void ShowSettings(int page);

    void OnPaintEvent(wxPaintEvent& event) { OnPaint(event); }
    void OnBtnStartStop(wxCommandEvent& event);
    void OnBtnGoToMySite(wxCommandEvent& event);
    void OnBtnManageDb(wxCommandEvent& event);
    void OnBtnSettings(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnSitesComboSelect(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnBgCommandDone(orvBgCommandDoneEvent& event);
    void OnSvcStatusChanged(orvSvcStatusEvent& event);

    wxString m_names[2];
    wxString m_versions[2];
    wxUint32 m_states[2];
    wxSkinButton* m_startButton;
    wxSkinButton* m_stopButton;
    wxButton* m_goToSiteButton;
    wxButton* m_manageDbButton;
    wxButton* m_settingsButton;
    wxAnimationCtrl* m_animation;
    wxComboBox* m_sitesCombo;
    wxAnimation m_startingAnim;
    wxAnimation m_stoppingAnim;
    wxFont m_nameFont;
    wxFont m_versionFont;
    wxImage m_background;
    wxImage m_indicators[3];
    bool m_closing;
    // Start/stop batches queued whose end marker has not arrived yet.
    int m_pendingBatches;
    bool m_inSettings;
    bool m_closeAfterSettings;

    wxDECLARE_EVENT_TABLE();
};
