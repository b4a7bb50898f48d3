// The README's run command ended the usual ways: SIGTERM to the script's
// process group (as timeout and systemd send it) and a kill of the script
// alone. The script hands the signal to the panel and waits for it before
// it ends its virtual display, so the panel ends as on its window's close:
// the stack stops (stopStackOnPanelQuit is on in a new layout), and the log
// ends with its last line, not with the loss of the display.
//
// Its virtual display admits root (and the script's user) alone: the key is
// fresh for each run, in a file only they can read, and the screenshot
// command the script prints uses it; another local user's client is
// refused.
//
// scripts/run.sh runs as the README says, as root and without a display,
// on a stack of its own in a private folder and on free ports, with the
// program already built (ORV_RUN_PROGRAM), a private system root and a
// browser that opens nothing.
#include "support/program_runner.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/stat.h>

using namespace orvtest;

namespace {

const char* kStopped = "=== Logging stopped ===";

// The exit code of an X client (xdotool asking where the pointer is) on
// the display, run as root or through runuser as another user, with the
// given authority file ("" for none); -1 when it did not end.
int ClientExitCode(const std::string& display, const char* user, const std::string& authority,
                   const wxString& home)
{
    ProgramOptions o;
    o.setEnv = {{"HOME", std::string(home.utf8_str())}};
    if (!authority.empty())
        o.setEnv.push_back({"XAUTHORITY", authority});
    wxString program = wxT("/usr/bin/xdotool");
    o.args = {"getmouselocation"};
    if (user) {
        // runuser keeps the environment it is given (DISPLAY, XAUTHORITY)
        // and leaves none of root's groups.
        program = wxT("/usr/sbin/runuser");
        o.args = {"-u", user, "--", "/usr/bin/xdotool", "getmouselocation"};
    }
    o.stderrFile = "/dev/null";
    o.stdoutFile = "/dev/null";
    ChildProcess client = StartProgram(program, display, o);
    int code = -1;
    if (!client.Wait(15000, &code)) {
        client.Kill();
        return -1;
    }
    return code;
}

// Whether a process whose command line begins with argv0 runs now.
bool ProcessNamed(const std::string& argv0)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string cmdline =
            ReadBytes(wxString::Format(wxT("/proc/%s/cmdline"), entry->d_name));
        if (cmdline.compare(0, argv0.size() + 1, argv0 + std::string(1, '\0')) == 0)
            found = true;
    }
    closedir(proc);
    return found;
}

}  // namespace

// Any local user may start a process that calls itself the panel's
// program. The script's "already running" check (and its refusal to move
// the ports under a running panel) counts only root's: another user's
// process of that name must not stop the desktop user's start. The script
// is given a taken Apache port, so that a start that goes on ends at once
// with the layout's refusal of the port.
TEST(RunScript, AnotherUsersProcessNamedAsThePanelDoesNotStopTheStart)
{
    TempDir temp;
    const wxString dir = temp.File(wxT("panel"));
    ASSERT_EQ(chmod(temp.Path().utf8_str(), 0755), 0);
    const std::string program = std::string(dir.utf8_str()) + "/orvpanel";
    const int takenPort = FreeTcpPort();
    PortHolder holder(takenPort);
    ASSERT_TRUE(PortAccepts(takenPort));
    const int freePort = FreeTcpPort();

    const struct {
        const char* user;
        bool countsAsThePanel;
    } cases[] = {
        {"nobody", false},
        {"daemon", false},
        {"root", true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ++run;
        const struct passwd* pw = getpwnam(c.user);
        ASSERT_NE(pw, nullptr);
        ProgramOptions decoyOptions;
        if (pw->pw_uid != 0) {
            decoyOptions.uid = static_cast<int>(pw->pw_uid);
            decoyOptions.gid = static_cast<int>(pw->pw_gid);
        }
        decoyOptions.args = {"-c", "exec -a \"$0\" sleep 300", program};
        ChildProcess decoy = StartProgram(wxT("/bin/bash"), std::string(), decoyOptions);
        ASSERT_GT(decoy.pid, 0);
        const bool named = PumpUntil([&] { return ProcessNamed(program); }, 15000);
        EXPECT_TRUE(named) << "the decoy did not take the program's name";

        ProgramOptions options;
        options.setEnv = {{"ORV_RUN_PROGRAM", std::string(BuiltProgramPath().utf8_str())},
                          {"ORV_SYSTEM_ROOT", std::string(temp.File(wxT("sys")).utf8_str())}};
        options.unsetEnv = {"DISPLAY"};
        const std::string out = std::string(temp.File(wxString::Format(wxT("out%d.txt"), run)).utf8_str());
        options.stdoutFile = out;
        options.stderrFile = out;
        options.args = {std::string(std::getenv("ORV_SOURCE_DIR")) + "/scripts/run.sh",
                        "--dir",
                        std::string(dir.utf8_str()),
                        "--apache-port",
                        std::to_string(takenPort),
                        "--mysql-port",
                        std::to_string(freePort)};
        options.ownProcessGroup = true;
        ChildProcess script = StartProgram(wxT("/bin/bash"), std::string(), options);
        ASSERT_GT(script.pid, 0);
        int code = -1;
        const bool ended = script.Wait(60000, &code);
        if (!ended)
            kill(-script.pid, SIGKILL);
        script.Kill();
        decoy.Kill();
        EXPECT_TRUE(ended) << ReadBytes(wxString::FromUTF8(out.c_str()));
        const std::string said = ReadBytes(wxString::FromUTF8(out.c_str()));
        EXPECT_NE(code, 0) << said;
        const bool tookItForThePanel = said.find("the panel is already running") != std::string::npos;
        EXPECT_EQ(tookItForThePanel, c.countsAsThePanel) << said;
        const bool wentOn =
            said.find("port " + std::to_string(takenPort) + " is already in use") != std::string::npos;
        EXPECT_EQ(wentOn, !c.countsAsThePanel) << said;
        EXPECT_FALSE(wxFileName::Exists(dir + wxT("/static.ini")));
        EXPECT_TRUE(PumpUntil([&] { return !ProcessNamed(program); }, 15000)) << "the decoy still runs";
    }
}

TEST(RunScript, EndingTheScriptEndsThePanelAsItsCloseDoesBeforeItsDisplay)
{
    TempDir temp;
    const wxString dir = temp.File(wxT("panel"));
    const wxString sysRoot = temp.File(wxT("sys"));
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0755));
    ASSERT_TRUE(wxFileName::Mkdir(sysRoot + wxT("/etc"), 0755, wxPATH_MKDIR_FULL));
    WriteBytes(sysRoot + wxT("/etc/hosts"), "127.0.0.1 localhost\n");
    // www-data must pass through the folders above the stack.
    ASSERT_EQ(chmod(temp.Path().utf8_str(), 0755), 0);
    const int apachePort = FreeTcpPort();
    const int mysqlPort = FreeTcpPort();
    // Laid out as the script's first run does; the script then runs as on
    // a later run. The site is opened at start-up, behind the start batch:
    // its line in the log tells that both servers' starts have ended.
    ASSERT_TRUE(LayOutStack(dir + wxT("/stack"), dir, apachePort, mysqlPort));
    SetIniValue(dir + wxT("/dynamic.ini"), "startup", "openSiteOnStartup", "1");
    ASSERT_TRUE(wxFileName::Mkdir(temp.File(wxT("bin")), 0755));
    WriteBytes(temp.File(wxT("bin/xdg-open")), "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(temp.File(wxT("bin/xdg-open")).utf8_str(), 0755), 0);
    const wxString log = dir + wxT("/stack/piscript.log");
    // In a process group of its own, without a display: the script starts
    // a virtual one of its own.
    ProgramOptions options;
    options.setEnv = {
        {"ORV_RUN_PROGRAM", std::string(BuiltProgramPath().utf8_str())},
        {"ORV_SYSTEM_ROOT", std::string(sysRoot.utf8_str())},
        {"PATH", std::string(temp.File(wxT("bin")).utf8_str()) + ":" + std::getenv("PATH")},
    };
    options.unsetEnv = {"DISPLAY"};
    options.args = {std::string(std::getenv("ORV_SOURCE_DIR")) + "/scripts/run.sh",
                    "--dir",
                    std::string(dir.utf8_str()),
                    "--apache-port",
                    std::to_string(apachePort),
                    "--mysql-port",
                    std::to_string(mysqlPort)};
    options.ownProcessGroup = true;

    struct Case {
        const char* name;
        bool wholeGroup;
    };
    const Case cases[] = {
        {"SIGTERM to the script alone", false},
        {"SIGTERM to the script's process group", true},
    };
    int run = 0;
    std::string lastKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const std::string out = std::string(temp.File(wxString::Format(wxT("run%d.txt"), run)).utf8_str());
        options.stdoutFile = out;
        options.stderrFile = out + ".err";
        ChildProcess script = StartProgram(wxT("/bin/bash"), std::string(), options);
        ASSERT_GT(script.pid, 0);

        EXPECT_TRUE(WaitForFileText(log, "Open URL in browser", 90000, run))
            << ReadBytes(out) << ReadBytes(out + ".err") << ReadBytes(log);
        EXPECT_TRUE(PortAccepts(apachePort));
        EXPECT_TRUE(PortAccepts(mysqlPort));
        std::smatch display;
        const std::string said = ReadBytes(out);
        // Nothing on the terminal but the script's own lines.
        EXPECT_EQ(CountInFile(out + ".err", "xauth"), 0) << ReadBytes(out + ".err");
        EXPECT_TRUE(std::regex_search(said, display, std::regex("virtual display :([0-9]+)"))) << said;
        const std::string xSocket = "/tmp/.X11-unix/X" + (display.empty() ? std::string("?") : display[1].str());
        struct stat ours;
        EXPECT_EQ(stat(xSocket.c_str(), &ours), 0) << xSocket;

        // Only the holders of the display's key are let in.
        std::smatch shot;
        EXPECT_TRUE(std::regex_search(
            said, shot, std::regex("take a screenshot with: +XAUTHORITY=(/[^ ]+) import -window root -display (:[0-9]+) ")))
            << said;
        const std::string authority = shot.empty() ? std::string() : shot[1].str();
        const std::string xDisplay = ":" + (display.empty() ? std::string("?") : display[1].str());
        EXPECT_EQ(shot.empty() ? std::string() : shot[2].str(), xDisplay);
        struct stat authorityStat;
        EXPECT_EQ(lstat(authority.c_str(), &authorityStat), 0) << authority;
        EXPECT_TRUE(S_ISREG(authorityStat.st_mode));
        EXPECT_EQ(authorityStat.st_mode & 07777, 0600u);
        EXPECT_EQ(authorityStat.st_uid, 0u);
        const std::string key = ReadBytes(wxString::FromUTF8(authority.c_str()));
        EXPECT_FALSE(key.empty());
        EXPECT_NE(key, lastKey) << "the key of the run before";
        lastKey = key;
        const struct {
            const char* who;
            const char* user;  // null: root
            bool withKey;
            bool admitted;
        } clients[] = {
            {"root with the key", nullptr, true, true},
            {"root without it", nullptr, false, false},
            {"nobody", "nobody", false, false},
            {"nobody pointed at the key's file", "nobody", true, false},
            {"daemon pointed at the key's file", "daemon", true, false},
        };
        for (const auto& client : clients) {
            const int code = ClientExitCode(xDisplay, client.user, client.withKey ? authority : std::string(),
                                            temp.Path());
            EXPECT_NE(code, -1) << client.who;
            EXPECT_EQ(code == 0, client.admitted) << client.who << ": exit code " << code;
        }
        if (HasFailure()) {
            kill(-script.pid, SIGKILL);
            script.Kill();
            StopServersOnPorts({apachePort, mysqlPort});
            return;
        }

        kill(c.wholeGroup ? -script.pid : script.pid, SIGTERM);
        EXPECT_TRUE(script.Wait(90000, nullptr)) << "the script did not end";
        script.Kill();
        EXPECT_EQ(LastLogLine(log), kStopped) << ReadBytes(log);
        EXPECT_EQ(CountInFile(log, kStopped), run);
        // The panel ended before its display did.
        EXPECT_EQ(CountInFile(log, "Lost the connection to the display"), 0) << ReadBytes(log);
        EXPECT_FALSE(PortAccepts(apachePort));
        EXPECT_FALSE(PortAccepts(mysqlPort));
        // The database server was stopped by the panel's own stop, and that
        // stop ran to its end: the signal to the group did not reach the
        // server (which would have shut down on its own, out of the stop's
        // reach, and been killed by it).
        EXPECT_EQ(CountInFile(log, "error running mysqladmin"), 0) << ReadBytes(log);
        const std::string dbLog = std::string((dir + wxT("/stack/mysql/logs/error.log")).utf8_str());
        EXPECT_EQ(CountInFile(dbLog, "Normal shutdown"), CountInFile(dbLog, "mariadbd: Shutdown complete"))
            << ReadBytes(dbLog);
        EXPECT_EQ(CountInFile(dbLog, "(initiated by: unknown)"), 0) << ReadBytes(dbLog);
        // The virtual display went with the script.
        // Its socket is gone, or is another display server's that took the
        // freed number meanwhile (other test programs start displays too).
        struct stat now;
        EXPECT_TRUE(stat(xSocket.c_str(), &now) != 0 || now.st_ino != ours.st_ino) << xSocket;
        // And its key with it.
        EXPECT_FALSE(wxFileName::Exists(wxString::FromUTF8(authority.c_str()))) << authority;
        StopServersOnPorts({apachePort, mysqlPort});
    }
}
