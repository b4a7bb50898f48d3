// orvExecGroups, the register of the process groups that the programs run
// by CCUtil::ExecEx lead, and CCUtil::EndRunningPrograms and
// FinishEndedPrograms, which end what it lists when the panel ends.
#include "core/exec_groups.h"

#include "core/utils.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

// How often FinishLeft looks whether the groups left behind have ended.
const unsigned long kFinishSliceMs = 50;

// Whether the processes asked apart from the group still run. Under the
// register's lock, or once the group has left the register.
bool OutsidersRun(const orvExecGroup& group)
{
    return std::any_of(group.outsiders.begin(), group.outsiders.end(),
                       [](const orvProcHandle& outsider) { return outsider.Wait(0) == 0; });
}

// Reaps a program whose group has ended; nothing is left to wait for.
void ReapProgram(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

wxString orvQuotedProgram(const wxString& program)
{
    if (program.length() >= 2 && program.StartsWith(wxT("'")) && program.EndsWith(wxT("'")))
        return program;
    return wxT("'") + program + wxT("'");
}

bool orvExecGroupMembersRun(pid_t pid)
{
    orvPidList members;
    LinuxUtil::GetProcessGroupList(static_cast<orvProcessId>(pid), &members);
    return !members.empty();
}

void orvKillExecGroup(const orvExecGroup& group)
{
    CCUtil::KillProcessTree(static_cast<orvProcessId>(group.pid));
    kill(-group.pid, SIGKILL);
    for (const orvProcHandle& outsider : group.outsiders)
        outsider.Kill();
}

constexpr std::chrono::milliseconds orvExecGroups::kSweepEvery;

orvExecGroups& orvExecGroups::Get()
{
    static orvExecGroups* groups = new orvExecGroups;
    return *groups;
}

void orvExecGroups::Add(orvExecGroup* group)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SweepLeft(false);
    m_groups.push_back(group);
    if (m_ending && !group->runsToItsEnd)
        Ask(group, orvExecClock::now() + m_grace);
}

bool orvExecGroups::Remove(orvExecGroup* group)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
    return group->asked;
}

bool orvExecGroups::KillTime(const orvExecGroup* group, orvExecClock::time_point* at)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (group->asked)
        *at = group->killAt;
    return group->asked;
}

orvExecGroups::Ending orvExecGroups::TakeOver(orvExecGroup* group, bool membersRun)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!membersRun && !OutsidersRun(*group))
        return Done;
    if (group->asked)
        return Waits;
    group->left = true;
    WakeSweeper();
    return Left;
}

int orvExecGroups::EndAll(unsigned long graceMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ending = true;
    m_grace = std::chrono::milliseconds(graceMs);
    SweepLeft(false);
    const orvExecClock::time_point killAt = orvExecClock::now() + m_grace;
    int count = 0;
    for (orvExecGroup* group : m_groups) {
        if (group->asked || group->runsToItsEnd)
            continue;
        Ask(group, killAt);
        ++count;
    }
    return count;
}

void orvExecGroups::FinishLeft()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Left by a program that runs to its end: the end is here.
        for (orvExecGroup* group : m_groups) {
            if (group->left && !group->asked)
                Ask(group, orvExecClock::now() + m_grace);
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            SweepLeft(true);
            if (!AnyLeft())
                return;
        }
        wxMilliSleep(kFinishSliceMs);
    }
}

// Under the lock: a group has been left. Without the sweeper, a group
// that ended would keep its program a zombie until the next call starts.
void orvExecGroups::WakeSweeper()
{
    if (m_sweeperRuns) {
        m_leftChanged.notify_one();
        return;
    }
    // The thread takes none of the panel's signals: their handler belongs
    // on the threads that expect to be interrupted. The mask is inherited
    // from this thread for the creation only.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        std::thread(&orvExecGroups::SweepWhileLeft, this).detach();
        m_sweeperRuns = true;
    } catch (const std::system_error& e) {
        // The groups are still swept whenever a call starts, and at the end.
        wxLogError(wxT("The groups of ended programs are not swept on their own: %s"), e.what());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The sweeper thread's loop, for the life of the process (the register is
// never destroyed). It wakes only while a group is left.
void orvExecGroups::SweepWhileLeft()
{
    pthread_setname_np(pthread_self(), "orv-exec-sweep");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!AnyLeft())
            m_leftChanged.wait(lock);
        else if (m_leftChanged.wait_until(lock, m_swept + kSweepEvery) == std::cv_status::timeout)
            SweepLeft(false);
    }
}

bool orvExecGroups::AnyLeft() const
{
    return std::any_of(m_groups.begin(), m_groups.end(), [](const orvExecGroup* g) { return g->left; });
}

// Under the lock. The processes below the program that have left its group
// are found now, while they are still below it, and asked apart.
void orvExecGroups::Ask(orvExecGroup* group, orvExecClock::time_point killAt)
{
    group->asked = true;
    group->killAt = killAt;
    wxLogMessage(wxT("%s (process %d) is asked to end (SIGTERM to its process group): the program is ending"),
                 orvQuotedProgram(group->program), static_cast<int>(group->pid));
    orvPidList members;
    LinuxUtil::GetProcessGroupList(static_cast<orvProcessId>(group->pid), &members);
    // Each process found with the one it was found below: its handle must
    // name a child of that one (its id may have been reused since).
    std::vector<std::pair<orvProcessId, orvProcessId>> below;
    orvPidList children;
    LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(group->pid), &children);
    for (orvProcessId child : children)
        below.emplace_back(child, static_cast<orvProcessId>(group->pid));
    for (size_t i = 0; i < below.size(); ++i) {
        const orvProcessId found = below[i].first;
        LinuxUtil::GetProcessChildList(found, &children);
        for (orvProcessId child : children)
            below.emplace_back(child, found);
        orvProcHandle outsider;
        if (std::find(members.begin(), members.end(), found) == members.end() &&
            outsider.OpenChildOf(found, below[i].second)) {
            outsider.Signal(SIGTERM);
            group->outsiders.push_back(std::move(outsider));
        }
    }
    // The program leads a group of its own once it runs its program;
    // just after the fork it may not lead one yet (it then takes the
    // signal as its program would).
    if (kill(-group->pid, SIGTERM) != 0)
        kill(group->pid, SIGTERM);
}

// Under the lock: the groups that calls left behind and that have ended
// go, their programs reaped; those whose time has come are killed first.
// One look at the processes serves every group; unless now, at most once a
// second.
void orvExecGroups::SweepLeft(bool now)
{
    const orvExecClock::time_point at = orvExecClock::now();
    if (!AnyLeft() || (!now && at - m_swept < kSweepEvery))
        return;
    m_swept = at;
    orvPidList running;
    LinuxUtil::GetRunningProcessGroups(&running);
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        orvExecGroup* group = *it;
        const bool due = group->asked && at >= group->killAt;
        const bool runs = std::binary_search(running.begin(), running.end(), static_cast<orvProcessId>(group->pid)) ||
                          OutsidersRun(*group);
        if (!group->left || (!due && runs)) {
            ++it;
            continue;
        }
        if (due && runs) {
            wxLogMessage(wxT("%s (process %d) is killed with its descendants: the program is ending"),
                         orvQuotedProgram(group->program), static_cast<int>(group->pid));
            orvKillExecGroup(*group);
        }
        it = m_groups.erase(it);
        ReapProgram(group->pid);
        delete group;
    }
}

int CCUtil::EndRunningPrograms(unsigned long graceMs)
{
    return orvExecGroups::Get().EndAll(graceMs);
}

void CCUtil::FinishEndedPrograms()
{
    orvExecGroups::Get().FinishLeft();
}
