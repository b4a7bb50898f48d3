// Who runs a codebase's PHP, taking that user on in a child, and the folder
// a program running as that user leaves its result in.
#include "platform/run_as.h"

#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/linux/acting_user.h"
#include "platform/linux/folder_walk.h"
#include "platform/linux/user_rights.h"
#include "platform/safe_files.h"

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's folder inside root's.
const char kUserFolder[] = "work";

// The web server's user: Apache's children run as them.
const char kWebServerUser[] = "www-data";

// The passwd entry of uid (by id) or of name, read into buf. 0, ENOENT when
// there is none, or the system's error code.
int ReadPasswd(uid_t uid, const char* name, struct passwd* pw, std::vector<char>* buf)
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    buf->assign(size > 0 ? static_cast<size_t>(size) : 16384, 0);
    struct passwd* found = nullptr;
    int err;
    while ((err = name ? getpwnam_r(name, pw, buf->data(), buf->size(), &found)
                       : getpwuid_r(uid, pw, buf->data(), buf->size(), &found)) == ERANGE)
        buf->resize(buf->size() * 2);
    if (err != 0)
        return err;
    return found ? 0 : ENOENT;
}

}  // namespace

wxString orvUserName(uid_t uid)
{
    struct passwd pw;
    std::vector<char> buf;
    return ReadPasswd(uid, nullptr, &pw, &buf) == 0 ? wxString(pw.pw_name, wxConvLibc)
                                                    : wxString::Format(wxT("uid %lu"), static_cast<unsigned long>(uid));
}

namespace {

// The user of the passwd entry pw as a login of theirs gets them, with
// group in place of the entry's primary group when it is given.
void FillIdentity(const struct passwd& pw, orvUserIdentity* who, gid_t group)
{
    *who = orvUserIdentity();
    who->uid = pw.pw_uid;
    who->gid = group != static_cast<gid_t>(-1) ? group : pw.pw_gid;
    who->name = wxString(pw.pw_name, wxConvLibc);
    who->home = wxString(pw.pw_dir ? pw.pw_dir : "", wxConvLibc);
    int count = 16;
    for (;;) {
        who->groups.assign(static_cast<size_t>(count), 0);
        const int asked = count;
        if (getgrouplist(pw.pw_name, who->gid, who->groups.data(), &count) >= 0) {
            who->groups.resize(static_cast<size_t>(count));
            return;
        }
        // count now holds the number needed; it only grows.
        if (count <= asked)
            count = asked * 2;
    }
}

// The path of the open folder fd as the system names it, for a message.
wxString PathOf(int fd)
{
    const wxString path = orvFolderPath(fd);
    return path.empty() ? wxString(wxT("?")) : path;
}

// Judges the open folder fd and every folder above it, up to "/": the one
// owner other than root in *owner (0: root alone). EPERM, with *why set,
// for two such owners or a folder others may change. 0 or the system's
// error code; fd is the walk's to close.
int JudgeFoldersUp(int fd, uid_t* owner, wxString* why)
{
    orvFd cur(fd);
    *owner = 0;
    struct stat st;
    if (fstat(cur.Get(), &st) != 0)
        return errno;
    for (;;) {
        // The folder's owner (and root) may rename what it holds; so may
        // anybody its group or everybody write bits let in, unless the
        // sticky bit keeps each name to its owner.
        if (orvOthersCanChange(st, st.st_uid, true)) {
            *why = wxString::Format(wxT("others than its owner may change the folder '%s'"), PathOf(cur.Get()));
            return EPERM;
        }
        if (st.st_uid != 0 && *owner == 0) {
            *owner = st.st_uid;
        } else if (st.st_uid != 0 && st.st_uid != *owner) {
            *why = wxString::Format(wxT("it lies in folders of two users, %s and %s"), orvUserName(st.st_uid),
                                    orvUserName(*owner));
            return EPERM;
        }
        orvFd up(openat(cur.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat upSt;
        if (up.Get() < 0 || fstat(up.Get(), &upSt) != 0)
            return errno;
        if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino)
            return 0;  // "/" is its own parent
        cur.Reset(up.Release());
        st = upSt;
    }
}

}  // namespace

int orvLookUpUser(uid_t uid, orvUserIdentity* who, gid_t group)
{
    struct passwd pw;
    std::vector<char> buf;
    const int err = ReadPasswd(uid, nullptr, &pw, &buf);
    if (err == 0)
        FillIdentity(pw, who, group);
    return err;
}

int orvWebServerUser(orvUserIdentity* who)
{
    struct passwd pw;
    std::vector<char> buf;
    const int err = ReadPasswd(0, kWebServerUser, &pw, &buf);
    if (err == 0)
        FillIdentity(pw, who, static_cast<gid_t>(-1));
    return err;
}

int orvFolderOwner(const wxString& path, orvUserIdentity* who, wxString* why, orvFd* judged)
{
    wxString reason;
    if (!why)
        why = &reason;
    // Walked as every path is (platform/linux/acting_user.h); what is
    // judged below is the folder found, from it up to "/".
    orvActingAs as;
    const int fd = orvOpenFolder(std::string(path.fn_str()));
    const orvRefusedFolder* refused = orvLastRefusedFolder();
    if (fd < 0 && refused && (errno == orvRefusedSharedFolder || errno == orvRefusedTwoUsers)) {
        // Met on the way down: the same judgment as below, said the same way.
        const wxString folder(refused->path.c_str(), wxConvFile);
        *why = errno == orvRefusedSharedFolder
                   ? wxString::Format(wxT("others than its owner may change the folder '%s'"), folder)
                   : wxString::Format(wxT("it lies in folders of two users, %s and %s"), orvUserName(refused->acting),
                                      orvUserName(refused->owner));
        return EPERM;
    }
    if (fd < 0)
        return errno == orvRefusedUnknownUser ? ENOENT : errno;
    if (judged)
        judged->Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (judged && !judged->IsOpen()) {
        close(fd);
        return errno;
    }
    uid_t owner = 0;
    const int err = JudgeFoldersUp(fd, &owner, why);
    if (err != 0)
        return err;
    return owner == 0 ? orvWebServerUser(who) : orvLookUpUser(owner, who);
}

wxString orvFolderPath(int fd)
{
    return wxString(orvDescriptorPath(fd).c_str(), wxConvLibc);
}

orvEnvVarMap orvUserEnvironment(const orvUserIdentity& who, const wxString& dirs, const wxString& home)
{
    orvEnvVarMap env = LinuxUtil::GetServerEnv(dirs);
    env[wxT("HOME")] = home;
    env[wxT("USER")] = who.name;
    env[wxT("LOGNAME")] = who.name;
    return env;
}

// ---------------------------------------------------------------------------
// orvChildUser

orvChildUser::orvChildUser(const orvUserIdentity& who, const orvChildFolder& dir)
    : m_uid(who.uid), m_gid(who.gid), m_groups(who.groups), m_dir(dir.path.fn_str()), m_dirFd(dir.fd)
{
    const std::string user(
        wxString::Format(wxT("Cannot run as the user %s (uid %lu): "), who.name, static_cast<unsigned long>(who.uid))
            .utf8_str());
    m_identityFailure = user + "the identity could not be taken on\n";
    m_dirFailure = user + "cannot enter the folder " + m_dir + "\n";
}

void orvChildUser::Fail(int reportFd, const std::string& line)
{
    // Nothing more can be done about a write that fails here.
    const ssize_t written = write(reportFd, line.data(), line.size());
    (void)written;
    _exit(FailedExit);
}

void orvChildUser::Become(int reportFd) const
{
    const orvUserRights rights = {m_uid, m_gid, m_groups.data(), m_groups.size()};
    if (orvTakeRights(rights) != 0 || !orvHoldsOnlyRights(rights))
        Fail(reportFd, m_identityFailure);
    // Entered as the user: their rights decide whether they may.
    const bool entered = m_dirFd >= 0 ? fchdir(m_dirFd) == 0 : m_dir.empty() || chdir(m_dir.c_str()) == 0;
    if (!entered)
        Fail(reportFd, m_dirFailure);
}

// ---------------------------------------------------------------------------
// orvUserDropFolder

int orvUserDropFolder::Create(const wxString& prefix, uid_t uid, gid_t gid)
{
    // EEXIST when it was made before.
    const int made = m_root.Create(prefix);
    if (made != 0)
        return made;
    // Root's folder as it was made, through its descriptor. The user
    // passes through to their folder; nobody else can see or change what
    // root's folder holds.
    const int root = m_root.GetFd();
    if (fchmod(root, 0711) != 0 || mkdirat(root, kUserFolder, 0700) != 0)
        return errno;
    const orvFd user(openat(root, kUserFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (user.Get() < 0 || fchown(user.Get(), uid, gid) != 0 || fchmod(user.Get(), 0700) != 0)
        return errno;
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
    if (m_userPath.empty())
        return ENOENT;
    const std::string entry(name.fn_str());
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." || entry == "..")
        return EINVAL;
    orvFd file;
    {
        // Opened with the user's rights: what they may not read themselves
        // (a file of theirs they shut, one that an ACL denies them) root
        // does not read for them.
        int err;
        orvActingAs asUser(m_uid, &err);
        if (err != 0)
            return err;
        // Root's folder holds the user's under a name only root can change.
        const orvFd user(openat(m_root.GetFd(), kUserFolder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (user.Get() < 0)
            return errno;
        // Looked at before it is opened for reading: a FIFO holds no open.
        const orvFd handle(openat(user.Get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (handle.Get() < 0 || fstat(handle.Get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        // A file of somebody else that the user linked in, or a second name
        // of one, would hand root's copy of another user's data to the caller.
        if (st.st_uid != m_uid)
            return orvRefusedOwner;
        if (st.st_nlink != 1)
            return orvRefusedSecondName;
        file.Reset(orvReopenFile(handle.Get(), O_RDONLY));
        if (file.Get() < 0)
            return errno;
    }
    std::string destName;
    orvActingAs as;
    const orvFd destDir(orvOpenParentFolder(std::string(dest.fn_str()), &destName));
    if (destDir.Get() < 0)
        return errno;
    return orvCreateFileAt(destDir.Get(), destName, file.Get(), nullptr, 0, S_IRUSR | S_IWUSR);
}
