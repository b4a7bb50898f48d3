// Folder trees copied, removed and handed to the web server through
// descriptors. The access control lists are written as the kernel's own
// extended attributes on the open descriptor: the acl library has no call
// for a folder's default list that takes a descriptor.
#include "platform/folder_trees.h"

#include "platform/descriptors.h"
#include "platform/linux/acting_user.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"
#include "platform/linux/folder_walk.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const mode_t kWebFolderMode = 0775;
const mode_t kWebFileMode = 0664;
const char* const kAccessAcl = "system.posix_acl_access";
const char* const kDefaultAcl = "system.posix_acl_default";

// act(folder, name) for the folder that holds path's last part and that
// part; act's result, or the error of the walk to the folder.
template <typename Act>
int InParent(const wxString& path, Act act)
{
    // As whoever can change the way to the folder, for the walk and the act.
    orvActingAs as;
    std::string name;
    const int parentFd = orvOpenParentFolder(std::string(path.fn_str()), &name);
    if (parentFd < 0)
        return errno;
    orvFd closeParent(parentFd);
    return act(parentFd, name);
}

// Whether a folder level levels below the top of a walk (the top itself
// at 0, its folders at 1) is beyond orvMaxTreeDepth: a walk that meets one
// ends with orvRefusedDepth before it does anything in it or to it.
bool BeyondDepth(int level)
{
    return level > orvMaxTreeDepth;
}

// Whether the open folder fd has no entries.
bool IsEmptyFolder(int fd)
{
    return orvForEachEntry(fd, [](const std::string&) { return ENOTEMPTY; }) == 0;
}

// ---------------------------------------------------------------------------
// copy

// Clears the name in dirFd for a new entry: whatever is there (a link
// included) is removed, a folder only when it is empty. No look comes
// first: the entry itself is removed, never anything through it.
int ClearName(int dirFd, const std::string& name)
{
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR)
        return errno;
    return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// The folder name of dirFd for the copy, made when missing (*made then
// tells so). Anything else at the name ends the copy (ENOTDIR), a link
// (ELOOP) included: the copy does not go where it leads.
int OpenCopyFolder(int dirFd, const std::string& name, mode_t mode, bool* made)
{
    *made = mkdirat(dirFd, name.c_str(), mode) == 0;
    if (!*made && errno != EEXIST)
        return -1;
    return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The destination folder of a copy, and whether the copy made it itself:
// nothing is in its way there then, and no name needs clearing first.
// Whoever else could write in it and put a name there meets a new name
// that never replaces an existing one (EEXIST).
struct CopyDest {
    int fd;
    bool made;
};

// The source of a copy: its open folder, its status, and the user whose
// rights its entries are opened with (the copy itself writes as the user
// it acts as).
struct CopySource {
    int fd;
    struct stat st;
    uid_t reader;
};

int CopyFolder(const CopySource& src, const CopyDest& dest, int depth, bool foldersOnly);

// Opens the entry name of the source folder as the source's reader, and
// reads its target when it is a link; the thread acts as the copy's user
// again afterwards. The descriptor, or -1 with errno set.
int OpenSourceEntry(const CopySource& src, const std::string& name, struct stat* st, std::string* target)
{
    int err = 0;
    orvActingAs reader(src.reader, &err);
    orvFd fd(err == 0 ? orvOpenEntry(src.fd, name, st) : -1);
    if (err == 0 && !fd.IsOpen())
        err = errno;
    if (err == 0 && S_ISLNK(st->st_mode))
        err = orvReadLink(fd.Get(), target);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return fd.Release();
}

// The user who reads a source folder the copy enters: its owner where the
// program would otherwise read, as root, a folder another user can change.
int SourceReader(const CopySource& parent, int fd, const struct stat& st, uid_t* reader)
{
    int err = 0;
    orvActingAs judge(parent.reader, &err);
    if (err == 0)
        err = orvEnterTreeFolder(fd, st);
    *reader = judge.Uid();
    return err;
}

// Copies the entry name of the source folder (depth levels below the top)
// into dest.fd; with foldersOnly, only when it is a folder that is not
// hidden (its name does not begin with "."). What it is, and
// so how it is copied, is what its one open found.
int CopyEntry(const CopySource& src, const CopyDest& dest, const std::string& name, int depth, bool foldersOnly)
{
    const int destFd = dest.fd;
    struct stat st;
    std::string target;
    const orvFd from(OpenSourceEntry(src, name, &st, &target));
    if (!from.IsOpen())
        return errno;
    if (foldersOnly && (!S_ISDIR(st.st_mode) || name[0] == '.'))
        return 0;

    if (S_ISLNK(st.st_mode)) {
        // Copied as a link: following it could copy a whole tree twice, or
        // loop forever on a link to a parent.
        const int err = dest.made ? 0 : ClearName(destFd, name);
        if (err != 0)
            return err;
        return symlinkat(target.c_str(), destFd, name.c_str()) == 0 ? 0 : errno;
    }

    if (S_ISDIR(st.st_mode)) {
        if (BeyondDepth(depth + 1))
            return orvRefusedDepth;
        CopySource sub = {from.Get(), st, 0};
        const int err = SourceReader(src, from.Get(), st, &sub.reader);
        if (err != 0)
            return err;
        bool made = false;
        const orvFd to(OpenCopyFolder(destFd, name, orvSafeMode(st.st_mode), &made));
        if (!to.IsOpen())
            return errno;
        return CopyFolder(sub, {to.Get(), made}, depth + 1, false);
    }

    if (S_ISREG(st.st_mode)) {
        // A second name of a file is refused where others can change the
        // folder: it could be any file of the system, which the copy would
        // then hand on with its contents.
        int err = orvCheckEntry(src.st, st, false);
        if (err == 0 && !dest.made)
            err = ClearName(destFd, name);
        if (err != 0)
            return err;
        return orvCreateFileAt(destFd, name, from.Get(), nullptr, 0, st.st_mode);
    }

    // Devices, pipes and sockets have no content to copy (opening a pipe
    // would block); the copy is not complete.
    return ENODEV;
}

int CopyFolder(const CopySource& src, const CopyDest& dest, int depth, bool foldersOnly)
{
    return orvForEachEntry(src.fd,
                           [&](const std::string& name) { return CopyEntry(src, dest, name, depth, foldersOnly); });
}

// Opens the folder path as a copy's source, judged from "/" on its own
// (platform/linux/acting_user.h): in *src, the folder and the user who
// reads it. The descriptor, or -1 with errno set.
int OpenCopySource(const wxString& path, CopySource* src)
{
    orvActingAs judge;
    orvFd fd(orvOpenFolder(std::string(path.fn_str())));
    if (!fd.IsOpen() || fstat(fd.Get(), &src->st) != 0)
        return -1;
    src->fd = fd.Get();
    src->reader = judge.Uid();
    return fd.Release();
}

// ---------------------------------------------------------------------------
// removal

// Whom a removal may act as below its top: the owner of the tree (the user
// it acts as where it starts, or the first one other than the program's
// own it takes on in a tree of root's) and the web server's user. A folder
// of either is emptied as that user, who can change it: the web server's
// folders (made by a site's PHP, 0700 at times) are its own to remove,
// whatever the tree's owner may do in them. A folder of any other user, or
// of root's, below a user's is emptied as whoever met it.
struct Removal {
    uid_t owner;  // the program's own user while the tree is root's alone
    uid_t web;    // the program's own user when the system has none
};

Removal NewRemoval()
{
    Removal removal = {orvActingUid(), orvProgramUid()};
    orvUserIdentity web;
    if (orvWebServerUser(&web) == 0)
        removal.web = web.uid;
    return removal;
}

int RemoveEntry(int dirFd, const std::string& name, int depth, const Removal& removal);

// Removes what the open folder fd (depth levels below the top) holds.
int RemoveContents(int fd, int depth, const Removal& removal)
{
    return orvForEachEntry(
        fd, [fd, depth, &removal](const std::string& entry) { return RemoveEntry(fd, entry, depth + 1, removal); });
}

// The user who empties a folder of owner, met while the removal acts as
// acting: the owner of the tree or the web server's user in a folder of
// theirs, else whoever the tree walk takes on (orvEnterTreeFolder).
uid_t Emptier(uid_t owner, uid_t acting, const Removal& removal)
{
    const uid_t program = orvProgramUid();
    if (acting == program || owner == program)
        return acting;
    return owner == removal.owner || owner == removal.web ? owner : acting;
}

// RemoveContents for the folder at (whose status is st, depth levels below
// the top; any descriptor of it, O_PATH will do), as the user who can
// change it: it is opened for reading as that user, who may be the only
// one allowed to. The name of the folder itself goes as the user of the
// folder that holds it. A folder of that user's that they may not write in
// (Drupal's read-only site folder) is opened to them first, as they could
// do themselves; it gets its mode back when something in it stays.
int RemoveFolderContents(int at, const struct stat& st, int depth, const Removal& removal)
{
    int err = 0;
    orvActingAs inside(Emptier(st.st_uid, orvActingUid(), removal), &err);
    if (err == 0)
        err = orvEnterTreeFolder(at, st);
    if (err != 0)
        return err;
    const orvFd fd(openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen())
        return orvBlameRootsEntry(errno, at, std::string(), false);
    Removal below = removal;
    if (below.owner == orvProgramUid())
        below.owner = orvActingUid();
    const mode_t mode = st.st_mode & 07777;
    const bool opened =
        orvActingUid() != orvProgramUid() && st.st_uid == orvActingUid() && (mode & S_IRWXU) != S_IRWXU;
    if (opened && fchmod(fd.Get(), mode | S_IRWXU) != 0)
        return errno;
    err = RemoveContents(fd.Get(), depth, below);
    if (err != 0 && opened)
        fchmod(fd.Get(), mode);
    return err;
}

// Removes the entry name of dirFd, depth levels below the top: a folder
// emptied through a descriptor of its own (never reached through a link),
// anything else removed itself. The names go by name: a folder put at one
// since is only removed when it is empty, and what a name is when it goes
// never leads anywhere else.
int RemoveEntry(int dirFd, const std::string& name, int depth, const Removal& removal)
{
    // A mere handle: whether the folder may be read is for its emptier.
    const orvFd at(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!at.IsOpen() || fstat(at.Get(), &st) != 0)
        return errno;
    // A refusal met on a file or folder of root's in another user's tree
    // is told as such (orvBlameRootsEntry).
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : orvBlameRootsEntry(errno, dirFd, name, true);
    if (BeyondDepth(depth))
        return orvRefusedDepth;
    const int err = RemoveFolderContents(at.Get(), st, depth, removal);
    if (err != 0)
        return err;
    return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : orvBlameRootsEntry(errno, dirFd, name, true);
}

// ---------------------------------------------------------------------------
// the web server's tree

struct AclEntry {
    unsigned short tag;
    unsigned short perm;
    unsigned int id;
};

// The kernel's form of an access control list: entries sorted by tag.
std::vector<char> AclBytes(const std::vector<AclEntry>& entries)
{
    std::vector<char> bytes(sizeof(posix_acl_xattr_header) + entries.size() * sizeof(posix_acl_xattr_entry));
    posix_acl_xattr_header header;
    header.a_version = htole32(POSIX_ACL_XATTR_VERSION);
    memcpy(bytes.data(), &header, sizeof(header));
    char* at = bytes.data() + sizeof(header);
    for (const AclEntry& e : entries) {
        posix_acl_xattr_entry x;
        x.e_tag = htole16(e.tag);
        x.e_perm = htole16(e.perm);
        x.e_id = htole32(e.id);
        memcpy(at, &x, sizeof(x));
        at += sizeof(x);
    }
    return bytes;
}

// The list that gives users (besides the file's user and group) the
// rights rights, and everybody else others. The kernel wants the named
// users in the order of their ids, each once.
std::vector<char> WebAcl(std::vector<uid_t> users, unsigned short rights, unsigned short others)
{
    const unsigned int none = static_cast<unsigned int>(ACL_UNDEFINED_ID);
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    std::vector<AclEntry> entries = {{ACL_USER_OBJ, rights, none}};
    for (const uid_t user : users)
        entries.push_back({ACL_USER, rights, static_cast<unsigned int>(user)});
    entries.push_back({ACL_GROUP_OBJ, rights, none});
    entries.push_back({ACL_MASK, rights, none});
    entries.push_back({ACL_OTHER, others, none});
    return AclBytes(entries);
}

struct WebTree {
    uid_t webUid;
    gid_t webGid;
    bool aclSupported;
};

int SetAcl(int fd, const char* name, const std::vector<char>& acl, WebTree* tree)
{
    if (fsetxattr(fd, name, acl.data(), acl.size(), 0) == 0)
        return 0;
    if (errno != EOPNOTSUPP)
        return errno;
    // A file system without access control lists: each keeps only what the
    // modes give.
    if (tree->aclSupported)
        wxLogWarning("No access control lists on this file system: only the owner of the files folder may write in it");
    tree->aclSupported = false;
    return 0;
}

// Removes the access control lists of the open entry fd: one left by an
// earlier owner would still let that user in.
int RemoveAcls(int fd, bool folder)
{
    const char* const lists[] = {kAccessAcl, kDefaultAcl};
    for (size_t i = 0; i < (folder ? 2u : 1u); ++i) {
        if (fremovexattr(fd, lists[i]) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
            return errno;
    }
    return 0;
}

// Opens the open entry fd (a folder or a regular file, whose status is st)
// to the web server, as the thread acts now. As the program's own user
// (root's tree: the stack's own codebase) it becomes the web server's. As
// another user it stays theirs, and the web server gets the same rights
// through an access control list, which folders also pass on to what is
// made in them later (by either of them); an entry of somebody else is
// theirs and is left as it is.
int GiveToWebServer(int fd, const struct stat& st, bool folder, WebTree* tree)
{
    const uid_t acting = orvActingUid();
    const bool program = acting == orvProgramUid();
    if (!program && st.st_uid != acting)
        return 0;
    if (program && fchown(fd, tree->webUid, tree->webGid) != 0)
        return errno;
    // The mode after the owner: a change of owner clears set-id bits, and
    // the list below sets the mode's bits to its own.
    if (fchmod(fd, folder ? kWebFolderMode : kWebFileMode) != 0)
        return errno;
    if (program || acting == tree->webUid)
        return RemoveAcls(fd, folder);
    if (!tree->aclSupported)
        return 0;
    const unsigned short rw = ACL_READ | ACL_WRITE;
    const unsigned short rwx = rw | ACL_EXECUTE;
    if (!folder)
        return SetAcl(fd, kAccessAcl, WebAcl({tree->webUid}, rw, ACL_READ), tree);
    int err = SetAcl(fd, kAccessAcl, WebAcl({tree->webUid}, rwx, ACL_READ | ACL_EXECUTE), tree);
    // What the web server makes in it is the web server's: the default
    // list names the owner as well, so that it stays open to them.
    if (err == 0 && tree->aclSupported)
        err = SetAcl(fd, kDefaultAcl, WebAcl({tree->webUid, acting}, rwx, ACL_READ | ACL_EXECUTE), tree);
    return err;
}

// The entries of the open folder dirFd (depth levels below the top), then
// the folder itself, as the user who can change it.
int GiveFolderToWebServer(int dirFd, const struct stat& dirSt, WebTree* tree, int depth)
{
    int err = 0;
    {
        orvActingAs inside(orvActingUid(), &err);
        if (err == 0)
            err = orvEnterTreeFolder(dirFd, dirSt);
        if (err == 0)
            err = orvForEachEntry(dirFd, [&](const std::string& name) {
                // Acting as another user, an entry of somebody else is
                // theirs: it is left as it is, not even opened.
                struct stat st;
                const orvFd handle(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                if (!handle.IsOpen() || fstat(handle.Get(), &st) != 0)
                    return errno;
                if (orvActingUid() != orvProgramUid() && st.st_uid != orvActingUid())
                    return 0;
                const orvFd fd(orvOpenEntry(dirFd, name, &st));
                if (!fd.IsOpen())
                    return errno;
                if (S_ISDIR(st.st_mode))
                    return BeyondDepth(depth + 1) ? orvRefusedDepth
                                                  : GiveFolderToWebServer(fd.Get(), st, tree, depth + 1);
                // Links, devices, pipes and sockets are left alone; so is a
                // file with a second name, which could be any file of the
                // system that somebody linked here.
                if (S_ISREG(st.st_mode) && st.st_nlink == 1)
                    return GiveToWebServer(fd.Get(), st, false, tree);
                return 0;
            });
        if (err == 0)
            err = GiveToWebServer(dirFd, dirSt, true, tree);
    }
    return err;
}

// orvGiveTreeToWebServer for the entry name of the open folder dirFd, as
// the thread acts now: a link is left as it is, a missing name made a
// folder.
int GiveEntryToWebServer(int dirFd, const std::string& name)
{
    orvUserIdentity web;
    const int webErr = orvWebServerUser(&web);
    if (webErr != 0)
        return webErr;
    WebTree tree = {web.uid, web.gid, true};
    struct stat st;
    orvFd fd(orvOpenEntry(dirFd, name, &st));
    if (!fd.IsOpen() && errno == ENOENT) {
        if (mkdirat(dirFd, name.c_str(), 0755) != 0)
            return errno;
        fd.Reset(orvOpenEntry(dirFd, name, &st));
    }
    if (!fd.IsOpen())
        return errno;
    // A link to files kept elsewhere is the owner's own arrangement.
    if (S_ISLNK(st.st_mode))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return GiveFolderToWebServer(fd.Get(), st, &tree, 0);
}

// Whether the thread, as it acts now, may add and remove entries of the
// open folder fd. Judged with the ids the act itself will have (AT_EACCESS:
// the filesystem user, group and groups the thread has taken on), not the
// real ones, which are root's and would pass where the act then fails.
int CanChangeFolder(int fd)
{
    return faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool IsOneName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// act(folder, from, to) on the open folder path, for two single names.
template <typename Act>
int InFolderForRename(const wxString& path, const wxString& from, const wxString& to, Act act)
{
    const std::string src(from.fn_str());
    const std::string dest(to.fn_str());
    if (!IsOneName(src) || !IsOneName(dest))
        return EINVAL;
    orvActingAs as;
    const int dirFd = orvOpenFolder(std::string(path.fn_str()));
    if (dirFd < 0)
        return errno;
    orvFd closeDir(dirFd);
    return act(dirFd, src, dest);
}

}  // namespace

int orvMakeFolder(const wxString& path)
{
    return InParent(path, [](int parentFd, const std::string& name) {
        return mkdirat(parentFd, name.c_str(), 0755) == 0 ? 0 : errno;
    });
}

orvNewFolder::~orvNewFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

int orvNewFolder::Create(const wxString& path)
{
    if (m_fd >= 0)
        return EEXIST;
    return InParent(path, [this](int parentFd, const std::string& name) {
        if (mkdirat(parentFd, name.c_str(), 0755) != 0)
            return errno;
        // Whoever can change the parent may have put something else at the
        // name since, a folder of root's from elsewhere in it included:
        // only a folder of the user the program acts as here, with nothing
        // in it, as made, is taken.
        struct stat st;
        orvFd fd(orvOpenEntry(parentFd, name, &st));
        if (!fd.IsOpen())
            return errno;
        if (!S_ISDIR(st.st_mode) || st.st_uid != orvActingUid() || !IsEmptyFolder(fd.Get()))
            return EAGAIN;
        m_fd = fd.Release();
        m_uid = orvActingUid();
        return 0;
    });
}

template <typename Act>
int orvNewFolder::AsMaker(Act act) const
{
    if (m_fd < 0)
        return EBADF;
    int err = 0;
    orvActingAs as(m_uid, &err);
    return err != 0 ? err : act();
}

int orvNewFolder::WriteFile(const wxString& name, const std::string& bytes, int mode) const
{
    return AsMaker([&] {
        return orvCreateFileAt(m_fd, std::string(name.fn_str()), -1, bytes.data(), bytes.size(),
                               static_cast<mode_t>(mode));
    });
}

int orvNewFolder::CopyFile(const wxString& src, const wxString& name, int mode) const
{
    if (m_fd < 0)
        return EBADF;
    // Read as whoever can change the way to it, written as the folder's maker.
    const orvFd from(orvOpenToRead(src));
    if (!from.IsOpen())
        return errno;
    return AsMaker([&] {
        return orvCreateFileAt(m_fd, std::string(name.fn_str()), from.Get(), nullptr, 0, static_cast<mode_t>(mode));
    });
}

int orvNewFolder::MakeFolder(const wxString& name) const
{
    return AsMaker([&] { return mkdirat(m_fd, std::string(name.fn_str()).c_str(), 0755) == 0 ? 0 : errno; });
}

int orvNewFolder::GiveFolderToWebServer(const wxString& name) const
{
    return AsMaker([&] { return GiveEntryToWebServer(m_fd, std::string(name.fn_str())); });
}

int orvNewFolder::CopyFoldersFrom(const wxString& src) const
{
    if (m_fd < 0)
        return EBADF;
    CopySource from;
    const orvFd srcFd(OpenCopySource(src, &from));
    if (!srcFd.IsOpen())
        return errno;
    // Made by this object, but what is made in it since is kept apart.
    return AsMaker([&] { return CopyFolder(from, {m_fd, false}, 0, true); });
}

int orvNewFolder::RemoveFrom(const wxString& path) const
{
    struct stat made;
    if (m_fd < 0)
        return EBADF;
    if (fstat(m_fd, &made) != 0)
        return errno;
    return InParent(path, [&made](int parentFd, const std::string& name) {
        struct stat st;
        const orvFd fd(orvOpenEntry(parentFd, name, &st));
        if (!fd.IsOpen())
            return errno;
        if (!S_ISDIR(st.st_mode) || st.st_dev != made.st_dev || st.st_ino != made.st_ino)
            return EAGAIN;
        // What is in it goes through its own descriptor. The name itself
        // goes last, by name: a folder put there since can only be
        // removed when it is empty.
        const int err = RemoveFolderContents(fd.Get(), st, 0, NewRemoval());
        if (err != 0)
            return err;
        return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    });
}

int orvCopyTree(const wxString& src, const wxString& dest)
{
    CopySource from;
    const orvFd srcFd(OpenCopySource(src, &from));
    if (!srcFd.IsOpen())
        return errno;
    return InParent(dest, [&from](int parentFd, const std::string& name) {
        bool made = false;
        const orvFd destFd(OpenCopyFolder(parentFd, name, 0755, &made));
        if (!destFd.IsOpen())
            return errno;
        return CopyFolder(from, {destFd.Get(), made}, 0, false);
    });
}

int orvRemoveTree(const wxString& path)
{
    return InParent(path, [](int parentFd, const std::string& name) {
        return RemoveEntry(parentFd, name, 0, NewRemoval());
    });
}

int orvGiveTreeToWebServer(const wxString& path)
{
    return InParent(path, [](int parentFd, const std::string& name) { return GiveEntryToWebServer(parentFd, name); });
}

int orvRenameInFolder(const wxString& path, const wxString& from, const wxString& to)
{
    return InFolderForRename(path, from, to, [](int dirFd, const std::string& src, const std::string& dest) {
        // rename(2) alone would put the entry in the place of an empty
        // folder or of a file found at dest.
        return renameat2(dirFd, src.c_str(), dirFd, dest.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
}

int orvCheckRenameInFolder(const wxString& path, const wxString& from, const wxString& to)
{
    return InFolderForRename(path, from, to, [](int dirFd, const std::string& src, const std::string& dest) {
        struct stat st;
        if (fstatat(dirFd, src.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (fstatat(dirFd, dest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        return CanChangeFolder(dirFd);
    });
}

int orvCheckWritableFolder(const wxString& path)
{
    orvActingAs as;
    const orvFd fd(orvOpenFolder(std::string(path.fn_str())));
    return fd.IsOpen() ? CanChangeFolder(fd.Get()) : errno;
}
