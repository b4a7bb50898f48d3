// The codebase owner's identity, taking it on, and the folder a program
// running as that user leaves its result in.
#include "platform/run_as.h"

#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/linux/folder_walk.h"
#include "platform/linux/user_rights.h"
#include "platform/safe_files.h"

#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// How many links one name may lead through before it counts as leading
// nowhere safe (the system's own bound on a path).
const int kMaxLinks = 40;

// Who, besides root, can change what a folder of root's makes a program
// load: the one other user found so far, or nobody (0).
class Controllers {
public:
    // Counts the user uid (root is nobody else). EPERM when another user
    // was counted already.
    int Add(uid_t uid)
    {
        if (uid == 0 || uid == m_uid)
            return 0;
        if (m_uid != 0)
            return EPERM;
        m_uid = uid;
        return 0;
    }
    uid_t Uid() const { return m_uid; }

private:
    uid_t m_uid = 0;
};

// Counts who can remove or rename the entry (status entry) of the folder
// (status folder) and put something else at its name: the folder's owner;
// in a folder of root's that its group or everybody may write, anybody
// (EPERM) unless its sticky bit leaves the name to the entry's owner.
int JudgeName(const struct stat& folder, const struct stat& entry, Controllers* who)
{
    if (folder.st_uid != 0)
        return who->Add(folder.st_uid);
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return 0;
    return (folder.st_mode & S_ISVTX) != 0 ? who->Add(entry.st_uid) : EPERM;
}

// Counts who can put something else in place of the entry (status entry)
// of the open folder fd: the first owner other than root of a folder on
// the way up (who may rename all the folder holds), or anybody a folder
// of root's lets change the name there (JudgeName). Walks up through "..",
// so it judges the folders the entry really lies in. 0 or the system's
// error code; fd is closed.
int JudgeFoldersAbove(int fd, struct stat entry, Controllers* who)
{
    for (;;) {
        struct stat folder;
        if (fstat(fd, &folder) != 0) {
            const int err = errno;
            close(fd);
            return err;
        }
        if (folder.st_dev == entry.st_dev && folder.st_ino == entry.st_ino)
            break;  // "/" is its own parent
        const int err = JudgeName(folder, entry, who);
        if (err != 0 || folder.st_uid != 0) {
            close(fd);
            return err;
        }
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int upErr = up < 0 ? errno : 0;
        close(fd);
        if (up < 0)
            return upErr;
        fd = up;
        entry = folder;
    }
    close(fd);
    return 0;
}

// The web server's user: a site's files folder is theirs, made so by the
// program, and holds what the web server writes.
uid_t WebServerUid()
{
    const struct passwd* web = getpwnam("www-data");
    return web ? web->pw_uid : 0;
}

// Whether somebody besides root and st's owner may write the entry st: its
// group (unless that is root's) or everybody.
bool OthersMayWrite(const struct stat& st)
{
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// Who, besides root, can change what a folder of root's holds at any
// depth, and what the links in it lead to, counted into a Controllers.
class TreeJudge {
public:
    TreeJudge(uid_t webUid, Controllers* who) : m_webUid(webUid), m_who(who) {}

    // Counts the owner of every entry of the open folder fd (status st)
    // that is not root's, and those of what its links lead to (Link). A
    // folder of the web server's user is not looked into (see
    // WebServerUid); a folder seen before is not looked into again. EPERM
    // when an entry may be written by its group or everybody. 0 or the
    // system's error code; fd is closed.
    int Folder(int fd, const struct stat& st)
    {
        if (!m_seen.insert(std::make_pair(st.st_dev, st.st_ino)).second) {
            close(fd);
            return 0;
        }
        if (OthersMayWrite(st)) {
            close(fd);
            return EPERM;
        }
        const int err = orvForEachEntry(fd, [&](const std::string& name) {
            struct stat child;
            if (fstatat(fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
                return errno;
            if (S_ISLNK(child.st_mode))
                return Link(fd, name);
            if (IsWebServers(child))
                return 0;
            const int owner = m_who->Add(child.st_uid);
            if (owner != 0)
                return owner;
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
            return Folder(sub, opened);
        });
        close(fd);
        return err;
    }

private:
    bool IsWebServers(const struct stat& st) const
    {
        return S_ISDIR(st.st_mode) && m_webUid != 0 && st.st_uid == m_webUid;
    }

    // Counts who can change what the link name in the folder dirFd leads
    // to, as if that lay in the folder. The link is followed one name at a
    // time, each opened without following it (a link met on the way is
    // read and its target put in front of the rest); whoever can change a
    // name on the way counts (JudgeName), and so does whoever can add the
    // name where one is missing: they could make the link lead somewhere.
    // Then what is reached counts as in the tree: its owner, whoever can
    // put something else in its place (JudgeFoldersAbove) and, for a
    // folder, what it holds (Folder). A link that leads nowhere changes
    // nothing else. ELOOP past kMaxLinks links. 0 or the system's error
    // code.
    int Link(int dirFd, const std::string& name)
    {
        std::string target;
        int err = ReadLink(dirFd, name, &target);
        if (err != 0)
            return err;
        int cur = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (cur < 0)
            return errno;
        struct stat st;
        err = fstat(cur, &st) == 0 ? 0 : errno;
        std::vector<std::string> parts;  // what is still to be looked up, the next one last
        if (err == 0)
            err = Follow(target, &cur, &st, &parts);
        for (int links = 1; err == 0 && !parts.empty();) {
            const std::string part = parts.back();
            parts.pop_back();
            const struct stat folder = st;
            const int at = openat(cur, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (at < 0) {
                err = errno == ENOENT ? JudgeNewName(folder) : errno;
                close(cur);
                return err;
            }
            err = fstat(at, &st) == 0 ? 0 : errno;
            if (err == 0 && part != "..")
                err = JudgeName(folder, st, m_who);
            if (err == 0 && S_ISLNK(st.st_mode)) {
                err = ++links > kMaxLinks ? ELOOP : ReadLink(at, "", &target);
                st = folder;
                if (err == 0)
                    err = Follow(target, &cur, &st, &parts);
            } else if (err == 0 && S_ISDIR(st.st_mode)) {
                close(cur);
                cur = at;
                continue;
            } else if (err == 0) {
                // A file is reached when nothing follows it; with more to
                // look up in it, the link leads nowhere.
                close(at);
                if (parts.empty())
                    return ReachedFile(cur, st);
                close(cur);
                return 0;
            }
            close(at);
        }
        if (err != 0) {
            close(cur);
            return err;
        }
        return ReachedFolder(cur, st);
    }

    // Reads the link name in dirFd ("" for dirFd itself, opened with
    // O_PATH | O_NOFOLLOW) into *target. 0 or the system's error code.
    static int ReadLink(int dirFd, const std::string& name, std::string* target)
    {
        std::vector<char> buf(256);
        for (;;) {
            const ssize_t n = readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
            if (n < 0)
                return errno;
            if (static_cast<size_t>(n) < buf.size()) {
                target->assign(buf.data(), static_cast<size_t>(n));
                return 0;
            }
            buf.resize(buf.size() * 2);
        }
    }

    // Puts the parts of a link's target in front of those still to be
    // looked up (*parts holds the next one last). An absolute target starts
    // again at "/": *cur (closed) and *st are replaced. 0 or the system's
    // error code.
    static int Follow(const std::string& target, int* cur, struct stat* st, std::vector<std::string>* parts)
    {
        if (target.compare(0, 1, "/") == 0) {
            const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0)
                return errno;
            close(*cur);
            *cur = root;
            if (fstat(root, st) != 0)
                return errno;
        }
        std::vector<std::string> mine;
        size_t begin = 0;
        while (begin <= target.size()) {
            const size_t slash = std::min(target.find('/', begin), target.size());
            const std::string part = target.substr(begin, slash - begin);
            if (!part.empty() && part != ".")
                mine.push_back(part);
            begin = slash + 1;
        }
        parts->insert(parts->end(), mine.rbegin(), mine.rend());
        return 0;
    }

    // Counts who can add a name to the folder (status folder) that lacks
    // it: its owner; anybody (EPERM) when it is root's and its group or
    // everybody may write it.
    int JudgeNewName(const struct stat& folder)
    {
        if (folder.st_uid != 0)
            return m_who->Add(folder.st_uid);
        return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? EPERM : 0;
    }

    // Counts who can change the file (status st) a link leads to in the
    // folder fd (O_PATH), as for a file in the tree; fd is closed.
    int ReachedFile(int fd, const struct stat& st)
    {
        int err = m_who->Add(st.st_uid);
        if (err == 0 && OthersMayWrite(st))
            err = EPERM;
        if (err != 0) {
            close(fd);
            return err;
        }
        return JudgeFoldersAbove(fd, st, m_who);
    }

    // Counts who can change the folder fd (O_PATH, status st) a link leads
    // to, as for a folder in the tree; fd is closed.
    int ReachedFolder(int fd, const struct stat& st)
    {
        if (IsWebServers(st) || m_seen.count(std::make_pair(st.st_dev, st.st_ino)) != 0) {
            close(fd);
            return 0;
        }
        int err = m_who->Add(st.st_uid);
        const int up = err == 0 ? openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (err == 0)
            err = up < 0 ? errno : JudgeFoldersAbove(up, st, m_who);
        const int dir = err == 0 ? openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (err == 0 && dir < 0)
            err = errno;
        close(fd);
        return err == 0 ? Folder(dir, st) : err;
    }

    uid_t m_webUid;
    Controllers* m_who;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

}  // namespace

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
        // path opens it, nor change what it holds or what its links lead
        // to (a codebase that root unpacked keeps its files' owners);
        // otherwise it is whoever could.
        Controllers others;
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int err = up < 0 ? errno : JudgeFoldersAbove(up, st, &others);
        if (err == 0)
            err = TreeJudge(WebServerUid(), &others).Folder(fd, st);
        else
            close(fd);
        if (err != 0)
            return err;
        uid = others.Uid();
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
