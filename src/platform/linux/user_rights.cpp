// Another user's rights for a forked child, through raw system calls.
#include "platform/linux/user_rights.h"

#include <cerrno>

#include <sys/syscall.h>
#include <unistd.h>

int orvTakeRights(const orvUserRights& rights)
{
    if (syscall(SYS_setgroups, rights.groupCount, rights.groups) != 0)
        return errno;
    if (syscall(SYS_setresgid, rights.gid, rights.gid, rights.gid) != 0)
        return errno;
    if (syscall(SYS_setresuid, rights.uid, rights.uid, rights.uid) != 0)
        return errno;
    return 0;
}

bool orvHoldsOnlyRights(const orvUserRights& rights)
{
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (getresuid(&ru, &eu, &su) != 0 || ru != rights.uid || eu != rights.uid || su != rights.uid)
        return false;
    if (getresgid(&rg, &eg, &sg) != 0 || rg != rights.gid || eg != rights.gid || sg != rights.gid)
        return false;
    // Too many groups to check is a failure of the check.
    gid_t now[1024];
    const int count = getgroups(1024, now);
    if (count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        bool known = false;
        for (size_t j = 0; j < rights.groupCount && !known; ++j)
            known = now[i] == rights.groups[j];
        if (!known)
            return false;
    }
    // The way back must be closed for good.
    return rights.uid == 0 || syscall(SYS_setresuid, 0, 0, 0) != 0;
}
