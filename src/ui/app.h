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
// SIGINT, SIGHUP and SIGTERM reach it on the user-interface thread. During
// start-up one ends the start as a failed one (nothing saved), once the log
// is open. Once the main window runs, the first closes it as the user
// would: whatever dialog is open (a dialog, a message box or question, a
// file chooser, one over another) is cancelled, innermost first, and so is
// every dialog that opens from then on, and so is an open pop-up menu (the
// Export... button's); when the dialogs have not all gone within
// a few seconds, the program ends at once. A later signal ends the program
// through the exit path at once. A request lasts one second from its first
// signal: a signal within it is the same request (sudo passes on the signal
// that a process group or terminal also gave the program itself), a signal
// after it is a new one, however close to the one before. The log names
// each request: the first as ending the program, a later one as ending it
// at once, also when it arrived while no event loop ran.
//
// Every end the program chooses (a signal, the window's close, the display's
// loss, an end at once, a start ended by a signal) stops the servers first
// when stopStackOnPanelQuit asks for it, and ends the programs that commands
// run (CCUtil::EndRunningPrograms) with what they started: asked to end,
// then killed a few seconds later, so that no command keeps the program.
// An end at once waits a second longer than that for the command that
// runs, then stops the stack and ends without it. The thread that watches
// the signals sees to an end at once itself when the user-interface thread
// has not taken it up within half a second (that thread may wait for a
// database server that does not answer): it ends the commands' programs,
// stops the stack when stopStackOnPanelQuit asks for it and ends the
// process, its settings unsaved (the waiting thread may be changing them).
//
// A failure anywhere in start-up, the main window's first event-loop turn
// included, is shown in the start-up "Error" box and logged; the program
// then ends (through the usual exit once the main loop runs). A lost
// display ends the program as a close would, without the toolkit.
#pragma once

#include "core/autoptr.h"
#include "sites/site_mgr.h"
#include "ui/ipc.h"
#include "ui/main_dlg.h"

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/snglinst.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class wxDialog;
class wxMenu;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    // The toolkit's loop; a start that failed in the loop's first turn
    // ends with a failure code.
    int OnRun() override;
    void OnEventLoopEnter(wxEventLoopBase* loop) override;
    int OnExit() override;
    // Keeps the pop-up menu that is open (its loop is no dialog's); one
    // that opens once the program ends is closed at once.
    int FilterEvent(wxEvent& event) override;

    // The site manager (null before start-up has created it).
    orvSiteManager* GetSiteManager() const { return m_siteManager.Get(); }

private:
    // Keeps the modal dialogs that are open, innermost last: a dialog's own
    // event loop outlives the end of the main loop, and the main window
    // must not be destroyed under a dialog that still runs.
    class ModalTracker : public wxModalDialogHook {
    public:
        int Count() const { return static_cast<int>(m_open.size()); }
        // Ends the open dialogs as if cancelled, innermost first: each one
        // once the loop of the one above it has returned (the toolkit ends
        // only the innermost loop). From then on a dialog that is to open
        // is not shown, as if cancelled at once.
        void EndAll();
        // Called when the last open dialog has closed.
        std::function<void()> onLastClosed;

    protected:
        int Enter(wxDialog* dialog) override;
        void Exit(wxDialog* dialog) override;

    private:
        // Ends the innermost dialog: one in the toolkit's own modal loop
        // through EndModal, a native one (the message box and the question
        // on GTK) through its own answer.
        void EndInnermost();

        std::vector<wxDialog*> m_open;
        bool m_ending = false;  // EndAll was asked
    };

    // Steps of OnInit that may throw; OnInit reports what they throw.
    bool DoInit();
    // Takes the single-instance name in the run-time folder; false when
    // another instance holds it (which has then been asked to show up).
    bool TakeInstance(const wxString& instanceName);
    void StartIpcServer(const wxString& exePath, const wxString& instanceName);
    // Shows a start-up failure to the user (and on standard error); after
    // a signal, shows nothing and ends the start as the signal asked. A
    // signal while the box is shown ends it, and then the start as well.
    void ShowStartupError(const wxString& message);
    // Inside a catch: the text of the exception being handled, logged when
    // it has not logged itself.
    static wxString CaughtFailure();
    // Ends a start that failed in the main loop's first turn: the "Error"
    // box, then the window goes and the loop ends.
    void EndFailedStart(const wxString& message);
    // The display has gone: stops the servers when stopStackOnPanelQuit
    // asks for it and runs the exit's steps, all without the toolkit.
    void OnDisplayLost(const wxString& displayName);
    // True once a signal asked the program to end.
    bool SignalArrived() const { return m_signalCount.load() > 0; }
    // Ends a start in OnInit that a signal met: ActOnStartSignal, then the
    // services go. Returns false, the start's result.
    bool EndStartOnSignal();
    // What a signal during the start does, from any of its ends: names the
    // signal and stops the servers when stopStackOnPanelQuit asks for it
    // (once the portable runtime is up). A failure is logged, not thrown.
    void ActOnStartSignal();
    // Logs the requests that have arrived and were not named yet; how many.
    int NameSignals();
    // A request, on the user-interface thread.
    void OnSignal();
    // Closes the main window as the user would (a signal, or the
    // single-instance "close"): open dialogs are cancelled first, and the
    // close waits for them, a few seconds at most.
    void CloseAsTheUser();
    // The program ends from here on: the programs commands run are asked
    // to end, the open pop-up menu and dialogs are cancelled (and those to
    // come are not shown), and the deadline for the open dialogs starts.
    // Once only.
    void BeginEnding();
    // Closes the open pop-up menu without a choice, when there is one.
    void CancelPopupMenu();
    // The window's close, before the window's own handling.
    void OnFrameClose(wxCloseEvent& event);
    // The deadline of the open dialogs has passed.
    void OnEndDeadline(wxTimerEvent& event);
    // Leaves at once through the exit path, whatever dialog is open, once
    // the stack has been stopped when stopStackOnPanelQuit asks for it.
    void ExitNow();
    // Ends the command that runs (its programs within their grace time),
    // drops the queued ones and stops the stack when asked, without the
    // toolkit. A command that has not ended a second after that grace time
    // is left running: the program then ends without waiting for it,
    // keeping what it may still use.
    void EndCommandsAndStack();
    // Stops both servers, each by its own stop, when stopStackOnPanelQuit
    // asks for it. adopt: builds the servers (adopting running ones) when
    // the main window has not yet done so.
    void StopStackIfAsked(bool adopt);
    // Frees what the application owns (server, checker, site manager).
    void ReleaseOwned();
    // On the watching thread, for a request that ends the program at once:
    // ends it from there when the user-interface thread has not taken the
    // end within its time.
    void EndAtOnceUnlessTheWindowDoes();
    // The end at once without the user-interface thread; never returns.
    void EndWithoutTheWindow();
    // On the user-interface thread, before any step of the end: the end is
    // this thread's from now on. When the watching thread has taken it,
    // waits for it to end the process.
    void TakeTheEnd();
    // Takes the log target down and flushes the program's files.
    void CloseLog();
    // The command thread and the servers' services, in that order.
    static void ReleaseServices();
    // The exit's own steps (saving, the services, the log's last line),
    // none of which needs the toolkit.
    void ShutDown();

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
    // The pop-up menu while it is open: it runs a loop of its own inside
    // the loop of the window or dialog it belongs to.
    wxMenu* m_popupMenu;
    // The start failed in the main loop's first turn.
    bool m_startFailed;
    // APR is initialised: the servers can be reached (and stopped).
    bool m_aprReady;
    // The start is over and the window runs (read on the watching thread).
    std::atomic<bool> m_running;
    // Signals received (counted on the watching thread).
    std::atomic<int> m_signalCount;
    // When the first signal of the latest request arrived (the watching
    // thread's only).
    std::chrono::steady_clock::time_point m_requestAt;
    // The first signal of each request not named in the log yet.
    std::mutex m_unnamedLock;
    std::vector<int> m_unnamed;
    // Requests named so far (under m_unnamedLock: both threads name them).
    int m_namedRequests;
    // Requests received (the watching thread's only).
    int m_requests;
    // The program is ending (a close, a signal); a first signal after it
    // ends the program at once. Read on the watching thread too.
    std::atomic<bool> m_ending;
    // Which thread runs the end: the user-interface thread's steps of the
    // end and the watching thread's end at once exclude each other.
    enum class EndBy { Nobody, TheWindow, TheWatch };
    std::mutex m_endLock;
    std::condition_variable m_endTaken;
    EndBy m_endBy;
    // ExitNow has run.
    bool m_exiting;
    // The command that ran at an end at once did not end in time and runs
    // on until the process ends.
    bool m_commandLeft;
    // The open dialogs' deadline once the program ends.
    std::unique_ptr<wxTimer> m_endTimer;
};

wxDECLARE_APP(MyApp);
