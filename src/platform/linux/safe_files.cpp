#include "platform/safe_files.h"

#include "platform/descriptors.h"

#include <wx/filename.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTempMark = ".orvtmp-";
const char* const kBackupMark = ".orvbak-";
const int kNameAttempts = 100;

std::string DirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix()
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<size_t> pick(0, sizeof(chars) - 2);
    std::string s(8, 'x');
    for (char& c : s)
        c = chars[pick(gen)];
    return s;
}

// A new hidden file beside path, "." + name + mark + random characters.
// Never an existing name, never through a link; not inherited by children.
int CreateBeside(const std::string& path, const char* mark, mode_t mode, std::string* created)
{
    const std::string stem = DirOf(path) + "/." + BaseOf(path) + mark;
    for (int i = 0; i < kNameAttempts; ++i) {
        const std::string name = stem + RandomSuffix();
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *created = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes all bytes at offset, going on after short writes and signals.
int WriteAllAt(int fd, const char* data, size_t size, off_t offset)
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

int ReadAll(int fd, std::vector<char>* out)
{
    out->clear();
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof(buf), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out->insert(out->end(), buf, buf + n);
        offset += n;
    }
}

// A rename or an unlink is only lasting once its folder is on disk too.
void SyncDir(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Keeps errno across a clean-up call.
void UnlinkQuietly(const std::string& path)
{
    const int saved = errno;
    unlink(path.c_str());
    errno = saved;
}

// The file written where it is (through a link, into a mount point). The
// old contents go to a backup file beside the path first; should the
// program die half-way, that copy is what is left of them. A write that
// fails puts the old contents back and removes the copy; only when even
// that fails does the copy stay for the user.
int WriteInPlace(const std::string& path, const char* data, size_t size)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }

    std::vector<char> old;
    int err = ReadAll(fd, &old);
    std::string backup;
    int bfd = -1;
    if (err == 0) {
        bfd = CreateBeside(path, kBackupMark, 0600, &backup);
        if (bfd < 0)
            err = errno;
    }
    if (err == 0) {
        err = WriteAllAt(bfd, old.data(), old.size(), 0);
        if (err == 0 && fsync(bfd) != 0)
            err = errno;
        if (close(bfd) != 0 && err == 0)
            err = errno;
        if (err != 0)
            unlink(backup.c_str());
    }
    if (err != 0) {
        close(fd);
        return err;
    }
    SyncDir(DirOf(path));

    err = WriteAllAt(fd, data, size, 0);
    if (err == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
        err = errno;
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (err != 0) {
        // The old contents fit where they were before, so putting them back
        // needs no more room than they had.
        const bool restored = WriteAllAt(fd, old.data(), old.size(), 0) == 0 &&
                              ftruncate(fd, static_cast<off_t>(old.size())) == 0 && fsync(fd) == 0;
        close(fd);
        if (restored)
            unlink(backup.c_str());
        return err;
    }
    if (close(fd) != 0)
        return errno;
    unlink(backup.c_str());
    SyncDir(DirOf(path));
    return 0;
}

// The entries of the open folder dirFd, then the folder itself.
int OpenFolderToAll(int dirFd)
{
    const int listFd = dup(dirFd);
    if (listFd < 0)
        return errno;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        const int err = errno;
        close(listFd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // O_NOFOLLOW: a link fails to open (ELOOP) and is passed over; a
        // pipe does not block the open; a socket cannot be opened (ENXIO).
        const int fd = orvOpenNoFollow(dirFd, name.c_str());
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO)
                continue;
            err = errno;
            break;
        }
        struct stat st;
        if (fstat(fd, &st) != 0)
            err = errno;
        else if (S_ISDIR(st.st_mode))
            err = OpenFolderToAll(fd);
        else if (S_ISREG(st.st_mode) && fchmod(fd, (st.st_mode & 07777) | 0666) != 0)
            err = errno;
        close(fd);
        if (err != 0)
            break;
    }
    closedir(dir);
    if (err == 0 && fchmod(dirFd, 0777) != 0)
        err = errno;
    return err;
}

}  // namespace

int orvOpenTreeToAll(const wxString& path)
{
    const std::string p(path.fn_str());
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? ENOTDIR : errno;
    const int err = OpenFolderToAll(fd);
    close(fd);
    return err;
}

int orvReplaceFile(const wxString& path, const void* data, size_t size)
{
    const std::string p(path.fn_str());
    const char* bytes = static_cast<const char*>(data);
    if (p.empty())
        return ENOENT;

    struct stat st;
    const bool exists = lstat(p.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    // A link stays a link and its target the file; a second name of the
    // file must see the new contents as well.
    if (exists && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)))
        return WriteInPlace(p, bytes, size);
    if (exists && !S_ISREG(st.st_mode))
        return EINVAL;

    // A new file is made as any other (the umask applies); an existing one
    // is replaced by a private copy until it has the old file's mode.
    std::string tmp;
    const int fd = CreateBeside(p, kTempMark, exists ? 0600 : 0666, &tmp);
    if (fd < 0)
        return errno;

    int err = 0;
    bool inPlace = false;
    if (exists) {
        // The owner first: a change of owner clears set-id bits.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
            inPlace = true;
        else if (fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
    }
    if (err == 0 && !inPlace) {
        err = WriteAllAt(fd, bytes, size, 0);
        if (err == 0 && fsync(fd) != 0)
            err = errno;
    }
    if (close(fd) != 0 && err == 0 && !inPlace)
        err = errno;
    if (err == 0 && !inPlace && rename(tmp.c_str(), p.c_str()) != 0) {
        err = errno;
        // A mount point cannot be renamed over, nor can a file of another
        // file system.
        if (err == EBUSY || err == EXDEV) {
            err = 0;
            inPlace = true;
        }
    }
    if (err != 0 || inPlace) {
        UnlinkQuietly(tmp);
        return inPlace ? WriteInPlace(p, bytes, size) : err;
    }
    SyncDir(DirOf(p));
    return 0;
}

// ---------------------------------------------------------------------------
// orvPrivateDir

orvPrivateDir::~orvPrivateDir()
{
    if (m_path.empty())
        return;
    // Links inside are removed, never followed.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::string(m_path.fn_str())), ec);
}

int orvPrivateDir::Create(const wxString& prefix)
{
    if (!m_path.empty())
        return EEXIST;
    std::string pattern(wxString(wxFileName::GetTempDir() + wxT("/") + prefix + wxT("XXXXXX")).fn_str());
    // mkdtemp makes the folder with mode 0700 whatever the umask.
    if (!mkdtemp(&pattern[0]))
        return errno;
    m_path = wxString(pattern.c_str(), wxConvFile);
    return 0;
}

wxString orvPrivateDir::File(const wxString& name) const
{
    return m_path + wxT("/") + name;
}

int orvPrivateDir::WriteFile(const wxString& name, const std::string& bytes) const
{
    if (m_path.empty())
        return ENOENT;
    const std::string path(File(name).fn_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = WriteAllAt(fd, bytes.data(), bytes.size(), 0);
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        unlink(path.c_str());
    return err;
}
