// orvProcHandle and orvProcWaitSet over pidfd_open(2) and poll(2).
#include "platform/proc_wait.h"
#include "platform/linux/poll_restarting.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int fd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}


}  // namespace

orvProcHandle::orvProcHandle(orvProcHandle&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

orvProcHandle& orvProcHandle::operator=(orvProcHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool orvProcHandle::Open(orvProcessId pid, int* error)
{
    Close();
    // 0 and values that turn negative as pid_t would mean "my group" or
    // "every process" to kill(2); never let them reach the system.
    if (pid == 0 || pid > static_cast<orvProcessId>(INT_MAX)) {
        if (error)
            *error = ESRCH;
        return false;
    }
    m_fd = PidfdOpen(static_cast<pid_t>(pid));
    if (m_fd < 0) {
        // The id may be a thread's that is not its process's first (EINVAL
        // on older kernels, ENOENT on newer): no process has it, as for an
        // id nobody has.
        const int err = errno;
        if (error)
            *error = err == EINVAL || err == ENOENT ? ESRCH : err;
        return false;
    }
    return true;
}

void (*orvProcHandleBeforeOpenHook)(orvProcessId pid) = nullptr;

bool orvProcHandle::OpenChildOf(orvProcessId pid, orvProcessId parent, int* error)
{
    Close();
    orvProcessId before = 0;
    unsigned long long started = 0;
    if (!LinuxUtil::GetProcessParentAndStart(pid, &before, &started) || before != parent) {
        if (error)
            *error = ESRCH;
        return false;
    }
    if (orvProcHandleBeforeOpenHook)
        orvProcHandleBeforeOpenHook(pid);
    if (!Open(pid, error))
        return false;
    orvProcessId after = 0;
    unsigned long long startedAfter = 0;
    if (!LinuxUtil::GetProcessParentAndStart(pid, &after, &startedAfter) || after != parent ||
        startedAfter != started) {
        Close();
        if (error)
            *error = ESRCH;
        return false;
    }
    return true;
}

void orvProcHandle::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

int orvProcHandle::Wait(long timeoutMs) const
{
    if (m_fd < 0)
        return -1;
    pollfd pfd = {m_fd, POLLIN, 0};
    int rc = orvPollRestarting(&pfd, 1, timeoutMs);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    // A pidfd turns readable when the process exits (zombies included) and
    // reports a hang-up once it has been reaped: both mean it has ended.
    return (pfd.revents & (POLLIN | POLLHUP)) ? 1 : -1;
}

bool orvProcHandle::Kill(int* error) const
{
    return Signal(SIGKILL, error);
}

bool orvProcHandle::Signal(int signo, int* error) const
{
    if (m_fd < 0) {
        if (error)
            *error = EBADF;
        return false;
    }
    if (PidfdSendSignal(m_fd, signo) == 0)
        return true;
    int err = errno;
    // A process that has already ended (reaped, or a zombie on kernels that
    // refuse signals to it) needs no signal.
    if (err == ESRCH && Wait(0) == 1)
        return true;
    if (error)
        *error = err;
    return false;
}

bool orvProcWaitSet::Wait(const std::vector<const orvProcHandle*>& handles, std::vector<size_t>* ended,
                          int timeoutMs, int* error)
{
    if (ended)
        ended->clear();
    if (!m_wake.IsOk()) {
        if (error)
            *error = m_wake.GetError();
        return false;
    }
    std::vector<pollfd> fds;
    fds.reserve(handles.size() + 1);
    fds.push_back(pollfd{m_wake.GetFd(), POLLIN, 0});
    for (const orvProcHandle* h : handles)
        // A negative descriptor is skipped by poll(), which keeps indices.
        fds.push_back(pollfd{h ? h->GetFd() : -1, POLLIN, 0});

    if (orvPollRestarting(fds.data(), fds.size(), timeoutMs) < 0) {
        if (error)
            *error = errno;
        return false;
    }
    if (fds[0].revents & POLLIN)
        m_wake.Drain();
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents && ended)
            ended->push_back(i - 1);
    }
    return true;
}
