// LinuxUtil's process operations against real processes: tree kills (also
// ones that must fail for lack of rights), waits, running tests, names and
// child lists.
#include "platform/os_linux.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const uid_t kNobody = 65534;

// Reaps pid when it has become our child (directly, or as an orphan taken
// in by this process as subreaper) and returns its wait status; -1 when it
// is not ours or has not ended within a second.
int Reap(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        orvtest::SleepMs(10);
    }
    return -1;
}

void KillAndReap(const std::vector<pid_t>& pids)
{
    for (pid_t p : pids)
        if (p > 0)
            kill(p, SIGKILL);
    for (pid_t p : pids)
        if (p > 0)
            Reap(p);
}

bool KilledBySigkill(int status)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The only child of pid, waiting up to five seconds for it to appear.
orvProcessId OnlyChild(orvProcessId pid)
{
    orvPidList children;
    for (int i = 0; i < 500; ++i) {
        LinuxUtil::GetProcessChildList(pid, &children);
        if (children.size() == 1)
            return children[0];
        orvtest::SleepMs(10);
    }
    return 0;
}

// A child that pauses until killed (alarm() ends it after two minutes if a
// test leaves it behind). Only async-signal-safe calls after fork().
[[noreturn]] void PauseForever()
{
    alarm(120);
    for (;;)
        pause();
}

struct Report {
    char tag;
    pid_t pid;
};

// Tells the test who this process is, then pauses until killed.
[[noreturn]] void ReportAndPause(int fd, char tag)
{
    Report r = {tag, getpid()};
    if (write(fd, &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r)))
        _exit(3);
    PauseForever();
}

// Runs LinuxUtil::KillProcessTree(target) in a child that has given up
// root for the nobody user; 1 when it reported success, 0 on failure, -1
// when the child could not drop its rights.
int KillTreeAsNobody(pid_t target)
{
    pid_t killer = fork();
    if (killer == 0) {
        if (setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(3);
        _exit(LinuxUtil::KillProcessTree(static_cast<orvProcessId>(target)) ? 0 : 1);
    }
    int status = 0;
    waitpid(killer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

class ProcessKill : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Orphans of the killed trees come to us, so that every pid can be
        // reaped and its cause of death checked.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
};

}  // namespace

TEST_F(ProcessKill, TreeOfThreeGenerationsDiesCompletely)
{
    // sh -> sh -> sleep: the middle shell's child only survives a kill that
    // lists children before it kills their parent.
    pid_t root = orvtest::SpawnProgram({"/bin/sh", "-c", "/bin/sh -c '/bin/sleep 1000 & wait' & wait"});
    ASSERT_GT(root, 0);
    orvProcessId middle = OnlyChild(root);
    ASSERT_NE(middle, 0u);
    orvProcessId leaf = OnlyChild(middle);
    ASSERT_NE(leaf, 0u);
    // The child shows up as soon as the shell has forked it, and is sleep
    // only once it has run exec: wait for that (a loaded machine is slow).
    for (int i = 0; i < 500 && LinuxUtil::GetProcessName(leaf) != wxT("sleep"); ++i)
        orvtest::SleepMs(10);
    EXPECT_EQ(LinuxUtil::GetProcessName(leaf), wxT("sleep"));

    EXPECT_TRUE(LinuxUtil::KillProcessTree(root));

    for (orvProcessId pid : {orvProcessId(root), middle, leaf})
        EXPECT_FALSE(LinuxUtil::IsProcessRunning(pid)) << pid;
    for (pid_t pid : {root, static_cast<pid_t>(middle), static_cast<pid_t>(leaf)}) {
        int status = Reap(pid);
        EXPECT_TRUE(KilledBySigkill(status)) << pid;
        if (status == -1)
            KillAndReap({pid});  // a survivor must not outlive the test
    }
}

TEST_F(ProcessKill, KillStopsAtTheFirstProcessItMayNotKill)
{
    // P (nobody) -> M (root) -> G (nobody), attacked by a killer running as
    // nobody. Each process reports its id once its rights are set.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t p = fork();
    if (p == 0) {
        pid_t m = fork();
        if (m == 0) {
            if (fork() == 0) {
                if (setresuid(kNobody, kNobody, kNobody) != 0)
                    _exit(3);
                ReportAndPause(fds[1], 'G');
            }
            ReportAndPause(fds[1], 'M');
        }
        if (setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(3);
        ReportAndPause(fds[1], 'P');
    }
    close(fds[1]);
    pid_t m = 0, g = 0;
    for (int i = 0; i < 3; ++i) {
        Report r;
        ASSERT_EQ(read(fds[0], &r, sizeof(r)), static_cast<ssize_t>(sizeof(r)));
        (r.tag == 'M' ? m : r.tag == 'G' ? g : p) = r.pid;
    }
    close(fds[0]);
    ASSERT_GT(m, 0);
    ASSERT_GT(g, 0);

    // The root may not be killed: false, and its whole tree lives on.
    int rc = KillTreeAsNobody(m);
    if (rc < 0) {
        KillAndReap({p, m, g});
        GTEST_SKIP() << "cannot switch to the nobody user here";
    }
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(LinuxUtil::IsProcessRunning(m));
    EXPECT_TRUE(LinuxUtil::IsProcessRunning(g));

    // From P: P goes first; then M refuses, and G below it is not touched.
    EXPECT_EQ(KillTreeAsNobody(p), 0);
    int status = Reap(p);
    EXPECT_TRUE(KilledBySigkill(status));
    EXPECT_TRUE(LinuxUtil::IsProcessRunning(m));
    EXPECT_TRUE(LinuxUtil::IsProcessRunning(g));

    KillAndReap({status == -1 ? p : 0, m, g});
}

TEST_F(ProcessKill, RunningStateAndWaitFollowTheProcess)
{
    pid_t sleeper = orvtest::SpawnProgram({"/bin/sleep", "1000"});
    ASSERT_GT(sleeper, 0);
    orvProcessId pid = static_cast<orvProcessId>(sleeper);

    EXPECT_TRUE(LinuxUtil::IsProcessRunning(pid));
    EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 0), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 200), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

    // Killed without waiting, then waited for: a zombie has ended.
    EXPECT_TRUE(LinuxUtil::KillProcess(pid, false));
    EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 5000), 1);
    EXPECT_FALSE(LinuxUtil::IsProcessRunning(pid));
    EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 0), 1);
    EXPECT_EQ(LinuxUtil::GetProcessName(pid), wxT("[N/A]"));
    // Killing what has already ended (still a zombie) succeeds.
    EXPECT_TRUE(LinuxUtil::KillProcess(pid, true));
    EXPECT_TRUE(KilledBySigkill(Reap(sleeper)));

    // Reaped: the id names nothing any more.
    EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 0), -1);
    EXPECT_FALSE(LinuxUtil::IsProcessRunning(pid));
    EXPECT_FALSE(LinuxUtil::KillProcess(pid, true));
    EXPECT_FALSE(LinuxUtil::KillProcessTree(pid));
}

TEST_F(ProcessKill, WaitReturnsWhenTheProcessEnds)
{
    pid_t shortLived = orvtest::SpawnProgram({"/bin/sleep", "0.2"});
    ASSERT_GT(shortLived, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LinuxUtil::WaitProcessExit(static_cast<orvProcessId>(shortLived), 10000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Reap(shortLived), 0);
}

TEST_F(ProcessKill, IdsThatNameNoSingleProcessAreRefused)
{
    // 0 and ids beyond pid_t would mean "the group" or "everyone" to the
    // system's kill interface.
    for (orvProcessId pid : {orvProcessId(0), orvProcessId(0xFFFFFFFFul), orvProcessId(0x80000000ul)}) {
        EXPECT_EQ(LinuxUtil::WaitProcessExit(pid, 0), -1) << pid;
        EXPECT_FALSE(LinuxUtil::IsProcessRunning(pid)) << pid;
        EXPECT_EQ(LinuxUtil::GetProcessName(pid), wxT("[N/A]")) << pid;
    }
}

TEST_F(ProcessKill, ProcessNamesAreBaseNamesOfTheResolvedExecutable)
{
    wxString self = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetFullName();
    EXPECT_EQ(LinuxUtil::GetProcessName(static_cast<orvProcessId>(getpid())), self);

    // Started through a link with another name: the name is the target's.
    orvtest::TempDir dir;
    std::string link = std::string(dir.File(wxT("renamed")).utf8_str());
    ASSERT_EQ(symlink("/bin/sleep", link.c_str()), 0);
    pid_t child = orvtest::SpawnProgram({link, "1000"});
    ASSERT_GT(child, 0);
    EXPECT_TRUE(LinuxUtil::IsProcessRunning(static_cast<orvProcessId>(child)));
    EXPECT_EQ(LinuxUtil::GetProcessName(static_cast<orvProcessId>(child)), wxT("sleep"));
    KillAndReap({child});
}

TEST_F(ProcessKill, ChildListHoldsExactlyTheDirectChildren)
{
    pid_t parent = orvtest::SpawnProgram({"/bin/sh", "-c", "/bin/sleep 1000 & /bin/sleep 1000 & /bin/sh -c '/bin/sleep 1000 & wait' & wait"});
    ASSERT_GT(parent, 0);
    orvPidList children;
    for (int i = 0; i < 500 && children.size() < 3; ++i) {
        orvtest::SleepMs(10);
        LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(parent), &children);
    }
    ASSERT_EQ(children.size(), 3u);
    int sleeps = 0;
    orvProcessId grandchild = 0;
    for (orvProcessId c : children) {
        if (LinuxUtil::GetProcessName(c) == wxT("sleep"))
            ++sleeps;
        else
            grandchild = OnlyChild(c);
    }
    EXPECT_EQ(sleeps, 2);
    ASSERT_NE(grandchild, 0u);

    // The list is refilled, not appended to.
    orvPidList list = {1, 2, 3, 4};
    LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(parent), &list);
    EXPECT_EQ(list, children);

    EXPECT_TRUE(LinuxUtil::KillProcessTree(static_cast<orvProcessId>(parent)));
    std::vector<pid_t> all = {parent, static_cast<pid_t>(grandchild)};
    for (orvProcessId c : children)
        all.push_back(static_cast<pid_t>(c));
    for (pid_t p : all) {
        EXPECT_FALSE(LinuxUtil::IsProcessRunning(static_cast<orvProcessId>(p))) << p;
        if (Reap(p) == -1)
            KillAndReap({p});
    }
}
