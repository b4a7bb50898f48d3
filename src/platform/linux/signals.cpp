// orvSignalWatch over a self-pipe read by a thread of our own.
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGHUP, SIGTERM};
const char* const kSignalNames[] = {"SIGINT", "SIGHUP", "SIGTERM"};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
static_assert(sizeof(kSignalNames) / sizeof(kSignalNames[0]) == kSignalCount, "a name for every signal");

// Written by the handler, read by the thread. Both ends close-on-exec: no
// child of the panel may hold them (a child holding the write end could
// fake signals, one holding the read end would steal them). Neither end
// blocks: a signal storm that fills the pipe loses signals beyond the first
// few thousand, which all mean the same anyway. Made by the first Start and
// kept open for the life of the process: a handler on another thread may
// still hold the write end's number when the watch ends, and its byte must
// land in this pipe, never in a file that took the number since.
volatile sig_atomic_t g_writeFd = -1;
// The watching process: a child forked by the panel runs these handlers too
// until it executes its program, and its signals are not the panel's.
volatile sig_atomic_t g_owner = 0;

// Only the owner of the watch (Start/Stop) uses these.
std::mutex g_lock;
int g_pipe[2] = {-1, -1};
bool g_running = false;
std::thread g_thread;
struct sigaction g_previous[kSignalCount];

// The value that tells the thread to end; signal numbers are never 0.
const unsigned char kQuit = 0;

extern "C" void OnSignal(int signo)
{
    // A handler must leave errno as it found it: the interrupted code may
    // be about to read it.
    int savedErrno = errno;
    if (getpid() != g_owner) {
        // A child forked by the panel that has not run its program yet:
        // the signal has the meaning it will have there, its default one
        // (it ends the child), not a request to the panel. Raised again
        // with that action, it is taken once this handler returns.
        struct sigaction byDefault;
        memset(&byDefault, 0, sizeof(byDefault));
        byDefault.sa_handler = SIG_DFL;
        sigaction(signo, &byDefault, nullptr);
        raise(signo);
        errno = savedErrno;
        return;
    }
    int fd = g_writeFd;
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signo);
        ssize_t rc = write(fd, &byte, 1);
        (void)rc;
    }
    errno = savedErrno;
}

void ReadLoop(int fd, orvSignalWatch::Callback callback)
{
    // This thread must not be the one the kernel picks to run the handler
    // while it waits for the pipe: block them here.
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kSignals)
        sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR)
            return;
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0 || byte == kQuit)
            return;
        callback(byte);
    }
}

// Under g_lock: the pipe, made once; 0 or the system's error code. Bytes
// a late handler left in it after the last watch ended are dropped.
int PreparePipe()
{
    if (g_pipe[0] < 0) {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return errno;
        g_pipe[0] = fds[0];
        g_pipe[1] = fds[1];
        return 0;
    }
    unsigned char stale[64];
    while (read(g_pipe[0], stale, sizeof(stale)) > 0) {
    }
    return 0;
}

void RestoreHandlers(int installed)
{
    for (int i = 0; i < installed; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace

bool orvSignalWatch::Start(const Callback& callback, int* error)
{
    std::lock_guard<std::mutex> guard(g_lock);
    int code = g_running ? EBUSY : PreparePipe();
    if (code != 0) {
        if (error)
            *error = code;
        return false;
    }
    g_writeFd = g_pipe[1];
    g_owner = getpid();

    int installed = 0;
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the program resume by themselves.
    action.sa_flags = SA_RESTART;
    for (; installed < kSignalCount; ++installed) {
        if (sigaction(kSignals[installed], &action, &g_previous[installed]) != 0) {
            code = errno;
            break;
        }
    }
    if (code == 0) {
        try {
            g_thread = std::thread(&ReadLoop, g_pipe[0], callback);
        } catch (const std::system_error& e) {
            code = e.code().value() ? e.code().value() : EAGAIN;
        }
    }
    if (code != 0) {
        RestoreHandlers(installed);
        g_writeFd = -1;
        if (error)
            *error = code;
        return false;
    }
    g_running = true;
    return true;
}

namespace {

// Ends the watch, under g_lock. With ignore the watched signals are ignored
// from now on, with no moment of their default action in between; else
// their earlier dispositions come back.
void EndWatch(bool ignore)
{
    if (ignore) {
        // The handlers write nowhere from here, then make way for the
        // ignoring: a signal meanwhile is dropped, never acted on.
        g_writeFd = -1;
        for (int signo : kSignals)
            signal(signo, SIG_IGN);
    } else if (g_running) {
        // From here a signal has its earlier meaning again.
        RestoreHandlers(kSignalCount);
        g_writeFd = -1;
    }
    if (!g_running)
        return;
    // No handler starts writing any more, so no new byte can follow the
    // quit byte but one that a handler already under way writes (the next
    // Start drops it). The pipe may be full of unread signals; the thread
    // drains it, so keep trying until the quit byte is in.
    unsigned char quit = kQuit;
    for (;;) {
        ssize_t n = write(g_pipe[1], &quit, 1);
        if (n == 1)
            break;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        std::this_thread::yield();
    }
    if (g_thread.joinable())
        g_thread.join();
    g_running = false;
}

}  // namespace

void orvSignalWatch::Stop()
{
    std::lock_guard<std::mutex> guard(g_lock);
    EndWatch(false);
}

bool orvSignalWatch::IsRunning()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_running;
}

void orvSignalWatch::IgnoreFromNowOn()
{
    std::lock_guard<std::mutex> guard(g_lock);
    EndWatch(true);
}

const char* orvSignalWatch::Name(int signo)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signo)
            return kSignalNames[i];
    }
    return nullptr;
}
