// The web server and the database server of a laid-out stack, driven
// through their server objects: what they are built with, PHP served in
// module and FastCGI mode, whole process trees ended by a stop, a second
// Apache that cannot bind, a server ended or started outside the panel, and
// the database server's stop through its administration tool and the
// fall-backs when the tool fails or cannot be run.
#include "core/cfg.h"
#include "core/exception.h"
#include "core/log_file.h"
#include "server/proc_servers.h"
#include "support/mariadb_server.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/filefn.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvtest;

namespace {

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

std::vector<std::string> Strings(const wxArrayString& a)
{
    std::vector<std::string> v;
    for (const wxString& s : a)
        v.push_back(std::string(s.utf8_str()));
    return v;
}

class Servers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_probe = StackFixture::Shared().PhpProbePage();
        orvConfig::Get();
    }

    void TearDown() override
    {
        orvCfgServices& services = orvConfig::Get().GetDynamic().services;
        services.activePhp = 0;
        services.isPhpFastCgi = 0;
        EXPECT_EQ(Stack().KillStrays(), "") << "left behind";
    }

    static StackFixture& Stack() { return StackFixture::Shared(); }

    // The address path of the stack's PHP probe page.
    static std::string ms_probe;

    std::unique_ptr<orvServerProcessApacheLinux> NewApache(int php, int fastCgi)
    {
        orvCfgServices& services = orvConfig::Get().GetDynamic().services;
        services.activePhp = php;
        services.isPhpFastCgi = fastCgi;
        const orvServerSettings s = orvGetApacheSettings(orvConfig::Get());
        return std::unique_ptr<orvServerProcessApacheLinux>(
            new orvServerProcessApacheLinux(s.exePath, s.args, s.env, &m_log, s.pidFile, s.port));
    }

    std::unique_ptr<orvServerProcessMySqlLinux> NewMySql(const wxString& adminPath = wxString())
    {
        const orvServerSettings s = orvGetMySqlSettings(orvConfig::Get());
        return std::unique_ptr<orvServerProcessMySqlLinux>(new orvServerProcessMySqlLinux(
            s.exePath, s.args, s.env, &m_log, s.pidFile, s.port,
            adminPath.empty() ? s.adminPath : adminPath, s.defaultsFile));
    }

    // Stops a running server and checks that nothing of it is left: not its
    // process, not a descendant, not its port, not its pid file.
    void ExpectStopLeavesNothing(orvServerProcess& server, const wxString& pidFile)
    {
        const std::vector<pid_t> tree = ProcessTree(static_cast<pid_t>(server.GetPid()));
        ASSERT_FALSE(tree.empty());
        m_log.Take();
        EXPECT_TRUE(server.Stop());
        EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStopping, ssNotRunning}));
        EXPECT_TRUE(WaitAllEnded(tree, 5000));
        EXPECT_FALSE(PortAccepts(server.GetPort()));
        EXPECT_FALSE(FileExists(pidFile));
    }

    StateLog m_log;
};

}  // namespace

std::string Servers::ms_probe;

TEST(ServerSettings, TheServersAreBuiltFromTheConfiguration)
{
    TempDir dir;
    WriteBytes(
        dir.File(wxT("static.ini")),
        "[common]\r\ninstallDir=/opt/stack dir\r\n"
        "[apache]\r\nexecutablePath=/usr/sbin/apache2\r\nconfigPath=apache/conf/httpd.conf\r\n"
        "pidFile=apache/logs/httpd.pid\r\nversionParam=-v\r\nversionRegex=Apache/([0-9.]+)\r\n"
        "[mysql]\r\nexecutablePath=/usr/sbin/mariadbd\r\nmysqlAdminPath=bin/mariadb-admin\r\n"
        "versionParam=--version\r\nversionRegex=Ver ([0-9.]+)\r\n"
        "configPath=mysql/my.cnf\r\npidFile=/run/x/mysqld.pid\r\n"
        "[php/0]\r\nid=phpA\r\nexecutablePath=phpA/php\r\n"
        "[php/1]\r\nid=phpB\r\nexecutablePath=/abs/phpB/php\r\n");

    struct Case {
        int php;
        int fastCgi;
        std::vector<std::string> args;
        std::string pathFront;
    };
    const std::string conf = "/opt/stack dir/apache/conf/httpd.conf";
    const Case cases[] = {
        {0, 0, {"-D", "phpA", "-f", conf, "-D", "NO_DETACH"}, "/opt/stack dir/phpA"},
        {1, 7, {"-D", "phpB", "-D", "php_fcgi", "-f", conf, "-D", "NO_DETACH"}, "/abs/phpB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.php);
        WriteBytes(dir.File(wxT("dynamic.ini")),
                   "[services]\r\napachePort=8181\r\nmysqlPort=3399\r\nactivePhp=" +
                       std::to_string(c.php) + "\r\nisPhpFastCgi=" + std::to_string(c.fastCgi) +
                       "\r\n");
        orvConfig cfg(dir.File(wxT("static.ini")), dir.File(wxT("dynamic.ini")));
        cfg.Load();

        const orvServerSettings apache = orvGetApacheSettings(cfg);
        EXPECT_EQ(apache.exePath, wxT("/usr/sbin/apache2"));
        EXPECT_EQ(Strings(apache.args), c.args);
        orvEnvVarMap env = apache.env;
        EXPECT_EQ(std::string(env[wxT("PATH")].utf8_str()), c.pathFront + ":/usr/sbin:/usr/bin:/sbin:/bin");
        EXPECT_EQ(apache.pidFile, wxT("/opt/stack dir/apache/logs/httpd.pid"));
        EXPECT_EQ(apache.port, 8181);

        // One argument, blank and all; the fixed environment with the
        // system's path alone.
        const orvServerSettings mysql = orvGetMySqlSettings(cfg);
        EXPECT_EQ(mysql.exePath, wxT("/usr/sbin/mariadbd"));
        EXPECT_EQ(Strings(mysql.args),
                  std::vector<std::string>{"--defaults-file=/opt/stack dir/mysql/my.cnf"});
        orvEnvVarMap mysqlEnv = mysql.env;
        EXPECT_EQ(mysqlEnv[wxT("PATH")], wxT("/usr/sbin:/usr/bin:/sbin:/bin"));
        EXPECT_EQ(mysql.pidFile, wxT("/run/x/mysqld.pid"));
        EXPECT_EQ(mysql.port, 3399);
        EXPECT_EQ(mysql.adminPath, wxT("/opt/stack dir/bin/mariadb-admin"));
        EXPECT_EQ(mysql.defaultsFile, wxT("/opt/stack dir/mysql/my.cnf"));
    }
}

TEST_F(Servers, ApacheServesPhpInModuleAndFastCgiModeAndItsStopEndsTheWholeTree)
{
    struct Case {
        int php;
        int fastCgi;
        const char* sapi;
    };
    const Case cases[] = {{0, 0, "sapi=apache2handler"}, {1, 1, "sapi=cgi-fcgi"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sapi);
        std::unique_ptr<orvServerProcessApacheLinux> apache = NewApache(c.php, c.fastCgi);
        EXPECT_EQ(apache->GetExeName(), wxT("apache2"));
        EXPECT_EQ(apache->GetDisplayName(), wxT("Apache web server"));
        ASSERT_TRUE(apache->Start());
        EXPECT_EQ(apache->GetState(), ssRunning);
        // Our child, in the foreground, writing its own id.
        EXPECT_EQ(std::atoi(ReadBytes(Stack().ApachePidFile()).c_str()),
                  static_cast<int>(apache->GetPid()));

        const std::string page = HttpGet(Stack().ApachePort(), ms_probe);
        EXPECT_NE(page.find(c.sapi), std::string::npos) << page;
        const std::string ini = std::string((Stack().PhpId(c.php) + wxT("/php.ini")).utf8_str());
        EXPECT_NE(page.find(ini), std::string::npos) << page;
        ExpectStopLeavesNothing(*apache, Stack().ApachePidFile());
    }
}

// The failure names the port and the program that holds it (this test),
// as the server's own reason ("Address already in use") is only in its log.
TEST_F(Servers, AServerThatCannotBindItsPortFailsToStartNamingItsHolder)
{
    struct Case {
        const char* name;
        bool apache;
    };
    const Case cases[] = {{"Apache web server", true}, {"MySQL database server", false}};
    const wxString self = LinuxUtil::GetProcessName(static_cast<orvProcessId>(getpid()));
    ASSERT_NE(self, wxT("[N/A]"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<orvServerProcess> server;
        if (c.apache)
            server = NewApache(0, 0);
        else
            server = NewMySql();
        const int port = server->GetPort();
        LogRecorder capture;
        PortHolder holder(port);
        ASSERT_TRUE(holder.Ok());
        m_log.Take();
        try {
            server->Start();
            ADD_FAILURE() << "no exception";
        } catch (const CCSvcCtlException& e) {
            const wxString expected =
                wxString::Format(wxT("Process '%s' failed to start\nPort is in use - %d\n"
                                     "Owning process: %s (PID:%d)"),
                                 c.name, port, self, int(getpid()));
            EXPECT_EQ(std::string(e.GetMessage().utf8_str()), std::string(expected.utf8_str()));
        }
        EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStarting, ssNotRunning}));
        if (c.apache) {
            EXPECT_TRUE(capture.Contains(
                wxT("'/usr/sbin/apache2' - failed to start. Exit code:1 <STDERR>\n")))
                << capture.Dump();
        }
        EXPECT_EQ(LinuxUtil::GetPortOwnerPID(port), static_cast<orvProcessId>(getpid()));
    }
}

TEST_F(Servers, ApacheEndedOrStartedOutsideThePanelIsNoticed)
{
    std::unique_ptr<orvServerProcessApacheLinux> apache = NewApache(0, 0);
    ASSERT_TRUE(apache->Start());
    m_log.Take();
    // The whole tree, as its parent alone would leave the port held.
    KillTree(static_cast<pid_t>(apache->GetPid()));
    EXPECT_EQ(m_log.Await(2), (std::vector<orvSvcState>{ssStopping, ssNotRunning}));
    EXPECT_EQ(apache->GetState(), ssNotRunning);

    const pid_t external = SpawnProgram(Stack().ApacheCommand(1, true));
    EXPECT_EQ(m_log.Await(2), (std::vector<orvSvcState>{ssStarting, ssRunning}));
    ASSERT_EQ(apache->GetState(), ssRunning);
    EXPECT_EQ(apache->GetPid(), static_cast<orvProcessId>(external));
    ExpectStopLeavesNothing(*apache, Stack().ApachePidFile());
}

// A server runs for hours and outlives the panel: it must not hold the
// panel's log file, nor any other descriptor the panel had open when it
// started the server (the toolkit, the client library and APR all open
// theirs inheritable). Checked on every process of each server's tree.
TEST_F(Servers, TheServersHoldNoneOfThePanelsDescriptors)
{
    TempDir dir;
    const wxString logPath = dir.File(wxT("piscript.log"));
    wxLog* previous = wxLog::SetActiveTarget(new wxLogFile(logPath));
    wxLogMessage("open");
    wxFile data(Stack().MySqlConf(), wxFile::read);
    ASSERT_TRUE(data.IsOpened());
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    // The panel's standard input, when started from a terminal, is root's
    // terminal: here a file of the test's stands in for it.
    const wxString typed = dir.File(wxT("typed"));
    WriteBytes(typed, "what root types\n");
    const int savedStdin = dup(0);
    const int typedFd = open(typed.fn_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(savedStdin, 0);
    ASSERT_GE(typedFd, 0);
    ASSERT_EQ(dup2(typedFd, 0), 0);

    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot == 0 ? "Apache" : "MariaDB");
        std::unique_ptr<orvServerProcess> server;
        if (slot == 0)
            server = NewApache(1, 1); // FastCGI: its process manager and PHP too
        else
            server = NewMySql();
        ASSERT_TRUE(server->Start());
        if (slot == 0)
            HttpGet(Stack().ApachePort(), ms_probe);
        const std::vector<pid_t> tree = ProcessTree(static_cast<pid_t>(server->GetPid()));
        EXPECT_GE(tree.size(), slot == 0 ? 3u : 1u);
        for (pid_t pid : tree) {
            // The standard streams too: the panel's input is none of them.
            for (const std::string& fd : DescriptorsSharedWith(pid, 0))
                ADD_FAILURE() << "process " << pid << " holds " << fd;
        }
        EXPECT_TRUE(server->Stop());
    }
    dup2(savedStdin, 0);
    close(savedStdin);
    close(typedFd);
    close(socketFd);
    delete wxLog::SetActiveTarget(previous);
    EXPECT_NE(ReadBytes(logPath).find("open"), std::string::npos);
}

// The panel runs as root with whatever its session passed in (a token in
// its environment). The servers, and every process of theirs (Apache's
// www-data workers, the PHP of every site), start with the system's path
// plus their own additions and the locale, nothing else; the log, which
// outlives the run, names the variables without their values and is root's
// alone, also when it was there with a wider mode.
TEST_F(Servers, TheServersStartWithAFixedEnvironmentAndTheLogShowsNoValue)
{
    const std::string token = "s3cret-T0ken-of-the-session";
    const std::string locale = "locale-marker-value";
    ScopedEnv secret(wxT("ORV_TEST_TOKEN"), wxString::FromUTF8(token.c_str()));
    ScopedEnv lc(wxT("LC_ORV_TEST"), wxString::FromUTF8(locale.c_str()));
    TempDir dir;
    const wxString logPath = dir.File(wxT("piscript.log"));
    WriteBytes(logPath, "an earlier run\r\n");
    ASSERT_EQ(chmod(logPath.fn_str(), 0644), 0);
    wxLog* previous = wxLog::SetActiveTarget(new wxLogFile(logPath));
    wxLogMessage("token %s", token.c_str()); // not through the program: a probe of the file
    struct stat st;
    ASSERT_EQ(stat(logPath.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string system = "/usr/sbin:/usr/bin:/sbin:/bin";
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot == 0 ? "Apache" : "MariaDB");
        std::unique_ptr<orvServerProcess> server;
        std::string path = system;
        if (slot == 0) {
            server = NewApache(1, 1);
            path = std::string(Stack().Dir().utf8_str()) + "/" + std::string(Stack().PhpId(1).utf8_str()) + ":" +
                   system;
        } else {
            server = NewMySql();
        }
        ASSERT_TRUE(server->Start());
        if (slot == 0) {
            EXPECT_NE(HttpGet(Stack().ApachePort(), ms_probe).find("sapi=cgi-fcgi"), std::string::npos);
        }
        const std::vector<pid_t> tree = ProcessTree(static_cast<pid_t>(server->GetPid()));
        EXPECT_GE(tree.size(), slot == 0 ? 3u : 1u);
        for (pid_t pid : tree) {
            const std::string env = "\n" + ReadBytes(wxString::Format(wxT("/proc/%d/environ"), int(pid)));
            EXPECT_EQ(env.find(token), std::string::npos) << "process " << pid;
        }
        // The main process has exactly what it was given.
        std::string names;
        std::string env = ReadBytes(wxString::Format(wxT("/proc/%d/environ"), int(server->GetPid())));
        std::replace(env.begin(), env.end(), '\0', '\n');
        EXPECT_NE(("\n" + env).find("\nPATH=" + path + "\n"), std::string::npos) << env;
        EXPECT_NE(("\n" + env).find("\nLC_ORV_TEST=" + locale + "\n"), std::string::npos) << env;
        std::istringstream lines(env);
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find('='));
            EXPECT_TRUE(name == "PATH" || name == "LANG" || name.compare(0, 3, "LC_") == 0) << line;
        }
        EXPECT_TRUE(server->Stop());
    }
    delete wxLog::SetActiveTarget(previous);

    const std::string log = ReadBytes(logPath);
    EXPECT_EQ(log.compare(0, 16, "an earlier run\r\n"), 0) << log;
    // The probe line shows the file took what was logged; the servers' and
    // the administration tool's lines name the locale variable only.
    EXPECT_EQ(CountOf(log, token), 1u) << log;
    EXPECT_GE(CountOf(log, "LC_ORV_TEST"), 3u) << log;
    EXPECT_EQ(log.find(locale), std::string::npos) << log;
    ASSERT_EQ(stat(logPath.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The database server's pid folder belongs to its user, and the machine's
// own MariaDB (or another stack's) runs the same program: a pid written
// there that names such a server is not adopted, so it is never killed as
// ours. Nor does it start anything: the file is removed. The stack's own
// server then starts when asked, stops, and leaves the other running.
TEST_F(Servers, AnotherMariaDbNamedByThePidFileIsNotAdoptedNorStopped)
{
    MariaDbServer other;
    WriteBytes(Stack().MySqlPidFile(), std::to_string(other.Pid()) + "\n");
    std::unique_ptr<orvServerProcessMySqlLinux> mysql = NewMySql();
    EXPECT_EQ(mysql->GetState(), ssNotRunning);
    EXPECT_FALSE(FileExists(Stack().MySqlPidFile()));

    // Written while the server is stopped: found stale and removed, with
    // no state published on the way.
    m_log.Take();
    WriteBytes(Stack().MySqlPidFile(), std::to_string(other.Pid()) + "\n");
    ASSERT_TRUE(PumpUntil([&] { return !FileExists(Stack().MySqlPidFile()); }, 10000));
    EXPECT_TRUE(m_log.Take().empty());
    EXPECT_EQ(mysql->GetState(), ssNotRunning);

    EXPECT_TRUE(mysql->Start());
    ASSERT_EQ(mysql->GetState(), ssRunning);
    EXPECT_NE(mysql->GetPid(), static_cast<orvProcessId>(other.Pid()));
    EXPECT_TRUE(PortAccepts(Stack().MySqlPort()));
    EXPECT_TRUE(mysql->Stop());
    EXPECT_TRUE(ProcessAlive(other.Pid()));
    EXPECT_EQ(other.RunSql("SELECT 1"), "1\n");
}

// Only the main process is killed from outside (or crashes): its workers
// and the FastCGI manager's PHP processes are no longer its children and
// still hold the port. 'notR' must mean the port is free, so that the next
// start works; for a server the panel started and for one it adopted.
TEST_F(Servers, ApacheWhoseMainProcessAloneEndsLeavesNoWorkerBehind)
{
    for (bool adopted : {false, true}) {
        SCOPED_TRACE(adopted ? "adopted" : "started by the panel");
        std::unique_ptr<orvServerProcessApacheLinux> apache = NewApache(1, 1);
        pid_t external = 0;
        if (adopted) {
            external = SpawnProgram(Stack().ApacheCommand(1, true));
            ASSERT_TRUE(PumpUntil([&] { return apache->GetState() == ssRunning; }, 15000));
            ASSERT_EQ(apache->GetPid(), static_cast<orvProcessId>(external));
        } else {
            ASSERT_TRUE(apache->Start());
        }
        // A PHP request, so that the FastCGI manager has started PHP too.
        EXPECT_NE(HttpGet(Stack().ApachePort(), ms_probe).find("sapi=cgi-fcgi"), std::string::npos);
        const pid_t main = static_cast<pid_t>(apache->GetPid());
        const std::vector<pid_t> tree = ProcessTree(main);
        EXPECT_GE(tree.size(), 3u);
        m_log.Take();

        kill(main, SIGKILL);
        EXPECT_EQ(m_log.Await(2), (std::vector<orvSvcState>{ssStopping, ssNotRunning}));
        EXPECT_EQ(apache->GetState(), ssNotRunning);
        EXPECT_TRUE(WaitAllEnded(tree, 5000));
        EXPECT_FALSE(PortAccepts(Stack().ApachePort()));
        if (external)
            waitpid(external, nullptr, 0);

        // The next start finds the port free.
        ASSERT_TRUE(apache->Start());
        EXPECT_TRUE(PortAccepts(Stack().ApachePort()));
        ExpectStopLeavesNothing(*apache, Stack().ApachePidFile());
    }
}

// MariaDB killed and restarted at once: the restart's stop finds the main
// thread ended while the other threads are still going down. The process
// must still be reaped (no zombie), without a false "still running" line,
// and the new server must start. Many rounds: the window is short.
TEST_F(Servers, MySqlKilledAndRestartedAtOnceIsReapedEveryTime)
{
    const int kRounds = 20;
    LogRecorder capture;
    std::unique_ptr<orvServerProcessMySqlLinux> mysql = NewMySql();
    ASSERT_TRUE(mysql->Start());
    int zombies = 0;
    int falseLines = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = static_cast<pid_t>(mysql->GetPid());
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        // The restart: the watcher's report of the end may come first, then
        // this stop finds nothing to do.
        mysql->Stop();
        ASSERT_TRUE(mysql->Start()) << "the restart failed";
        const std::vector<pid_t> left = ZombieChildren();
        if (std::find(left.begin(), left.end(), pid) != left.end())
            ++zombies;
        if (capture.Contains(wxT("is still running")))
            ++falseLines;
    }
    EXPECT_EQ(zombies, 0) << "rounds that left a zombie, of " << kRounds;
    EXPECT_EQ(falseLines, 0) << capture.Dump();
    EXPECT_TRUE(mysql->Stop());
}

TEST_F(Servers, MySqlStopsThroughItsAdministrationTool)
{
    LogRecorder capture;
    std::unique_ptr<orvServerProcessMySqlLinux> mysql = NewMySql();
    EXPECT_EQ(mysql->GetExeName(), wxT("mariadbd"));
    EXPECT_EQ(mysql->GetDisplayName(), wxT("MySQL database server"));
    ASSERT_TRUE(mysql->Start());
    EXPECT_TRUE(PortAccepts(Stack().MySqlPort()));
    ExpectStopLeavesNothing(*mysql, Stack().MySqlPidFile());
    const wxString cmd = wxT("CCUtil::ExecEx() cmd:/usr/bin/mariadb-admin\narg: --defaults-file=") +
                         Stack().MySqlConf() + wxString::Format(wxT(" --port=%d"), Stack().MySqlPort()) +
                         wxT(" --connect-timeout=5 --shutdown-timeout=14 shutdown ");
    EXPECT_TRUE(capture.Contains(cmd)) << capture.Dump();
    EXPECT_FALSE(capture.Contains(wxT("error running mysqladmin")));
    EXPECT_FALSE(capture.Contains(wxT("is still running")));
}

TEST_F(Servers, MySqlIsKilledWhenItsAdministrationToolFailsOrCannotBeRun)
{
    TempDir dir;
    const wxString failing = dir.File(wxT("failing-admin"));
    WriteBytes(failing, "#!/bin/sh\necho 'no access' >&2\nexit 1\n");
    chmod(failing.fn_str(), 0755);

    struct Case {
        const char* what;
        wxString tool;
        wxString logLine; // empty: none expected
    };
    const Case cases[] = {
        {"the tool fails", failing,
         wxT("orvServerProcessMySqlLinux::DoStop() : error running mysqladmin: result:1 stderr:no "
             "access\n")},
        {"the tool cannot be run", dir.File(wxT("missing-admin")), wxString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder capture;
        std::unique_ptr<orvServerProcessMySqlLinux> mysql = NewMySql(c.tool);
        ASSERT_TRUE(mysql->Start());
        ExpectStopLeavesNothing(*mysql, Stack().MySqlPidFile());
        if (!c.logLine.empty()) {
            EXPECT_TRUE(capture.Contains(c.logLine)) << capture.Dump();
        }
        EXPECT_EQ(capture.Count(wxT("error running mysqladmin")), c.logLine.empty() ? 0 : 1);
        EXPECT_FALSE(capture.Contains(wxT("is still running")));
    }
}

// The stop has a deadline whatever the tool does: a tool that hangs (here
// with a child that holds its output open) is ended after 20 s, a tool that
// reports success while the server lives on is followed by the server's
// end 5 s later. Either way the server's tree is ended, nothing of the tool
// is left, and the command thread is back within seconds of the limits.
TEST_F(Servers, StoppingMySqlHasADeadlineWhateverItsAdministrationToolDoes)
{
    TempDir dir;
    const std::string pidsFile = std::string(dir.File(wxT("tool-pids")).utf8_str());
    const std::string argsFile = std::string(dir.File(wxT("tool-args")).utf8_str());
    const wxString hanging = dir.File(wxT("hanging-admin"));
    WriteBytes(hanging, "#!/bin/sh\necho \"$@\" > '" + argsFile + "'\nsleep 600 &\necho $$ $! > '" +
                            pidsFile + "'\nwait\n");
    const wxString lying = dir.File(wxT("lying-admin"));
    WriteBytes(lying, "#!/bin/sh\necho \"$@\" > '" + argsFile + "'\nexit 0\n");
    chmod(hanging.fn_str(), 0755);
    chmod(lying.fn_str(), 0755);

    struct Case {
        const char* what;
        wxString tool;
        double minSeconds;
        double maxSeconds;
        wxString logLine;
    };
    const Case cases[] = {
        {"the tool hangs", hanging, 19.5, 26.0,
         wxT("'") + hanging + wxT("' did not end within 20000 ms and was ended")},
        {"the tool succeeds but the server lives on", lying, 4.5, 10.0,
         wxT("orvServerProcessMySqlLinux::DoStop() : server still running 5000 ms after mysqladmin "
             "shutdown, ending its process tree")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder capture;
        std::unique_ptr<orvServerProcessMySqlLinux> mysql = NewMySql(c.tool);
        ASSERT_TRUE(mysql->Start());
        const std::vector<pid_t> tree = ProcessTree(static_cast<pid_t>(mysql->GetPid()));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(mysql->Stop());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GT(seconds, c.minSeconds);
        EXPECT_LT(seconds, c.maxSeconds);
        EXPECT_EQ(mysql->GetState(), ssNotRunning);
        EXPECT_TRUE(WaitAllEnded(tree, 5000));
        EXPECT_FALSE(PortAccepts(Stack().MySqlPort()));
        EXPECT_TRUE(capture.Contains(c.logLine)) << capture.Dump();
        EXPECT_FALSE(capture.Contains(wxT("is still running")));
        // The tool's own limits are set, below the panel's.
        EXPECT_NE(ReadBytes(wxString::FromUTF8(argsFile.c_str()))
                      .find("--connect-timeout=5 --shutdown-timeout=14 shutdown"),
                  std::string::npos);
        EXPECT_TRUE(ZombieChildren().empty());
    }
    // The hanging tool and the child it left are gone.
    std::istringstream toolPids(ReadBytes(wxString::FromUTF8(pidsFile.c_str())));
    pid_t pid = 0;
    int seen = 0;
    while (toolPids >> pid) {
        ++seen;
        EXPECT_FALSE(ProcessAlive(pid)) << pid;
    }
    EXPECT_EQ(seen, 2);
}
