#include "ui/app.h"

#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/db_mysql.h"
#include "core/exception.h"
#include "core/lib/orv_apr.h"
#include "core/log_file.h"
#include "core/proc_watcher.h"
#include "core/utils.h"
#include "platform/display_loss.h"
#include "platform/native_dialog.h"
#include "platform/run_dir.h"
#include "platform/signals.h"
#include "server/pidfile_watcher.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "ui/settings/config_panel.h"

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>  // the generic box below builds on it
#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/socket.h>

#include <apr_general.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

// How long a request to end lasts from its first signal: the signals
// within it are that request (sudo passes on the signal that a process
// group or terminal also gave the program itself). Counted from the first,
// not the last: a signal repeated faster than this must still become a
// second request.
const std::chrono::milliseconds kSameRequest(1000);
// How long a program that a command runs may take to end once the program
// ends, before it is killed.
const unsigned long kProgramGraceMs = 3000;
// How long the open dialogs may take to close once a signal asked the
// program to end, before it ends at once.
const int kDialogsDeadlineMs = 5000;
// How long an end at once waits for the command that runs: its programs
// are killed within their grace time, so a command that still runs then
// waits for something else (a database call that hangs).
const unsigned long kCommandWaitMs = kProgramGraceMs + 1000;
// How long the stack's stop at the end waits for a start or stop that
// holds the servers (a start waits for its server up to its own limits),
// for both servers together.
const std::chrono::milliseconds kServersWait(1000);
const std::chrono::milliseconds kServerMoment(100);
// How long the user-interface thread may take to take up a request that
// ends the program at once before the watching thread ends it without it.
const std::chrono::milliseconds kWindowTakesTheEnd(500);

wxString SignalName(int signo)
{
    const char* name = orvSignalWatch::Name(signo);
    return name ? wxString(name) : wxString::Format(wxT("%d"), signo);
}

}  // namespace

MyApp::MyApp()
    : m_loopEntered(false),
      m_modalsRegistered(false),
      m_closePending(false),
      m_startupBox(nullptr),
      m_popupMenu(nullptr),
      m_startFailed(false),
      m_aprReady(false),
      m_running(false),
      m_signalCount(0),
      m_namedRequests(0),
      m_requests(0),
      m_ending(false),
      m_endBy(EndBy::Nobody),
      m_exiting(false),
      m_commandLeft(false)
{
    m_modals.onLastClosed = [this] {
        if (m_closePending)
            CallAfter(&MyApp::CloseAsTheUser);
    };
}

MyApp::~MyApp()
{
    // First: no signal may be handed to an application that is going; its
    // end has run its course, a late one changes nothing.
    orvSignalWatch::IgnoreFromNowOn();
    // Registered by OnInit, which the toolkit skips when it cannot start.
    if (m_modalsRegistered)
        m_modals.Unregister();
    ReleaseOwned();
}

bool MyApp::OnInit()
{
    m_loopEntered = false;
    // Before anything else, so that a signal during start-up ends the
    // start instead of killing the program in the middle of a step.
    orvSignalWatch::Start([this](int signo) {
        // On the watching thread, as the signals arrive.
        const auto now = std::chrono::steady_clock::now();
        const bool sameRequest = m_signalCount.load() > 0 && now - m_requestAt < kSameRequest;
        if (!sameRequest) {
            m_requestAt = now;
            // Before the count: whoever sees the count finds the signal.
            std::lock_guard<std::mutex> guard(m_unnamedLock);
            m_unnamed.push_back(signo);
        }
        ++m_signalCount;
        const bool endsAtOnce = !sameRequest && (++m_requests > 1 || m_ending.load());
        if (!sameRequest) {
            // Here too, not only once the user-interface thread gets to the
            // request: that thread may be the one waiting for a program.
            // Each program is asked once, whoever asks again; a step of the
            // end itself (the stack's stop) is not. Not while the program
            // starts: the start looks for a signal between its steps, and
            // ends with the signal named in the log.
            if (m_running.load())
                CCUtil::EndRunningPrograms(kProgramGraceMs);
            CallAfter(&MyApp::OnSignal);
        }
        // An end at once must not need the user-interface thread, which
        // may be waiting for a database server that does not answer. Not
        // during the start, which ends on a signal by itself.
        if (endsAtOnce && m_running.load())
            EndAtOnceUnlessTheWindowDoes();
    });
    m_endTimer.reset(new wxTimer(this));
    Bind(wxEVT_TIMER, &MyApp::OnEndDeadline, this, m_endTimer->GetId());
    // The toolkit has opened its display by now; its own handling of a
    // lost display would end the process on the spot.
    orvDisplayLoss::Install(
        [this](const std::string& displayName) { OnDisplayLost(wxString::FromUTF8(displayName)); });
    m_modals.Register();
    m_modalsRegistered = true;

    wxSocketBase::Initialize();
    wxImage::AddHandler(new wxPNGHandler);

    // Nothing is logged until the log file is installed: messages before
    // then are discarded, not kept.
    wxLog::EnableLogging(false);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);

    try {
        return DoInit();
    } catch (...) {
        ShowStartupError(CaughtFailure());
        // No exit follows a failed OnInit.
        ReleaseServices();
        return false;
    }
}

wxString MyApp::CaughtFailure()
{
    try {
        throw;
    } catch (const CCException& e) {
        // Logged where it was raised.
        return e.GetMessage();
    } catch (const CCExceptionBase& e) {
        wxLogError(wxT("Exception: %s"), e.GetMessage());
        return e.GetMessage();
    } catch (const std::exception& e) {
        const wxString text = wxString::FromUTF8(e.what());
        wxLogError(wxT("Exception: %s"), text);
        return text;
    } catch (...) {
        const wxString text = wxT("Unknown error");
        wxLogError(wxT("Exception: %s"), text);
        return text;
    }
}

bool MyApp::DoInit()
{
    if (!LinuxUtil::IsUserAdmin())
        throw CCException(__TFILE__, __LINE__,
                          wxT("You must be an administrator to run this program. Sorry."));

    // One instance per executable path.
    const wxString exePath = CCUtil::GetNormalizedExePath();
    const wxString instanceName = wxT("OQCP-") + CCUtil::GetMD5Hex(exePath);
    if (!TakeInstance(instanceName))
        return false;

    apr_initialize();
    orvAprInitProcLock();
    m_aprReady = true;

    const orvCfgStatic& st = orvConfig::Get().GetStatic();
    const wxString installDir = st.common.installDir;
    const wxString logPath = installDir.empty()
                                 ? CCUtil::GetAppFilePath(wxT("log.txt"))
                                 : installDir + wxFILE_SEP_PATH + wxT("piscript.log");
    delete wxLog::SetActiveTarget(new wxLogFile(logPath));
    wxLog::EnableLogging(true);

    wxLogMessage(wxT("=== Logging started (v:%s) ==="), st.common.oqVer);
    wxLogMessage("%s", exePath);
    // From here on a signal that ends the start is named in the log.
    if (SignalArrived())
        return EndStartOnSignal();

    wxLogMessage(wxT("Initialize MySQL"));
    if (st.php.empty())
        throw CCException(__TFILE__, __LINE__,
                          wxT("No PHP version is configured in static.ini"));
    orvDbMySQL::Init(installDir + wxFILE_SEP_PATH + st.php[0].id + wxFILE_SEP_PATH +
                     wxT("libmysql.so"));
    if (SignalArrived())
        return EndStartOnSignal();

    wxLogMessage(wxT("Initialize site manager"));
    m_siteManager.Reset(new orvSiteManager(
        st.common.siteDir + wxFILE_SEP_PATH + st.common.drupalDir,
        installDir + wxFILE_SEP_PATH + st.apache.configVhostsPath, wxT("drupaluser"), wxEmptyString));
    orvSetSiteManager(m_siteManager.Get());

    // Made here, on the user-interface thread, before any command can ask
    // for it from the worker.
    orvSingleton<orvBgWaitMsg>::Instance();
    // The last moment a signal ends the start: from the main window on it
    // closes the window instead.
    if (SignalArrived())
        return EndStartOnSignal();

    wxLogMessage(wxT("Create main window"));
    CCFrame* frame = new CCFrame();
    m_frame = frame;
    // Ahead of the window's own handling, which may wait for a command.
    frame->Bind(wxEVT_CLOSE_WINDOW, &MyApp::OnFrameClose, this);
    frame->Show();
    frame->Refresh();
    frame->Update();

    StartIpcServer(exePath, instanceName);
    return true;
}

bool MyApp::TakeInstance(const wxString& instanceName)
{
    // The lock and the socket lie in a folder only root can enter, the
    // same for every way the panel is started (sudo, sudo -E, pkexec).
    wxString reason;
    if (!orvRunDir::Prepare(orvRunDir::GetDefaultPath(), &m_runDir, &reason))
        throw CCException(__TFILE__, __LINE__, reason);
    const wxString lockPath = m_runDir + wxT("/") + instanceName;

    bool another = false;
    {
        // Held until this start holds the lock or knows who does: two
        // starts must not both take a stale lock file for their own.
        orvRunDirLock startLock(m_runDir);
        orvRunDir::RemoveStaleLock(lockPath);
        m_checker.Reset(new wxSingleInstanceChecker());
        bool created = m_checker->Create(instanceName, m_runDir);
        another = m_checker->IsAnotherRunning();
        if (!created && !another)
            throw CCException(__TFILE__, __LINE__,
                              wxString::Format(wxT("Cannot create the lock file %s"), lockPath));
    }
    if (!another) {
        orvRunDir::SetCloseOnExec(lockPath);
        return true;
    }

    // Ask the running instance to show itself; silently, whatever happens.
    MyClient client;
    if (client.Connect(wxT("localhost"), orvGetIpcServiceName(m_runDir, instanceName),
                       orvIPC_TOPIC))
        client.GetConnection()->Execute(wxT("showup"));
    return false;
}

void MyApp::StartIpcServer(const wxString& exePath, const wxString& instanceName)
{
    wxLogMessage(wxT("Start IPC server. (%s)"), exePath);
    m_server.Reset(new MyServer(m_frame.get()));
    m_server->SetCloseAction([this] { CloseAsTheUser(); });
    if (m_server->Start(orvGetIpcServiceName(m_runDir, instanceName))) {
        wxLogMessage(wxT("IPC server started. Name:%s"), instanceName);
        wxLogMessage(wxT("Server uses DDE"));
    } else {
        wxLogMessage(wxT("IPC server failed to start"));
        m_server.Free();
    }
}

void MyApp::ShowStartupError(const wxString& message)
{
    // Also for a start from a terminal, where the box may not be seen.
    fprintf(stderr, "%s\n", static_cast<const char*>(message.utf8_str()));
    fflush(stderr);
    // A signal already asked to end: the start is over, nobody waits for
    // the box; the signal ends it as it ends any start.
    if (SignalArrived()) {
        ActOnStartSignal();
        return;
    }
    // The generic box runs the toolkit's own modal loop, which a signal can
    // end (the native one cannot be ended from outside).
    wxGenericMessageDialog box(nullptr, message, wxT("Error"), wxOK | wxICON_ERROR);
    m_startupBox = &box;
    box.ShowModal();
    m_startupBox = nullptr;
    // A signal that ended the box (or came while it was open) asked for the
    // end as one before it did: the stack stops when the setting says so.
    if (SignalArrived())
        ActOnStartSignal();
}

void MyApp::OnEventLoopEnter(wxEventLoopBase* loop)
{
    wxApp::OnEventLoopEnter(loop);
    // Only once, and only with a main window: the loop of a start-up
    // "Error" box comes before there is one.
    if (m_loopEntered || !m_frame)
        return;
    m_loopEntered = true;
    try {
        // The first use of the service controller (which builds the servers
        // from the configuration) happens here, after OnInit.
        m_frame->OnAppStarted();
        m_running = true;
    } catch (...) {
        m_startFailed = true;
        // The loop is only being entered: the box and the end come once it
        // runs.
        CallAfter(&MyApp::EndFailedStart, CaughtFailure());
    }
}

void MyApp::EndFailedStart(const wxString& message)
{
    if (m_frame)
        m_frame->Hide();
    ShowStartupError(message);
    // Destroyed, not closed: the window never ran, and its close could
    // start the stop batch on the controller that just failed. Its end
    // ends the main loop, which runs the usual exit: the log ends as always.
    if (m_frame)
        m_frame->Destroy();
    else
        ExitMainLoop();
}

int MyApp::OnRun()
{
    const int code = wxApp::OnRun();
    return m_startFailed ? EXIT_FAILURE : code;
}

bool MyApp::EndStartOnSignal()
{
    ActOnStartSignal();
    ReleaseServices();
    return false;
}

void MyApp::ActOnStartSignal()
{
    try {
        NameSignals();
        // Without the runtime there is no server to stop yet.
        if (m_aprReady)
            StopStackIfAsked(true);
    } catch (...) {
        CaughtFailure();
    }
}

int MyApp::NameSignals()
{
    // Held throughout: the watching thread names them too when it ends the
    // program, and the lines must come in the order of the count.
    std::lock_guard<std::mutex> guard(m_unnamedLock);
    std::vector<int> signals;
    signals.swap(m_unnamed);
    for (int signo : signals) {
        // A first request after the end began (the window was closed) ends
        // the program at once, as a second would.
        if (++m_namedRequests > 1)
            wxLogMessage(wxT("Received the signal %s again; the program ends at once"), SignalName(signo));
        else if (m_ending)
            wxLogMessage(wxT("Received the signal %s; the program ends at once"), SignalName(signo));
        else
            wxLogMessage(wxT("Received the signal %s; the program ends"), SignalName(signo));
    }
    return static_cast<int>(signals.size());
}

void MyApp::OnSignal()
{
    // Named already by the start-up or the exit, which has acted on it.
    if (NameSignals() == 0)
        return;
    if (m_startupBox) {
        // The start failed already; the signal only ends the waiting.
        m_startupBox->EndModal(wxID_CANCEL);
        return;
    }
    // Before the main window exists, start-up looks at the count itself;
    // a start that failed in the loop's first turn ends by itself.
    if (!m_loopEntered || m_startFailed)
        return;
    if (m_namedRequests == 1 && m_frame && !m_ending) {
        CloseAsTheUser();
        return;
    }
    ExitNow();
}

void MyApp::CloseAsTheUser()
{
    m_closePending = false;
    if (!m_frame)
        return;
    BeginEnding();
    if (m_modals.Count() == 0) {
        m_endTimer->Stop();
        // Vetoable, as the user's click: the window may stop the servers
        // first.
        m_frame->Close(false);
        return;
    }
    // The window must not go while a dialog over it still runs its loop:
    // the close follows once the last one has returned.
    m_closePending = true;
}

void MyApp::BeginEnding()
{
    if (m_ending)
        return;
    m_ending = true;
    // A command waiting for a program would keep the stop of the stack
    // queued behind it, and the program from ending.
    CCUtil::EndRunningPrograms(kProgramGraceMs);
    // The open pop-up menu first: its loop runs inside the innermost
    // dialog's, which can only return after it.
    CancelPopupMenu();
    // The open dialogs are cancelled, and those to come are not shown:
    // also with none open, a dialog the close would meet (an error of the
    // stop) is cancelled, not left waiting for its user.
    m_modals.EndAll();
    m_endTimer->StartOnce(kDialogsDeadlineMs);
}

void MyApp::CancelPopupMenu()
{
    if (m_popupMenu)
        orvCancelPopupMenu(m_popupMenu->m_menu);
}

int MyApp::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MENU_OPEN || type == wxEVT_MENU_CLOSE) {
        wxMenuEvent& menuEvent = static_cast<wxMenuEvent&>(event);
        if (menuEvent.IsPopup()) {
            const bool opened = type == wxEVT_MENU_OPEN;
            m_popupMenu = opened ? menuEvent.GetMenu() : nullptr;
            // Not from inside the toolkit's own showing of the menu.
            if (opened && m_ending)
                CallAfter(&MyApp::CancelPopupMenu);
        }
    }
    return wxApp::FilterEvent(event);
}

void MyApp::OnFrameClose(wxCloseEvent& event)
{
    // Every close of the window ends the program: as for a signal, the
    // dialogs open now or later (an error of a command that completes) are
    // cancelled instead of waiting for a click.
    BeginEnding();
    event.Skip();
}

void MyApp::OnEndDeadline(wxTimerEvent&)
{
    if (!m_closePending)
        return;
    wxLogMessage(wxT("%d dialogs still open %d ms after the request to end; the program ends at once"),
                 m_modals.Count(), kDialogsDeadlineMs);
    ExitNow();
}

void MyApp::ModalTracker::EndAll()
{
    m_ending = true;
    EndInnermost();
}

void MyApp::ModalTracker::EndInnermost()
{
    // A dialog below is ended once this one's loop has returned (Exit):
    // asked while the loop above still runs, the toolkit would end that
    // loop instead.
    if (m_open.empty())
        return;
    wxDialog* dialog = m_open.back();
    if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
    else
        orvCancelNativeDialog(dialog->GetHandle());
}

int MyApp::ModalTracker::Enter(wxDialog* dialog)
{
    // The program ends: the dialog is not shown, as if cancelled.
    if (m_ending)
        return wxID_CANCEL;
    m_open.push_back(dialog);
    return wxID_NONE;
}

void MyApp::ModalTracker::Exit(wxDialog* dialog)
{
    auto it = std::find(m_open.begin(), m_open.end(), dialog);
    if (it != m_open.end())
        m_open.erase(it);
    if (m_open.empty()) {
        if (onLastClosed)
            onLastClosed();
    } else if (m_ending) {
        // From the loop of the dialog below, once this one's has returned.
        wxTheApp->CallAfter([this] { EndInnermost(); });
    }
}

void MyApp::ExitNow()
{
    if (m_exiting)
        return;
    TakeTheEnd();
    m_exiting = true;
    m_ending = true;
    m_endTimer->Stop();
    CancelPopupMenu();
    // What the close queued (the stop batch) does not start any more: the
    // stack is stopped here instead.
    EndCommandsAndStack();
    if (m_modals.Count() == 0 && !m_commandLeft) {
        // The main loop ends after this event, and OnExit follows in the
        // usual order; the window goes with the others after it.
        if (m_frame)
            m_frame->Destroy();
        ExitMainLoop();
        return;
    }
    // A modal dialog runs a loop of its own that the end of the main loop
    // does not reach, and the program would wait for the user; the
    // toolkit's own exit would wait for a command left running. Run the
    // same shut-down from here and end the process.
    OnExit();
    ReleaseOwned();
    CloseLog();
    _exit(0);
}

void MyApp::EndAtOnceUnlessTheWindowDoes()
{
    {
        std::unique_lock<std::mutex> lock(m_endLock);
        if (m_endTaken.wait_for(lock, kWindowTakesTheEnd, [this] { return m_endBy != EndBy::Nobody; }))
            return;
        m_endBy = EndBy::TheWatch;
    }
    EndWithoutTheWindow();
}

void MyApp::EndWithoutTheWindow()
{
    // The user-interface thread, which writes the lines of other threads,
    // does not run.
    wxLogFile::WriteOwnLinesAtOnce();
    NameSignals();
    wxLogMessage(wxT("The window has not taken up the request to end within %d ms; the program ends without it, "
                     "its settings unsaved"),
                 static_cast<int>(kWindowTakesTheEnd.count()));
    EndCommandsAndStack();
    CCUtil::FinishEndedPrograms();
    wxLogMessage(wxT("=== Logging stopped ==="));
    fflush(nullptr);
    _exit(0);
}

void MyApp::TakeTheEnd()
{
    std::unique_lock<std::mutex> lock(m_endLock);
    if (m_endBy == EndBy::TheWatch) {
        // The watching thread is ending the process: nothing of this
        // thread's may run meanwhile.
        for (;;)
            m_endTaken.wait(lock);
    }
    m_endBy = EndBy::TheWindow;
    m_endTaken.notify_all();
}

void MyApp::EndCommandsAndStack()
{
    // The command that runs completes, its programs ended within their
    // grace time; the queued ones are dropped. One that does not complete
    // in time keeps neither the end nor the stack's stop.
    CCUtil::EndRunningPrograms(kProgramGraceMs);
    orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Peek();
    if (scheduler && !scheduler->StopWithin(kCommandWaitMs)) {
        m_commandLeft = true;
        wxLogMessage(wxT("The command that runs has not ended %lu ms after the request to end; the program ends "
                         "without it"),
                     kCommandWaitMs);
    }
    StopStackIfAsked(false);
}

void MyApp::StopStackIfAsked(bool adopt)
{
    if (!orvConfig::Get().GetDynamic().startup.stopStackOnPanelQuit)
        return;
    orvSvcController* controller =
        adopt ? orvSingleton<orvSvcController>::Instance() : orvSingleton<orvSvcController>::Peek();
    if (!controller)
        return;
    // No status event may be queued for a window any more.
    controller->SetEventSink(nullptr);
    wxLogMessage(wxT("Stopping the stack before the end (stopStackOnPanelQuit)"));
    // A start left running by the end holds the servers up to its own
    // limits: the end waits for it only so long.
    const auto deadline = std::chrono::steady_clock::now() + kServersWait;
    for (orvSvcId id : {svcApache, svcMySql}) {
        // Each server's own stop, bounded by its own limits, which needs no
        // window; a failure is logged where it arises and the other server
        // is still stopped.
        // Each one gets a moment even past the deadline: one that looks at
        // a server's state holds the servers for an instant.
        const auto left = std::max(kServerMoment, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
        try {
            controller->StopSvcWithin(id, static_cast<unsigned long>(left.count()));
        } catch (const CCExceptionBase&) {
        } catch (const std::exception& e) {
            wxLogError(wxT("Exception: %s"), wxString::FromUTF8(e.what()));
        }
    }
}

void MyApp::ReleaseOwned()
{
    // Reverse order of declaration: the server (its connection goes with
    // it, and its socket file), then the checker (the lock file), then the
    // site manager, unless a command left running may still use it.
    m_server.Free();
    m_checker.Free();
    if (m_commandLeft)
        return;
    orvSetSiteManager(nullptr);
    m_siteManager.Free();
}

void MyApp::CloseLog()
{
    // A command left running may still log: its target stays.
    if (!m_commandLeft)
        delete wxLog::SetActiveTarget(nullptr);
    fflush(nullptr);
}

int MyApp::OnExit()
{
    TakeTheEnd();
    m_endTimer.reset();
    ShutDown();
    return wxApp::OnExit();
}

void MyApp::ShutDown()
{
    try {
        orvConfig::SaveDynamic();
    } catch (const CCExceptionBase&) {
        // A failed save has been logged by the INI layer; exit goes on.
    }
    CCUtil::ReleasePortProbe();

    // The command that runs may wait for a program: it ends within its
    // grace time. A command left running still uses the services and the
    // runtime: they stay for the process's end.
    CCUtil::EndRunningPrograms(kProgramGraceMs);
    if (!m_commandLeft)
        ReleaseServices();
    orvGetPhpInfoCommand::RemovePage();
    // What the commands' programs left running in their process groups
    // ends too, within the same grace time.
    CCUtil::FinishEndedPrograms();

    if (!m_commandLeft)
        apr_terminate();
    wxLogFile::FlushQueued();
    // Requests that arrived while no event loop ran to handle them.
    NameSignals();
    wxLogMessage(wxT("=== Logging stopped ==="));
}

void MyApp::ReleaseServices()
{
    // The command thread goes first, so that no command runs while the
    // services it uses are destroyed.
    orvSingleton<orvBgCommandScheduler>::Destroy();
    orvSingleton<orvSvcController>::Destroy();
    orvSingleton<orvProcWatcherLinux>::Destroy();
    orvSingleton<orvPidFileWatcher>::Destroy();
}

void MyApp::OnDisplayLost(const wxString& displayName)
{
    // Here in the middle of a toolkit call that met the loss: no window,
    // no event loop and no message box may be used any more.
    wxLogError(wxT("Lost the connection to the display %s; the program ends"), displayName);
    if (!m_loopEntered || m_startFailed) {
        // The start had not finished: nothing of ours runs, nothing is
        // saved, as for any failed start.
        delete wxLog::SetActiveTarget(nullptr);
        return;
    }
    TakeTheEnd();
    EndCommandsAndStack();
    ShutDown();
    ReleaseOwned();
    CloseLog();
}
