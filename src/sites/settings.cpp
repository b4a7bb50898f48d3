// CCSettings::Apply and orvCommandApplySettings. The steps run in a fixed
// order (startup flags, Apache port, MySQL port, PHP entry, PHP mode) and
// each one edits its files, saves and stores its value, refreshes the site
// files and only then reconfigures its server: a failure leaves everything
// before it done and the rest undone. A value reaches the live
// configuration only once dynamic.ini holds it, so that a save that fails
// leaves the values in force as they were. A site's settings.php that cannot be
// refreshed is the one failure that does not stop the steps; it is thrown
// at the end.
#include "sites/settings.h"

#include "core/bg_wait_msg.h"
#include "core/common.h"
#include "core/exception.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <exception>

namespace {

// The port settings inside the servers' configuration files. Every pattern
// is compiled newline-sensitive ("^" at each line start). The blanks before
// a keyword are [ \t], not \s: "\s" also matches line breaks, so a match
// would begin on the blank lines above the keyword and the replacement
// would swallow them.
const wxChar* const kApacheListenPattern = wxT("^[ \\t]*Listen\\s+(\\d+)");
const wxChar* const kApacheListenFormat = wxT("Listen %d");
// A ServerName without a port does not match and keeps its form.
const wxChar* const kApacheServerNamePattern = wxT("^[ \\t]*ServerName\\s+([^:]+):(\\d+)");
const wxChar* const kApacheServerNameFormat = wxT("ServerName \\1:%d");
// Every "port=" line: the [client] and the [mysqld] groups alike.
const wxChar* const kMySqlPortPattern = wxT("^[ \\t]*port\\s*=\\s*(\\d+)");
const wxChar* const kMySqlPortFormat = wxT("port=%d");
const wxChar* const kPhpMyAdminPortPattern = wxT("\\['port'\\]\\s*=\\s*'\\d+'");
const wxChar* const kPhpMyAdminPortFormat = wxT("['port'] = '%d'");
// The whole line, a trailing comment included.
const wxChar* const kPhpIniPortPattern = wxT("^[ \\t]*mysql\\.default_port\\s*=.*");
const wxChar* const kPhpIniPortFormat = wxT("mysql.default_port = %d");

void ApplyApachePort(const orvConfig& cfg, int port)
{
    wxArrayString regex;
    wxArrayString repl;
    regex.Add(kApacheListenPattern);
    repl.Add(wxString::Format(kApacheListenFormat, port));
    regex.Add(kApacheServerNamePattern);
    repl.Add(wxString::Format(kApacheServerNameFormat, port));
    CCUtil::ReplaceInFile(cfg.GetInstallPath(cfg.GetStatic().apache.configPath), regex, repl);
}

void ApplyMySqlPort(const orvConfig& cfg, int port)
{
    const orvCfgStatic& st = cfg.GetStatic();
    CCUtil::ReplaceRegexInFile(cfg.GetInstallPath(st.mysql.configPath), kMySqlPortPattern,
                               wxString::Format(kMySqlPortFormat, port));
    CCUtil::ReplaceRegexInFile(cfg.GetSitePath(st.phpMyAdmin.configPath), kPhpMyAdminPortPattern,
                               wxString::Format(kPhpMyAdminPortFormat, port));
    const wxString phpIniLine = wxString::Format(kPhpIniPortFormat, port);
    for (const orvCfgPhp& php : st.php)
        CCUtil::ReplaceRegexInFile(cfg.GetInstallPath(php.configPath), kPhpIniPortPattern, phpIniLine);
}

// Saves dynamic.ini with the values that set gives, and only then sets them
// in the live configuration.
template <class Set>
void SaveThenStore(orvCfgDynamic& dynamic, Set set)
{
    orvCfgDynamic saved(dynamic);
    set(saved);
    saved.Save();
    set(dynamic);
}

// SaveThenStore for a value whose files were edited before: when the save
// fails, the files get the value in force back, so that the servers do not
// start on a port the panel does not know of. The save's failure is what
// the caller is told; one of the taking back is only logged.
template <class Set, class TakeBack>
void SaveOrTakeBack(orvCfgDynamic& dynamic, Set set, TakeBack takeBack)
{
    try {
        SaveThenStore(dynamic, set);
    } catch (const CCException&) {
        try {
            takeBack();
        } catch (const CCException& e) {
            wxLogError(wxT("The configuration files keep the value that was not saved: %s"), e.GetMessage());
        }
        throw;
    }
}

}  // namespace

bool CCSettings::operator==(const CCSettings& other) const
{
    return startup.startStackOnPanelStart == other.startup.startStackOnPanelStart &&
           startup.stopStackOnPanelQuit == other.startup.stopStackOnPanelQuit &&
           startup.openSiteOnStartup == other.startup.openSiteOnStartup &&
           services.apachePort == other.services.apachePort && services.mysqlPort == other.services.mysqlPort &&
           services.activePhp == other.services.activePhp && services.isPhpFastCgi == other.services.isPhpFastCgi;
}

void CCSettings::Apply(const CCSettings& current, const CCSettings& wanted)
{
    orvConfig& cfg = orvConfig::Get();
    orvCfgDynamic& dynamic = cfg.GetDynamic();
    orvSvcController* svcCtl = orvSingleton<orvSvcController>::Instance();
    orvSiteManager* siteMgr = orvGetSiteManager();
    wxASSERT_MSG(siteMgr != 0, wxT("siteMgr != 0"));
    // Without the assertion's stop (a release build) the steps below would
    // run into a null site manager half-way through.
    if (!siteMgr)
        throw CCException(__TFILE__, __LINE__, wxT("siteMgr != 0"));

    if (current == wanted)
        return;

    // Saved and stored on every call that gets here, changed or not.
    SaveThenStore(dynamic, [&](orvCfgDynamic& d) {
        d.startup.startStackOnPanelStart = wanted.startup.startStackOnPanelStart;
        d.startup.stopStackOnPanelQuit = wanted.startup.stopStackOnPanelQuit;
        d.startup.openSiteOnStartup = wanted.startup.openSiteOnStartup;
    });

    // A site whose settings.php cannot take a new port keeps neither the
    // other sites nor the servers and the later steps from it: its failure
    // (already logged, naming the site) is thrown once every step is done.
    // Each refresh writes every site with all the values in force, so the
    // last one's outcome is what the files hold: a later refresh that
    // succeeds clears an earlier failure, a later failure replaces it.
    std::exception_ptr siteFilesFailure;
    const auto updateSettingsFiles = [&] {
        try {
            siteMgr->UpdateAllSettingsFiles();
            siteFilesFailure = nullptr;
        } catch (const CCSiteMgrException&) {
            siteFilesFailure = std::current_exception();
        }
    };

    // Each step compares current with wanted, not with the live
    // configuration, which the steps before have changed.
    if (current.services.apachePort != wanted.services.apachePort) {
        wxLogMessage("Apache port changed %d -> %d", current.services.apachePort, wanted.services.apachePort);
        ApplyApachePort(cfg, wanted.services.apachePort);
        SaveOrTakeBack(dynamic, [&](orvCfgDynamic& d) { d.services.apachePort = wanted.services.apachePort; },
                       [&] { ApplyApachePort(cfg, current.services.apachePort); });
        updateSettingsFiles();  // the base URLs name the port
        svcCtl->ReconfigureSvc(svcApache, false);
    }

    if (current.services.mysqlPort != wanted.services.mysqlPort) {
        wxLogMessage("MySQL port changed %d -> %d", current.services.mysqlPort, wanted.services.mysqlPort);
        ApplyMySqlPort(cfg, wanted.services.mysqlPort);
        SaveOrTakeBack(dynamic, [&](orvCfgDynamic& d) { d.services.mysqlPort = wanted.services.mysqlPort; },
                       [&] { ApplyMySqlPort(cfg, current.services.mysqlPort); });
        updateSettingsFiles();  // the database port
        svcCtl->ReconfigureSvc(svcMySql, false);
    }

    if (current.services.activePhp != wanted.services.activePhp) {
        SaveThenStore(dynamic, [&](orvCfgDynamic& d) { d.services.activePhp = wanted.services.activePhp; });
        // In FastCGI mode every virtual host of a site on the active entry
        // names that entry's php-cgi and php.ini folder: written again, or
        // those sites would go on running the previous entry. (When the
        // mode changes as well, the next step writes the file anyway.)
        if (dynamic.services.isPhpFastCgi != 0)
            siteMgr->WriteVhostsFile();
        svcCtl->ReconfigureSvc(svcApache, false);
    }

    if (current.services.isPhpFastCgi != wanted.services.isPhpFastCgi) {
        SaveThenStore(dynamic, [&](orvCfgDynamic& d) { d.services.isPhpFastCgi = wanted.services.isPhpFastCgi; });
        siteMgr->WriteVhostsFile();  // the FastCGI lines come or go
        svcCtl->ReconfigureSvc(svcApache, false);
    }

    if (siteFilesFailure)
        std::rethrow_exception(siteFilesFailure);
}

bool orvCommandApplySettings::Run()
{
    // The box covers and disables the dialog while the servers are
    // reconfigured. It is hidden on every way out, a throwing Apply
    // included: the failure travels on to the scheduler, and a box left up
    // would keep the dialog disabled under a box nobody can close.
    orvBgWaitMsg::Show(m_dialog, wxT("Applying settings"));
    struct HideOnExit {
        ~HideOnExit() { orvBgWaitMsg::Hide(); }
    } hide;

    // The values in force now: an apply queued behind a server start or a
    // site command sees what those left.
    const CCSettings current(orvConfig::Get().GetDynamic());
    CCSettings::Apply(current, m_settings);
    return true;
}
