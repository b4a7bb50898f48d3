// The web server and the database server: their settings from the
// configuration, their names and their stop procedures.
#include "server/proc_servers.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "core/utils.h"
#include "platform/safe_files.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <apr_thread_proc.h>

#include <stdexcept>

namespace {

// The folder part of an absolute path, without the trailing separator.
wxString FolderOf(const wxString& path)
{
    const size_t pos = path.rfind(wxT('/'));
    if (pos == wxString::npos)
        return wxString();
    return pos == 0 ? wxString(wxT("/")) : path.substr(0, pos);
}

const orvCfgPhp& ActivePhp(orvConfig& cfg)
{
    const std::vector<orvCfgPhp>& php = cfg.GetStatic().php;
    const int index = cfg.GetDynamic().services.activePhp;
    if (index < 0 || static_cast<size_t>(index) >= php.size())
        throw std::out_of_range("activePhp outside the php list");
    return php[static_cast<size_t>(index)];
}

// The name itself goes, never what a link there leads to, reached through
// the folder walk of platform/safe_files.h; a missing file is no error.
void RemovePidFile(const wxString& path)
{
    orvRemoveFile(path);
}

// How long a database server may take to end after a successful shutdown.
const unsigned long kMySqlExitWaitMs = 5000;

// The administration tool's whole run. Its own limits (a connection, then
// the wait for the server to go) add up to less, so that normally the tool
// ends by itself; the tool's defaults are twelve hours and one hour.
const long kMySqlAdminLimitMs = 20000;
const int kMySqlAdminConnectSec = 5;
const int kMySqlAdminShutdownSec = 14;

}  // namespace

// ---------------------------------------------------------------------------
// settings

orvServerSettings orvGetApacheSettings(orvConfig& cfg)
{
    const orvCfgApache& apache = cfg.GetStatic().apache;
    const orvCfgServices& services = cfg.GetDynamic().services;
    const orvCfgPhp& php = ActivePhp(cfg);

    orvServerSettings s;
    s.exePath = cfg.GetInstallPath(apache.executablePath);
    s.args.Add(wxT("-D"));
    s.args.Add(php.id);
    if (services.isPhpFastCgi != 0) {
        s.args.Add(wxT("-D"));
        s.args.Add(wxT("php_fcgi"));
    }
    s.args.Add(wxT("-f"));
    s.args.Add(cfg.GetInstallPath(apache.configPath));
    // Keeps Apache in the foreground as our child, writing its own id to
    // the pid file. ("FOREGROUND" would make its stop signal its whole
    // process group, ours included.)
    s.args.Add(wxT("-D"));
    s.args.Add(wxT("NO_DETACH"));
    s.env = LinuxUtil::GetServerEnv(FolderOf(cfg.GetInstallPath(php.executablePath)));
    s.pidFile = cfg.GetInstallPath(apache.pidFile);
    s.port = services.apachePort;
    return s;
}

orvServerSettings orvGetMySqlSettings(orvConfig& cfg)
{
    const orvCfgMysql& mysql = cfg.GetStatic().mysql;
    orvServerSettings s;
    s.exePath = cfg.GetInstallPath(mysql.executablePath);
    s.args.Add(wxT("--defaults-file=") + cfg.GetInstallPath(mysql.configPath));
    s.env = LinuxUtil::GetServerEnv(wxString());
    s.pidFile = cfg.GetInstallPath(mysql.pidFile);
    s.port = cfg.GetDynamic().services.mysqlPort;
    s.adminPath = cfg.GetInstallPath(mysql.mysqlAdminPath);
    s.defaultsFile = cfg.GetInstallPath(mysql.configPath);
    return s;
}

// ---------------------------------------------------------------------------
// web server

orvServerProcessApacheLinux::orvServerProcessApacheLinux(const wxString& exePath,
                                                         const wxArrayString& args,
                                                         const orvEnvVarMap& env,
                                                         orvIProcStateSubscriber* subscriber,
                                                         const wxString& pidFile, int port)
    : orvServerProcess(exePath, args, env, subscriber, pidFile, port)
{
    InitState();
}

orvServerProcessApacheLinux::~orvServerProcessApacheLinux()
{
    ExitState();
}

wxString orvServerProcessApacheLinux::GetExeName()
{
    return GetResolvedExeName();
}

wxString orvServerProcessApacheLinux::GetDisplayName()
{
    return wxT("Apache web server");
}

void orvServerProcessApacheLinux::DoStop()
{
    // Its children hold the listening socket too: the whole tree goes.
    CCUtil::KillProcessTree(GetPid());
    // And a worker forked between the listing and the kill.
    EndLeftovers();
    RemovePidFile(m_pidFile);
}

void orvServerProcessApacheLinux::GetConfigOption(wxString* option, wxString* path) const
{
    *option = wxT("-f");
    path->clear();
    for (size_t i = 0; i + 1 < m_args.size(); ++i) {
        if (m_args[i] == wxT("-f"))
            *path = m_args[i + 1];
    }
}

void orvServerProcessApacheLinux::EndLeftovers()
{
    // The process layer starts Apache as the leader of a session and process
    // group of its own (Apache's own setsid with NO_DETACH then finds it one
    // already), and its workers and the FastCGI manager's PHP processes stay
    // in that group. Once the main process has ended they are no longer its
    // children, but the group id is still its process id; until the main
    // process is reaped no other group can get that id. An adopted Apache
    // that was started without a group of its own has none to end here.
    LinuxUtil::KillProcessGroup(GetPid());
}

// ---------------------------------------------------------------------------
// database server

orvServerProcessMySqlBase::orvServerProcessMySqlBase(
    const wxString& exePath, const wxArrayString& args, const orvEnvVarMap& env,
    orvIProcStateSubscriber* subscriber, const wxString& pidFile, int port,
    const wxString& adminPath, const wxString& defaultsFile)
    : orvServerProcess(exePath, args, env, subscriber, pidFile, port), m_adminPath(adminPath),
      m_defaultsFile(defaultsFile)
{
}

wxString orvServerProcessMySqlBase::GetDisplayName()
{
    return wxT("MySQL database server");
}

wxArrayString orvServerProcessMySqlBase::ShutdownArgs(const wxString& defaultsFile, int port)
{
    wxArrayString args;
    // The option file first: the client reads it only in that place.
    args.Add(wxT("--defaults-file=") + defaultsFile);
    args.Add(wxString::Format(wxT("--port=%d"), port));
    args.Add(wxString::Format(wxT("--connect-timeout=%d"), kMySqlAdminConnectSec));
    args.Add(wxString::Format(wxT("--shutdown-timeout=%d"), kMySqlAdminShutdownSec));
    args.Add(wxT("shutdown"));
    return args;
}

void orvServerProcessMySqlBase::DoStop()
{
    // The port this object was built with, the one the server listens on:
    // by the time a port change stops the server, the option file already
    // names the new one.
    const wxArrayString args = ShutdownArgs(m_defaultsFile, m_port);
    wxString out;
    wxString err;
    int code = 0;
    try {
        // A step of the panel's end too (the stack's stop): not asked to end
        // with the other programs, which would leave the server to a kill.
        code = CCUtil::ExecEx(m_adminPath, args, LinuxUtil::GetServerEnv(wxString()), APR_PROGRAM,
                              nullptr, &out, &err, kMySqlAdminLimitMs, CCUtil::RunToItsEnd);
    } catch (const CCExceptionBase&) {
        // The tool cannot be run at all, or did not end in time (logged
        // where it was thrown): end the server as when the tool fails,
        // rather than leave it running and no longer owned.
        KillServer();
        return;
    }
    if (code == 0) {
        // A server that has not ended by then is ended here: left running,
        // it would keep its port and files with nobody owning it.
        if (CCUtil::WaitProcessExit(GetPid(), kMySqlExitWaitMs) == 0) {
            wxLogError("orvServerProcessMySqlLinux::DoStop() : server still running %lu ms after "
                       "mysqladmin shutdown, ending its process tree",
                       kMySqlExitWaitMs);
            KillServer();
        }
        return;
    }
    wxLogError(
        "orvServerProcessMySqlLinux::DoStop() : error running mysqladmin: result:%d stderr:%s",
        code, err);
    KillServer();
}

void orvServerProcessMySqlBase::GetConfigOption(wxString* option, wxString* path) const
{
    *option = wxT("--defaults-file=");
    *path = m_defaultsFile;
}

void orvServerProcessMySqlBase::KillServer()
{
    CCUtil::KillProcessTree(GetPid());
    RemovePidFile(m_pidFile);
}

orvServerProcessMySqlLinux::orvServerProcessMySqlLinux(
    const wxString& exePath, const wxArrayString& args, const orvEnvVarMap& env,
    orvIProcStateSubscriber* subscriber, const wxString& pidFile, int port,
    const wxString& adminPath, const wxString& defaultsFile)
    : orvServerProcessMySqlBase(exePath, args, env, subscriber, pidFile, port, adminPath,
                                defaultsFile)
{
    InitState();
}

orvServerProcessMySqlLinux::~orvServerProcessMySqlLinux()
{
    ExitState();
}

wxString orvServerProcessMySqlLinux::GetExeName()
{
    return GetResolvedExeName();
}
