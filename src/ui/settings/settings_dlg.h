// The settings dialog: the one place where the user changes the dynamic
// configuration of the stack (start-up options, ports, PHP version and
// mode) and reaches its configuration files, logs and site list.
//
// A modal property sheet with five pages in a fixed order (Startup, Ports,
// Config, Logs, Sites). OK asks every page in order to accept its input and
// otherwise queues orvCommandApplySettings on the background scheduler; the
// dialog closes with wxID_OK only when that command reports success, and
// stays open with the user's values when it fails. CCShowSettingsCmd opens
// it; it lives for one ShowModal.
#pragma once

#include "sites/settings.h"

#include <wx/propdlg.h>

class CCSettingsPanel;
class CCLogsPanel;
class orvConfigPanel;
class orvSitesPanel;
class CCStartupPanel;
class CCPortsPanel;
class orvBgCommandDoneEvent;
class wxBookCtrlEvent;
class wxCloseEvent;

class CCSettingsDialog : public wxPropertySheetDialog {
    wxDECLARE_ABSTRACT_CLASS(CCSettingsDialog);

public:
    // The pages, by index.
    enum { PAGE_STARTUP, PAGE_PORTS, PAGE_CONFIG, PAGE_LOGS, PAGE_SITES, PAGE_COUNT };

    // page: the page to bring to the front (raising the page-changed event,
    // so that the page's OnPageShown runs); -1 leaves Startup in front.
    CCSettingsDialog(wxWindow* parent, int page);

    // The page at index (null outside 0..PAGE_COUNT-1).
    CCSettingsPanel* GetPage(int index) const;

    // True from OK's queuing of the apply until its done event.
    bool IsApplying() const { return m_applying; }

private:
    void CreatePages();
    // The values the pages hold, on a default value; the dialog folders and
    // the sites stay empty (the apply does not read them).
    CCSettings CollectSettings() const;

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnApplyDone(orvBgCommandDoneEvent& event);

    CCStartupPanel* m_startupPanel;
    CCPortsPanel* m_portsPanel;
    orvConfigPanel* m_configPanel;
    CCLogsPanel* m_logsPanel;
    orvSitesPanel* m_sitesPanel;
    CCSettingsPanel* m_pages[PAGE_COUNT];
    bool m_applying;

    wxDECLARE_EVENT_TABLE();
};
