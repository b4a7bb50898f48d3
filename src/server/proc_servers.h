// The two servers of the stack: the Apache web server and the MariaDB
// (MySQL) database server, each an orvServerProcess with its executable,
// command line, environment, names and stop procedure.
//
// The internal service controller (svcctl.h) builds both from the
// configuration with orvGetApacheSettings / orvGetMySqlSettings and the
// constructors below, and rebuilds one when its settings change. What an
// object was built with stays until it is rebuilt.
//
// On Linux the web server runs as Debian's apache2 with "-D NO_DETACH" after
// the stack's own arguments: it stays our child and writes its own id to its
// pid file. A server that a pid file names is adopted only when it runs the
// configured executable and its command line names the stack's own
// configuration file (the web server's "-f", the database server's
// "--defaults-file="). GetExeName is the file name of the configured
// executable after links are resolved ("apache2", "mariadbd").
#pragma once

#include "server/proc_control.h"

class orvConfig;

// What one server object is built with.
struct orvServerSettings {
    wxString exePath;
    wxArrayString args;
    orvEnvVarMap env; // the server's whole environment (LinuxUtil::GetServerEnv)
    wxString pidFile;
    int port = 0;
    // The database server's administration tool and option file.
    wxString adminPath;
    wxString defaultsFile;
};

// The web server's values from cfg: [apache] executablePath; "-D", the
// active PHP entry's id, ("-D", "php_fcgi" in FastCGI mode), "-f", the
// configuration file, "-D", "NO_DETACH"; the fixed server environment with
// the active PHP entry's folder in front of PATH; [apache] pidFile; the
// Apache port. Paths are made absolute against the install directory. An active
// PHP entry outside the list throws std::out_of_range.
orvServerSettings orvGetApacheSettings(orvConfig& cfg);
// The database server's values from cfg: [mysql] executablePath; one
// argument "--defaults-file=" + [mysql] configPath; the fixed server
// environment; [mysql] pidFile; the MySQL port; mysqlAdminPath and
// configPath.
orvServerSettings orvGetMySqlSettings(orvConfig& cfg);

// The web server; stopped by ending its process tree.
class orvServerProcessApacheLinux : public orvServerProcess {
public:
    // Ends with InitState: may adopt a running server (and throw when that
    // fails).
    orvServerProcessApacheLinux(const wxString& exePath, const wxArrayString& args,
                                const orvEnvVarMap& env, orvIProcStateSubscriber* subscriber,
                                const wxString& pidFile, int port);
    ~orvServerProcessApacheLinux() override;

    wxString GetExeName() override;
    wxString GetDisplayName() override;

protected:
    // Ends the process and all its descendants, then deletes the pid file.
    void DoStop() override;
    // "-f" and the configuration file that follows it in the arguments.
    void GetConfigOption(wxString* option, wxString* path) const override;
    // Its workers outlive a main process that was killed: they still hold
    // the port. They are found by their process group (see the .cpp).
    void EndLeftovers() override;
};

// The database server, stopped with its administration tool ("shutdown" on
// the port the object was built with, which the option file may no longer
// name; with its connect and shutdown time-outs set, and ended by us after
// 20 s; in the fixed server environment),
// or by ending its process tree when the tool fails, cannot be run or does
// not end in time, or when the server still runs 5 s after the tool
// succeeded (which is logged).
class orvServerProcessMySqlBase : public orvServerProcess {
public:
    orvServerProcessMySqlBase(const wxString& exePath, const wxArrayString& args,
                              const orvEnvVarMap& env, orvIProcStateSubscriber* subscriber,
                              const wxString& pidFile, int port, const wxString& adminPath,
                              const wxString& defaultsFile);

    wxString GetDisplayName() override;

    // The administration tool's arguments of the stop: the option file and
    // the port as "--name=value", then the command.
    static wxArrayString ShutdownArgs(const wxString& defaultsFile, int port);

protected:
    void DoStop() override;
    // "--defaults-file=" and m_defaultsFile.
    void GetConfigOption(wxString* option, wxString* path) const override;

    wxString m_adminPath;
    wxString m_defaultsFile;

private:
    void KillServer();
};

class orvServerProcessMySqlLinux : public orvServerProcessMySqlBase {
public:
    // Ends with InitState, as the web server's constructor does.
    orvServerProcessMySqlLinux(const wxString& exePath, const wxArrayString& args,
                               const orvEnvVarMap& env, orvIProcStateSubscriber* subscriber,
                               const wxString& pidFile, int port, const wxString& adminPath,
                               const wxString& defaultsFile);
    ~orvServerProcessMySqlLinux() override;

    wxString GetExeName() override;
};
