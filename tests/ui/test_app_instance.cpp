// One panel per executable, whatever launcher started it: the real program
// on a private X display (no window manager, so the top-level windows'
// stacking order is the X server's own) and a laid-out stack, with its
// run-time folder below a private ORV_SYSTEM_ROOT.
#include "support/program_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvtest;

namespace {

const char* kTitle = "Orvane Quillet Control Panel";
const char* kServerStarted = "IPC server started. Name:";

class AppInstance : public DisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DisplayOk());
        m_panel.reset(new PanelSetup(m_dir.Path()));
        ASSERT_TRUE(m_panel->Ok());
        // Nothing of the stack is started: only the windows matter here.
        SetIniValue(m_panel->DynamicIni(), "startup", "startStackOnPanelStart", "0");
        m_programA = m_panel->Program();
        m_log = m_panel->Log();
    }
    void TearDown() override
    {
        for (ChildProcess& c : m_running) {
            if (c.pid > 0)
                kill(c.pid, SIGTERM);
            int code = -1;
            EXPECT_TRUE(c.Wait(20000, &code));
            c.Kill();
        }
    }

    // A second copy of the program in another folder, with the same
    // configuration: another executable path, another instance.
    wxString CopyToB()
    {
        const wxString progB = m_dir.File(wxT("b"));
        EXPECT_TRUE(wxFileName::Mkdir(progB));
        wxCopyFile(m_panel->StaticIni(), progB + wxT("/static.ini"));
        wxCopyFile(m_panel->DynamicIni(), progB + wxT("/dynamic.ini"));
        return CopyProgramTo(progB);
    }
    ProgramOptions Options(const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        return m_panel->Options(extra);
    }
    // Starts a first instance and waits for its server and its window.
    std::string StartFirst(const wxString& program, int serversBefore)
    {
        m_running.push_back(StartProgram(program, Display(), Options()));
        EXPECT_TRUE(WaitForFileText(m_log, kServerStarted, 30000, serversBefore + 1))
            << ReadBytes(m_log);
        std::vector<std::string> windows =
            WindowsOfProcess(Display(), m_running.back().pid, kTitle, 15000);
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? std::string() : windows[0];
    }
    // A second start: ends by itself, without a message, non-zero.
    void StartSecond(const wxString& program, const ProgramOptions& options)
    {
        const wxString err = m_dir.File(wxT("second.err"));
        ProgramOptions o = options;
        o.stderrFile = std::string(err.utf8_str());
        ChildProcess second = StartProgram(program, Display(), o);
        int code = 0;
        EXPECT_TRUE(second.Wait(15000, &code)) << "the second start did not end";
        second.Kill();
        EXPECT_NE(code, 0);
        EXPECT_EQ(ReadBytes(err), "");
    }
    // Waits until window lies above other in the stacking order.
    bool WaitAbove(const std::string& window, const std::string& other)
    {
        for (int waited = 0; waited < 10000; waited += 50) {
            std::vector<std::string> order = StackingOrder(Display());
            int a = StackPosition(order, window), b = StackPosition(order, other);
            if (a >= 0 && b >= 0 && a < b)
                return true;
            SleepMs(50);
        }
        return false;
    }
    wxString LockFile(const std::string& serverLine) const
    {
        return m_panel->RunDir() + wxT("/") + wxString::FromUTF8(serverLine);
    }
    // The instance name the first start logged.
    std::string InstanceName(int which) const
    {
        const std::string text = ReadBytes(m_log);
        size_t p = 0;
        for (int i = 0; i <= which; ++i) {
            p = text.find(kServerStarted, i == 0 ? 0 : p + 1);
            if (p == std::string::npos)
                return std::string();
        }
        p += strlen(kServerStarted);
        return text.substr(p, text.find("\r\n", p) - p);
    }

    TempDir m_dir;
    std::unique_ptr<PanelSetup> m_panel;
    wxString m_programA;
    wxString m_log;
    std::vector<ChildProcess> m_running;
};

}  // namespace

TEST_F(AppInstance, SecondStartThroughAnyLauncherRaisesTheFirstWindow)
{
    const std::string windowA = StartFirst(m_programA, 0);
    const wxString programB = CopyToB();
    // The copy elsewhere is an instance of its own: it runs beside A.
    const std::string windowB = StartFirst(programB, 1);
    ASSERT_FALSE(windowA.empty());
    ASSERT_FALSE(windowB.empty());
    EXPECT_NE(InstanceName(0), InstanceName(1));
    ASSERT_TRUE(WaitAbove(windowB, windowA)) << "a new window maps on top";

    // What sudo, sudo -E and pkexec leave differs; the instance is the same.
    const std::vector<std::vector<std::pair<std::string, std::string>>> launchers = {
        {},
        {{"HOME", "/nonexistent-home"}, {"XDG_RUNTIME_DIR", "/tmp/other-runtime"}},
        {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}, {"HOME", "/root"}},
        {{"PKEXEC_UID", "65534"}, {"HOME", "/root"}, {"XDG_RUNTIME_DIR", "/run/user/65534"}},
    };
    for (size_t i = 0; i < launchers.size(); ++i) {
        SCOPED_TRACE(i);
        StartSecond(m_programA, Options(launchers[i]));
        EXPECT_TRUE(WaitAbove(windowA, windowB)) << "A was not raised";
        StartSecond(programB, Options(launchers[i]));
        EXPECT_TRUE(WaitAbove(windowB, windowA)) << "B was not raised";
    }
    // The second starts logged nothing: two starts, two servers.
    EXPECT_EQ(CountInFile(m_log, "=== Logging started"), 2);
    EXPECT_EQ(CountInFile(m_log, kServerStarted), 2);
    // Both still serve: each instance has its lock and its socket, private
    // to root.
    for (int which = 0; which < 2; ++which) {
        const wxString lock = LockFile(InstanceName(which));
        struct stat st;
        ASSERT_EQ(stat(lock.utf8_str(), &st), 0) << lock;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((lock + wxT(".sock")).utf8_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    struct stat dir;
    ASSERT_EQ(stat(m_panel->RunDir().utf8_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.st_uid, 0u);
}

TEST_F(AppInstance, AKilledInstanceDoesNotStopTheNextStart)
{
    StartFirst(m_programA, 0);
    const wxString lock = LockFile(InstanceName(0));
    ChildProcess killed = m_running.back();
    m_running.pop_back();
    kill(killed.pid, SIGKILL);
    int code = 0;
    ASSERT_TRUE(killed.Wait(10000, &code));
    // Its lock file and socket are left behind...
    ASSERT_TRUE(FileExists(lock));
    struct stat st;
    ASSERT_EQ(lstat((lock + wxT(".sock")).utf8_str(), &st), 0);
    // ...and the lock names a process that lives (as when the dead
    // instance's process id has been given to another program).
    WriteBytes(lock, "1");
    chmod(lock.utf8_str(), 0600);

    StartFirst(m_programA, 1);
    EXPECT_EQ(CountInFile(m_log, "=== Logging started"), 2);
    // The new instance answers second starts.
    StartSecond(m_programA, Options());
    EXPECT_EQ(CountInFile(m_log, "=== Logging started"), 2);
}
