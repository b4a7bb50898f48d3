// Taking on another user's rights in a forked child of the program (which
// runs as root): the user's uid, primary group and supplementary groups,
// for good. Only async-signal-safe calls, for the time between fork() and
// exec() or _exit() in a program with threads.
#pragma once

#include <cstddef>

#include <sys/types.h>

struct orvUserRights {
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    size_t groupCount;
};

// Sets the calling process's groups, group and user ids (real, effective
// and saved) to rights'. Raw system calls: they change this process only,
// which after fork() is all there is (the C library's wrappers would try to
// reach the panel's other threads). 0 or the system's error code.
int orvTakeRights(const orvUserRights& rights);

// Whether the calling process holds exactly rights' ids and no group
// beyond them, with no way back to root's.
bool orvHoldsOnlyRights(const orvUserRights& rights);
