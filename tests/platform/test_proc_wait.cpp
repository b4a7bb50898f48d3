// orvProcWaitSet: which handles have ended, wake-ups from other threads
// (also ones that come before the wait), and time-outs.
#include "platform/proc_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A forked child that pauses until killed (alarm() ends a leftover one).
pid_t PausingChild()
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        for (;;)
            pause();
    }
    return pid;
}

}  // namespace

TEST(ProcWaitSet, ReportsTheIndicesOfEndedProcessesOnly)
{
    pid_t running = PausingChild();
    pid_t ended = PausingChild();
    ASSERT_GT(running, 0);
    ASSERT_GT(ended, 0);
    orvProcHandle hRunning, hEnded;
    ASSERT_TRUE(hRunning.Open(static_cast<orvProcessId>(running)));
    ASSERT_TRUE(hEnded.Open(static_cast<orvProcessId>(ended)));
    ASSERT_TRUE(hEnded.Kill());

    orvProcWaitSet set;
    ASSERT_TRUE(set.IsOk());
    std::vector<size_t> which = {99};
    // A null entry (a slot without a handle) is skipped, not reported.
    ASSERT_TRUE(set.Wait({&hRunning, nullptr, &hEnded}, &which, 5000));
    EXPECT_EQ(which, std::vector<size_t>{2});

    // Nothing ended and nothing woke it: the time-out.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set.Wait({&hRunning}, &which, 100));
    EXPECT_TRUE(which.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);

    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    waitpid(ended, nullptr, 0);
    // Reaped: still counts as ended through the handle.
    EXPECT_EQ(hRunning.Wait(0), 1);
}

TEST(ProcWaitSet, WakeUpsAreNotLost)
{
    pid_t child = PausingChild();
    ASSERT_GT(child, 0);
    orvProcHandle h;
    ASSERT_TRUE(h.Open(static_cast<orvProcessId>(child)));
    orvProcWaitSet set;
    std::vector<size_t> which;

    // A wake-up given before the wait makes the wait return at once...
    set.Wake();
    set.Wake();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set.Wait({&h}, &which, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(which.empty());
    // ...and is used up by it.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set.Wait({&h}, &which, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    // A wake-up from another thread ends a wait without a time limit.
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        set.Wake();
    });
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set.Wait({&h}, &which, -1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    waker.join();

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
