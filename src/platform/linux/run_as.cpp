// The codebase owner's identity, taking it on, and the folder a program
// running as that user leaves its result in.
#include "platform/run_as.h"

#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/linux/folder_walk.h"
#include "platform/linux/user_rights.h"
#include "platform/safe_files.h"

#include <wx/filename.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's folder inside root's.
const char kUserFolder[] = "work";

// Looks the user uid up in the user database: name, primary group, home
// and every group. 0, ENOENT when there is no such user, or the error.
int LookUpUser(uid_t uid, orvUserIdentity* who)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int err;
    while ((err = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (err != 0)
        return err;
    if (!found)
        return ENOENT;

    who->uid = pw.pw_uid;
    who->gid = pw.pw_gid;
    who->name = wxString(pw.pw_name, wxConvLibc);
    who->home = wxString(pw.pw_dir, wxConvLibc);
    int count = 16;
    for (;;) {
        who->groups.assign(static_cast<size_t>(count), 0);
        const int asked = count;
        if (getgrouplist(pw.pw_name, pw.pw_gid, who->groups.data(), &count) >= 0) {
            who->groups.resize(static_cast<size_t>(count));
            return 0;
        }
        // count now holds the number needed; it only grows.
        if (count <= asked)
            count = asked * 2;
    }
}

}  // namespace

// Who, besides root, can put another folder in place of the folder fd
// (status st): the owner of a folder above it, who may rename what it
// holds. Walks up through "..", so it judges the folders the path really
// runs through. *uid stays 0 when nobody but root can. EPERM when a folder
// above can be changed by more than one other user (one that its group or
// everybody may write, unless it is root's, sticky, and the name in it is
// root's). 0 or the system's error code; fd is closed.
static int FindFolderController(int fd, struct stat st, uid_t* uid)
{
    *uid = 0;
    for (;;) {
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = up < 0 ? errno : 0;
        close(fd);
        if (up < 0)
            return err;
        fd = up;
        struct stat above;
        if (fstat(fd, &above) != 0) {
            const int statErr = errno;
            close(fd);
            return statErr;
        }
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino)
            break;  // "/" is its own parent
        if (above.st_uid != 0) {
            *uid = above.st_uid;
            break;
        }
        const bool othersWrite = (above.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool keptByStickyBit = (above.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
        if (othersWrite && !keptByStickyBit) {
            close(fd);
            return EPERM;
        }
        st = above;
    }
    close(fd);
    return 0;
}

// The web server's user: a site's files folder is theirs, made so by the
// program, and holds what the web server writes.
static uid_t WebServerUid()
{
    const struct passwd* web = getpwnam("www-data");
    return web ? web->pw_uid : 0;
}

// Whether somebody besides root and st's owner may write the entry st: its
// group (unless that is root's) or everybody.
static bool OthersMayWrite(const struct stat& st)
{
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// Who, besides root, can change what the folder fd (root's, status st)
// holds at any depth: the owner of an entry that is not root's. Links are
// not followed (the name is root's to keep); a folder of the web server's
// user is not looked into (see WebServerUid); *uid stays 0 when nobody
// else can. EPERM when an entry may be written by its group or everybody,
// or when entries of two users are found. 0 or the system's error code;
// fd is closed.
static int FindTreeController(int fd, const struct stat& st, uid_t webUid, uid_t* uid)
{
    if (OthersMayWrite(st)) {
        close(fd);
        return EPERM;
    }
    const int err = orvForEachEntry(fd, [&](const std::string& name) {
        struct stat child;
        if (fstatat(fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (S_ISLNK(child.st_mode) || (S_ISDIR(child.st_mode) && webUid != 0 && child.st_uid == webUid))
            return 0;
        if (child.st_uid != 0) {
            if (*uid != 0 && *uid != child.st_uid)
                return EPERM;
            *uid = child.st_uid;
        }
        if (!S_ISDIR(child.st_mode))
            return OthersMayWrite(child) ? EPERM : 0;
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (sub < 0 || fstat(sub, &opened) != 0) {
            const int openErr = errno;
            if (sub >= 0)
                close(sub);
            return openErr;
        }
        return FindTreeController(sub, opened, webUid, uid);
    });
    close(fd);
    return err;
}

int orvFolderOwner(const wxString& path, orvUserIdentity* who)
{
    const int fd = orvOpenFolder(std::string(path.fn_str()));
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return ENOTDIR;
    }
    uid_t uid = st.st_uid;
    if (uid == 0) {
        // A folder of root's counts as root's only where nobody else can
        // put their own folder at its name before the program given the
        // path opens it, nor change what it holds (a codebase that root
        // unpacked keeps its files' owners); otherwise it is whoever could.
        const int treeFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        int err = treeFd < 0 ? errno : 0;
        if (err != 0)
            close(fd);
        else
            err = FindFolderController(fd, st, &uid);
        if (err == 0 && uid == 0)
            err = FindTreeController(treeFd, st, WebServerUid(), &uid);
        else if (treeFd >= 0)
            close(treeFd);
        if (err != 0)
            return err;
    } else {
        close(fd);
    }
    *who = orvUserIdentity();
    return LookUpUser(uid, who);
}

orvEnvVarMap orvUserEnvironment(const orvUserIdentity& who, const wxString& dirs)
{
    orvEnvVarMap env = LinuxUtil::GetServerEnv(dirs);
    env[wxT("HOME")] = who.home;
    env[wxT("USER")] = who.name;
    env[wxT("LOGNAME")] = who.name;
    return env;
}

int orvTakeOnUser(uid_t uid, gid_t gid, const gid_t* groups, size_t count)
{
    const orvUserRights rights = {uid, gid, groups, count};
    const int err = orvTakeRights(rights);
    if (err != 0)
        return err;
    return orvHoldsOnlyRights(rights) ? 0 : EPERM;
}

// ---------------------------------------------------------------------------
// orvUserDropFolder

orvUserDropFolder::~orvUserDropFolder()
{
    if (m_fd >= 0)
        close(m_fd);
    // Through descriptors, before the private folder's own removal by path
    // finds anything the user left there.
    if (!m_root.GetPath().empty())
        orvRemoveTree(m_root.GetPath());
}

int orvUserDropFolder::Create(const wxString& prefix, uid_t uid, gid_t gid)
{
    if (m_fd >= 0)
        return EEXIST;
    const int made = m_root.Create(prefix);
    if (made != 0)
        return made;
    m_fd = open(m_root.GetPath().fn_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return errno;
    // The user passes through to their folder; nobody else can see or
    // change what root's folder holds.
    if (fchmod(m_fd, 0711) != 0 || mkdirat(m_fd, kUserFolder, 0700) != 0)
        return errno;
    const int userFd = openat(m_fd, kUserFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (userFd < 0)
        return errno;
    const int err = fchown(userFd, uid, gid) == 0 && fchmod(userFd, 0700) == 0 ? 0 : errno;
    close(userFd);
    if (err != 0)
        return err;
    m_uid = uid;
    m_userPath = m_root.File(wxString(kUserFolder));
    return 0;
}

wxString orvUserDropFolder::File(const wxString& name) const
{
    return m_userPath + wxT("/") + name;
}

int orvUserDropFolder::TakeFile(const wxString& name, const wxString& dest) const
{
    if (m_fd < 0 || m_userPath.empty())
        return ENOENT;
    const std::string entry(name.fn_str());
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..")
        return EINVAL;
    // Root's folder holds the user's under a name only root can change.
    const int userFd = openat(m_fd, kUserFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (userFd < 0)
        return errno;
    const int fd = orvOpenNoFollow(userFd, entry.c_str());
    const int openErr = errno;
    close(userFd);
    if (fd < 0)
        return openErr;

    struct stat st;
    int err = fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && !S_ISREG(st.st_mode))
        err = EINVAL;
    // A file of somebody else that the user linked in, or a second name of
    // one, would hand root's copy of another user's data to the caller.
    else if (err == 0 && st.st_uid != m_uid)
        err = EPERM;
    else if (err == 0 && st.st_nlink != 1)
        err = EMLINK;
    int out = -1;
    if (err == 0) {
        out = open(dest.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0)
            err = errno;
    }
    if (err == 0)
        err = orvCopyBytes(fd, out);
    if (out >= 0 && close(out) != 0 && err == 0)
        err = errno;
    if (out >= 0 && err != 0)
        unlink(dest.fn_str());
    close(fd);
    return err;
}
