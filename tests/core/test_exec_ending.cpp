// The panel's end and the programs it runs: every program is asked to end
// (SIGTERM to its process group, and to what left that group below it)
// and, when it has not ended after the grace time, killed with its group;
// so is what a program left in its group, also when its call has already
// returned; each is named in the log and its call fails; a time limit of
// the call's own does not keep it, only a step of the end itself runs to
// its end; a program started once the end has begun is asked at once and
// gets the grace time in all. Real child processes, run on threads of
// their own as the command worker runs them.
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

// The state, parent and process group of a process, from /proc.
bool StatOf(pid_t pid, char* state, pid_t* group, pid_t* parent = nullptr)
{
    const std::string stat = ReadBytes(wxString::Format(wxT("/proc/%d/stat"), static_cast<int>(pid)));
    const size_t close = stat.rfind(')');
    int ppid = 0;
    int pgrp = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%c %d %d", state, &ppid, &pgrp) != 3)
        return false;
    *group = pgrp;
    if (parent)
        *parent = ppid;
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
        std::regex_replace(script, std::regex("sleep (10[01][0-9])"), "sleep " + Own("$1"));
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

TEST(ExecEnding, TheProgramsAreAskedToEndThenKilledWithTheirGroups)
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
        // The sleep has left the shell's group: the shell is its parent.
        bool leftGroup;
        // The call returns before the end, leaving the sleep in its group.
        bool returnsFirst;
        CCUtil::AtPanelEnd atEnd;
    };
    const CCUtil::AtPanelEnd ends = CCUtil::EndWithPanel;
    const Case cases[] = {
        {"ends on SIGTERM", "1001", "exec sleep 1001", false, -1, false, false, false, ends},
        {"ignores SIGTERM", "1002", "trap '' TERM; sleep 1002", false, -1, true, false, false, ends},
        // The shell ends at once; what it left in its group keeps the
        // output open: only the group reaches it.
        {"leaves a child that keeps the output open and ignores SIGTERM", "1003",
         "(trap '' TERM; exec sleep 1003) & exit 0", false, -1, true, false, false, ends},
        {"runs as another user and ignores SIGTERM", "1004", "trap '' TERM; sleep 1004", true, -1, true, false, false,
         ends},
        {"has a time limit of its own and ignores SIGTERM", "1005", "trap '' TERM; sleep 1005", false, 60000, true,
         false, false, ends},
        // The shell ends on SIGTERM, and the output closes with it; what it
        // started in its group runs on, apart from it.
        {"ends, leaving a child in its group that ignores SIGTERM", "1006",
         "(trap '' TERM; exec sleep 1006) </dev/null >/dev/null 2>&1 & exec sleep 1016", false, -1, true, false,
         false, ends},
        // The shell waits for a child that made a session of its own, and
        // ends on SIGTERM: the child is no longer below anything of ours.
        {"ends, leaving a child that left its group and ignores SIGTERM", "1007",
         "setsid sh -c \"trap '' TERM; exec sleep 1007\" </dev/null >/dev/null 2>&1; :", false, -1, true, true, false,
         ends},
        // Returned already, with its child still in its group: the end
        // reaches the child all the same.
        {"has returned, leaving a child in its group that ignores SIGTERM", "1008",
         "(trap '' TERM; exec sleep 1008) </dev/null >/dev/null 2>&1 & exit 0", false, -1, true, false, true, ends},
        // The stack's stop: left alone, it runs to its own end.
        {"is a step of the end itself", "1009", "sleep 1009 & sleep 2; kill $!; echo done", false, 60000, false,
         false, false, CCUtil::RunToItsEnd},
    };
    const orvUserIdentity nobody = Nobody();
    std::vector<std::unique_ptr<Call>> calls;
    for (const Case& c : cases) {
        calls.emplace_back(new Call);
        // Made here, not on the call's thread: the regular expression's
        // compiler fills the locale's shared character cache.
        const wxArrayString args = ShellArgs(c.script);
        calls.back()->Start([&c, &nobody, args](wxString* out) {
            CCUtil::ExecRequest request(wxT("/bin/sh"), args, APR_PROGRAM_ENV);
            request.out = out;
            request.timeoutMs = c.timeoutMs;
            request.atEnd = c.atEnd;
            return c.asNobody ? CCUtil::ExecExAs(nobody, wxT("/"), request) : CCUtil::ExecEx(request);
        });
    }
    // Each case's shell (the leader of its group), once its sleep runs.
    std::vector<pid_t> groups;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Case& c = cases[i];
        std::vector<pid_t> sleeps;
        EXPECT_TRUE(PumpUntil([&] { return !(sleeps = Find(c.seconds, 0)).empty(); }, 15000)) << c.what;
        char state = 0;
        pid_t group = 0;
        pid_t parent = 0;
        EXPECT_TRUE(!sleeps.empty() && StatOf(sleeps[0], &state, &group, &parent)) << c.what;
        groups.push_back(c.leftGroup ? parent : group);
        if (c.returnsFirst) {
            calls[i]->thread.join();
            EXPECT_EQ(calls[i]->code, 0) << c.what;
            EXPECT_EQ(calls[i]->failure, wxEmptyString) << c.what;
        }
    }
    if (HasFailure()) {
        CCUtil::EndRunningPrograms(0);
        for (auto& call : calls)
            if (call->thread.joinable())
                call->thread.join();
        CCUtil::FinishEndedPrograms();
        return;
    }

    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(CCUtil::EndRunningPrograms(kGraceMs), 8);
    for (auto& call : calls)
        if (call->thread.joinable())
            call->thread.join();
    CCUtil::FinishEndedPrograms();
    const long long finishedMs = MsSince(asked);

    for (size_t i = 0; i < calls.size(); ++i) {
        const Case& c = cases[i];
        const Call& call = *calls[i];
        SCOPED_TRACE(c.what);
        const long long tookMs = c.returnsFirst ? finishedMs
                                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      call.endedAt - asked)
                                                      .count();
        const wxString askedLine = wxString::Format(
            wxT("'/bin/sh' (process %d) is asked to end (SIGTERM to its process group): the program is ending"),
            static_cast<int>(groups[i]));
        const wxString killedLine = wxString::Format(
            wxT("'/bin/sh' (process %d) is killed with its descendants: the program is ending"),
            static_cast<int>(groups[i]));
        if (c.atEnd == CCUtil::RunToItsEnd) {
            // Left alone: it ran to its own end.
            EXPECT_EQ(call.failure, wxEmptyString);
            EXPECT_EQ(call.code, 0);
            EXPECT_EQ(call.out, wxT("done\n"));
            EXPECT_EQ(log.Count(askedLine), 0) << log.Dump();
            continue;
        }
        if (!c.returnsFirst) {
            EXPECT_EQ(call.failure, kEnding);
        }
        EXPECT_EQ(log.Count(askedLine), 1) << log.Dump();
        EXPECT_EQ(log.Count(killedLine), c.ignoresTerm ? 1 : 0) << log.Dump();
        if (c.ignoresTerm) {
            // Killed at the end of the grace time, not before.
            EXPECT_GE(tookMs, static_cast<long long>(kGraceMs) - 100);
            EXPECT_LT(tookMs, static_cast<long long>(kGraceMs) + 5000);
        } else {
            EXPECT_LT(tookMs, static_cast<long long>(kGraceMs) - 500);
        }
        // Nothing of its group, nor what left the group below it, is left
        // once the call has returned.
        EXPECT_TRUE(PumpUntil([&] { return Find(std::string(), groups[i]).empty(); }, 2000));
        EXPECT_TRUE(Find(c.seconds, 0).empty());
    }

    // Started while the panel ends: asked to end at once, with a limit of
    // its own or without; a step of the end itself (the stack's stop) runs
    // to its end.
    const wxString askedText = wxT("is asked to end (SIGTERM to its process group): the program is ending");
    struct LateCase {
        const char* what;
        const char* seconds;
        const char* script;
        long timeoutMs;
        CCUtil::AtPanelEnd atEnd;
    };
    const LateCase lateCases[] = {
        {"without a limit", "1010", "exec sleep 1010", -1, ends},
        {"with a limit of its own", "1011", "exec sleep 1011", 60000, ends},
        {"a step of the end itself", "1012", "sleep 1012 & sleep 2; kill $!; echo done", 60000, CCUtil::RunToItsEnd},
    };
    for (const LateCase& c : lateCases) {
        SCOPED_TRACE(c.what);
        const int askedBefore = log.Count(askedText);
        const wxArrayString args = ShellArgs(c.script);
        const Clock::time_point started = Clock::now();
        Call late;
        late.Start([args, &c](wxString* out) {
            return CCUtil::ExecEx(wxT("/bin/sh"), args, orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, out, nullptr,
                                  c.timeoutMs, c.atEnd);
        });
        late.thread.join();
        if (c.atEnd == CCUtil::RunToItsEnd) {
            EXPECT_EQ(late.failure, wxEmptyString);
            EXPECT_EQ(late.out, wxT("done\n"));
            EXPECT_EQ(log.Count(askedText), askedBefore) << log.Dump();
        } else {
            EXPECT_EQ(late.failure, kEnding);
            EXPECT_EQ(log.Count(askedText), askedBefore + 1) << log.Dump();
            EXPECT_LT(MsSince(started), static_cast<long long>(kGraceMs) - 500);
        }
        EXPECT_TRUE(PumpUntil([&] { return Find(c.seconds, 0).empty(); }, 2000));
    }
    // A group a call left (its sleep was still dying) is reaped at the
    // last.
    CCUtil::FinishEndedPrograms();
    EXPECT_TRUE(ZombieChildren().empty());
}
