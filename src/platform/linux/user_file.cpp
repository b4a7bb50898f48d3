// orvHandFileToUser: ownership and mode are set on the still private file
// through its descriptor, the shared name is taken last by a rename.
#include "platform/user_file.h"

#include "platform/descriptors.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string DirOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether nobody but root, the program's user and owner can remove or
// replace an entry of the folder.
int CheckSharedFolder(const std::string& dir, uid_t owner)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (st.st_uid != 0 && st.st_uid != geteuid() && st.st_uid != owner)
        return EPERM;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (st.st_mode & S_ISVTX) == 0)
        return EPERM;
    return 0;
}

// Gives the regular file at path owner and group, then mode unless it is 0.
// The descriptor is the file itself, never a link's target, and a FIFO in
// the file's place cannot hold the open.
int OwnRegularFile(const std::string& path, uid_t owner, gid_t group, mode_t mode)
{
    const int fd = orvOpenNoFollow(AT_FDCWD, path.c_str());
    if (fd < 0)
        return errno;
    int err = 0;
    struct stat st;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if ((st.st_uid != owner || st.st_gid != group) && fchown(fd, owner, group) != 0)
        err = errno;
    else if (mode != 0 && fchmod(fd, mode) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

} // namespace

int orvHandFileToUser(const wxString& from, const wxString& to, const orvDesktopUser& user)
{
    const std::string src(from.fn_str());
    const std::string dest(to.fn_str());
    if (src.empty() || dest.empty())
        return ENOENT;

    const uid_t owner = user.isRoot ? geteuid() : user.uid;
    const gid_t group = user.isRoot ? getegid() : user.gid;
    int err = CheckSharedFolder(DirOf(dest), owner);
    if (err != 0)
        return err;

    // The mode after the owner: a change of owner may clear mode bits.
    err = OwnRegularFile(src, owner, group, 0600);
    if (err != 0)
        return err;

    // A link, a file or an empty name at dest is replaced, never written
    // through; a folder there makes the rename fail.
    if (rename(src.c_str(), dest.c_str()) != 0)
        return errno;
    return 0;
}
