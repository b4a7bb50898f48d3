// Waiting for processes to end: a handle on one process (a pidfd) and a set
// of handles that one thread can wait on, woken from other threads.
//
// LinuxUtil waits for and kills single processes through orvProcHandle; the
// process watcher of the core keeps one orvProcHandle per watched process
// and waits for all of them on its own thread with orvProcWaitSet. A handle
// names one process for good: unlike the process id, it cannot come to mean
// another process after the id has been reused. A process that has ended
// but has not been reaped (a zombie) counts as ended; nothing here reaps.
#pragma once

#include "platform/os_linux.h"
#include "platform/wake_event.h"

#include <vector>

class orvProcHandle {
public:
    orvProcHandle() = default;
    ~orvProcHandle() { Close(); }
    orvProcHandle(const orvProcHandle&) = delete;
    orvProcHandle& operator=(const orvProcHandle&) = delete;
    orvProcHandle(orvProcHandle&& other) noexcept;
    orvProcHandle& operator=(orvProcHandle&& other) noexcept;

    // Opens a handle on the process; false with the system error code in
    // *error (when given) when there is no such process or it cannot be
    // opened. Ids that cannot name a single process (0, too large, a
    // thread's that is not its process's first) are refused as "no such
    // process".
    bool Open(orvProcessId pid, int* error = nullptr);
    // Open for a process that a look at /proc found as a child of parent.
    // Between that look and the open the process may have ended and its id
    // been given to another process: once the handle is open, the process
    // must still be parent's child with the start time it had before the
    // open. Otherwise false with ESRCH, as for a process that has gone.
    bool OpenChildOf(orvProcessId pid, orvProcessId parent, int* error = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // 1 when the process has ended within timeoutMs (negative: no time
    // limit), 0 at the time-out, -1 when the wait failed.
    int Wait(long timeoutMs) const;
    // Sends SIGKILL; false with the error code in *error when it failed.
    bool Kill(int* error = nullptr) const;
    // Sends the signal; the same results. A process that has ended counts
    // as signalled.
    bool Signal(int signo, int* error = nullptr) const;

    // For orvProcWaitSet.
    int GetFd() const { return m_fd; }

private:
    int m_fd = -1;
};

// For tests: called by OpenChildOf between its look at the process and the
// open, where a test makes the id name another process.
extern void (*orvProcHandleBeforeOpenHook)(orvProcessId pid);

// A wait on several process handles that another thread can interrupt.
class orvProcWaitSet {
public:
    orvProcWaitSet() = default;
    orvProcWaitSet(const orvProcWaitSet&) = delete;
    orvProcWaitSet& operator=(const orvProcWaitSet&) = delete;

    // False when the wake-up channel could not be made; GetError() then
    // holds the system error code.
    bool IsOk() const { return m_wake.IsOk(); }
    int GetError() const { return m_wake.GetError(); }

    // Makes the current or the next Wait() return. Any thread.
    void Wake() { m_wake.Signal(); }

    // Blocks until at least one of the handles has ended, Wake() was called
    // (also before this call, since the last Wait returned) or timeoutMs
    // passed (negative: no time limit). ended is refilled with the indices
    // of the handles that have ended. False, with the error code in *error,
    // when the wait itself failed.
    bool Wait(const std::vector<const orvProcHandle*>& handles, std::vector<size_t>* ended,
              int timeoutMs = -1, int* error = nullptr);

private:
    orvWakeEvent m_wake;
};
