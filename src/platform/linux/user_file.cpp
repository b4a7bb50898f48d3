// orvHandFileToUser: the copy is made beside the name and renamed over it,
// by root or by a forked child with the desktop user's rights. Everything
// the child does is prepared before fork() and is async-signal-safe.
#include "platform/user_file.h"

#include "platform/descriptors.h"
#include "platform/safe_files.h"
#include "platform/linux/acting_user.h"
#include "platform/linux/folder_walk.h"

#include <wx/log.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const mode_t kHandedMode = 0600;

// Makes tmp in dirFd with the contents of src, gives it owner and group
// (unless they are -1) and kHandedMode, and renames it over name. tmp is
// removed again on failure. Async-signal-safe. 0 or the system's error
// code.
int PlaceCopy(int src, int dirFd, const char* name, const char* tmp, uid_t owner, gid_t group)
{
    const int fd = openat(dirFd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kHandedMode);
    if (fd < 0)
        return errno;
    int err = orvCopyBytes(src, fd);
    // The owner first: a change of owner clears set-id bits.
    if (err == 0 && (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        fchown(fd, owner, group) != 0)
        err = errno;
    if (err == 0 && fchmod(fd, kHandedMode) != 0)
        err = errno;
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && renameat(dirFd, tmp, dirFd, name) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd, tmp, 0);
        return err;
    }
    fsync(dirFd);
    return 0;
}

// What the user's child needs, prepared before fork().
struct ChildPlan {
    const orvChildUser* user;
    int src;
    int nullFd;
    int reportFd;
    const char* dir;
    const char* name;
    const char* tmp;
};

// The descriptors the child keeps: its standard input, the file to copy
// and where it reports that it could not become the user.
const int kChildSrcFd = 3;
const int kChildReportFd = 4;

[[noreturn]] void RunChild(const ChildPlan& plan)
{
    // The panel's handlers and signals are not for this process.
    orvPrepareChild();

    // Of the panel's descriptors only the file to copy and the report pipe
    // stay, moved above the places they go to first; never the panel's
    // terminal as standard input.
    const int src = fcntl(plan.src, F_DUPFD, kChildReportFd + 1);
    const int report = fcntl(plan.reportFd, F_DUPFD, kChildReportFd + 1);
    if (src < 0 || report < 0 || dup2(plan.nullFd, STDIN_FILENO) < 0 || dup2(src, kChildSrcFd) < 0 ||
        dup2(report, kChildReportFd) < 0)
        _exit(errno);
    syscall(SYS_close_range, static_cast<unsigned>(kChildReportFd + 1), ~0u, 0u);

    plan.user->Become(kChildReportFd);
    // As the user would: their links are followed and their rights
    // checked by the kernel.
    const int dirFd = open(plan.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        _exit(errno);
    _exit(PlaceCopy(kChildSrcFd, dirFd, plan.name, plan.tmp, static_cast<uid_t>(-1), static_cast<gid_t>(-1)));
}

int PlaceAsUser(int src, const std::string& dest, const orvUserIdentity& user)
{
    const std::string::size_type slash = dest.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    const std::string name = slash == std::string::npos ? dest : dest.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return EISDIR;
    const std::string tmp = "." + name + ".orvtmp-" + orvRandomSuffix();
    const orvChildUser childUser(user);
    if (const int acting = orvMayStartProgram())
        return acting;
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (nullFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        if (nullFd >= 0)
            close(nullFd);
        return err;
    }
    const ChildPlan plan = {&childUser, src, nullFd, report[1], dir.c_str(), name.c_str(), tmp.c_str()};
    const pid_t pid = fork();
    if (pid == 0)
        RunChild(plan);
    const int forkErr = errno;
    close(nullFd);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return forkErr;
    }
    // What the child wrote to the report pipe: nothing unless it could not
    // become the user.
    const std::string said = orvReadToEnd(report[0]);
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    if (!said.empty()) {
        wxLogError("%s", wxString::FromUTF8(said.c_str()).Trim());
        return EPERM;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

// Root at the desktop: the place is root's own, reached by root's walk.
int PlaceAsRoot(int src, const std::string& dest)
{
    std::string name;
    orvActingAs as;
    const int dirFd = orvOpenParentFolder(dest, &name);
    if (dirFd < 0)
        return errno;
    const std::string tmp = "." + name + ".orvtmp-" + orvRandomSuffix();
    const int err = PlaceCopy(src, dirFd, name.c_str(), tmp.c_str(), geteuid(), getegid());
    close(dirFd);
    return err;
}

} // namespace

int orvHandFileToUser(const wxString& from, const wxString& to, const orvUserIdentity& user)
{
    const std::string dest(to.fn_str());
    if (dest.empty())
        return ENOENT;
    const int src = orvOpenToRead(from);
    if (src < 0)
        return errno;
    const int err = user.IsRoot() ? PlaceAsRoot(src, dest) : PlaceAsUser(src, dest, user);
    close(src);
    return err;
}
