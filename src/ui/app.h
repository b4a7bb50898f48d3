// MyApp: the application object of the control panel.
//
// It decides the order in which the program comes up (administrator check,
// single instance, portable runtime, configuration, log file, MySQL client
// library, site manager, wait box, main window, single-instance server) and
// goes down (saving the user's settings, releasing the process-wide
// services in a fixed order, closing the log). It owns the site manager,
// the single-instance checker and the single-instance server, and keeps
// the main window.
//
// SIGINT, SIGHUP and SIGTERM reach it on the user-interface thread: during
// start-up one ends the start as a failed one (nothing saved); once the
// main window runs the first closes it as the user would, a second one
// ends the program through the exit path at once.
#pragma once

#include "core/autoptr.h"
#include "sites/site_mgr.h"
#include "ui/ipc.h"
#include "ui/main_dlg.h"

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/snglinst.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <vector>

class wxDialog;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    void OnEventLoopEnter(wxEventLoopBase* loop) override;
    int OnExit() override;

    // The site manager (null before start-up has created it).
    orvSiteManager* GetSiteManager() const { return m_siteManager.Get(); }

private:
    // Keeps the modal dialogs that are open, innermost last: a dialog's own
    // event loop outlives the end of the main loop, and the main window
    // must not be destroyed under a dialog that still runs.
    class ModalTracker : public wxModalDialogHook {
    public:
        int Count() const { return static_cast<int>(m_open.size()); }
        // Ends the open dialogs that run the toolkit's own loop, innermost
        // first, as if cancelled; stops at one it cannot end (a native
        // message box, which only its user can answer).
        void EndOpenDialogs();
        // Called when the last open dialog has closed.
        std::function<void()> onLastClosed;

    protected:
        int Enter(wxDialog* dialog) override;
        void Exit(wxDialog* dialog) override;

    private:
        std::vector<wxDialog*> m_open;
    };

    // Steps of OnInit that may throw; OnInit reports what they throw.
    bool DoInit();
    // Takes the single-instance name in the run-time folder; false when
    // another instance holds it (which has then been asked to show up).
    bool TakeInstance(const wxString& instanceName);
    void StartIpcServer(const wxString& exePath, const wxString& instanceName);
    // Shows a start-up failure to the user (and on standard error).
    void ShowStartupError(const wxString& message);
    // True once a signal asked the program to end.
    bool SignalArrived() const { return m_signalCount.load() > 0; }
    // A signal, on the user-interface thread.
    void OnSignal(int signo);
    // Closes the main window as the user would (a signal, or the
    // single-instance "close"): open dialogs are cancelled first, and the
    // close waits for one that cannot be.
    void CloseAsTheUser();
    // Leaves at once through the exit path, whatever dialog is open.
    void ExitNow();
    // Frees what the application owns (server, checker, site manager).
    void ReleaseOwned();

    // The main window deletes itself when it closes: the weak reference
    // turns null then instead of dangling.
    wxWeakRef<CCFrame> m_frame;
    orvAutoPtrBase<orvSiteManager> m_siteManager;
    orvAutoPtrBase<wxSingleInstanceChecker> m_checker;
    orvAutoPtrBase<MyServer> m_server;
    bool m_loopEntered;

    // The folder of the lock and the socket, once prepared.
    wxString m_runDir;
    ModalTracker m_modals;
    bool m_modalsRegistered;
    // A close waits for the open dialogs to end.
    bool m_closePending;
    // The start-up "Error" box while it is shown.
    wxDialog* m_startupBox;
    // Signals received (counted on the watching thread).
    std::atomic<int> m_signalCount;
    // Signals handled while the main window ran.
    int m_runningSignals;
};

wxDECLARE_APP(MyApp);
