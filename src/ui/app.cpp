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
#include "platform/run_dir.h"
#include "platform/signals.h"
#include "server/pidfile_watcher.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>  // the generic box below builds on it
#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/log.h>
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
      m_startFailed(false),
      m_signalCount(0),
      m_runningSignals(0)
{
    m_modals.onLastClosed = [this] {
        if (m_closePending)
            CallAfter(&MyApp::CloseAsTheUser);
    };
}

MyApp::~MyApp()
{
    // First: no signal may be handed to an application that is going.
    orvSignalWatch::Stop();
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
        if (!sameRequest)
            m_requestAt = now;
        ++m_signalCount;
        if (!sameRequest)
            CallAfter(&MyApp::OnSignal, signo);
    });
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
    if (SignalArrived())
        return false;

    apr_initialize();
    orvAprInitProcLock();

    const orvCfgStatic& st = orvConfig::Get().GetStatic();
    if (SignalArrived())
        return false;

    const wxString installDir = st.common.installDir;
    const wxString logPath = installDir.empty()
                                 ? CCUtil::GetAppFilePath(wxT("log.txt"))
                                 : installDir + wxFILE_SEP_PATH + wxT("piscript.log");
    delete wxLog::SetActiveTarget(new wxLogFile(logPath));
    wxLog::EnableLogging(true);

    wxLogMessage(wxT("=== Logging started (v:%s) ==="), st.common.oqVer);
    wxLogMessage("%s", exePath);

    wxLogMessage(wxT("Initialize MySQL"));
    if (st.php.empty())
        throw CCException(__TFILE__, __LINE__,
                          wxT("No PHP version is configured in static.ini"));
    orvDbMySQL::Init(installDir + wxFILE_SEP_PATH + st.php[0].id + wxFILE_SEP_PATH +
                     wxT("libmysql.so"));
    if (SignalArrived())
        return false;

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
        return false;

    wxLogMessage(wxT("Create main window"));
    CCFrame* frame = new CCFrame();
    m_frame = frame;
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
    // the box.
    if (SignalArrived())
        return;
    // The generic box runs the toolkit's own modal loop, which a signal can
    // end (the native one cannot be ended from outside).
    wxGenericMessageDialog box(nullptr, message, wxT("Error"), wxOK | wxICON_ERROR);
    m_startupBox = &box;
    box.ShowModal();
    m_startupBox = nullptr;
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

void MyApp::OnSignal(int signo)
{
    if (m_startupBox) {
        // The start failed already; the signal only ends the waiting.
        wxLogMessage(wxT("Received the signal %s; the program ends"), SignalName(signo));
        m_startupBox->EndModal(wxID_CANCEL);
        return;
    }
    // Before the main window exists, start-up looks at the count itself;
    // a start that failed in the loop's first turn ends by itself.
    if (!m_loopEntered || m_startFailed)
        return;
    if (++m_runningSignals == 1 && m_frame) {
        wxLogMessage(wxT("Received the signal %s; the program ends"), SignalName(signo));
        CloseAsTheUser();
        return;
    }
    wxLogMessage(wxT("Received the signal %s again; the program ends at once"), SignalName(signo));
    ExitNow();
}

void MyApp::CloseAsTheUser()
{
    m_closePending = false;
    if (!m_frame)
        return;
    if (m_modals.Count() == 0) {
        // Vetoable, as the user's click: the window may stop the servers
        // first.
        m_frame->Close(false);
        return;
    }
    // The window must not go while a dialog over it still runs its loop:
    // cancel the dialogs, and close once the last one has returned.
    m_closePending = true;
    m_modals.EndOpenDialogs();
}

void MyApp::ModalTracker::EndOpenDialogs()
{
    m_ending = !m_open.empty();
    EndInnermost();
}

void MyApp::ModalTracker::EndInnermost()
{
    // Only a dialog in the toolkit's own modal loop can be ended from here;
    // one that cannot keeps every dialog below it open too. A dialog below
    // is ended once this one's loop has returned (Exit): asked while the
    // loop above still runs, the toolkit would end that loop instead.
    if (!m_open.empty() && m_open.back()->IsModal())
        m_open.back()->EndModal(wxID_CANCEL);
}

int MyApp::ModalTracker::Enter(wxDialog* dialog)
{
    m_open.push_back(dialog);
    return wxID_NONE;
}

void MyApp::ModalTracker::Exit(wxDialog* dialog)
{
    auto it = std::find(m_open.begin(), m_open.end(), dialog);
    if (it != m_open.end())
        m_open.erase(it);
    if (m_open.empty()) {
        m_ending = false;
        if (onLastClosed)
            onLastClosed();
    } else if (m_ending) {
        // From the loop of the dialog below, once this one's has returned.
        wxTheApp->CallAfter([this] { EndInnermost(); });
    }
}

void MyApp::ExitNow()
{
    // What the close queued (the stop batch) must not start any more: only
    // the command that runs now is waited for, as at every exit.
    if (orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Peek())
        scheduler->Stop();
    if (m_modals.Count() == 0) {
        // The main loop ends after this event, and OnExit follows in the
        // usual order; the window goes with the others after it.
        if (m_frame)
            m_frame->Destroy();
        ExitMainLoop();
        return;
    }
    // A modal dialog runs a loop of its own that the end of the main loop
    // does not reach, and the program would wait for the user. Run the
    // same shut-down from here and end the process.
    OnExit();
    ReleaseOwned();
    delete wxLog::SetActiveTarget(nullptr);
    fflush(nullptr);
    _exit(0);
}

void MyApp::ReleaseOwned()
{
    // Reverse order of declaration: the server (its connection goes with
    // it, and its socket file), then the checker (the lock file), then the
    // site manager.
    m_server.Free();
    m_checker.Free();
    orvSetSiteManager(nullptr);
    m_siteManager.Free();
}

int MyApp::OnExit()
{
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

    // The command thread goes first, so that no command runs while the
    // services it uses are destroyed.
    orvSingleton<orvBgCommandScheduler>::Destroy();
    orvSingleton<orvSvcController>::Destroy();
    orvSingleton<orvProcWatcherLinux>::Destroy();
    orvSingleton<orvPidFileWatcher>::Destroy();

    apr_terminate();
    wxLogFile::FlushQueued();
    wxLogMessage(wxT("=== Logging stopped ==="));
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
    // No status event may be queued for the window any more.
    orvSvcController* controller = orvSingleton<orvSvcController>::Peek();
    if (controller)
        controller->SetEventSink(nullptr);
    // The command that runs completes; queued ones are dropped.
    if (orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Peek())
        scheduler->Stop();
    if (controller && orvConfig::Get().GetDynamic().startup.stopStackOnPanelQuit) {
        wxLogMessage(wxT("Stopping the stack before the end (stopStackOnPanelQuit)"));
        for (orvSvcId id : {svcApache, svcMySql}) {
            // Each server's own stop, which needs no window; a failure is
            // logged where it arises and the other server is still stopped.
            try {
                controller->StopSvc(id);
            } catch (const CCExceptionBase&) {
            } catch (const std::exception& e) {
                wxLogError(wxT("Exception: %s"), wxString::FromUTF8(e.what()));
            }
        }
    }
    ShutDown();
    ReleaseOwned();
    delete wxLog::SetActiveTarget(nullptr);
    fflush(nullptr);
}
