// Per-thread filesystem identities.
#include "platform/linux/acting_user.h"

#include "platform/linux/folder_walk.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// What the calling thread's file operations run as now: the program's own
// user until a scope takes on another.
thread_local orvActingAs* t_innermost = nullptr;
thread_local bool t_switched = false;
thread_local uid_t t_uid = 0;
thread_local bool t_refused = false;
thread_local orvRefusedFolder t_refusal;

// Notes the folder fd, of owner, as refused with err, for the message.
int Refuse(int fd, uid_t owner, int err)
{
    t_refusal.path = orvDescriptorPath(fd);
    if (t_refusal.path.empty())
        t_refusal.path = "?";
    t_refusal.owner = owner;
    t_refusal.acting = orvActingUid();
    t_refused = true;
    return err;
}

const Identity& ProgramIdentity()
{
    static const Identity program = [] {
        Identity id{geteuid(), getegid(), {}};
        const int count = getgroups(0, nullptr);
        if (count > 0) {
            id.groups.resize(static_cast<size_t>(count));
            const int got = getgroups(count, id.groups.data());
            id.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
        }
        return id;
    }();
    return program;
}

// The identities taken on so far, by user: a port change walks every
// site's folder twice, and the user database is read once per user.
int LookUp(uid_t uid, Identity* out)
{
    static std::mutex lock;
    static std::map<uid_t, Identity> known;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = known.find(uid);
        if (found != known.end()) {
            *out = found->second;
            return 0;
        }
    }
    orvUserIdentity who;
    const int err = orvLookUpUser(uid, &who);
    if (err != 0)
        return err == ENOENT ? orvRefusedUnknownUser : err;
    *out = Identity{who.uid, who.gid, who.groups};
    std::lock_guard<std::mutex> hold(lock);
    known[uid] = *out;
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

bool HoldsGroups(const std::vector<gid_t>& groups)
{
    std::vector<gid_t> now(groups.size() + 1);
    const long count = syscall(SYS_getgroups, static_cast<int>(now.size()), now.data());
    if (count < 0 || static_cast<size_t>(count) != groups.size())
        return false;
    now.resize(static_cast<size_t>(count));
    return now == groups;
}

// Makes id the thread's filesystem identity, then checks that it is. To
// another user: groups, group, then user; back to the program's: the user
// first, which gives back the capabilities the groups need.
bool SetIdentity(const Identity& id, bool toProgram)
{
    const auto setGroups = [&id] {
        return syscall(SYS_setgroups, id.groups.size(), id.groups.empty() ? nullptr : id.groups.data()) == 0;
    };
    if (toProgram) {
        syscall(SYS_setfsuid, id.uid);
        syscall(SYS_setfsgid, id.gid);
        setGroups();
    } else {
        if (!setGroups())
            return false;
        syscall(SYS_setfsgid, id.gid);
        syscall(SYS_setfsuid, id.uid);
    }
    return CurrentFsUid() == static_cast<long>(id.uid) && CurrentFsGid() == static_cast<long>(id.gid) &&
           HoldsGroups(id.groups);
}

void BackToProgram()
{
    if (!t_switched)
        return;
    if (!SetIdentity(ProgramIdentity(), true)) {
        // Nothing the program does after this could be trusted to be done
        // with the rights it means to use.
        fprintf(stderr, "Cannot take the program's own rights back on this thread; the program ends\n");
        std::abort();
    }
    t_switched = false;
    t_uid = ProgramIdentity().uid;
}

int SwitchTo(uid_t uid)
{
    if (uid == orvProgramUid()) {
        BackToProgram();
        return 0;
    }
    if (t_switched && t_uid == uid)
        return 0;
    Identity id;
    const int err = LookUp(uid, &id);
    if (err != 0)
        return err;
    if (!SetIdentity(id, false)) {
        const int failed = errno != 0 ? errno : EPERM;
        t_switched = true;  // whatever part was taken on goes back
        BackToProgram();
        return failed;
    }
    t_switched = true;
    t_uid = uid;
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

orvActingAs::orvActingAs() : m_outer(t_innermost), m_before(orvActingUid())
{
    t_innermost = this;
    t_refused = false;
    BackToProgram();
}

orvActingAs::orvActingAs(uid_t uid, int* err) : m_outer(t_innermost), m_before(orvActingUid())
{
    t_innermost = this;
    *err = SwitchTo(uid);
}

orvActingAs::orvActingAs(RootsOnlyTag) : orvActingAs()
{
    m_rootsOnly = true;
}

orvActingAs::~orvActingAs()
{
    t_innermost = m_outer;
    if (m_before == orvProgramUid()) {
        BackToProgram();
        return;
    }
    // The outer scope acted as a user it had already looked up.
    if (SwitchTo(m_before) != 0) {
        fprintf(stderr, "Cannot take on again the rights of uid %lu on this thread; the program ends\n",
                static_cast<unsigned long>(m_before));
        std::abort();
    }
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
    return t_switched ? t_uid : orvProgramUid();
}

uid_t orvProgramUid()
{
    return ProgramIdentity().uid;
}

int orvEnterPathFolder(int fd, const struct stat& st)
{
    if (SharedFolder(st))
        return Refuse(fd, st.st_uid, orvRefusedSharedFolder);
    const uid_t acting = orvActingUid();
    if (st.st_uid == acting || st.st_uid == 0)
        return 0;
    if (t_switched)
        return Refuse(fd, st.st_uid, orvRefusedTwoUsers);
    orvActingAs* scope = orvActingAs::Innermost();
    return scope && !scope->m_rootsOnly ? scope->Become(st.st_uid) : Refuse(fd, st.st_uid, orvRefusedSharedFolder);
}

int orvEnterTreeFolder(int fd, const struct stat& st)
{
    if (t_switched || st.st_uid == orvProgramUid()) {
        const bool shared = st.st_uid == 0 && !t_switched && SharedFolder(st);
        return shared ? Refuse(fd, st.st_uid, orvRefusedSharedFolder) : 0;
    }
    orvActingAs* scope = orvActingAs::Innermost();
    return scope && !scope->m_rootsOnly ? scope->Become(st.st_uid) : Refuse(fd, st.st_uid, orvRefusedSharedFolder);
}

const orvRefusedFolder* orvLastRefusedFolder()
{
    return t_refused ? &t_refusal : nullptr;
}

void orvForgetRefusedFolder()
{
    t_refused = false;
}
