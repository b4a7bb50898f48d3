// orvRunDir and orvRunDirLock: the root-only folder of the lock file and
// the single-instance socket.
#include "platform/run_dir.h"

#include "platform/descriptors.h"
#include "platform/linux/folder_walk.h"

#include <wx/utils.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

wxString ErrorText(int code)
{
    return wxString::FromUTF8(strerror(code));
}

// Removes every entry of the folder that is not a folder itself: files that
// someone put there while the folder was open to them (a lock file of
// theirs would keep the panel from starting, a socket would catch its
// second instances).
void RemoveFiles(int dirFd)
{
    // The entries themselves, whatever each is now: unlinkat without
    // AT_REMOVEDIR never removes a folder.
    orvForEachEntry(dirFd, [dirFd](const std::string& name) {
        unlinkat(dirFd, name.c_str(), 0);
        return 0;
    });
}

}  // namespace

wxString orvRunDir::GetDefaultPath()
{
    wxString root;
    if (wxGetEnv(wxT("ORV_SYSTEM_ROOT"), &root) && !root.empty())
        return root + wxT("/run/orvpanel");
    return wxT("/run/orvpanel");
}

bool orvRunDir::Prepare(const wxString& path, wxString* realPath, wxString* error)
{
    wxString dummy;
    if (!error)
        error = &dummy;
    std::string full(path.utf8_str());
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    size_t slash = full.rfind('/');
    if (full.empty() || full[0] != '/' || slash == std::string::npos) {
        *error = wxString::Format(wxT("%s is not an absolute path"), path);
        return false;
    }
    const std::string name = full.substr(slash + 1);
    const std::string parent = slash == 0 ? std::string("/") : full.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        *error = wxString::Format(wxT("%s does not name a folder"), path);
        return false;
    }

    // The parents are walked from "/" and made where missing, each level
    // judged before the next is looked up or made in it: whoever can change
    // a folder on the way could put a folder of their own in place of ours.
    std::string realParent;
    const orvFd parentFd(orvOpenRootsFolder(parent, 0755, &realParent));
    if (!parentFd.IsOpen()) {
        const int err = errno;
        if (err == orvRefusedSharedFolder)
            *error = wxString::Format(wxT("%s may be changed by users other than root"),
                                      wxString::FromUTF8(realParent));
        else
            *error = wxString::Format(wxT("Cannot create %s: %s"), wxString::FromUTF8(realParent),
                                      orvFailureReason(err));
        return false;
    }
    const wxString shown = wxString::FromUTF8(realParent == "/" ? "/" + name
                                                                : realParent + "/" + name);
    bool ok = false;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if (mkdirat(parentFd.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = wxString::Format(wxT("Cannot create %s: %s"), shown, ErrorText(errno));
            break;
        }
        fd = openat(parentFd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            break;
        // A link or a file in the folder's place: never followed, removed
        // (the entry itself; a folder is never removed so).
        int openError = errno;
        if (unlinkat(parentFd.Get(), name.c_str(), 0) != 0) {
            *error = wxString::Format(wxT("Cannot open %s: %s"), shown, ErrorText(openError));
            break;
        }
    }
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = wxString::Format(wxT("Cannot examine %s: %s"), shown, ErrorText(errno));
        } else if (st.st_uid != 0 || st.st_gid != 0 || (st.st_mode & 07777) != 0700) {
            // Through the descriptor, so the folder changed is the one that
            // was examined, whatever happens to the name meanwhile.
            if (fchown(fd, 0, 0) != 0 || fchmod(fd, 0700) != 0) {
                *error = wxString::Format(wxT("Cannot make %s private to root: %s"), shown,
                                          ErrorText(errno));
            } else {
                RemoveFiles(fd);
                ok = true;
            }
        } else {
            ok = true;
        }
        close(fd);
    } else if (error->empty()) {
        *error = wxString::Format(wxT("Cannot open %s"), shown);
    }
    if (ok && realPath)
        *realPath = shown;
    return ok;
}

void orvRunDir::RemoveStaleLock(const wxString& lockPath)
{
    const std::string path(lockPath.utf8_str());
    int fd = orvOpenNoFollow(AT_FDCWD, path.c_str());
    if (fd < 0) {
        // A link where the lock file belongs is never the lock of a
        // running instance (the lock is a plain file it created itself).
        struct stat st;
        if (errno == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            unlink(path.c_str());
        return;
    }
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    struct stat st;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 fcntl(fd, F_GETLK, &query) == 0 && query.l_type == F_UNLCK;
    close(fd);
    if (stale)
        unlink(path.c_str());
}

void orvRunDir::SetCloseOnExec(const wxString& path)
{
    const std::string wanted(path.utf8_str());
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (wanted == target)
            orvSetCloseOnExec(static_cast<int>(fd));
    }
    closedir(dir);
}

orvRunDirLock::orvRunDirLock(const wxString& dir) : m_fd(-1)
{
    int fd = open(dir.utf8_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
}

orvRunDirLock::~orvRunDirLock()
{
    if (m_fd >= 0)
        close(m_fd);  // closing drops the lock
}
