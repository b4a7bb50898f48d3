// Descriptor flags and the open that never follows a link.
#include "platform/descriptors.h"

#include "platform/linux/acting_user.h"
#include "platform/linux/folder_walk.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

bool orvSetCloseOnExec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return false;
    return (flags & FD_CLOEXEC) != 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void orvPrepareChild()
{
    struct sigaction byDefault;
    memset(&byDefault, 0, sizeof(byDefault));
    byDefault.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP refuse the call; they have their default anyway.
    for (int signo = 1; signo < NSIG; ++signo)
        sigaction(signo, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // setsid fails only for a process that already leads a group, which a
    // fresh child does not; a group of its own is then what it keeps.
    if (setsid() < 0)
        setpgid(0, 0);
}

void orvCloseOnExecAboveStdStreams()
{
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one by one, up to the limit of open files.
    struct rlimit limit;
    const long top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536;
    for (long fd = 3; fd < top; ++fd)
        orvSetCloseOnExec(static_cast<int>(fd));
}

std::string orvReadToEnd(int fd)
{
    std::string read;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return read;
        read.append(buf, static_cast<size_t>(n));
    }
}

int orvOpenNoFollow(int dirFd, const char* name)
{
    return openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int orvOpenPrivateAppend(const char* path)
{
    // The folders walked as every write of the program walks them: a link
    // in a folder that others can change is not followed.
    std::string name;
    orvActingAs as;
    const int dirFd = orvOpenParentFolder(path, &name);
    if (dirFd < 0)
        return -1;
    struct stat dirSt;
    if (fstat(dirFd, &dirSt) != 0) {
        const int err = errno;
        close(dirFd);
        errno = err;
        return -1;
    }
    const int fd = openat(dirFd, name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    const int openErr = errno;
    close(dirFd);
    if (fd < 0) {
        errno = openErr;
        return -1;
    }
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else
        err = orvCheckEntry(dirSt, st, true);
    // Beyond what root may write anywhere: the log is private, wherever it
    // lies. Another user's file put at the name would stay theirs to read,
    // and a second name of some other file would have that file's mode
    // changed and the lines appended to it.
    if (err == 0 && st.st_uid != geteuid())
        err = orvRefusedOwner;
    else if (err == 0 && st.st_nlink != 1)
        err = orvRefusedSecondName;
    else if (err == 0 && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR) && fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        err = errno;
    // Blocking again for the writes (O_NONBLOCK only kept a FIFO from
    // holding the open).
    if (err == 0 && fcntl(fd, F_SETFL, O_APPEND) != 0)
        err = errno;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
