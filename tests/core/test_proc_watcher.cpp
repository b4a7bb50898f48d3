// The process watcher against real processes: one report per end on the
// watcher's thread, cancellation by Unwatch, the error messages, subscribers
// that unwatch and watch from inside their report, Unwatch under a lock the
// report also takes, and destruction during a report.
#include "core/common.h"
#include "core/exception.h"
#include "core/proc_watcher.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
using Subscriber = orvProcWatcherBase::ISubscriber;

namespace {

orvProcessId Id(pid_t pid)
{
    return static_cast<orvProcessId>(pid);
}

void KillAndReap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs fn on another thread; a hang beyond the limit is a deadlock, which
// ends the test program (with a failure) rather than hanging it.
template <class Fn>
void WithinOrDie(std::chrono::seconds limit, const char* what, Fn fn)
{
    std::packaged_task<void()> task(fn);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "DEADLOCK: %s did not return within %lds\n", what, static_cast<long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    done.get();
}

// Records every report with the thread it came on.
class Recorder : public Subscriber {
public:
    void OnProcessEnded(orvProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pids.push_back(pid);
        m_threads.insert(std::this_thread::get_id());
        m_cond.notify_all();
    }
    bool WaitForCalls(size_t n, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, limit, [&] { return m_pids.size() >= n; });
    }
    std::vector<orvProcessId> Pids()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_pids;
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<orvProcessId> m_pids;
    std::set<std::thread::id> m_threads;
};

wxString WatchError(orvProcWatcherLinux& watcher, orvProcessId pid, Subscriber* sub)
{
    try {
        watcher.Watch(pid, sub);
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    return wxString();
}

}  // namespace

TEST(ProcWatcher, EachEndIsReportedOnceOnTheWatchersThread)
{
    orvProcWatcherLinux watcher;
    Recorder rec;
    pid_t a = orvtest::SpawnProgram({"/bin/sleep", "0.1"});
    pid_t b = orvtest::SpawnProgram({"/bin/sleep", "0.3"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    watcher.Watch(Id(a), &rec);
    watcher.Watch(Id(b), &rec);

    ASSERT_TRUE(rec.WaitForCalls(2));
    std::this_thread::sleep_for(300ms);  // time for a wrong second report
    EXPECT_EQ(rec.Pids(), (std::vector<orvProcessId>{Id(a), Id(b)}));
    ASSERT_EQ(rec.Threads().size(), 1u);
    EXPECT_NE(*rec.Threads().begin(), std::this_thread::get_id());

    // A reported process stays registered until Unwatch.
    EXPECT_EQ(WatchError(watcher, Id(a), &rec),
              wxString::Format(wxT("Wait for process %d is already registered"), int(a)));
    // Watched again once it has ended (still a zombie): reported at once.
    watcher.Unwatch(Id(a));
    watcher.Watch(Id(a), &rec);
    ASSERT_TRUE(rec.WaitForCalls(3));
    EXPECT_EQ(rec.Pids().back(), Id(a));

    watcher.Unwatch(Id(a));
    watcher.Unwatch(Id(b));
    waitpid(a, nullptr, 0);
    waitpid(b, nullptr, 0);
}

TEST(ProcWatcher, UnwatchBeforeTheEndMeansNoReportEver)
{
    orvProcWatcherLinux watcher;
    Recorder first, second;
    pid_t p = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    pid_t q = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(p, 0);
    ASSERT_GT(q, 0);

    watcher.Watch(Id(p), &first);
    watcher.Unwatch(Id(p));
    watcher.Unwatch(Id(p));  // not watched any more: ignored
    watcher.Unwatch(424242);
    // The same id watched anew reports to the new subscriber only.
    watcher.Watch(Id(q), &first);
    watcher.Unwatch(Id(q));
    watcher.Watch(Id(q), &second);

    KillAndReap(p);
    kill(q, SIGKILL);
    ASSERT_TRUE(second.WaitForCalls(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(first.Pids().empty());
    EXPECT_EQ(second.Pids(), std::vector<orvProcessId>{Id(q)});
    watcher.Unwatch(Id(q));
    waitpid(q, nullptr, 0);
}

TEST(ProcWatcher, FailedWatchesThrowAndChangeNothing)
{
    orvProcWatcherLinux watcher;
    Recorder first, second;
    pid_t p = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(p, 0);
    watcher.Watch(Id(p), &first);
    EXPECT_EQ(WatchError(watcher, Id(p), &second),
              wxString::Format(wxT("Wait for process %d is already registered"), int(p)));

    // An id that names no process: a child that has been reaped.
    pid_t gone = orvtest::SpawnProgram({"/bin/true"});
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    EXPECT_EQ(WatchError(watcher, Id(gone), &second),
              wxString::Format(wxT("Could not open process %d. code No such process"), int(gone)));
    EXPECT_EQ(WatchError(watcher, 0, &second), wxT("Could not open process 0. code No such process"));

    // The first registration still works, and only it reports.
    KillAndReap(p);
    ASSERT_TRUE(first.WaitForCalls(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(first.Pids(), std::vector<orvProcessId>{Id(p)});
    EXPECT_TRUE(second.Pids().empty());
}

// A handle opened while the process lived keeps telling its end after the
// process has been reaped and its id names nothing (an adopted server is
// not our child: its parent reaps it). Watched through that handle, such
// a process is reported at once; a live one when it ends.
TEST(ProcWatcher, AWatchThroughAnEarlierHandleReportsAProcessReapedMeanwhile)
{
    orvProcWatcherLinux watcher;
    Recorder rec;
    const pid_t gone = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    const pid_t live = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(gone, 0);
    ASSERT_GT(live, 0);
    orvProcHandle goneHandle;
    orvProcHandle liveHandle;
    ASSERT_TRUE(goneHandle.Open(Id(gone)));
    ASSERT_TRUE(liveHandle.Open(Id(live)));
    KillAndReap(gone);

    watcher.Watch(Id(gone), &rec, std::move(goneHandle));
    EXPECT_FALSE(goneHandle.IsOpen()); // taken over by the watch
    ASSERT_TRUE(rec.WaitForCalls(1));
    EXPECT_EQ(rec.Pids(), std::vector<orvProcessId>{Id(gone)});

    watcher.Watch(Id(live), &rec, std::move(liveHandle));
    std::this_thread::sleep_for(200ms); // time for a wrong report
    EXPECT_EQ(rec.Pids().size(), 1u);
    KillAndReap(live);
    ASSERT_TRUE(rec.WaitForCalls(2));
    EXPECT_EQ(rec.Pids().back(), Id(live));
    watcher.Unwatch(Id(gone));
    watcher.Unwatch(Id(live));
}

namespace {

// Stops itself like a server does: under its own lock it unwatches the
// ended process and starts (and watches) the next one, or throws.
class Restarter : public Subscriber {
public:
    Restarter(orvProcWatcherLinux& watcher, int restarts) : m_watcher(watcher), m_left(restarts) {}
    void OnProcessEnded(orvProcessId pid) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended.push_back(pid);
        m_watcher.Unwatch(pid);
        if (m_throw) {
            m_throw = false;
            throw CCException(__TFILE__, __LINE__, wxT("stop failed"));
        }
        if (m_left-- > 0) {
            pid_t next = orvtest::SpawnProgram({"/bin/sleep", "0.05"});
            m_started.push_back(next);
            m_watcher.Watch(Id(next), this);
        }
        m_cond.notify_all();
    }
    bool WaitForEnds(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, 5s, [&] { return m_ended.size() >= n; });
    }

    orvProcWatcherLinux& m_watcher;
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_left;
    bool m_throw = false;
    std::vector<orvProcessId> m_ended;
    std::vector<pid_t> m_started;
};

}  // namespace

TEST(ProcWatcher, SubscriberMayUnwatchAndWatchFromInsideItsReport)
{
    orvProcWatcherLinux watcher;
    Restarter sub(watcher, 3);
    pid_t first = orvtest::SpawnProgram({"/bin/sleep", "0.05"});
    ASSERT_GT(first, 0);
    watcher.Watch(Id(first), &sub);

    WithinOrDie(10s, "a chain of restarts from inside reports", [&] { EXPECT_TRUE(sub.WaitForEnds(4)); });
    std::lock_guard<std::mutex> guard(sub.m_lock);
    ASSERT_EQ(sub.m_ended.size(), 4u);
    EXPECT_EQ(sub.m_ended[0], Id(first));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(sub.m_ended[i + 1], Id(sub.m_started[i]));
    waitpid(first, nullptr, 0);
    for (pid_t p : sub.m_started)
        waitpid(p, nullptr, 0);
}

TEST(ProcWatcher, AThrowingSubscriberDoesNotStopTheWatcher)
{
    orvProcWatcherLinux watcher;
    Restarter sub(watcher, 0);
    sub.m_throw = true;
    pid_t p = orvtest::SpawnProgram({"/bin/true"});
    pid_t q = orvtest::SpawnProgram({"/bin/sleep", "0.2"});
    watcher.Watch(Id(p), &sub);
    watcher.Watch(Id(q), &sub);
    EXPECT_TRUE(sub.WaitForEnds(2));
    waitpid(p, nullptr, 0);
    waitpid(q, nullptr, 0);
}

namespace {

// A subscriber whose report waits for its gate to open and then for a lock
// that the test may hold.
class BlockedSubscriber : public Subscriber {
public:
    void OnProcessEnded(orvProcessId pid) override
    {
        m_entered = true;
        while (!m_gate)
            std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> guard(m_lock);
        m_reported = pid;
        if (m_onReport)
            m_onReport(pid);
        m_done = true;
    }
    std::mutex m_lock;
    std::atomic<bool> m_gate{true};
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_done{false};
    std::atomic<orvProcessId> m_reported{0};
    std::function<void(orvProcessId)> m_onReport;
};

bool WaitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 500 && !flag; ++i)
        std::this_thread::sleep_for(10ms);
    return flag;
}

}  // namespace

TEST(ProcWatcher, UnwatchUnderTheSubscribersLockDoesNotWaitForItsReport)
{
    orvProcWatcherLinux watcher;
    BlockedSubscriber sub;
    pid_t p = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(p, 0);
    watcher.Watch(Id(p), &sub);
    {
        // As a server's stop: its operation lock held, then Unwatch, while
        // the report of the ended process waits for that very lock.
        std::unique_lock<std::mutex> serverLock(sub.m_lock);
        KillAndReap(p);
        ASSERT_TRUE(WaitFor(sub.m_entered));
        WithinOrDie(5s, "Unwatch during a report blocked on the caller's lock", [&] { watcher.Unwatch(Id(p)); });
        EXPECT_FALSE(sub.m_done);
    }
    // Now the report runs to its end; WaitForCallback returns after it.
    WithinOrDie(5s, "WaitForCallback", [&] { watcher.WaitForCallback(&sub); });
    EXPECT_TRUE(sub.m_done);
    EXPECT_EQ(sub.m_reported, Id(p));
}

TEST(ProcWatcher, DestructionWaitsForARunningReport)
{
    auto* watcher = new orvProcWatcherLinux;
    BlockedSubscriber sub;
    // The report unwatches through the watcher that is being destroyed.
    sub.m_onReport = [&](orvProcessId pid) { watcher->Unwatch(pid); };
    pid_t p = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(p, 0);
    sub.m_gate = false;
    watcher->Watch(Id(p), &sub);
    KillAndReap(p);
    ASSERT_TRUE(WaitFor(sub.m_entered));

    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        sub.m_gate = true;
    });
    WithinOrDie(5s, "destruction during a report", [&] { delete watcher; });
    EXPECT_TRUE(sub.m_done);  // the report finished before the watcher went
    release.join();
}

namespace {

// Destroys the program's watcher from inside its report, as an exit path
// reached from a server's stop would.
class DestroyingSubscriber : public Subscriber {
public:
    void OnProcessEnded(orvProcessId) override
    {
        orvSingleton<orvProcWatcherLinux>::Destroy();
        m_done = true;
    }
    std::atomic<bool> m_done{false};
};

}  // namespace

TEST(ProcWatcher, SingletonMayBeDestroyedFromInsideAReport)
{
    DestroyingSubscriber sub;
    pid_t p = orvtest::SpawnProgram({"/bin/sleep", "0.05"});
    ASSERT_GT(p, 0);
    orvSingleton<orvProcWatcherLinux>::Instance()->Watch(Id(p), &sub);
    ASSERT_TRUE(WaitFor(sub.m_done));
    EXPECT_EQ(orvSingleton<orvProcWatcherLinux>::Peek(), nullptr);
    waitpid(p, nullptr, 0);

    // A new watcher comes up on the next use and works.
    Recorder rec;
    pid_t q = orvtest::SpawnProgram({"/bin/true"});
    orvSingleton<orvProcWatcherLinux>::Instance()->Watch(Id(q), &rec);
    EXPECT_TRUE(rec.WaitForCalls(1));
    orvSingleton<orvProcWatcherLinux>::Destroy();
    waitpid(q, nullptr, 0);
}

namespace {

// A server-like subscriber for the race: its lock guards which of its
// processes are watched; whoever takes the lock first (the report, or a
// stop on another thread) unwatches.
class RacingServer : public Subscriber {
public:
    explicit RacingServer(orvProcWatcherLinux& watcher) : m_watcher(watcher) {}
    void OnProcessEnded(orvProcessId pid) override
    {
        // A moment before the lock is needed widens the window in which a
        // Stop holding that lock calls Unwatch.
        std::this_thread::sleep_for(200us);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_reports[pid];
        if (m_settled.count(pid))
            ++m_late;
        if (m_watched.erase(pid))
            m_watcher.Unwatch(pid);
    }
    void Start(orvProcessId pid)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watcher.Watch(pid, this);
        m_watched.insert(pid);
    }
    void Stop(orvProcessId pid)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_watched.erase(pid))
                m_watcher.Unwatch(pid);
        }
        // Once a report that had begun before the Unwatch is over, none
        // may come for this process any more.
        m_watcher.WaitForCallback(this);
        std::lock_guard<std::mutex> guard(m_lock);
        m_settled.insert(pid);
    }

    orvProcWatcherLinux& m_watcher;
    std::mutex m_lock;
    std::set<orvProcessId> m_watched;
    std::set<orvProcessId> m_settled;
    std::map<orvProcessId, int> m_reports;
    int m_late = 0;
};

}  // namespace

TEST(ProcWatcher, UnwatchUnderALockRacesProcessEndsWithoutDeadlock)
{
    orvProcWatcherLinux watcher;
    RacingServer server(watcher);
    const int kRounds = 300;
    std::vector<pid_t> pids;

    WithinOrDie(60s, "the Unwatch/report race", [&] {
        for (int i = 0; i < kRounds; ++i) {
            // Processes that end at once, so that the report and the stop
            // on the other thread meet around the same moment.
            pid_t p = orvtest::SpawnProgram({"/bin/true"});
            ASSERT_GT(p, 0);
            pids.push_back(p);
            server.Start(Id(p));
            std::thread stopper([&, p, i] {
                if (i % 3)
                    std::this_thread::sleep_for(std::chrono::microseconds(i * 7 % 1500));
                server.Stop(Id(p));
            });
            stopper.join();
        }
        // Reports already begun may still arrive; wait for the last one.
        watcher.WaitForCallback(&server);
    });
    // Reaped only now: an ended child keeps its id until then, so that no
    // later round gets an id again (other tests on the machine may steer
    // the kernel's next id to a freed one) and its reports count as one.
    for (pid_t p : pids)
        waitpid(p, nullptr, 0);

    std::lock_guard<std::mutex> guard(server.m_lock);
    EXPECT_TRUE(server.m_watched.empty());
    EXPECT_EQ(server.m_late, 0);
    for (const auto& r : server.m_reports)
        EXPECT_EQ(r.second, 1) << "process " << r.first;
    std::printf("race: %zu of %d ends were reported before their stop\n", server.m_reports.size(), kRounds);

    // Still working afterwards.
    Recorder rec;
    pid_t last = orvtest::SpawnProgram({"/bin/true"});
    watcher.Watch(Id(last), &rec);
    EXPECT_TRUE(rec.WaitForCalls(1));
    waitpid(last, nullptr, 0);
}
