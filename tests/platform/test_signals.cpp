// The signal watch: every SIGINT, SIGHUP and SIGTERM reaches the callback
// on the watch's own thread, in order; signals of a child forked by the
// program (before it executes its program) are not the program's; Stop
// leaves the earlier dispositions and no callback behind; IgnoreFromNowOn
// never lets a signal have its default action.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class Received {
public:
    void Add(int signo)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signals.push_back(signo);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> Signals()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_signals;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }
    bool WaitFor(size_t count, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Signals().size() < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_signals;
    std::vector<std::thread::id> m_threads;
};

void* Disposition(int signo)
{
    struct sigaction current;
    sigaction(signo, nullptr, &current);
    return reinterpret_cast<void*>(current.sa_handler);
}

}  // namespace

TEST(SignalWatch, EachSignalReachesTheCallbackInOrderOffTheSignalContext)
{
    Received got;
    ASSERT_TRUE(orvSignalWatch::Start([&got](int signo) { got.Add(signo); }));
    EXPECT_TRUE(orvSignalWatch::IsRunning());
    int error = 0;
    EXPECT_FALSE(orvSignalWatch::Start([](int) {}, &error));
    EXPECT_EQ(error, EBUSY);

    raise(SIGTERM);
    raise(SIGHUP);
    kill(getpid(), SIGINT);
    raise(SIGTERM);
    ASSERT_TRUE(got.WaitFor(4));
    EXPECT_EQ(got.Signals(), (std::vector<int>{SIGTERM, SIGHUP, SIGINT, SIGTERM}));
    for (const std::thread::id& id : got.Threads())
        EXPECT_NE(id, std::this_thread::get_id());

    orvSignalWatch::Stop();
    EXPECT_FALSE(orvSignalWatch::IsRunning());
    for (int signo : {SIGINT, SIGHUP, SIGTERM})
        EXPECT_EQ(Disposition(signo), reinterpret_cast<void*>(SIG_DFL)) << signo;
    orvSignalWatch::Stop();  // a second Stop is harmless
}

TEST(SignalWatch, AForkedChildsSignalsAreNotTheProgramsOwn)
{
    Received got;
    ASSERT_TRUE(orvSignalWatch::Start([&got](int signo) { got.Add(signo); }));
    // A child between fork and exec still runs the program's handlers.
    pid_t child = fork();
    if (child == 0) {
        raise(SIGTERM);
        raise(SIGINT);
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    // The program's own signal, sent after the child's: had the child's
    // reached the pipe, they would come first.
    raise(SIGHUP);
    ASSERT_TRUE(got.WaitFor(1));
    orvSignalWatch::Stop();
    EXPECT_EQ(got.Signals(), (std::vector<int>{SIGHUP}));
}

TEST(SignalWatch, NoCallbackAfterStopAndItStartsAgain)
{
    Received first;
    ASSERT_TRUE(orvSignalWatch::Start([&first](int signo) { first.Add(signo); }));
    for (int i = 0; i < 50; ++i)
        raise(SIGHUP);
    orvSignalWatch::Stop();
    // Every one received before Stop has been handed over by then (raise
    // runs the handler before it returns).
    const size_t handed = first.Signals().size();
    EXPECT_EQ(handed, 50u);

    Received second;
    ASSERT_TRUE(orvSignalWatch::Start([&second](int signo) { second.Add(signo); }));
    raise(SIGINT);
    ASSERT_TRUE(second.WaitFor(1));
    orvSignalWatch::Stop();
    EXPECT_EQ(second.Signals(), (std::vector<int>{SIGINT}));
    EXPECT_EQ(first.Signals().size(), handed);
}

// IgnoreFromNowOn while the watch's thread is still busy with a callback
// (the end waits for it): a signal arriving then must find the signals
// ignored, not their default action, which would end the process.
TEST(SignalWatch, IgnoringLeavesNoMomentForTheDefaultAction)
{
    pid_t child = fork();
    if (child == 0) {
        std::atomic<bool> inCallback(false);
        std::atomic<bool> release(false);
        const auto waitFor = [](const std::function<bool()>& done) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!done()) {
                if (std::chrono::steady_clock::now() > end)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        };
        if (!orvSignalWatch::Start([&](int) {
                inCallback = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }))
            _exit(10);
        void* const watching = Disposition(SIGTERM);
        raise(SIGHUP);
        if (!waitFor([&] { return inCallback.load(); }))
            _exit(11);
        std::thread ending(&orvSignalWatch::IgnoreFromNowOn);
        // The end has begun once the handler is no longer the watch's.
        const bool begun = waitFor([&] { return Disposition(SIGTERM) != watching; });
        raise(SIGTERM);
        kill(getpid(), SIGINT);
        release = true;
        ending.join();
        if (!begun)
            _exit(12);
        for (int signo : {SIGINT, SIGHUP, SIGTERM})
            if (Disposition(signo) != reinterpret_cast<void*>(SIG_IGN))
                _exit(13);
        raise(SIGTERM);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}
