// Per-thread filesystem identities.
#include "platform/linux/acting_user.h"

#include "platform/linux/folder_walk.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <sys/syscall.h>
#include <unistd.h>

// A user's filesystem identity as the thread takes it on: their groups
// sorted without repeats, as the kernel keeps a thread's groups.
struct orvActingIdentity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

namespace {

using Identity = orvActingIdentity;
using IdentityPtr = std::shared_ptr<const Identity>;

// What the calling thread's file operations run as now: the program's own
// user (t_current empty) until a scope takes on another.
thread_local orvActingAs* t_innermost = nullptr;
thread_local IdentityPtr t_current;
thread_local bool t_refused = false;
thread_local orvRefusedFolder t_refusal;
// The users the thread's current operation (its outermost scope) has
// looked up: a walk takes on the same user folder after folder.
thread_local std::map<uid_t, IdentityPtr> t_known;

// Notes the folder fd (none: -1), of owner, as refused with err, for the
// message.
int Refuse(int fd, uid_t owner, int err)
{
    t_refusal.path = fd >= 0 ? orvDescriptorPath(fd) : std::string();
    if (fd >= 0 && t_refusal.path.empty())
        t_refusal.path = "?";
    t_refusal.owner = owner;
    t_refusal.acting = orvActingUid();
    t_refused = true;
    return err;
}

std::vector<gid_t> SortedSet(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// The groups the kernel gives the calling thread, sorted without repeats;
// false when they cannot be read.
bool ThreadGroups(std::vector<gid_t>* groups)
{
    const long count = syscall(SYS_getgroups, 0, nullptr);
    if (count < 0)
        return false;
    groups->assign(static_cast<size_t>(count) + 1, 0);
    const long got = syscall(SYS_getgroups, static_cast<int>(groups->size()), groups->data());
    if (got < 0)
        return false;
    groups->resize(static_cast<size_t>(got));
    *groups = SortedSet(std::move(*groups));
    return true;
}

const Identity& ProgramIdentity()
{
    static const Identity program = [] {
        Identity id{geteuid(), getegid(), {}};
        ThreadGroups(&id.groups);
        return id;
    }();
    return program;
}

// uid as the user database gives them now, through the lookup the
// programs started as a user go through (platform/run_as.h); looked up
// once in an operation.
int LookUp(uid_t uid, IdentityPtr* out)
{
    const auto found = t_known.find(uid);
    if (found != t_known.end()) {
        *out = found->second;
        return 0;
    }
    orvUserIdentity who;
    const int err = orvLookUpUser(uid, &who);
    if (err != 0)
        return err == ENOENT ? orvRefusedUnknownUser : err;
    *out = std::make_shared<const Identity>(Identity{who.uid, who.gid, SortedSet(who.groups)});
    t_known[uid] = *out;
    return 0;
}

long CurrentFsUid()
{
    // An id the kernel refuses changes nothing and gives the current one.
    return syscall(SYS_setfsuid, static_cast<uid_t>(-1));
}

long CurrentFsGid()
{
    return syscall(SYS_setfsgid, static_cast<gid_t>(-1));
}

// Whether the thread's filesystem user, group and groups are exactly id's.
bool Holds(const Identity& id)
{
    std::vector<gid_t> now;
    return CurrentFsUid() == static_cast<long>(id.uid) && CurrentFsGid() == static_cast<long>(id.gid) &&
           ThreadGroups(&now) && now == id.groups;
}

// Makes id the thread's filesystem identity, then checks that it is. To
// another user: groups, group, then user; back to the program's: the user
// first, which gives back the capabilities the groups need. 0, the
// system's error code of a step that failed, or orvRefusedIdentityNotTaken
// when every step passed and the thread still is not id.
int SetIdentity(const Identity& id, bool toProgram)
{
    // The caller's errno (a scope ends after the failure it reports) is
    // kept; and no code left by an earlier call is taken for this switch's.
    const int callers = errno;
    errno = 0;
    const auto setGroups = [&id] {
        return syscall(SYS_setgroups, id.groups.size(), id.groups.empty() ? nullptr : id.groups.data()) == 0;
    };
    int err = 0;
    if (toProgram) {
        syscall(SYS_setfsuid, id.uid);
        syscall(SYS_setfsgid, id.gid);
        setGroups();
    } else if (!setGroups()) {
        err = errno != 0 ? errno : EPERM;
    } else {
        syscall(SYS_setfsgid, id.gid);
        syscall(SYS_setfsuid, id.uid);
    }
    if (err == 0 && !Holds(id))
        err = orvRefusedIdentityNotTaken;
    errno = callers;
    return err;
}

[[noreturn]] void End(const char* what, uid_t uid)
{
    // Nothing the program does after this could be trusted to be done
    // with the rights it means to use.
    fprintf(stderr, "%s (uid %lu); the program ends\n", what, static_cast<unsigned long>(uid));
    std::abort();
}

// Gives the thread the identity to (the program's own when empty),
// whatever part of another it holds now.
void Restore(const IdentityPtr& to)
{
    if (!to) {
        if (SetIdentity(ProgramIdentity(), true) != 0)
            End("Cannot take the program's own rights back on this thread", ProgramIdentity().uid);
    } else if (SetIdentity(*to, false) != 0) {
        End("Cannot take on again a user's rights on this thread", to->uid);
    }
    t_current = to;
}

void BackToProgram()
{
    if (t_current)
        Restore(nullptr);
}

int SwitchTo(uid_t uid)
{
    if (uid == orvProgramUid()) {
        BackToProgram();
        return 0;
    }
    if (t_current && t_current->uid == uid)
        return 0;
    IdentityPtr id;
    const int err = LookUp(uid, &id);
    if (err != 0)
        return err;
    const int failed = SetIdentity(*id, false);
    if (failed != 0) {
        // Whatever part was taken on goes back.
        Restore(t_current);
        return failed;
    }
    t_current = id;
    return 0;
}

// Whether others than its owner may add, remove or rename entries of the
// folder: its group or everybody may write, and no sticky bit keeps each
// name to its owner.
bool SharedFolder(const struct stat& st)
{
    return orvOthersCanChange(st, st.st_uid, true);
}

}  // namespace

orvActingAs::orvActingAs()
    : m_outer(t_innermost), m_before(t_current), m_thread(std::this_thread::get_id())
{
    // A new operation reads the user database afresh.
    if (!m_outer)
        t_known.clear();
    t_refused = false;
    BackToProgram();
    Publish();
}

orvActingAs::orvActingAs(uid_t uid, int* err)
    : m_outer(t_innermost), m_before(t_current), m_thread(std::this_thread::get_id())
{
    // A new operation reads the user database afresh.
    if (!m_outer)
        t_known.clear();
    *err = SwitchTo(uid);
    if (*err != 0)
        Refuse(-1, uid, *err);
    Publish();
}

orvActingAs::orvActingAs(RootsOnlyTag) : orvActingAs()
{
    m_rootsOnly = true;
}

void orvActingAs::Publish()
{
    // Only now: a switch that threw left no scope behind that the walk
    // would switch in, or that a later scope would take for its outer one.
    t_innermost = this;
}

orvActingAs::~orvActingAs()
{
    if (t_innermost != this || m_thread != std::this_thread::get_id())
        End("A scope of the acting user ended out of its order or on another thread", orvActingUid());
    t_innermost = m_outer;
    // What the scope's work failed with stays for its caller to read.
    const int callers = errno;
    if (m_before != t_current)
        Restore(m_before);
    if (!t_innermost)
        t_known.clear();
    errno = callers;
}

int orvActingAs::EnterAsOwner(int fd, const struct stat& st)
{
    orvActingAs* scope = t_innermost;
    if (!scope || scope->m_rootsOnly)
        return Refuse(fd, st.st_uid, orvRefusedSharedFolder);
    const int err = scope->Become(st.st_uid);
    // A failed switch names the folder too.
    return err != 0 ? Refuse(fd, st.st_uid, err) : 0;
}

int orvActingAs::Become(uid_t uid)
{
    return SwitchTo(uid);
}

uid_t orvActingAs::Uid() const
{
    return orvActingUid();
}

orvActingAs* orvActingAs::Innermost()
{
    return t_innermost;
}

uid_t orvActingUid()
{
    return t_current ? t_current->uid : orvProgramUid();
}

uid_t orvProgramUid()
{
    return ProgramIdentity().uid;
}

int orvMayStartProgram()
{
    // Another user's groups are only ever taken on with their user and
    // group (a switch that fails half-way is undone or ends the program),
    // so the kernel's filesystem ids tell, beside the thread's own record.
    // The groups alone are no sign: the program's own may have changed
    // for the whole process since it began.
    const long fsuid = CurrentFsUid();
    if (!t_current && fsuid == static_cast<long>(geteuid()) && CurrentFsGid() == static_cast<long>(getegid()))
        return 0;
    return Refuse(-1, static_cast<uid_t>(fsuid), orvRefusedChildWhileActing);
}

int orvEnterPathFolder(int fd, const struct stat& st)
{
    if (SharedFolder(st))
        return Refuse(fd, st.st_uid, orvRefusedSharedFolder);
    const uid_t acting = orvActingUid();
    if (st.st_uid == acting || st.st_uid == 0)
        return 0;
    if (t_current)
        return Refuse(fd, st.st_uid, orvRefusedTwoUsers);
    return orvActingAs::EnterAsOwner(fd, st);
}

int orvEnterTreeFolder(int fd, const struct stat& st)
{
    if (t_current || st.st_uid == orvProgramUid()) {
        const bool shared = st.st_uid == 0 && !t_current && SharedFolder(st);
        return shared ? Refuse(fd, st.st_uid, orvRefusedSharedFolder) : 0;
    }
    return orvActingAs::EnterAsOwner(fd, st);
}

const orvRefusedFolder* orvLastRefusedFolder()
{
    return t_refused ? &t_refusal : nullptr;
}

void orvForgetRefusedFolder()
{
    t_refused = false;
}
