// The signal watch: every SIGINT, SIGHUP and SIGTERM reaches the callback
// on the watch's own thread, in order; signals of a child forked by the
// program (before it executes its program) are not the program's, and end
// the child as they would once it runs its program; Stop leaves the earlier
// dispositions and no callback behind, and the pipe open; IgnoreFromNowOn
// never lets a signal have its default action.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
    // A child between fork and exec still runs the program's handlers: a
    // signal there has its default meaning, as it will once the child runs
    // its program (the panel's fallback SIGTERM to a child that has no
    // process group yet ends it).
    for (int signo : {SIGTERM, SIGINT}) {
        pid_t child = fork();
        if (child == 0) {
            raise(signo);
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
#ifndef __SANITIZE_THREAD__
        // (The thread sanitizer never runs a handler in a child forked from
        // a program with threads that does not execute a program.)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo)
            << signo << ": " << (WIFEXITED(status) ? "exited with " : "status ") << status;
#endif
    }
    // The program's own signal, sent after the children's: had theirs
    // reached the pipe, they would come first.
    raise(SIGHUP);
    ASSERT_TRUE(got.WaitFor(1));
    orvSignalWatch::Stop();
    EXPECT_EQ(got.Signals(), (std::vector<int>{SIGHUP}));
}

// A handler on another thread may hold the pipe's number when the watch
// ends: the pipe stays open, so that no file opened afterwards takes that
// number and receives its byte.
TEST(SignalWatch, TheWatchsPipeKeepsItsNumbersAfterStop)
{
    // The pipes of the process above the standard streams.
    const auto pipes = [] {
        std::map<int, std::string> found;
        for (int fd = 3; fd < 1024; ++fd) {
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && std::string(target).rfind("pipe:", 0) == 0)
                found[fd] = target;
        }
        return found;
    };
    ASSERT_TRUE(orvSignalWatch::Start([](int) {}));
    const std::map<int, std::string> running = pipes();
    orvSignalWatch::Stop();
    ASSERT_GE(running.size(), 2u);

    std::vector<int> opened;
    for (size_t i = 0; i < running.size() + 2; ++i)
        opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::map<int, std::string> after = pipes();
    int writeEnd = -1;
    for (const auto& entry : running) {
        EXPECT_EQ(std::count(opened.begin(), opened.end(), entry.first), 0) << entry.first;
        EXPECT_EQ(after.count(entry.first) ? after.at(entry.first) : std::string(), entry.second) << entry.first;
        const int flags = fcntl(entry.first, F_GETFL);
        if (flags >= 0 && (flags & (O_ACCMODE | O_NONBLOCK)) == (O_WRONLY | O_NONBLOCK))
            writeEnd = entry.first;
    }
    for (int fd : opened)
        close(fd);

    // A byte that a late handler left in the pipe is no signal for the
    // next watch.
    ASSERT_GE(writeEnd, 0);
    ASSERT_EQ(write(writeEnd, "\x0f", 1), 1);
    Received got;
    ASSERT_TRUE(orvSignalWatch::Start([&got](int signo) { got.Add(signo); }));
    raise(SIGINT);
    ASSERT_TRUE(got.WaitFor(1));
    orvSignalWatch::Stop();
    EXPECT_EQ(got.Signals(), (std::vector<int>{SIGINT}));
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
