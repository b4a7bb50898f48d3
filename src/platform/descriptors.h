// The program's own descriptors: kept from the programs it starts, and
// files opened as they are, never through a link put in their place.
//
// Used by whatever starts a program (a server through APR, a desktop
// program), by the run-time folder and the single-instance socket, and by
// the code that hands files to the desktop user.
#pragma once

#include <cerrno>
#include <string>

#include <unistd.h>

// One open descriptor, closed when the holder goes (or is given another).
// Moves, never copies: a descriptor has one closer. errno is kept across
// the close, so a holder may go out of scope between a failed call and the
// look at its errno.
class orvFd {
public:
    orvFd() = default;
    explicit orvFd(int fd) : m_fd(fd) {}
    ~orvFd() { Close(); }
    orvFd(orvFd&& other) noexcept : m_fd(other.Release()) {}
    orvFd& operator=(orvFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    orvFd(const orvFd&) = delete;
    orvFd& operator=(const orvFd&) = delete;

    // The descriptor, -1 when none is held.
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held and holds fd instead.
    void Reset(int fd = -1)
    {
        Close();
        m_fd = fd;
    }

private:
    void Close()
    {
        if (m_fd >= 0) {
            const int saved = errno;
            close(m_fd);
            errno = saved;
        }
    }

    int m_fd = -1;
};

// Marks one descriptor close-on-exec; false when that failed.
// Async-signal-safe.
bool orvSetCloseOnExec(int fd);

// Marks every descriptor above the three standard streams close-on-exec,
// whether or not its opener asked for it (the toolkit, the client library
// and APR open theirs inheritable). For a forked child right before its
// exec: only async-signal-safe calls.
void orvCloseOnExecAboveStdStreams();

// Readies a forked child for the program it is to run, first thing after
// the fork (every way the panel starts a child goes through it). Every
// signal's action goes back to the default and nothing stays blocked: the
// panel's handlers, and a signal it ignores or blocks on the forking thread,
// would otherwise reach the program (an ignored one survives the exec, a
// blocked one too), and a signal sent meanwhile (the panel's SIGTERM to a
// child that has no process group yet) is acted on as the program would act
// on it. Then the child leads a session, and so a process group, of its
// own: a signal to its parent's group does not reach it, and it has no
// controlling terminal, so a program that would ask on the terminal (ssh
// asking for a key's passphrase) fails with its own message where it would
// otherwise be stopped for ever by SIGTTIN as a background job of the
// parent's terminal. Async-signal-safe.
void orvPrepareChild();

// What fd (a pipe's reading end, say) gives until its end, read on after
// signals; a read that fails ends it as the end does.
std::string orvReadToEnd(int fd);

// Opens the entry name of the folder dirFd (AT_FDCWD: name is a path)
// read-only and as it is: a link is not followed (ELOOP), a FIFO does not
// hold the open, a terminal does not become the controlling one; the
// descriptor is close-on-exec. The descriptor, or -1 with errno set.
int orvOpenNoFollow(int dirFd, const char* name);

// Opens the file at path for appending, creating it when missing, as a
// file its owner alone may read and write: mode 0600, given through the
// descriptor also to a file that was there with a wider mode. The folders
// are walked as platform/safe_files.h describes (a link in a folder that
// others can change: ELOOP). A link at path is refused (ELOOP), and so are
// anything but a regular file (EINVAL), a file of another user
// (orvRefusedOwner) and a file with a second name (orvRefusedSecondName,
// both in platform/safe_files.h); the descriptor is close-on-exec. The
// descriptor, or -1 with errno set.
int orvOpenPrivateAppend(const char* path);
