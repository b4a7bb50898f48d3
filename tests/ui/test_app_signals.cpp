// SIGINT, SIGHUP and SIGTERM to the real program: during start-up they end
// it as a failed start (nothing saved), also while the start-up "Error" box
// is open; once the window runs the first closes it as the user would (so
// stopStackOnPanelQuit applies, and open dialogs are cancelled first), a
// later one ends it through the exit path at once; a request lasts one
// second from its first signal, so a signal repeated every half second still
// ends the program. The log names the signal that ended it. Real stack,
// private X display, private system root.
#include "support/program_runner.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace orvtest;

namespace {

const char* kTitle = "Orvane Quillet Control Panel";
const char* kStopped = "=== Logging stopped ===";

// The log's line for a signal that ends the program: on the first of a
// request, and on a later one that ends it at once.
std::string EndLine(const char* name)
{
    return std::string("Received the signal ") + name + "; the program ends";
}
std::string AtOnceLine(const char* name)
{
    return std::string("Received the signal ") + name + " again; the program ends at once";
}

class AppSignals : public DisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DisplayOk());
        m_panel.reset(new PanelSetup(m_dir.Path()));
        ASSERT_TRUE(m_panel->Ok());
    }
    void TearDown() override
    {
        m_child.Kill();
        // A test that failed half-way may leave the stack running.
        StopServersOnPorts({m_panel->ApachePort(), m_panel->MysqlPort()});
    }

    // The files a start must not change unless it ran to its exit.
    struct Files {
        std::string staticIni, dynamicIni, hosts;
        bool operator==(const Files& o) const
        {
            return staticIni == o.staticIni && dynamicIni == o.dynamicIni && hosts == o.hosts;
        }
    };
    Files Snapshot() const
    {
        return Files{ReadBytes(m_panel->StaticIni()), ReadBytes(m_panel->DynamicIni()),
                     ReadBytes(m_panel->HostsFile())};
    }

    void Start()
    {
        ProgramOptions o = m_panel->Options();
        o.stderrFile = std::string(m_dir.File(wxT("stderr.txt")).utf8_str());
        m_child = StartProgram(m_panel->Program(), Display(), o);
        ASSERT_GT(m_child.pid, 0);
    }
    std::string Stderr() const { return ReadBytes(m_dir.File(wxT("stderr.txt"))); }
    // The main window, once the program runs its loop (with both servers
    // up when the start-up options start them).
    std::string WaitRunning(bool stackUp)
    {
        EXPECT_TRUE(WaitForFileText(m_panel->Log(), "IPC server started", 30000, ++m_starts))
            << ReadBytes(m_panel->Log());
        std::vector<std::string> windows = WindowsOfProcess(Display(), m_child.pid, kTitle, 15000);
        EXPECT_EQ(windows.size(), 1u);
        if (stackUp) {
            EXPECT_TRUE(WaitPortState(m_panel->ApachePort(), true, 60000));
            EXPECT_TRUE(WaitPortState(m_panel->MysqlPort(), true, 60000));
        }
        return windows.empty() ? std::string() : windows[0];
    }
    // A first run starts the stack and is closed by signo without
    // stopStackOnPanelQuit: the servers keep running. The next run adopts
    // them, with stopStackOnPanelQuit set and no start of its own, so that
    // no start batch is under way when the test closes it.
    void LeaveTheStackRunning(int signo)
    {
        SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "0");
        Start();
        WaitRunning(true);
        kill(m_child.pid, signo);
        EXPECT_EQ(WaitEnd(30000), 0);
        EXPECT_TRUE(PortAccepts(m_panel->ApachePort()));
        EXPECT_TRUE(PortAccepts(m_panel->MysqlPort()));
        EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
        EXPECT_EQ(CountInFile(m_panel->Log(), EndLine((std::string("SIG") + sigabbrev_np(signo)).c_str())), 1) << ReadBytes(m_panel->Log());
        // Saved at exit, as a normal close does.
        EXPECT_NE(ReadBytes(m_panel->DynamicIni()).find("stopStackOnPanelQuit=0"), std::string::npos);
        SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "1");
        SetIniValue(m_panel->DynamicIni(), "startup", "startStackOnPanelStart", "0");
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int WaitEnd(int timeoutMs)
    {
        int code = -1;
        if (!m_child.Wait(timeoutMs, &code))
            return -1;
        return code;
    }
    // A stand-in that records its start and then runs the real program
    // late; put in place of a program of the stack in static.ini. With
    // quickArg, a run whose first argument is that (a version probe) is
    // not delayed and not recorded.
    wxString SlowStandIn(const std::string& name, const std::string& real, int seconds,
                         const std::string& quickArg = std::string())
    {
        const wxString path = m_dir.File(wxString::FromUTF8(name));
        std::string script = "#!/bin/sh\n";
        if (!quickArg.empty())
            script += "case \"$1\" in " + quickArg + ") exec " + real + " \"$@\";; esac\n";
        script += "touch '" + std::string(path.utf8_str()) + ".started'\nsleep " + std::to_string(seconds) +
                  "\nexec " + real + " \"$@\"\n";
        WriteBytes(path, script);
        chmod(path.utf8_str(), 0755);
        return path;
    }

    TempDir m_dir;
    std::unique_ptr<PanelSetup> m_panel;
    ChildProcess m_child;
    int m_starts = 0;
};

}  // namespace

TEST_F(AppSignals, DuringStartUpASignalEndsItAsAFailedStart)
{
    // The version probe of the web server is slow, so the signal meets the
    // start-up in the middle of loading the configuration.
    const std::string apache = "/usr/sbin/apache2";
    const wxString slow = SlowStandIn("slow-apache", apache, 2);
    SetIniValue(m_panel->StaticIni(), "apache", "executablePath", std::string(slow.utf8_str()));
    const Files before = Snapshot();

    Start();
    ASSERT_TRUE(PumpUntil([&] { return FileExists(slow + wxT(".started")); }, 15000));
    kill(m_child.pid, SIGTERM);
    const int code = WaitEnd(20000);
    EXPECT_NE(code, -1) << "the start did not end";
    EXPECT_NE(code, 0);
    // Ended before the log was opened, the window made or anything saved.
    EXPECT_EQ(ReadBytes(m_panel->Log()), "");
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_EQ(Stderr().find("Error"), std::string::npos) << Stderr();
}

TEST_F(AppSignals, TheStartUpErrorBoxEndsOnASignal)
{
    // The default codebase loses its sites folder: the site manager fails.
    const std::string cmd = "rm -rf '" + std::string(m_panel->Stack().utf8_str()) + "/www/sites'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Files before = Snapshot();

    Start();
    const std::string box = FindWindowByTitle(Display(), "Error", 30000);
    ASSERT_FALSE(box.empty());
    kill(m_child.pid, SIGTERM);
    const int code = WaitEnd(10000);
    EXPECT_NE(code, -1) << "the box kept the program";
    EXPECT_NE(code, 0);
    EXPECT_NE(Stderr().find("Sites directory not found - '"), std::string::npos) << Stderr();
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), 0);
}

TEST_F(AppSignals, WithoutStopOnQuitTheServersStayAndWithItTheyStop)
{
    LeaveTheStackRunning(SIGHUP);
    if (HasFailure())
        return;

    Start();
    WaitRunning(false);
    kill(m_child.pid, SIGTERM);
    EXPECT_EQ(WaitEnd(60000), 0);
    // The stop batch ran before the window closed: both ports are free.
    EXPECT_FALSE(PortAccepts(m_panel->ApachePort()));
    EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), 2);
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGTERM")), 1) << ReadBytes(m_panel->Log());
}

TEST_F(AppSignals, TwoSignalsWithinASecondAreOneRequest)
{
    LeaveTheStackRunning(SIGINT);
    if (HasFailure())
        return;
    // kill -INT -- -PGID of a panel started through sudo: the panel gets
    // the signal itself and once more from sudo, at once. That is one
    // close, and its stop batch runs to its end. (Two different signals
    // here: the kernel merges a second one of the same kind that comes
    // before the first was handled.)
    Start();
    WaitRunning(false);
    kill(m_child.pid, SIGINT);
    kill(m_child.pid, SIGTERM);
    EXPECT_EQ(WaitEnd(60000), 0);
    EXPECT_FALSE(PortAccepts(m_panel->ApachePort()));
    EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
    EXPECT_EQ(CountInFile(m_panel->Log(), "orvSvcController::StopSvc() SvcId:1"), 1) << ReadBytes(m_panel->Log());
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
}

TEST_F(AppSignals, OpenDialogsAreCancelledOrEndedWithTheProgram)
{
    SetIniValue(m_panel->DynamicIni(), "startup", "startStackOnPanelStart", "0");
    // "Go to my site" for a current site that is not in the list fails
    // with a message box of the system's own (one a signal cannot end).
    SetIniValue(m_panel->DynamicIni(), "sites", "current", "nosuch.test");

    // The settings dialog is cancelled and the window closes.
    Start();
    std::string frame = WaitRunning(false);
    ASSERT_TRUE(ClickIn(Display(), frame, 354 + 76, 275 + 12));
    ASSERT_FALSE(FindWindowByTitle(Display(), "Settings", 15000).empty());
    kill(m_child.pid, SIGINT);
    EXPECT_EQ(WaitEnd(30000), 0) << "the settings dialog kept the program";
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped);

    // Under the system's message box the first signal waits for its user;
    // a second one more than a second later ends the program at once,
    // through the exit path.
    Start();
    frame = WaitRunning(false);
    ASSERT_TRUE(ClickIn(Display(), frame, 354 + 76, 190 + 12));
    ASSERT_FALSE(FindWindowByTitle(Display(), "Error", 15000).empty());
    kill(m_child.pid, SIGTERM);
    EXPECT_EQ(WaitEnd(1500), -1) << "the first signal ended the program under an open box";
    EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), 1);
    kill(m_child.pid, SIGTERM);
    EXPECT_EQ(WaitEnd(15000), 0);
    EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), 2);
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
}

TEST_F(AppSignals, ADialogOverSettingsIsEndedAndThenSettings)
{
    // The site dialog of the Sites page runs its loop inside the loop of
    // Settings: each is ended in its turn, the top one first, and the
    // window closes as the user's close does (the stack stops). The site
    // dialog needs the database server.
    Start();
    const std::string frame = WaitRunning(true);
    // Settings... is enabled once the start batch has ended, and a dialog
    // takes clicks once it is drawn: each click is tried again until what
    // it opens is up (a window under a modal one takes no click).
    std::string settings;
    for (int attempt = 0; attempt < 30 && settings.empty(); ++attempt) {
        ASSERT_TRUE(ClickIn(Display(), frame, 354 + 76, 275 + 12));
        settings = FindWindowByTitle(Display(), "Settings", 1000);
    }
    ASSERT_FALSE(settings.empty());
    bool siteDialogUp = false;
    for (int attempt = 0; attempt < 15 && !siteDialogUp; ++attempt) {
        ASSERT_TRUE(ClickIn(Display(), settings, 322, 25));  // the Sites tab
        ASSERT_TRUE(ClickIn(Display(), settings, 494, 86));  // New...
        siteDialogUp = !FindWindowByTitle(Display(), "New site", 1000).empty();
    }
    ASSERT_TRUE(siteDialogUp);
    kill(m_child.pid, SIGTERM);
    EXPECT_EQ(WaitEnd(60000), 0) << "the dialogs kept the program";
    EXPECT_FALSE(PortAccepts(m_panel->ApachePort()));
    EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGTERM")), 1) << ReadBytes(m_panel->Log());
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
}

TEST_F(AppSignals, ASignalRepeatedEveryHalfSecondStillEndsTheProgram)
{
    SetIniValue(m_panel->DynamicIni(), "startup", "startStackOnPanelStart", "0");
    SetIniValue(m_panel->DynamicIni(), "sites", "current", "nosuch.test");
    // Under the system's message box the close that the first signal asks
    // for waits for the box; only a later request ends the program.
    Start();
    const std::string frame = WaitRunning(false);
    ASSERT_TRUE(ClickIn(Display(), frame, 354 + 76, 190 + 12));
    ASSERT_FALSE(FindWindowByTitle(Display(), "Error", 15000).empty());

    // Ctrl+C pressed every half second: each signal comes within a second
    // of the one before, but the request began with the first.
    int code = -1;
    int sent = 0;
    while (code == -1 && sent < 12) {
        kill(m_child.pid, SIGINT);
        ++sent;
        code = WaitEnd(500);
    }
    EXPECT_EQ(code, 0) << "still running after " << sent << " signals";
    // The first asks to close, the one a second after it ends the program
    // (the one at exactly one second may still count as the first's).
    EXPECT_LE(sent, 4);
    const std::string log = ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGINT")), 1) << log;
    EXPECT_EQ(CountInFile(m_panel->Log(), AtOnceLine("SIGINT")), 1) << log;
    EXPECT_LT(log.find(EndLine("SIGINT")), log.find(AtOnceLine("SIGINT"))) << log;
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << log;
}
