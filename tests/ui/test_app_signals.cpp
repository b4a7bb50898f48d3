// SIGINT, SIGHUP and SIGTERM to the real program: during start-up they end
// it as a failed start (nothing saved, the signal named in the log, the
// stack stopped when stopStackOnPanelQuit asks for it), also while the
// start-up "Error" box is open; once the window runs the first closes it as
// the user would (so stopStackOnPanelQuit applies, and whatever dialog is
// open is cancelled first), a later one ends it through the exit path at
// once; a request lasts one second from its first signal. The log names the
// signal that ended it. Real stack, private X display, private system root.
#include "ui/app_signals_test.h"

using namespace appsignals;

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
    // Ended once the log was opened, naming the signal, before the window
    // was made or anything saved.
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGTERM")), 1) << ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), "Create main window"), 0);
    EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), 0);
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

TEST_F(AppSignals, ASignalRepeatedEveryHalfSecondIsASecondRequestAfterASecond)
{
    // The close that the first signal asks for waits for the database
    // server's stop, made slow: Ctrl+C pressed every half second meanwhile
    // comes within a second of the signal before each time, but the request
    // began with the first, and a later one ends the program at once.
    const wxString slowAdmin = SlowStandIn("slow-admin", IniValue("mysql", "mysqlAdminPath"), 5);
    SetIniValue(m_panel->StaticIni(), "mysql", "mysqlAdminPath", std::string(slowAdmin.utf8_str()));
    Start();
    ASSERT_GT(m_child.pid, 0);
    WaitRunning(true);
    int code = -1;
    int sent = 0;
    while (code == -1 && sent < 40) {
        kill(m_child.pid, SIGINT);
        ++sent;
        code = WaitEnd(500);
    }
    EXPECT_EQ(code, 0) << "still running after " << sent << " signals";
    const std::string log = ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGINT")), 1) << log;
    EXPECT_GE(CountInFile(m_panel->Log(), AtOnceLine("SIGINT")), 1) << log;
    EXPECT_LT(log.find(EndLine("SIGINT")), log.find(AtOnceLine("SIGINT"))) << log;
    EXPECT_FALSE(PortAccepts(m_panel->ApachePort()));
    EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << log;
}
