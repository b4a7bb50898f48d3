// The register of the process groups that CCUtil::ExecEx and ExecExAs make.
//
// Every program such a call runs leads a process group of its own. The call
// lists the group here from the program's creation; while it waits for the
// program it asks the register whether the panel's end has asked the group
// to end and by when. A group that still runs when its program has ended is
// left to the register, which reaps the program once the group has ended
// (until then the program stays a zombie, so that its id, the group's,
// cannot be given to another process while a signal may still be sent to
// it). CCUtil::EndRunningPrograms and FinishEndedPrograms end what is
// listed. utils_exec.cpp is the only user.
#pragma once

#include "platform/proc_wait.h"

#include <wx/string.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// Steady-clock time; the deadlines of a call and of the panel's end.
typedef std::chrono::steady_clock orvExecClock;

// The name of a program in a message, in quotes: a shell line's first word
// that its caller quoted for the shell already (drush's path) keeps its own.
wxString orvQuotedProgram(const wxString& program);

// A program that a call runs and the process group it leads (its id is the
// group's), from the program's creation until nothing runs in the group any
// more. The program is not reaped before then: while it is a zombie, its id
// and so the group's cannot be given to another process, and a signal to
// the group reaches this group only.
struct orvExecGroup {
    wxString program;
    pid_t pid = 0;
    // A step of the panel's end itself: never asked to end.
    bool runsToItsEnd = false;
    // The rest is set under the register's lock.
    bool asked = false;
    orvExecClock::time_point killAt;
    // The call has returned and left the group to the register, which
    // reaps the program once the group has ended.
    bool left = false;
    // The processes below the program that had left its group (setsid)
    // when it was asked to end: asked apart, and killed with the group.
    std::vector<orvProcHandle> outsiders;
};

// Whether a process of the group runs (zombies left out).
bool orvExecGroupMembersRun(pid_t pid);

// Kills the program with everything below it (while it runs), its group
// (whatever became of the members' parents) and the processes that left
// the group, asked apart. The program must not have been reaped: the
// group's id is still its own.
void orvKillExecGroup(const orvExecGroup& group);

// Every process group that a call made, from its program's creation until
// the group has ended. A group is signalled only under the lock and only
// while it is listed, and it leaves the list before its program is reaped:
// its id cannot name another group meanwhile.
class orvExecGroups {
public:
    // Never destroyed: calls may still run while static objects go.
    static orvExecGroups& Get();

    // Lists a group whose program has just been created. Started while the
    // panel ends, it is asked at once and the grace time is all it gets.
    void Add(orvExecGroup* group);

    // Takes the group off the list; whether it had been asked to end, read
    // under the same lock, so that an EndAll cannot fall between the two.
    bool Remove(orvExecGroup* group);

    // Whether the group has been asked to end, and by when it must have.
    bool KillTime(const orvExecGroup* group, orvExecClock::time_point* at);

    // The call's program has ended, and membersRun tells whether anything
    // runs in its group. Once nothing does any more (nor of the processes
    // asked apart), Done; while something does, the register keeps the
    // group (and owns it from here: Left) unless the panel's end has asked
    // it to end, and the call waits for it (Waits).
    enum Ending { Done, Left, Waits };
    Ending TakeOver(orvExecGroup* group, bool membersRun);

    // CCUtil::EndRunningPrograms and FinishEndedPrograms.
    int EndAll(unsigned long graceMs);
    void FinishLeft();

private:
    orvExecGroups() = default;

    static void Ask(orvExecGroup* group, orvExecClock::time_point killAt);
    void SweepLeft(bool now);
    bool AnyLeft() const;
    void WakeSweeper();
    void SweepWhileLeft();

    static constexpr std::chrono::milliseconds kSweepEvery{1000};

    std::mutex m_lock;
    std::vector<orvExecGroup*> m_groups;
    orvExecClock::time_point m_swept;
    // The sweeper thread, made when the first group is left: it sweeps
    // once a second while a group is left and sleeps without a time-out
    // while none is.
    std::condition_variable m_leftChanged;
    bool m_sweeperRuns = false;
    bool m_ending = false;
    std::chrono::milliseconds m_grace{0};
};
