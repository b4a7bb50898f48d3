// Start-up and shut-down of the real program, as a new user meets them: the
// error box of each failed start (its text also on standard error, nothing
// changed on disk), the failures that only the log shows, the log file and
// its first and last lines. Every start has a private system root (hosts
// file, run-time folder of the lock and the socket).
#include "core/utils.h"
#include "support/program_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <string>

using namespace orvtest;

namespace {

const char* kStaticIni =
    "[common]\r\n"
    "oqVer=7.3.1\r\n"
    "installDir=%s\r\n"
    "siteDir=\r\n"
    "[apache]\r\n"
    "name=Apache\r\n"
    "[mysql]\r\n"
    "name=MySQL\r\n"
    "[php/0]\r\n"
    "id=php8_2a\r\n";

const char* kDynamicIni =
    "[services]\r\n"
    "apachePort=9000\r\n"
    "[registry]\r\n"
    "kept=yes\r\n";

const char* kStopped = "=== Logging stopped ===";

class AppStartup : public DisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DisplayOk()) << "no private X display";
        ASSERT_TRUE(FileExists(BuiltProgramPath())) << BuiltProgramPath();
        // A "%" in the program's folder must reach the log unchanged.
        m_progDir = m_dir.File(wxT("Run%d Dir"));
        ASSERT_TRUE(wxFileName::Mkdir(m_progDir));
        m_program = CopyProgramTo(m_progDir);
        m_sysRoot = m_dir.File(wxT("sys"));
        ASSERT_TRUE(wxFileName::Mkdir(m_sysRoot + wxT("/etc"), 0755, wxPATH_MKDIR_FULL));
        WriteBytes(m_sysRoot + wxT("/etc/hosts"), "127.0.0.1 localhost\n");
    }
    void WriteConfig(const std::string& installDir)
    {
        std::string st(kStaticIni);
        st.replace(st.find("%s"), 2, installDir);
        WriteBytes(m_progDir + wxT("/static.ini"), st);
        WriteBytes(m_progDir + wxT("/dynamic.ini"), kDynamicIni);
    }

    // Lays out a real stack with the project's script; its static.ini and
    // dynamic.ini land beside the copied program. Returns the stack folder.
    wxString LayOutStack()
    {
        // The layout script refuses "%" in paths (the INI reader would
        // expand it), so a stack-backed program lives in a plain folder.
        m_progDir = m_dir.File(wxT("prog"));
        EXPECT_TRUE(wxFileName::Mkdir(m_progDir));
        m_program = CopyProgramTo(m_progDir);
        wxString stack = m_dir.File(wxT("stack"));
        EXPECT_TRUE(orvtest::LayOutStack(stack, m_progDir));
        // Start-up and shut-down only: no server is started, none is left.
        SetIniValue(m_progDir + wxT("/dynamic.ini"), "startup", "startStackOnPanelStart", "0");
        return stack;
    }

    ChildProcess Start(int uid = -1, int gid = -1)
    {
        ProgramOptions o;
        o.uid = uid;
        o.gid = gid;
        o.setEnv.push_back(std::make_pair("ORV_SYSTEM_ROOT", std::string(m_sysRoot.utf8_str())));
        o.stderrFile = std::string(m_dir.File(wxT("stderr.txt")).utf8_str());
        return StartProgram(m_program, Display(), o);
    }
    std::string Stderr() const { return ReadBytes(m_dir.File(wxT("stderr.txt"))); }

    // Starts the program, waits for its log to show text (a line of the
    // running program: a signal during start-up ends it as a failed start),
    // ends it with SIGTERM and returns its exit code.
    int RunUntilLogged(const wxString& log, const std::string& text, int previousStarts)
    {
        ChildProcess child = Start();
        WaitForFileText(log, text, 20000, previousStarts + 1);
        kill(child.pid, SIGTERM);
        int code = -1;
        EXPECT_TRUE(child.Wait(20000, &code)) << "program did not end on SIGTERM";
        child.Kill();
        return code;
    }

    // Closes the "Error" box of a failed start and returns the exit code.
    int AnswerErrorBoxAndWait(ChildProcess& child)
    {
        std::string win = FindWindowByTitle(Display(), "Error", 15000);
        EXPECT_FALSE(win.empty()) << "no Error box appeared";
        int code = -1;
        if (!win.empty()) {
            EXPECT_TRUE(PressReturnIn(Display(), win));
            EXPECT_TRUE(child.Wait(10000, &code)) << "program did not end after the box closed";
        }
        child.Kill();
        return code;
    }

    // The files a failed start must leave as they were.
    std::string Snapshot() const
    {
        return ReadBytes(m_progDir + wxT("/static.ini")) + "\n--\n" +
               ReadBytes(m_progDir + wxT("/dynamic.ini")) + "\n--\n" +
               ReadBytes(m_sysRoot + wxT("/etc/hosts"));
    }

    TempDir m_dir;
    wxString m_progDir;
    wxString m_program;
    wxString m_sysRoot;
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST_F(AppStartup, MissingConfigurationShowsErrorAndExitsNonZero)
{
    // static.ini present, dynamic.ini missing.
    WriteConfig("");
    wxRemoveFile(m_progDir + wxT("/dynamic.ini"));
    std::string staticBefore = ReadBytes(m_progDir + wxT("/static.ini"));

    ChildProcess child = Start();
    int code = AnswerErrorBoxAndWait(child);
    EXPECT_NE(code, 0);
    // Logging was still off: no log file at all.
    EXPECT_FALSE(FileExists(m_progDir + wxT("/log.txt")));
    EXPECT_EQ(ReadBytes(m_progDir + wxT("/static.ini")), staticBefore);
    EXPECT_FALSE(FileExists(m_progDir + wxT("/dynamic.ini")));
    EXPECT_EQ(Stderr(), "Configuration file not found\n" + std::string(m_progDir.utf8_str()) +
                            "/dynamic.ini\n");
}

TEST_F(AppStartup, NonAdministratorIsRefusedWithoutLogging)
{
    WriteConfig("");
    // The other user must be able to reach the copied program.
    ASSERT_EQ(chmod(m_dir.Path().utf8_str(), 0755), 0);
    ChildProcess child = Start(65534, 65534);
    int code = AnswerErrorBoxAndWait(child);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(FileExists(m_progDir + wxT("/log.txt")));
    EXPECT_NE(Stderr().find("You must be an administrator to run this program. Sorry.\n"),
              std::string::npos)
        << Stderr();
    // Nothing of the single instance was made for a refused user.
    EXPECT_FALSE(FileExists(m_sysRoot + wxT("/run")));
}

TEST_F(AppStartup, EachFailedStartShowsItsErrorAndChangesNothing)
{
    // A client library that loads, for the rows that fail after it.
    const wxString install = m_dir.File(wxT("install"));
    ASSERT_TRUE(wxFileName::Mkdir(install + wxT("/php8_2a"), 0755, wxPATH_MKDIR_FULL));
    ASSERT_EQ(symlink("/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                      (install + wxT("/php8_2a/libmysql.so")).utf8_str()),
              0);
    const std::string installDir(install.utf8_str());
    const std::string progDir(m_progDir.utf8_str());

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;  // what the box and standard error say (its start)
    };
    const std::vector<Case> cases = {
        {"static.ini missing",
         [&] {
             WriteConfig("");
             wxRemoveFile(m_progDir + wxT("/static.ini"));
         },
         "Configuration file not found\n" + progDir + "/static.ini\n"},
        {"a version probe fails",
         [&] {
             WriteConfig("");
             std::string st = ReadBytes(m_progDir + wxT("/static.ini"));
             st += "[apache]\r\nexecutablePath=/bin/true\r\nversionParam=" + std::string(17000, 'x') +
                   "\r\n";
             WriteBytes(m_progDir + wxT("/static.ini"), st);
         },
         "Argument error\n"},
        {"no PHP version configured",
         [&] {
             WriteConfig(installDir);
             std::string st = ReadBytes(m_progDir + wxT("/static.ini"));
             st = st.substr(0, st.find("[php/0]"));
             WriteBytes(m_progDir + wxT("/static.ini"), st);
         },
         "No PHP version is configured in static.ini\n"},
        // The numbers of dynamic.ini that select a PHP entry are checked
        // as the configuration loads, before anything else can use them.
        {"activePhp names no PHP entry",
         [&] {
             WriteConfig(installDir);
             SetIniValue(m_progDir + wxT("/dynamic.ini"), "services", "activePhp", "7");
         },
         "Invalid value in " + progDir + "/dynamic.ini: [services] activePhp=7 names no PHP version of "
         "static.ini (0 to 0)\n"},
        {"a site's phpNum names no PHP entry",
         [&] {
             WriteConfig(installDir);
             // The first site follows the active entry (no phpNum); the
             // second names one that does not exist.
             std::string dyn = ReadBytes(m_progDir + wxT("/dynamic.ini"));
             dyn += "[sites/m_sites/0]\r\nhost=a.test\r\n[sites/m_sites/1]\r\nhost=b.test\r\nphpNum=1\r\n";
             WriteBytes(m_progDir + wxT("/dynamic.ini"), dyn);
         },
         "Invalid value in " + progDir + "/dynamic.ini: [sites/m_sites/1] phpNum=1 names no PHP version of "
         "static.ini (0 to 0)\n"},
        {"the client library is missing",
         [&] { WriteConfig(""); },
         "Cannot load dll: /php8_2a/libmysql.so\n"},
        {"the sites folder is missing",
         [&] {
             WriteConfig(installDir);
             SetIniValue(m_progDir + wxT("/static.ini"), "common", "siteDir", installDir + "/nosites");
         },
         "Sites directory not found - '"},
        {"the run-time folder lies below a folder others may change",
         [&] {
             WriteConfig(installDir);
             mkdir((m_sysRoot + wxT("/run")).utf8_str(), 0755);
             ASSERT_EQ(chmod((m_sysRoot + wxT("/run")).utf8_str(), 0777), 0);
         },
         std::string(m_sysRoot.utf8_str()) + "/run may be changed by users other than root\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const std::string before = Snapshot();
        ChildProcess child = Start();
        EXPECT_NE(AnswerErrorBoxAndWait(child), 0);
        EXPECT_EQ(Stderr().compare(0, c.message.size(), c.message), 0) << Stderr();
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(CountInFile(install + wxT("/piscript.log"), kStopped), 0);
        unlink((install + wxT("/piscript.log")).utf8_str());
        unlink((m_progDir + wxT("/log.txt")).utf8_str());
        chmod((m_sysRoot + wxT("/run")).utf8_str(), 0755);
    }
}

TEST_F(AppStartup, WithoutInstallDirTheLogIsBesideTheProgram)
{
    // No install folder: the log is log.txt beside the executable, and the
    // client library cannot be found at "/php8_2a/libmysql.so".
    WriteConfig("");
    ChildProcess child = Start();
    int code = AnswerErrorBoxAndWait(child);
    EXPECT_NE(code, 0);

    const std::string prefix = R"(\[t:[0-9]+\] [0-9]{2}:[0-9]{2}:[0-9]{2}: )";
    std::string exePath = Lower(std::string(m_program.utf8_str()));
    std::string escapedPath = std::regex_replace(exePath, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    std::string text = ReadBytes(m_progDir + wxT("/log.txt"));
    std::regex expected("^" + prefix + R"(=== Logging started \(v:7\.3\.1\) ===\r\n)" + prefix +
                        escapedPath + R"(\r\n)" + prefix + R"(Initialize MySQL\r\n)" + prefix +
                        R"(Load mysql dll:/php8_2a/libmysql\.so\r\n(.*\r\n)*)" + prefix +
                        R"(Error: Exception: \[[^\]]*\] Cannot load dll: /php8_2a/libmysql\.so\r\n$)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(AppStartup, StartWritesFirstLinesAndExitWritesTheLast)
{
    wxString stack = LayOutStack();
    std::string staticBefore = ReadBytes(m_progDir + wxT("/static.ini"));
    wxString log = stack + wxT("/piscript.log");
    std::string exePath = Lower(std::string(m_program.utf8_str()));

    ChildProcess child = Start();
    ASSERT_TRUE(WaitForFileText(log, "IPC server started", 20000)) << ReadBytes(log);

    // A second start of the same executable ends at once, silently.
    ChildProcess second = Start();
    int secondCode = 0;
    EXPECT_TRUE(second.Wait(15000, &secondCode));
    second.Kill();
    EXPECT_NE(secondCode, 0);
    EXPECT_EQ(Stderr(), "");

    kill(child.pid, SIGTERM);
    int code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    child.Kill();
    EXPECT_EQ(code, 0);

    const std::string prefix = R"(\[t:[0-9]+\] [0-9]{2}:[0-9]{2}:[0-9]{2}: )";
    std::string text = ReadBytes(log);
    std::string escapedPath = std::regex_replace(exePath, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    std::regex expected("^" + prefix + R"(=== Logging started \(v:1\.0\) ===\r\n)" + prefix +
                        escapedPath + R"(\r\n)" + prefix + R"(Initialize MySQL\r\n)" +
                        R"((.*\r\n)*)" + prefix + R"(=== Logging stopped ===\r\n$)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_LT(text.find("Initialize MySQL"), text.find("Initialize site manager")) << text;
    EXPECT_NE(text.find("orvSiteManager created. Sites dir: "), std::string::npos) << text;
    // The steps after the site manager, in order, with the instance name.
    const std::string name = "OQCP-" + std::string(CCUtil::GetMD5Hex(wxString::FromUTF8(exePath)).utf8_str());
    std::regex steps(prefix + R"(orvSiteManager created[^\n]*\n)" + prefix + R"(Create main window\r\n)" +
                     prefix + R"(Start IPC server\. \()" + escapedPath + R"(\)\r\n)" + prefix +
                     R"(IPC server started\. Name:)" + name + R"(\r\n)" + prefix + R"(Server uses DDE\r\n)");
    EXPECT_TRUE(std::regex_search(text, steps)) << text;
    // Exactly one start and one stop line: the second instance logged nothing.
    EXPECT_EQ(text.find("Logging started"), text.rfind("Logging started"));

    // static.ini is never written; dynamic.ini is saved at exit.
    EXPECT_EQ(ReadBytes(m_progDir + wxT("/static.ini")), staticBefore);
    std::string dyn = ReadBytes(m_progDir + wxT("/dynamic.ini"));
    EXPECT_NE(dyn.find("[services]\r\napachePort="), std::string::npos) << dyn;
    EXPECT_NE(dyn.find("[sites/m_sites/0]\r\nhost=localhost\r\n"), std::string::npos) << dyn;
}

TEST_F(AppStartup, InstallDirLogIsAppendedAcrossRuns)
{
    wxString stack = LayOutStack();
    wxString log = stack + wxT("/piscript.log");
    EXPECT_EQ(RunUntilLogged(log, "IPC server started", 0), 0);
    EXPECT_EQ(RunUntilLogged(log, "IPC server started", 1), 0);

    std::string text = ReadBytes(log);
    std::regex runs(R"(^[^\n]*=== Logging started \(v:1\.0\) ===\r\n[\s\S]*?=== Logging stopped ===\r\n)"
                    R"([^\n]*=== Logging started \(v:1\.0\) ===\r\n[\s\S]*?=== Logging stopped ===\r\n$)");
    EXPECT_TRUE(std::regex_search(text, runs)) << text;
    EXPECT_FALSE(FileExists(m_progDir + wxT("/log.txt")));
}

TEST_F(AppStartup, MissingSitesFolderEndsStartUp)
{
    wxString stack = LayOutStack();
    // The default codebase loses its sites folder.
    std::string cmd = "rm -rf '" + std::string(stack.utf8_str()) + "/www/sites'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    ChildProcess child = Start();
    EXPECT_NE(AnswerErrorBoxAndWait(child), 0);
    std::string text = ReadBytes(stack + wxT("/piscript.log"));
    EXPECT_NE(text.find("Error: Exception: "), std::string::npos) << text;
    EXPECT_NE(text.find("Sites directory not found - '"), std::string::npos) << text;
    // OnExit does not run after a failed start: no stop line.
    EXPECT_EQ(text.find(kStopped), std::string::npos) << text;
}

// The main window's first event-loop turn is still start-up: it makes the
// service controller, which builds the servers and watches their pid files.
// A failure there (the stack's Apache logs folder removed, as a user
// cleaning logs does) is shown and logged, and the program ends through
// its usual exit.
TEST_F(AppStartup, AFailureInTheFirstLoopTurnIsShownLoggedAndEndsTheProgramCleanly)
{
    const wxString stack = LayOutStack();
    const wxString logs = stack + wxT("/apache/logs");
    ASSERT_TRUE(wxFileName::Rmdir(logs, wxPATH_RMDIR_RECURSIVE));
    const std::string message = "Could not set FS watcher for '" + std::string(logs.utf8_str()) + "/'";

    ChildProcess child = Start();
    EXPECT_NE(AnswerErrorBoxAndWait(child), 0);
    EXPECT_EQ(Stderr().compare(0, message.size() + 1, message + "\n"), 0) << Stderr();
    const wxString log = stack + wxT("/piscript.log");
    const std::string text = ReadBytes(log);
    EXPECT_NE(text.find("Error: Exception: "), std::string::npos) << text;
    EXPECT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(LastLogLine(log), kStopped) << text;
}

TEST_F(AppStartup, FailuresOnlyTheLogShowsLeaveTheProgramRunning)
{
    wxString stack = LayOutStack();
    SetIniValue(m_progDir + wxT("/dynamic.ini"), "startup", "startStackOnPanelStart", "0");
    const wxString log = stack + wxT("/piscript.log");
    const std::string exePath = Lower(std::string(m_program.utf8_str()));
    const wxString socket = m_sysRoot + wxT("/run/orvpanel/OQCP-") +
                            CCUtil::GetMD5Hex(wxString::FromUTF8(exePath)) + wxT(".sock");

    // The single-instance server cannot listen (a folder holds its place):
    // logged, and the program runs without it.
    ASSERT_TRUE(wxFileName::Mkdir(socket + wxT("/in-the-way"), 0755, wxPATH_MKDIR_FULL));
    ChildProcess child = Start();
    ASSERT_TRUE(WaitForFileText(log, "IPC server failed to start", 20000)) << ReadBytes(log);
    EXPECT_EQ(WindowsOfProcess(Display(), child.pid, "Orvane Quillet Control Panel", 15000).size(), 1u);
    EXPECT_NE(ReadBytes(log).find("Start IPC server. (" + exePath + ")\r\n"), std::string::npos);
    EXPECT_EQ(CountInFile(log, "IPC server started"), 0);
    // A second start finds the name taken and nobody to answer: it ends.
    ChildProcess second = Start();
    int code = 0;
    EXPECT_TRUE(second.Wait(15000, &code));
    second.Kill();
    EXPECT_NE(code, 0);
    EXPECT_EQ(CountInFile(log, "=== Logging started"), 1);

    // Saving at exit fails (a folder in dynamic.ini's place): the save's
    // own error line, and the exit goes on.
    ASSERT_TRUE(wxRemoveFile(m_progDir + wxT("/dynamic.ini")));
    ASSERT_TRUE(wxFileName::Mkdir(m_progDir + wxT("/dynamic.ini/in-the-way"), 0755, wxPATH_MKDIR_FULL));
    kill(child.pid, SIGTERM);
    code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    child.Kill();
    EXPECT_EQ(code, 0);
    std::string text = ReadBytes(log);
    size_t error = text.rfind("Error: ");
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_NE(text.substr(error, text.find('\n', error) - error).find("dynamic.ini"), std::string::npos)
        << text;
    EXPECT_EQ(LastLogLine(log), kStopped) << text;

    // The log file cannot be opened (a folder in its place): the lines are
    // dropped and the program runs and ends as usual.
    ASSERT_TRUE(wxFileName::Rmdir(m_progDir + wxT("/dynamic.ini"), wxPATH_RMDIR_RECURSIVE));
    wxString fresh = m_dir.File(wxT("prog-log"));
    ASSERT_TRUE(wxFileName::Mkdir(fresh));
    m_progDir = fresh;
    m_program = CopyProgramTo(fresh);
    ASSERT_TRUE(orvtest::LayOutStack(m_dir.File(wxT("stack2")), fresh));
    SetIniValue(fresh + wxT("/dynamic.ini"), "startup", "startStackOnPanelStart", "0");
    ASSERT_TRUE(wxFileName::Mkdir(m_dir.File(wxT("stack2/piscript.log/in-the-way")), 0755,
                                  wxPATH_MKDIR_FULL));
    child = Start();
    EXPECT_EQ(WindowsOfProcess(Display(), child.pid, "Orvane Quillet Control Panel", 30000).size(), 1u);
    kill(child.pid, SIGTERM);
    code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    child.Kill();
    EXPECT_EQ(code, 0);
}
