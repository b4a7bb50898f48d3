#include "ui/app.h"

#include "core/bg_command.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/db_mysql.h"
#include "core/exception.h"
#include "core/lib/orv_apr.h"
#include "core/log_file.h"
#include "core/proc_watcher.h"
#include "core/utils.h"
#include "server/pidfile_watcher.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>

#include <apr_general.h>

#include <csignal>

namespace {

// The desktop session ends a program with SIGTERM: leave the event loop so
// that the normal exit order runs (settings saved, services released, last
// log line written) instead of dying in the middle.
void OnTerminateSignal(int)
{
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

}  // namespace

MyApp::MyApp() : m_loopEntered(false) {}

MyApp::~MyApp()
{
    m_checker.Free();
    orvSetSiteManager(nullptr);
    m_siteManager.Free();
}

bool MyApp::OnInit()
{
    m_loopEntered = false;
    // Installed first: a SIGTERM that arrives during start-up is handled
    // once the event loop runs.
    wxApp::SetSignalHandler(SIGTERM, &OnTerminateSignal);
    wxSocketBase::Initialize();
    wxImage::AddHandler(new wxPNGHandler);

    // Nothing is logged until the log file is installed: messages before
    // then are discarded, not kept.
    wxLog::EnableLogging(false);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);

    try {
        return DoInit();
    } catch (const CCException& e) {
        ShowStartupError(e.GetMessage());
        return false;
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
    m_checker.Reset(new wxSingleInstanceChecker(instanceName, wxEmptyString));
    if (m_checker->IsAnotherRunning())
        return false;

    apr_initialize();
    orvAprInitProcLock();

    const orvCfgStatic& st = orvConfig::Get().GetStatic();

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

    wxLogMessage(wxT("Initialize site manager"));
    m_siteManager.Reset(new orvSiteManager(
        st.common.siteDir + wxFILE_SEP_PATH + st.common.drupalDir,
        installDir + wxFILE_SEP_PATH + st.apache.configVhostsPath, wxT("drupaluser"), wxEmptyString));
    orvSetSiteManager(m_siteManager.Get());

    return true;
}

void MyApp::ShowStartupError(const wxString& message)
{
    wxMessageBox(message, wxT("Error"), wxOK | wxICON_ERROR);
}

int MyApp::OnExit()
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
    return wxApp::OnExit();
}
