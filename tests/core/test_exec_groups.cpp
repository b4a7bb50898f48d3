// The register of the programs' process groups: a group that a call left
// behind is swept on its own once it has ended (its program reaped) while
// no call runs, and nothing wakes while no group is left; a process found
// below a program by a look at /proc is handled through its handle only
// when the handle names the process that the look found.
#include "core/exception.h"
#include "core/utils.h"
#include "platform/proc_wait.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <apr_thread_proc.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace orvtest;

namespace {

typedef std::chrono::steady_clock Clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

template <class Pred>
bool WaitFor(Pred pred, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

wxArrayString ShellArgs(const std::string& script)
{
    wxArrayString args;
    args.Add(wxT("-c"));
    args.Add(wxString::FromUTF8(script.c_str()));
    return args;
}

bool IsZombieChild(pid_t pid)
{
    const std::vector<pid_t> zombies = ZombieChildren();
    return std::find(zombies.begin(), zombies.end(), pid) != zombies.end();
}

// The thread of this process whose name is name, or 0.
pid_t ThreadNamed(const std::string& name)
{
    pid_t found = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (struct dirent* entry = readdir(tasks)) {
        const std::string comm = ReadBytes(wxString::Format(wxT("/proc/self/task/%s/comm"), entry->d_name));
        if (comm == name + "\n")
            found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    closedir(tasks);
    return found;
}

// How often the thread has been switched to, in all.
long long Switches(pid_t tid)
{
    const std::string status = ReadBytes(wxString::Format(wxT("/proc/self/task/%d/status"), static_cast<int>(tid)));
    long long total = 0;
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        const size_t at = status.find(std::string("\n") + key);
        if (at == std::string::npos)
            return -1;
        total += std::atoll(status.c_str() + at + 1 + std::strlen(key));
    }
    return total;
}

}  // namespace

TEST(ExecGroups, AGroupLeftBehindIsReapedOnItsOwnAndNothingWakesOnceNoneIsLeft)
{
    // The shell tells its id and leaves a sleep running in its group; the
    // call returns at once, leaving the group to the register.
    wxString out;
    ASSERT_EQ(CCUtil::ExecEx(wxT("/bin/sh"), ShellArgs("echo $$; sleep 1 >/dev/null 2>&1 </dev/null &"),
                             orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, &out, nullptr),
              0);
    const Clock::time_point returned = Clock::now();
    const pid_t shell = static_cast<pid_t>(std::atoi(out.utf8_str()));
    ASSERT_GT(shell, 0) << out;
    // Kept a zombie while its group runs: its id stays the group's.
    EXPECT_TRUE(IsZombieChild(shell));

    // No call runs from here on: the shell is reaped within about a second
    // of its group's end (the sleep's second).
    EXPECT_TRUE(WaitFor([&] { return !IsZombieChild(shell); }, 5000)) << "still a zombie";
    EXPECT_LT(MsSince(returned), 3000);

    // Nothing is left: the sweeper sleeps until a group is left again.
    const pid_t sweeper = ThreadNamed("orv-exec-sweep");
    ASSERT_GT(sweeper, 0);
    const long long before = Switches(sweeper);
    ASSERT_GE(before, 0);
    // A span in which a sweep once a second would have run twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Switches(sweeper), before);

    // And it wakes again for the next group left behind.
    ASSERT_EQ(CCUtil::ExecEx(wxT("/bin/sh"), ShellArgs("echo $$; sleep 0.3 >/dev/null 2>&1 </dev/null &"),
                             orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, &out, nullptr),
              0);
    const pid_t second = static_cast<pid_t>(std::atoi(out.utf8_str()));
    EXPECT_TRUE(WaitFor([&] { return !IsZombieChild(second); }, 3000)) << "still a zombie";
}

namespace {

// What the hook between the look at /proc and the open does: the process
// found (a sleep below a shell, which reaps it) is killed, and something of
// this test's own takes its id, which the kernel gives out next when it is
// told that the id before it was the last one given: another process, or a
// thread of this one (whose id is no process's).
enum class Taker { Process, Thread };

struct Reuse {
    Taker taker = Taker::Process;
    pid_t target = 0;
    pid_t decoy = 0;  // the taker's id, the target's when it worked
    std::thread thread;
    std::promise<void> release;
};
Reuse g_reuse;

bool TellLastId(pid_t last)
{
    const std::string text = std::to_string(last);
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (fd < 0)
        return false;
    const bool told = write(fd, text.c_str(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return told;
}

void TakeTheIdOver(orvProcessId pid)
{
    if (static_cast<pid_t>(pid) != g_reuse.target || g_reuse.decoy)
        return;
    kill(g_reuse.target, SIGKILL);
    // Gone once its parent has reaped it.
    WaitFor([&] { return kill(g_reuse.target, 0) != 0; }, 5000);
    if (!TellLastId(g_reuse.target - 1))
        return;
    if (g_reuse.taker == Taker::Process) {
        // Spawned (a clone that shares the memory until the exec), not
        // forked: the id is taken at once, not after a copy of this
        // program's pages while other programs of the machine take ids.
        char sleepName[] = "sleep";
        char forLong[] = "1000";
        char* const argv[] = {sleepName, forLong, nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ) == 0)
            g_reuse.decoy = child;
        return;
    }
    std::promise<pid_t> id;
    std::future<pid_t> got = id.get_future();
    std::future<void> released = g_reuse.release.get_future();
    g_reuse.thread = std::thread([&id, released = std::move(released)]() mutable {
        id.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        released.wait();
    });
    g_reuse.decoy = got.get();
}

// Whether the taker still runs; then ends it.
bool EndTaker()
{
    bool running = false;
    if (g_reuse.taker == Taker::Process) {
        int status = 0;
        running = waitpid(g_reuse.decoy, &status, WNOHANG) == 0;
        kill(g_reuse.decoy, SIGKILL);
        waitpid(g_reuse.decoy, &status, 0);
    } else {
        running = syscall(SYS_tgkill, getpid(), g_reuse.decoy, 0) == 0;
        g_reuse.release.set_value();
        g_reuse.thread.join();
    }
    return running;
}

}  // namespace

// KillProcessTree (which the register uses on a group's program) finds the
// program's children by a look at /proc and opens a handle on each: a
// child that ended meanwhile, and whose id another process or a thread has
// taken, is neither killed as the program's child nor a failure of the kill.
TEST(ExecGroups, AnIdReusedBetweenTheLookAndTheOpenIsNotTakenForTheChildFound)
{
    for (Taker taker : {Taker::Process, Taker::Thread}) {
        SCOPED_TRACE(taker == Taker::Process ? "taken by a process" : "taken by a thread");
        orvProcHandleBeforeOpenHook = TakeTheIdOver;
        bool shown = false;
        // Another process of the machine may take the id first: tried again.
        for (int attempt = 0; attempt < 30 && !shown; ++attempt) {
            g_reuse = Reuse();
            g_reuse.taker = taker;
            const pid_t shell = SpawnProgram({"/bin/sh", "-c", "sleep 100 & wait; exec sleep 101"});
            ASSERT_GT(shell, 0);
            orvPidList children;
            ASSERT_TRUE(WaitFor(
                [&] {
                    LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(shell), &children);
                    return children.size() == 1;
                },
                5000));
            g_reuse.target = static_cast<pid_t>(children[0]);

            EXPECT_TRUE(CCUtil::KillProcessTree(static_cast<orvProcessId>(shell)));
            int status = 0;
            EXPECT_EQ(waitpid(shell, &status, 0), shell);
            if (g_reuse.decoy > 0) {
                shown = g_reuse.decoy == g_reuse.target;
                // Still running: neither signalled nor killed.
                const bool running = EndTaker();
                if (shown) {
                    EXPECT_TRUE(running) << "what took the reused id was ended";
                }
            }
        }
        orvProcHandleBeforeOpenHook = nullptr;
        EXPECT_TRUE(shown) << "the id was never reused in thirty attempts";
    }
}

// The panel's end asks apart each process below a running program that has
// left its group (setsid), found by a look at /proc: when that process has
// ended and another has taken its id before the handle is open, the other
// is neither asked to end nor killed with the group. Last in this program:
// the panel's end is for good in a process.
TEST(ExecGroups, ThePanelsEndAsksApartOnlyTheProcessItFoundBelowAProgram)
{
    g_reuse = Reuse();
    std::thread call([] {
        try {
            CCUtil::ExecEx(wxT("/bin/sh"),
                           ShellArgs("setsid sleep 100 </dev/null >/dev/null 2>&1 & wait; exec sleep 101"),
                           orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, nullptr, nullptr);
        } catch (const CCExceptionBase&) {
            // Ended because the program is ending: expected.
        }
    });
    // The shell, and the sleep that left its group below it.
    pid_t shell = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            orvPidList ours;
            LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(getpid()), &ours);
            for (orvProcessId id : ours) {
                orvPidList below;
                LinuxUtil::GetProcessChildList(id, &below);
                if (below.size() == 1 && getsid(static_cast<pid_t>(below[0])) == static_cast<pid_t>(below[0])) {
                    shell = static_cast<pid_t>(id);
                    g_reuse.target = static_cast<pid_t>(below[0]);
                    return true;
                }
            }
            return false;
        },
        5000));

    orvProcHandleBeforeOpenHook = TakeTheIdOver;
    EXPECT_EQ(CCUtil::EndRunningPrograms(2000), 1);
    orvProcHandleBeforeOpenHook = nullptr;
    call.join();
    CCUtil::FinishEndedPrograms();
    EXPECT_NE(kill(shell, 0), 0) << "the program runs on";

    ASSERT_GT(g_reuse.decoy, 0);
    const bool reused = g_reuse.decoy == g_reuse.target;
    const bool running = EndTaker();
    if (!reused)
        GTEST_SKIP() << "another process of the machine took the id first";
    EXPECT_TRUE(running) << "the process with the reused id was ended";
}
