// Start-up and shut-down of the real program: the error box of a failed
// start, the log file and its first and last lines, the single instance.
#include "support/program_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <csignal>
#include <sys/stat.h>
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

class AppStartup : public testing::Test {
protected:
    static void SetUpTestSuite() { ms_display = new PrivateDisplay(); }
    static void TearDownTestSuite()
    {
        delete ms_display;
        ms_display = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ms_display->Ok()) << "no private X display";
        ASSERT_TRUE(FileExists(BuiltProgramPath())) << BuiltProgramPath();
        // A "%" in the program's folder must reach the log unchanged.
        m_progDir = m_dir.File(wxT("Run%d Dir"));
        ASSERT_TRUE(wxFileName::Mkdir(m_progDir));
        m_program = CopyProgramTo(m_progDir);
    }
    void WriteConfig(const std::string& installDir)
    {
        std::string st(kStaticIni);
        st.replace(st.find("%s"), 2, installDir);
        WriteBytes(m_progDir + wxT("/static.ini"), st);
        WriteBytes(m_progDir + wxT("/dynamic.ini"), kDynamicIni);
    }
    const std::string& Display() const { return ms_display->Name(); }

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
        std::string cmd = std::string(std::getenv("ORV_SOURCE_DIR")) + "/scripts/make-stack.sh --dir '" +
                          std::string(stack.utf8_str()) + "' --program-dir '" +
                          std::string(m_progDir.utf8_str()) + "' --apache-port " +
                          std::to_string(FreeTcpPort()) + " --mysql-port " +
                          std::to_string(FreeTcpPort()) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return stack;
    }

    // Starts the program, waits for its first log lines, ends it with
    // SIGTERM and returns its exit code.
    int RunUntilLogged(const wxString& log, const std::string& text, int previousStarts)
    {
        ChildProcess child = StartProgram(m_program, Display());
        for (int waited = 0; waited < 20000; waited += 50) {
            std::string all = ReadBytes(log);
            size_t n = 0;
            for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1))
                ++n;
            if (n > static_cast<size_t>(previousStarts))
                break;
            SleepMs(50);
        }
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

    // Waits until the log holds a line containing text.
    bool WaitForLog(const wxString& path, const std::string& text, int timeoutMs = 15000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (ReadBytes(path).find(text) != std::string::npos)
                return true;
            SleepMs(50);
        }
        return false;
    }

    static PrivateDisplay* ms_display;
    TempDir m_dir;
    wxString m_progDir;
    wxString m_program;
};

PrivateDisplay* AppStartup::ms_display = nullptr;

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

    ChildProcess child = StartProgram(m_program, Display());
    int code = AnswerErrorBoxAndWait(child);
    EXPECT_NE(code, 0);
    // Logging was still off: no log file at all.
    EXPECT_FALSE(FileExists(m_progDir + wxT("/log.txt")));
    EXPECT_EQ(ReadBytes(m_progDir + wxT("/static.ini")), staticBefore);
    EXPECT_FALSE(FileExists(m_progDir + wxT("/dynamic.ini")));
}

TEST_F(AppStartup, NonAdministratorIsRefusedWithoutLogging)
{
    WriteConfig("");
    // The other user must be able to reach the copied program.
    ASSERT_EQ(chmod(m_dir.Path().utf8_str(), 0755), 0);
    ChildProcess child = StartProgram(m_program, Display(), 65534, 65534);
    int code = AnswerErrorBoxAndWait(child);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(FileExists(m_progDir + wxT("/log.txt")));
}

TEST_F(AppStartup, WithoutInstallDirTheLogIsBesideTheProgram)
{
    // No install folder: the log is log.txt beside the executable, and the
    // client library cannot be found at "/php8_2a/libmysql.so".
    WriteConfig("");
    ChildProcess child = StartProgram(m_program, Display());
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

    ChildProcess child = StartProgram(m_program, Display());
    ASSERT_TRUE([&] {
        for (int waited = 0; waited < 20000; waited += 50) {
            if (ReadBytes(log).find("Initialize MySQL") != std::string::npos)
                return true;
            SleepMs(50);
        }
        return false;
    }()) << ReadBytes(log);

    // A second start of the same executable ends at once, silently.
    ChildProcess second = StartProgram(m_program, Display());
    int secondCode = 0;
    EXPECT_TRUE(second.Wait(15000, &secondCode));
    second.Kill();
    EXPECT_NE(secondCode, 0);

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
    EXPECT_EQ(RunUntilLogged(log, "Initialize MySQL", 0), 0);
    EXPECT_EQ(RunUntilLogged(log, "Initialize MySQL", 1), 0);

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

    ChildProcess child = StartProgram(m_program, Display());
    EXPECT_NE(AnswerErrorBoxAndWait(child), 0);
    std::string text = ReadBytes(stack + wxT("/piscript.log"));
    EXPECT_NE(text.find("Error: Exception: "), std::string::npos) << text;
    EXPECT_NE(text.find("Sites directory not found - '"), std::string::npos) << text;
    // OnExit does not run after a failed start: no stop line.
    EXPECT_EQ(text.find("=== Logging stopped ==="), std::string::npos) << text;
}
