// The folder walk behind the file operations that run as root.
#include "platform/linux/folder_walk.h"

#include "platform/descriptors.h"
#include "platform/linux/acting_user.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// As the kernel's own limit on the links of one path.
const int kMaxLinks = 40;

std::deque<std::string> SplitPath(const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The folder a walk starts in, "/", judged as every folder the walk
// enters. A relative path is refused (EINVAL): the working folder was never
// judged, and another user may have moved it since it was entered.
int OpenStart(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    orvFd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.IsOpen() || fstat(fd.Get(), &st) != 0)
        return -1;
    const int err = orvEnterPathFolder(fd.Get(), st);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return fd.Release();
}

// The target of the link open as linkFd, whose status is linkSt, in the
// folder dirFd: read only when that folder lets nobody but the program's
// user change it (else ELOOP), and counted against kMaxLinks. The one way
// the walk follows a link: judged and read through the one descriptor.
int FollowLink(int dirFd, int linkFd, const struct stat& linkSt, int* links, std::string* target)
{
    // Once the walk acts as another user, another user can change the way
    // here, a folder of root's in it included: no link is followed.
    if (orvActingUid() != orvProgramUid())
        return ELOOP;
    struct stat dirSt;
    if (fstat(dirFd, &dirSt) != 0)
        return errno;
    const int err = orvCheckEntry(dirSt, linkSt, false);
    if (err != 0)
        return err;
    if (++*links > kMaxLinks)
        return ELOOP;
    return orvReadLink(linkFd, target);
}

// Opens name in dirFd as it is, a link included, only as a handle; its
// status in *st. The descriptor, or -1 with errno set.
int OpenHandle(int dirFd, const char* name, struct stat* st)
{
    orvFd fd(openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen() || fstat(fd.Get(), st) != 0)
        return -1;
    return fd.Release();
}

// Walks parts from the folder fd, which it takes over; the folder reached,
// or -1 with errno set. Each part is opened once and what it is, a folder
// or a link, is what that open found. With makeMode, a missing part is
// made (mkdirat) in the folder just judged before it is opened.
int WalkFolders(int startFd, std::deque<std::string> parts, int* links, mode_t makeMode = 0)
{
    orvFd fd(startFd);
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (makeMode != 0 && mkdirat(fd.Get(), part.c_str(), makeMode) != 0 && errno != EEXIST)
            return -1;
        struct stat st;
        orvFd next(orvOpenEntry(fd.Get(), part, &st));
        if (!next.IsOpen())
            return -1;
        if (S_ISDIR(st.st_mode)) {
            // Whoever can change this folder is who the walk acts as from
            // here on, before anything in it is opened.
            const int err = orvEnterPathFolder(next.Get(), st);
            if (err != 0) {
                errno = err;
                return -1;
            }
            fd = std::move(next);
            continue;
        }
        std::string target;
        const int err = S_ISLNK(st.st_mode) ? FollowLink(fd.Get(), next.Get(), st, links, &target) : ENOTDIR;
        if (err != 0) {
            errno = err;
            return -1;
        }
        const std::deque<std::string> more = SplitPath(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        if (!target.empty() && target[0] == '/') {
            fd.Reset(OpenStart(target));
            if (!fd.IsOpen())
                return -1;
        }
    }
    return fd.Release();
}

int OpenParentAt(int startFd, const std::string& path, std::string* name, int* links)
{
    std::deque<std::string> parts = SplitPath(path);
    if (parts.empty() || parts.back() == "..") {
        close(startFd);
        errno = parts.empty() ? ENOENT : EISDIR;
        return -1;
    }
    *name = parts.back();
    parts.pop_back();
    return WalkFolders(startFd, parts, links);
}

}  // namespace

bool orvOthersCanChange(const struct stat& dirSt, uid_t also, bool ownNameOnly)
{
    const bool trustedOwner = dirSt.st_uid == geteuid() || dirSt.st_uid == 0 || dirSt.st_uid == also;
    if (!trustedOwner || (!ownNameOnly && dirSt.st_uid != geteuid() && dirSt.st_uid != also))
        return true;
    const bool othersWrite = (dirSt.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return othersWrite && !(ownNameOnly && (dirSt.st_mode & S_ISVTX) != 0);
}

int orvCheckEntry(const struct stat& dirSt, const struct stat& st, bool forWriting)
{
    if (!orvOthersCanChange(dirSt))
        return 0;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    const bool roots = st.st_uid == 0 || st.st_uid == geteuid();
    const bool folderOwners = st.st_uid == dirSt.st_uid;
    if (forWriting && !roots && !folderOwners)
        return orvRefusedOwner;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !(folderOwners && !roots))
        return orvRefusedSecondName;
    return 0;
}

int orvOpenParentFolder(const std::string& path, std::string* name)
{
    const int start = OpenStart(path);
    if (start < 0)
        return -1;
    int links = 0;
    return OpenParentAt(start, path, name, &links);
}

int orvOpenFolder(const std::string& path)
{
    const int start = OpenStart(path);
    if (start < 0)
        return -1;
    int links = 0;
    return WalkFolders(start, SplitPath(path), &links);
}

int orvOpenLastPart(int* dirFd, std::string* name, struct stat* st, bool* throughLink, bool* missing)
{
    *throughLink = false;
    *missing = false;
    int links = 0;
    for (;;) {
        orvFd fd(orvOpenEntry(*dirFd, *name, st));
        if (!fd.IsOpen()) {
            // Only the final name's own open tells that it is missing; a
            // link into a folder that is not there fails below, on the way.
            *missing = errno == ENOENT;
            return -1;
        }
        if (!S_ISLNK(st->st_mode))
            return fd.Release();
        std::string target;
        const int err = FollowLink(*dirFd, fd.Get(), *st, &links, &target);
        if (err != 0) {
            errno = err;
            return -1;
        }
        // A relative target starts in the link's own folder.
        const int start = !target.empty() && target[0] == '/' ? OpenStart(target) : fcntl(*dirFd, F_DUPFD_CLOEXEC, 0);
        if (start < 0)
            return -1;
        std::string next;
        const int parent = OpenParentAt(start, target, &next, &links);
        if (parent < 0)
            return -1;
        close(*dirFd);
        *dirFd = parent;
        *name = next;
        *throughLink = true;
    }
}

int orvResolveLastPart(int* dirFd, std::string* name, struct stat* st, bool* exists, bool* throughLink)
{
    bool missing = false;
    const orvFd fd(orvOpenLastPart(dirFd, name, st, throughLink, &missing));
    *exists = fd.IsOpen();
    return *exists || missing ? 0 : errno;
}

int orvOpenEntry(int dirFd, const std::string& name, struct stat* st)
{
    orvFd handle(OpenHandle(dirFd, name.c_str(), st));
    if (!handle.IsOpen() || !(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)))
        return handle.Release();
    // The very object the handle holds, opened anew through it: a folder as
    // the folder "." in itself, a file through its entry in /proc, never by
    // its name again.
    return S_ISDIR(st->st_mode) ? openat(handle.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : orvReopenFile(handle.Get(), O_RDONLY | O_NONBLOCK);
}

int orvReopenFile(int fd, int flags)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    return open(path, flags | O_NOCTTY | O_CLOEXEC);
}

int orvReadLink(int linkFd, std::string* target)
{
    // A link's target never changes: one read of the longest a path may be.
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlinkat(linkFd, "", buf.data(), buf.size());
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) >= buf.size())
        return ENAMETOOLONG;
    target->assign(buf.data(), static_cast<size_t>(n));
    return 0;
}

int orvForEachEntry(int dirFd, const std::function<int(const std::string&)>& visit)
{
    const int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return errno;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        const int err = errno;
        close(listFd);
        return err;
    }
    // The listing starts at the beginning whoever read the folder before.
    // The names are read whole before the first visit, and the listing's
    // descriptor is closed: a walk down a tree holds one descriptor per
    // level, not two.
    rewinddir(dir);
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (size_t i = 0; err == 0 && i < names.size(); ++i)
        err = visit(names[i]);
    return err;
}

int orvWriteAllAt(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

namespace {

// Copies the bytes of from between offset and end (-1: its end, wherever
// that is by then) to the same offsets of to. 0 or the system's error code.
int CopyRange(int from, int to, off_t offset, off_t end)
{
    char buf[65536];
    while (end < 0 || offset < end) {
        const size_t want = end < 0 || end - offset > static_cast<off_t>(sizeof(buf))
                                ? sizeof(buf)
                                : static_cast<size_t>(end - offset);
        const ssize_t n = pread(from, buf, want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        const int err = orvWriteAllAt(to, buf, static_cast<size_t>(n), offset);
        if (err != 0)
            return err;
        offset += n;
    }
    return 0;
}

}  // namespace

int orvCopyBytes(int from, int to)
{
    struct stat st;
    if (fstat(from, &st) != 0)
        return errno;
    // A file that says it is empty may still give bytes (the system's
    // pseudo files do): it is read to its end.
    if (st.st_size == 0)
        return CopyRange(from, to, 0, -1);
    // A file with a disk block for each of its bytes has no hole: it is
    // copied as it is, up to the length it had.
    if (st.st_blocks * 512 >= st.st_size)
        return CopyRange(from, to, 0, st.st_size);
    // Only the parts that hold data are read and written. A hole (a file
    // grown with ftruncate or written with gaps: somebody else's archive
    // may be gigabytes of nothing on no disk blocks) stays a hole in to,
    // which gets from's whole length at the end.
    off_t offset = 0;
    for (;;) {
        const off_t data = lseek(from, offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // nothing but a hole from offset to the end
        if (data < 0)
            return errno == EINVAL ? CopyRange(from, to, offset, -1) : errno;
        const off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        const int err = CopyRange(from, to, data, hole);
        if (err != 0)
            return err;
        offset = hole;
    }
    if (fstat(from, &st) != 0 || ftruncate(to, st.st_size) != 0)
        return errno;
    return 0;
}

mode_t orvSafeMode(mode_t mode)
{
    return mode & 0775;
}

int orvCreateFileAt(int dirFd, const std::string& name, int from, const char* data, size_t size, mode_t mode)
{
    const mode_t safe = orvSafeMode(mode);
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, safe & 0700);
    if (fd < 0)
        return errno;
    int err = from >= 0 ? orvCopyBytes(from, fd) : orvWriteAllAt(fd, data, size, 0);
    // The mode last, on the descriptor: the umask does not narrow it.
    if (err == 0 && fchmod(fd, safe) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd, name.c_str(), 0);
        errno = err;
    }
    return err;
}

std::string orvRandomSuffix()
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof(chars) - 2);
    std::string s(8, 'x');
    for (char& c : s)
        c = chars[pick(gen)];
    return s;
}

int orvOpenRootsFolder(const std::string& path, mode_t makeMode, std::string* reached)
{
    *reached = path;
    // The walk every path takes, in a scope that takes on nobody: any
    // folder that root alone cannot change is refused there.
    orvActingAs rootsOnly(orvActingAs::RootsOnly);
    const int start = OpenStart(path);
    int links = 0;
    orvFd fd(start < 0 ? -1 : WalkFolders(start, SplitPath(path), &links, makeMode));
    if (!fd.IsOpen()) {
        const int err = errno;
        // Named in *reached: the refusal's own text stays the plain one.
        if (const orvRefusedFolder* refused = orvLastRefusedFolder())
            *reached = refused->path;
        orvForgetRefusedFolder();
        errno = err;
        return -1;
    }
    const std::string found = orvDescriptorPath(fd.Get());
    if (!found.empty())
        *reached = found;
    return fd.Release();
}

std::string orvDescriptorPath(int fd)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(link, buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}
