// A request that ends the real program at once (a signal more than a
// second after the one that closed it) does not wait for what keeps the
// program busy: not for the window's thread waiting for a database server
// that takes the connection and never answers (the thread that watches the
// signals then ends the program, stopping the stack), nor for a server's
// start that waits for a server program that never comes up. Real stack,
// private X display, private system root.
#include "ui/app_signals_test.h"

using namespace appsignals;

namespace {

int MsSince(std::chrono::steady_clock::time_point at)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count());
}

}  // namespace

TEST_F(AppSignals, ASecondSignalEndsTheProgramWhileTheWindowWaitsForTheDatabase)
{
    Start();
    const std::string frame = WaitRunning(true);
    // A server answers on its port a moment before its pid file is written.
    std::vector<pid_t> servers;
    ASSERT_TRUE(PumpUntil(
        [&] {
            servers = ServerPids();
            return servers[0] > 0 && servers[1] > 0 && ProcessAlive(servers[0]) && ProcessAlive(servers[1]);
        },
        15000));
    const int shutdowns = CountInFile(DatabaseLog(), "mariadbd: Shutdown complete");
    const std::string settings = OpenSettings(frame, 322);  // Sites
    ASSERT_FALSE(settings.empty());

    // New... reads the database on the window's thread: with the database
    // server stopped, that thread waits for its answer.
    kill(servers[1], SIGSTOP);
    AtScopeEnd thaw([&] { kill(servers[1], SIGCONT); });
    const int connects = CountInFile(m_panel->Log(), "mysql connect.");
    bool waiting = false;
    for (int attempt = 0; attempt < 15 && !waiting; ++attempt) {
        ASSERT_TRUE(ClickIn(Display(), settings, 495, 86));  // New...
        waiting = WaitForFileText(m_panel->Log(), "mysql connect.", 2000, connects + 1);
    }
    ASSERT_TRUE(waiting) << ReadBytes(m_panel->Log());

    kill(m_child.pid, SIGTERM);
    int code = -1;
    EXPECT_FALSE(m_child.Wait(1500, &code)) << "ended before the second signal";
    const auto second = std::chrono::steady_clock::now();
    kill(m_child.pid, SIGTERM);
    // The stack's stop begins while the window's thread still waits.
    EXPECT_TRUE(WaitForFileText(m_panel->Log(), "Stopping the stack before the end", 3000))
        << "the second signal waited for the window";
    EXPECT_EQ(CountInFile(m_panel->Log(), "The window has not taken up the request to end"), 1)
        << ReadBytes(m_panel->Log());
    // The database server goes on, so that its own shutdown can stop it.
    kill(servers[1], SIGCONT);
    const bool ended = m_child.Wait(std::max(0, 6000 - MsSince(second)), &code);
    EXPECT_TRUE(ended) << "still running " << MsSince(second) << " ms after the second signal";
    std::printf("ended %d ms after the second signal\n", MsSince(second));
    m_child.Kill();
    EXPECT_EQ(code, 0);

    ExpectTheStackStopped(servers, shutdowns);
    const std::string log = ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), EndLine("SIGTERM")), 1) << log;
    EXPECT_EQ(CountInFile(m_panel->Log(), AtOnceLine("SIGTERM")), 1) << log;
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << log;
}

TEST_F(AppSignals, AnEndAtOnceDoesNotWaitForAServerStartThatHangs)
{
    // The web server's program waits before it runs: its start, the first
    // of the start-up's, holds the servers up to its own limits (ten
    // seconds for the port, then the wait for its process id).
    const wxString slow = SlowStandIn("slow-apache", "/usr/sbin/apache2", 60, "-v");
    SetIniValue(m_panel->StaticIni(), "apache", "executablePath", std::string(slow.utf8_str()));
    const wxString started = slow + wxT(".started");
    // Left by the program's end, it would run the web server later.
    AtScopeEnd killStandIn([&] { KillLeftPrograms({started}); });
    Start();
    WaitRunning(false);
    ASSERT_TRUE(PumpUntil([&] { return FileExists(started); }, 30000));

    const auto first = std::chrono::steady_clock::now();
    kill(m_child.pid, SIGINT);
    int code = -1;
    EXPECT_FALSE(m_child.Wait(1500, &code)) << "ended before the second signal";
    kill(m_child.pid, SIGINT);
    // A second and a half, the four seconds for the command that runs, a
    // second for the servers, and the exit.
    const bool ended = m_child.Wait(std::max(0, 8500 - MsSince(first)), &code);
    EXPECT_TRUE(ended) << "still running " << MsSince(first) << " ms after the first signal";
    std::printf("ended %d ms after the first signal\n", MsSince(first));
    m_child.Kill();
    EXPECT_EQ(code, 0);

    // The start under way had started the web server's program: the end,
    // which stops the stack, kills it rather than leave it to come up after
    // the panel.
    const pid_t standIn = static_cast<pid_t>(std::atoi(ReadBytes(started).c_str()));
    const auto gone = [standIn] {
        const std::string stat = ReadBytes(wxString::Format(wxT("/proc/%d/stat"), static_cast<int>(standIn)));
        const size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
    };
    EXPECT_TRUE(standIn > 0 && PumpUntil(gone, 3000)) << "the web server's program still runs";

    const std::string log = ReadBytes(m_panel->Log());
    EXPECT_EQ(CountInFile(m_panel->Log(), "The command that runs has not ended"), 1) << log;
    // Neither server could be reached past the start; the database server
    // had not been started. The web server's process is killed.
    EXPECT_EQ(CountInFile(m_panel->Log(), "another start or stop still runs"), 2) << log;
    EXPECT_EQ(CountInFile(m_panel->Log(), "the process it started is killed"), 1) << log;
    EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
    EXPECT_EQ(CountInFile(m_panel->Log(), AtOnceLine("SIGINT")), 1) << log;
    EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << log;
}
