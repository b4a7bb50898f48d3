// The panel's end and the programs it runs: every program run without a
// time limit is asked to end (SIGTERM to its process group) and, when it has
// not ended after the grace time, killed with its group; each is named in
// the log and its call fails; a call with a time limit keeps it; a program
// started once the end has begun is asked at once and gets the grace time
// in all. Real child processes, run on threads of their own as the command
// worker runs them.
//
// The end is for good in a process: every case lies in this one test.
#include "core/exception.h"
#include "core/lib/orv_apr.h"
#include "core/utils.h"
#include "platform/run_as.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace orvtest;

namespace {

typedef std::chrono::steady_clock Clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The process group and state of a process, from /proc.
bool StatOf(pid_t pid, char* state, pid_t* group)
{
    const std::string stat = ReadBytes(wxString::Format(wxT("/proc/%d/stat"), static_cast<int>(pid)));
    const size_t close = stat.rfind(')');
    int ppid = 0;
    int pgrp = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%c %d %d", state, &ppid, &pgrp) != 3)
        return false;
    *group = pgrp;
    return true;
}

// This test program's own form of "<seconds>": the same test run by
// another program at the same time has sleeps of its own.
std::string Own(const std::string& seconds)
{
    return seconds + "." + std::to_string(static_cast<int>(getpid()));
}

// Processes that run (zombies left out) whose command line is exactly
// "sleep <seconds>" in this program's form, or that belong to the process
// group (when > 0).
std::vector<pid_t> Find(const std::string& seconds, pid_t group)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    const std::string wanted = std::string("sleep") + '\0' + Own(seconds) + '\0';
    while (struct dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        char state = 0;
        pid_t pgrp = 0;
        if (pid <= 0 || !StatOf(pid, &state, &pgrp) || state == 'Z')
            continue;
        const bool match = group > 0 ? pgrp == group
                                     : ReadBytes(wxString::Format(wxT("/proc/%d/cmdline"), static_cast<int>(pid))) ==
                                           wanted;
        if (match)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// One call on a thread of its own: its result, or the failure it threw,
// and when it returned.
struct Call {
    std::thread thread;
    int code = -1;
    wxString out;
    wxString failure;
    Clock::time_point endedAt;

    void Start(const std::function<int(wxString*)>& run)
    {
        thread = std::thread([this, run] {
            try {
                code = run(&out);
            } catch (const CCException& e) {
                failure = e.GetMessage();
            }
            endedAt = Clock::now();
        });
    }
};

// The script's "sleep <seconds>" become this program's own (see Own).
wxArrayString ShellArgs(const std::string& script)
{
    wxArrayString args;
    args.Add(wxT("-c"));
    const std::string own =
        std::regex_replace(script, std::regex("sleep (100[0-9])"), "sleep " + Own("$1"));
    args.Add(wxString::FromUTF8(own.c_str()));
    return args;
}

orvUserIdentity Nobody()
{
    orvUserIdentity who;
    const struct passwd* pw = getpwnam("nobody");
    if (pw) {
        who.uid = pw->pw_uid;
        who.gid = pw->pw_gid;
        who.groups = {pw->pw_gid};
        who.name = wxT("nobody");
    }
    return who;
}

const unsigned long kGraceMs = 3000;
const wxString kEnding = wxT("'/bin/sh' was ended because the program is ending");

}  // namespace

TEST(ExecEnding, TheProgramsRunWithoutALimitAreAskedToEndThenKilledWithTheirGroups)
{
    LogRecorder log;
    ASSERT_TRUE(getpwnam("nobody"));

    struct Case {
        const char* what;
        // The "sleep <seconds>" the case leaves running, by which it is
        // found; the shell's own id leads its process group.
        const char* seconds;
        const char* script;
        bool asNobody;
        long timeoutMs;  // -1: no limit
        bool ignoresTerm;
    };
    const Case cases[] = {
        {"ends on SIGTERM", "1001", "exec sleep 1001", false, -1, false},
        {"ignores SIGTERM", "1002", "trap '' TERM; sleep 1002", false, -1, true},
        // The shell ends at once; what it left in its group keeps the
        // output open: only the group reaches it.
        {"leaves a child that keeps the output open and ignores SIGTERM", "1003",
         "(trap '' TERM; exec sleep 1003) & exit 0", false, -1, true},
        {"runs as another user and ignores SIGTERM", "1004", "trap '' TERM; sleep 1004", true, -1, true},
        {"has a time limit of its own", "1005", "sleep 1005 & sleep 2; kill $!; echo done", false, 60000, false},
    };
    const orvUserIdentity nobody = Nobody();
    std::vector<std::unique_ptr<Call>> calls;
    for (const Case& c : cases) {
        calls.emplace_back(new Call);
        // Made here, not on the call's thread: the regular expression's
        // compiler fills the locale's shared character cache.
        const wxArrayString args = ShellArgs(c.script);
        calls.back()->Start([&c, &nobody, args](wxString* out) {
            return c.asNobody ? CCUtil::ExecExAs(nobody, wxT("/"), wxT("/bin/sh"), args, orvEnvVarMap(),
                                                 APR_PROGRAM_ENV, nullptr, out, nullptr, c.timeoutMs)
                              : CCUtil::ExecEx(wxT("/bin/sh"), args, orvEnvVarMap(), APR_PROGRAM_ENV,
                                               nullptr, out, nullptr, c.timeoutMs);
        });
    }
    // Each case's group, once its sleep runs.
    std::vector<pid_t> groups;
    for (const Case& c : cases) {
        std::vector<pid_t> sleeps;
        EXPECT_TRUE(PumpUntil([&] { return !(sleeps = Find(c.seconds, 0)).empty(); }, 15000)) << c.what;
        char state = 0;
        pid_t group = 0;
        EXPECT_TRUE(!sleeps.empty() && StatOf(sleeps[0], &state, &group)) << c.what;
        groups.push_back(group);
    }
    if (HasFailure()) {
        CCUtil::EndRunningPrograms(0);
        for (auto& call : calls)
            call->thread.join();
        return;
    }

    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(CCUtil::EndRunningPrograms(kGraceMs), 4);
    for (auto& call : calls)
        call->thread.join();

    for (size_t i = 0; i < calls.size(); ++i) {
        const Case& c = cases[i];
        const Call& call = *calls[i];
        SCOPED_TRACE(c.what);
        const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(call.endedAt - asked).count();
        const wxString askedLine = wxString::Format(
            wxT("'/bin/sh' (process %d) is asked to end (SIGTERM to its process group): the program is ending"),
            static_cast<int>(groups[i]));
        const wxString killedLine = wxString::Format(
            wxT("'/bin/sh' (process %d) is killed with its descendants: the program is ending"),
            static_cast<int>(groups[i]));
        if (c.timeoutMs >= 0) {
            // Left alone: it ran to its own end.
            EXPECT_EQ(call.failure, wxEmptyString);
            EXPECT_EQ(call.code, 0);
            EXPECT_EQ(call.out, wxT("done\n"));
            EXPECT_EQ(log.Count(askedLine), 0) << log.Dump();
            continue;
        }
        EXPECT_EQ(call.failure, kEnding);
        EXPECT_EQ(log.Count(askedLine), 1) << log.Dump();
        EXPECT_EQ(log.Count(killedLine), c.ignoresTerm ? 1 : 0) << log.Dump();
        if (c.ignoresTerm) {
            // Killed at the end of the grace time, not before.
            EXPECT_GE(tookMs, static_cast<long long>(kGraceMs) - 100);
            EXPECT_LT(tookMs, static_cast<long long>(kGraceMs) + 5000);
        } else {
            EXPECT_LT(tookMs, static_cast<long long>(kGraceMs) - 500);
        }
        // Nothing of its group is left once the call has returned.
        EXPECT_TRUE(PumpUntil([&] { return Find(std::string(), groups[i]).empty(); }, 2000));
        EXPECT_TRUE(Find(c.seconds, 0).empty());
    }

    // Started while the panel ends, without a limit: asked to end at once,
    // named as the others were, and killed after the grace time when it
    // does not end.
    const wxString askedText = wxT("is asked to end (SIGTERM to its process group): the program is ending");
    const wxString killedText = wxT("is killed with its descendants: the program is ending");
    struct LateCase {
        const char* what;
        const char* seconds;
        // Ignored from before the fork, so that the program ignores the
        // signal whenever it comes, before or after its exec.
        bool ignoresTerm;
    };
    const LateCase lateCases[] = {
        {"ends on SIGTERM", "1006", false},
        {"ignores SIGTERM", "1007", true},
    };
    for (const LateCase& c : lateCases) {
        SCOPED_TRACE(c.what);
        const int askedBefore = log.Count(askedText);
        const int killedBefore = log.Count(killedText);
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        if (c.ignoresTerm) {
            ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
        }
        const wxArrayString args = ShellArgs(std::string("exec sleep ") + c.seconds);
        const Clock::time_point started = Clock::now();
        Call late;
        late.Start([args](wxString* out) {
            return CCUtil::ExecEx(wxT("/bin/sh"), args, orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, out, nullptr);
        });
        late.thread.join();
        if (c.ignoresTerm)
            sigaction(SIGTERM, &previous, nullptr);
        EXPECT_EQ(late.failure, kEnding);
        EXPECT_EQ(log.Count(askedText), askedBefore + 1) << log.Dump();
        if (c.ignoresTerm) {
            EXPECT_EQ(log.Count(killedText), killedBefore + 1) << log.Dump();
            EXPECT_GE(MsSince(started), static_cast<long long>(kGraceMs) - 100);
            EXPECT_LT(MsSince(started), static_cast<long long>(kGraceMs) + 5000);
        } else {
            EXPECT_EQ(log.Count(killedText), killedBefore) << log.Dump();
            EXPECT_LT(MsSince(started), static_cast<long long>(kGraceMs) - 500);
        }
        EXPECT_TRUE(PumpUntil([&] { return Find(c.seconds, 0).empty(); }, 2000));
    }
    EXPECT_TRUE(ZombieChildren().empty());
}
