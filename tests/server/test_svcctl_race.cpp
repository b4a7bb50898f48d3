// The three roads into a server object meeting at random moments, many
// times over, with the real servers of a laid-out stack: a command
// (stop, start, restart, reconfigure) on one thread, an adoption through the
// pid file on the pid-file watcher's thread (a server started outside the
// panel) and the end of that server (killed from outside) on the process
// watcher's thread, for both servers at once. Every round must finish (a
// watchdog ends the program with a failure instead of hanging) and end in a
// consistent state: 'notR' with nothing left on the port and the pid file
// watched (a server started outside is adopted), or 'run ' with a live,
// watched server (its end is noticed); and the last status event of each
// server must be its state. A second test starts a server outside at the
// same moment as a start command and leaves it running: a lost start, or a
// server on the port that the panel does not own, is a fault. The last two
// stop a server outside at once: its pid file, which names an ended process,
// must start nothing, and a later Start must work.
#include "core/cfg.h"
#include "core/common.h"
#include "core/exception.h"
#include "server/svcctl.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

using namespace orvtest;
using namespace std::chrono_literals;

namespace {

const int kRounds = 20;
// Far beyond what a round takes (a start waits 20 s at most).
const int kRoundLimitSec = 120;

// Ends the program with a failure when a phase does not finish in time: a
// deadlock cannot be unwound, and a hanging test is worse than a failed one.
class Watchdog {
public:
    Watchdog() : m_thread(&Watchdog::Run, this) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void Arm(const std::string& phase, int seconds)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_phase = phase;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        m_armed = true;
        m_wake.notify_all();
    }

    void Disarm()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_armed = false;
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
                !m_stop && std::chrono::steady_clock::now() >= m_deadline) {
                fprintf(stderr, "FAILED: %s did not finish within its time: deadlock\n",
                        m_phase.c_str());
                fflush(stderr);
                fprintf(stderr, "%s", StackFixture::Shared().KillStrays().c_str());
                std::_Exit(1);
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::string m_phase;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_stop = false;
    std::thread m_thread;
};

int PortOf(orvSvcId id)
{
    return id == svcApache ? StackFixture::Shared().ApachePort()
                           : StackFixture::Shared().MySqlPort();
}

wxString PidFileOf(orvSvcId id)
{
    return id == svcApache ? StackFixture::Shared().ApachePidFile()
                           : StackFixture::Shared().MySqlPidFile();
}

// The server processes (apache2, mariadbd) below this test program: what
// the panel has started.
std::vector<pid_t> ServerChildren()
{
    std::vector<pid_t> found;
    for (pid_t pid : ProcessTree(getpid())) {
        const wxString name = LinuxUtil::GetProcessName(static_cast<orvProcessId>(pid));
        if (name == wxT("apache2") || name == wxT("mariadbd"))
            found.push_back(pid);
    }
    return found;
}

// What the server on the port answers first: Apache's status line, or the
// database server's greeting, which names it.
bool ServerAnswers(orvSvcId id)
{
    const std::string answer = HttpGet(PortOf(id), "/", 5000);
    return id == svcApache ? answer.compare(0, 5, "HTTP/") == 0
                           : answer.find("MariaDB") != std::string::npos;
}

// A server started outside the panel. Apache runs as one process (-X), so
// that killing it cannot leave a worker behind that holds the port.
std::vector<std::string> ExternalCommand(orvSvcId id)
{
    StackFixture& stack = StackFixture::Shared();
    if (id == svcMySql)
        return {"/usr/sbin/mariadbd",
                "--defaults-file=" + std::string(stack.MySqlConf().utf8_str())};
    std::vector<std::string> cmd = stack.ApacheCommand();
    cmd.push_back("-X");
    return cmd;
}

class SvcCtlRace : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StackFixture::Shared();
        orvConfig::Get();
    }
    static void TearDownTestSuite()
    {
        orvSingleton<orvSvcController>::Destroy();
        EXPECT_EQ(StackFixture::Shared().KillStrays(), "") << "left behind";
    }

    orvSvcController* Controller() { return orvSingleton<orvSvcController>::Instance(); }

    // Waits until both servers are 'notR' or 'run ' and have stayed so for
    // a moment: a pid-file event read late may still start an adoption,
    // which waits up to a second for the pid file's contents first.
    void Settle()
    {
        orvSvcState last[2] = {Controller()->GetSvcState(svcApache),
                               Controller()->GetSvcState(svcMySql)};
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            PumpEvents();
            bool steady = true;
            for (orvSvcId id : {svcApache, svcMySql}) {
                const orvSvcState now = Controller()->GetSvcState(id);
                if (now != last[id]) {
                    last[id] = now;
                    since = std::chrono::steady_clock::now();
                }
                steady = steady && (now == ssNotRunning || now == ssRunning);
            }
            if (steady && std::chrono::steady_clock::now() - since > 1200ms)
                return;
            std::this_thread::sleep_for(20ms);
        }
    }

    // 'run ' must be a live server that is watched: ended from outside, it
    // is noticed. 'notR' must leave nothing on the port.
    void CheckConsistent(orvSvcId id)
    {
        if (Controller()->GetSvcState(id) == ssRunning) {
            EXPECT_TRUE(PortAccepts(PortOf(id)));
            const orvProcessId owner = LinuxUtil::GetPortOwnerPID(PortOf(id));
            EXPECT_NE(owner, 0u);
            KillTree(static_cast<pid_t>(owner));
            EXPECT_TRUE(
                PumpUntil([&] { return Controller()->GetSvcState(id) == ssNotRunning; }, 15000))
                << "a running server whose end is not noticed";
            Settle();
        }
        EXPECT_EQ(Controller()->GetSvcState(id), ssNotRunning);
        EXPECT_TRUE(WaitPortState(PortOf(id), false, 5000))
            << "a stopped server left something on its port";
    }

    // The last event handled for each server must be its state: an event
    // lost on the way (a slot rebuilt meanwhile, say) leaves the window
    // showing a state the server is not in. Call when settled.
    void CheckLastEvents(StatusSink& sink)
    {
        for (const Status& status : sink.Take()) {
            m_lastEvent[status.first] = status.second;
            m_hasEvent[status.first] = true;
        }
        for (orvSvcId id : {svcApache, svcMySql}) {
            const orvSvcState state = Controller()->GetSvcState(id);
            if (m_hasEvent[id] && m_lastEvent[id] != state) {
                ADD_FAILURE() << "the last status event is not the state of server " << id;
                ++m_faults;
            }
        }
    }

    // 'notR' must watch the pid file: a server started outside is adopted.
    void CheckAdopts(orvSvcId id)
    {
        const pid_t external = SpawnProgram(ExternalCommand(id));
        EXPECT_TRUE(PumpUntil([&] { return Controller()->GetSvcState(id) == ssRunning; }, 15000))
            << "a stopped server that does not watch its pid file";
        Controller()->StopSvc(id);
        EXPECT_TRUE(WaitAllEnded({external}, 5000));
        KillTree(external);
    }

    Watchdog m_watchdog;
    orvSvcState m_lastEvent[2] = {ssNotRunning, ssNotRunning};
    bool m_hasEvent[2] = {false, false};
    int m_faults = 0;
};

// Runs fn after a delay on a thread of its own.
std::thread After(int delayMs, std::function<void()> fn)
{
    return std::thread([delayMs, fn] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        fn();
    });
}

// Joins the threads while this (the main) thread keeps handling the status
// events meanwhile.
void JoinWhilePumping(std::vector<std::thread>& threads)
{
    std::atomic<bool> joined(false);
    std::thread joiner([&] {
        for (std::thread& t : threads)
            t.join();
        joined = true;
    });
    while (!joined) {
        PumpEvents();
        std::this_thread::sleep_for(10ms);
    }
    joiner.join();
}

}  // namespace

TEST_F(SvcCtlRace, CommandsProcessEndsAndAdoptionsNeverDeadlockAndEndConsistent)
{
    StatusSink sink;
    Controller()->SetEventSink(&sink);
    std::atomic<int> commandFailures(0);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::mt19937 random(static_cast<unsigned>(round) * 7919u + 17u);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

        m_watchdog.Arm("round " + std::to_string(round), kRoundLimitSec);
        std::atomic<pid_t> apache(0);
        std::atomic<pid_t> mysql(0);
        const int command = pick(4);
        const bool onMySql = pick(4) == 0; // the database server only ever stops
        std::vector<std::thread> threads;

        // Servers started outside the panel.
        threads.push_back(
            After(pick(300), [&] { apache = SpawnProgram(ExternalCommand(svcApache)); }));
        threads.push_back(
            After(pick(300), [&] { mysql = SpawnProgram(ExternalCommand(svcMySql)); }));
        // A command of the main window, the site manager or the settings.
        threads.push_back(After(pick(400), [&, command, onMySql] {
            orvSvcController* controller = orvSingleton<orvSvcController>::Instance();
            try {
                if (onMySql)
                    controller->StopSvc(svcMySql);
                else if (command == 0)
                    controller->StopSvc(svcApache);
                else if (command == 1)
                    controller->RestartSvc(svcApache, false);
                else if (command == 2)
                    controller->ReconfigureSvc(svcApache, false);
                else
                    controller->StartSvc(svcApache);
            } catch (const CCExceptionBase&) {
                // A start that loses the port to the outside server fails;
                // that is an outcome, not a fault.
                ++commandFailures;
            }
        }));
        // The outside servers end, at some moment.
        const int apacheLife = pick(600);
        const int mysqlLife = pick(1200);
        threads.push_back(std::thread([&, apacheLife, mysqlLife] {
            while (!apache || !mysql)
                std::this_thread::sleep_for(5ms);
            auto deadline = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(apacheLife));
            KillTree(apache);
            std::this_thread::sleep_until(deadline + std::chrono::milliseconds(mysqlLife));
            KillTree(mysql);
        }));
        JoinWhilePumping(threads);

        Settle();
        CheckLastEvents(sink);
        for (orvSvcId id : {svcApache, svcMySql}) {
            SCOPED_TRACE(id);
            CheckConsistent(id);
        }
        CheckLastEvents(sink);
        // Adopting the database server takes a couple of seconds (it writes
        // its pid file before it listens): checked in some rounds only.
        CheckAdopts(svcApache);
        if (round % 5 == 0)
            CheckAdopts(svcMySql);
        Settle();
        CheckLastEvents(sink);
        EXPECT_EQ(StackFixture::Shared().KillStrays(), "") << "left behind";
        m_watchdog.Disarm();
        if (HasFailure())
            break;
    }
    Controller()->SetEventSink(nullptr);
    EXPECT_EQ(sink.m_badIds, 0);
    for (const Status& status : sink.Take()) {
        const orvSvcState s = status.second;
        EXPECT_TRUE(s == ssNotRunning || s == ssStarting || s == ssRunning || s == ssStopping) << s;
    }
    // A start that loses the port to an outside server that is then killed
    // at once fails; an outcome of this test, not a fault.
    printf("commands that failed: %d of %d; lost events: %d\n", commandFailures.load(), kRounds,
           m_faults);
}

// A server started outside the panel at the same moment as a start command,
// and left running. Whichever of the two gets the port, the panel must end
// up owning the server that holds it: 'run ', its end noticed. A start that
// fails or ends in 'notR' is a lost start; 'notR' with a server on the port
// is an unowned server; a last status event other than the state is a lost
// event. Each is counted as a fault.
TEST_F(SvcCtlRace, AServerStartedOutsideTogetherWithAStartIsOwned)
{
    const int kTogetherRounds = 10;
    StatusSink sink;
    Controller()->SetEventSink(&sink);
    int lostStarts = 0;
    int unowned = 0;
    for (int round = 0; round < kTogetherRounds; ++round) {
        SCOPED_TRACE(round);
        std::mt19937 random(static_cast<unsigned>(round) * 104729u + 3u);
        const int spawnAt = static_cast<int>(random() % 40u);
        const int startAt = static_cast<int>(random() % 40u);
        m_watchdog.Arm("together round " + std::to_string(round), kRoundLimitSec);
        ASSERT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);

        std::atomic<bool> failed(false);
        std::vector<std::thread> threads;
        threads.push_back(After(spawnAt, [&] { SpawnProgram(ExternalCommand(svcApache)); }));
        threads.push_back(After(startAt, [&] {
            try {
                orvSingleton<orvSvcController>::Instance()->StartSvc(svcApache);
            } catch (const CCExceptionBase&) {
                failed = true;
            }
        }));
        JoinWhilePumping(threads);
        Settle();
        CheckLastEvents(sink);

        const bool running = Controller()->GetSvcState(svcApache) == ssRunning;
        if (failed || !running)
            ++lostStarts;
        if (!running && PortAccepts(PortOf(svcApache)))
            ++unowned;
        // Owned: ending the port's holder from outside is noticed.
        if (running) {
            const orvProcessId owner = LinuxUtil::GetPortOwnerPID(PortOf(svcApache));
            KillTree(static_cast<pid_t>(owner));
            if (!PumpUntil([&] { return Controller()->GetSvcState(svcApache) == ssNotRunning; },
                           15000))
                ++unowned;
            Settle();
            CheckLastEvents(sink);
        }
        const std::string strays = StackFixture::Shared().KillStrays();
        EXPECT_EQ(strays, "") << "left behind";
        m_watchdog.Disarm();
    }
    Controller()->SetEventSink(nullptr);
    printf("together: lost starts %d, unowned servers %d, lost events %d, of %d rounds\n",
           lostStarts, unowned, m_faults, kTogetherRounds);
    EXPECT_EQ(lostStarts, 0);
    EXPECT_EQ(unowned, 0);
}

// With the stack stopped a pid file appears that names a process that has
// ended: a server started outside wrote it and ended before the panel
// looked. Nobody asked for a start: for several seconds nothing may listen
// on the ports, no server may run below the panel, and both stay 'notR'.
TEST_F(SvcCtlRace, APidFileNamingAnEndedProcessStartsNothing)
{
    StatusSink sink;
    Controller()->SetEventSink(&sink);
    m_watchdog.Arm("a pid file of an ended process", kRoundLimitSec);
    ASSERT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
    ASSERT_EQ(Controller()->GetSvcState(svcMySql), ssNotRunning);
    sink.Take();

    const pid_t ended = SpawnProgram({"/bin/true"});
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    for (orvSvcId id : {svcApache, svcMySql})
        WriteBytes(PidFileOf(id), std::to_string(ended) + "\n");
    // Looked at and found stale: removed.
    EXPECT_TRUE(PumpUntil(
        [&] { return !FileExists(PidFileOf(svcApache)) && !FileExists(PidFileOf(svcMySql)); },
        10000));
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::string started;
    while (started.empty() && std::chrono::steady_clock::now() < until) {
        PumpEvents();
        for (orvSvcId id : {svcApache, svcMySql}) {
            if (Controller()->GetSvcState(id) != ssNotRunning)
                started += "a state other than 'notR' for server " + std::to_string(id) + "; ";
            if (PortAccepts(PortOf(id), 100))
                started += "something on port " + std::to_string(PortOf(id)) + "; ";
        }
        if (!ServerChildren().empty())
            started += "a server process below the panel; ";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(started, "");
    EXPECT_TRUE(sink.Take().empty()) << "a state was published";
    m_watchdog.Disarm();
    Controller()->SetEventSink(nullptr);
    EXPECT_EQ(StackFixture::Shared().KillStrays(), "") << "left behind";
}

// A server started outside and killed as soon as it has written its pid
// file: the panel, which may have begun to adopt it, ends 'notR' with
// nothing on the port, and its Start then runs the server, which answers.
TEST_F(SvcCtlRace, AServerStartedOutsideAndKilledAtOnceLeavesAWorkingStart)
{
    for (orvSvcId id : {svcApache, svcMySql}) {
        SCOPED_TRACE(id);
        m_watchdog.Arm("a server killed at once", kRoundLimitSec);
        ASSERT_EQ(Controller()->GetSvcState(id), ssNotRunning);
        const pid_t external = SpawnProgram(ExternalCommand(id));
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!FileExists(PidFileOf(id)) && ProcessAlive(external) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(FileExists(PidFileOf(id))) << "the server outside wrote no pid file";
        KillTree(external);
        // Whatever the panel did with the file, it is gone once the panel
        // has looked at it (adopted and lost, or found stale).
        EXPECT_TRUE(PumpUntil([&] { return !FileExists(PidFileOf(id)); }, 30000));
        Settle();
        EXPECT_EQ(Controller()->GetSvcState(id), ssNotRunning);
        EXPECT_TRUE(WaitPortState(PortOf(id), false, 5000));
        EXPECT_TRUE(ServerChildren().empty()) << "a server started by nobody's request";

        Controller()->StartSvc(id);
        EXPECT_EQ(Controller()->GetSvcState(id), ssRunning);
        EXPECT_TRUE(ServerAnswers(id));
        Controller()->StopSvc(id);
        EXPECT_EQ(Controller()->GetSvcState(id), ssNotRunning);
        EXPECT_TRUE(WaitPortState(PortOf(id), false, 5000));
        EXPECT_EQ(StackFixture::Shared().KillStrays(), "") << "left behind";
        m_watchdog.Disarm();
    }
}
