// orvSignalWatch over a self-pipe read by a thread of our own.
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGHUP, SIGTERM};
const char* const kSignalNames[] = {"SIGINT", "SIGHUP", "SIGTERM"};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
static_assert(sizeof(kSignalNames) / sizeof(kSignalNames[0]) == kSignalCount, "a name for every signal");

// Written by the handler, read by the thread. Both ends close-on-exec: no
// child of the panel may hold them (a child holding the write end could
// fake signals, one holding the read end would steal them). The write end
// never blocks: a signal storm that fills the pipe loses signals beyond
// the first few thousand, which all mean the same anyway.
volatile sig_atomic_t g_writeFd = -1;
// The watching process: a child forked by the panel runs these handlers too
// until it executes its program, and its signals are not the panel's.
volatile sig_atomic_t g_owner = 0;

// Only the owner of the watch (Start/Stop) uses these.
std::mutex g_lock;
int g_readFd = -1;
std::thread g_thread;
struct sigaction g_previous[kSignalCount];

// The value that tells the thread to end; signal numbers are never 0.
const unsigned char kQuit = 0;

extern "C" void OnSignal(int signo)
{
    // A handler must leave errno as it found it: the interrupted code may
    // be about to read it.
    int savedErrno = errno;
    int fd = g_writeFd;
    if (fd >= 0 && getpid() == g_owner) {
        unsigned char byte = static_cast<unsigned char>(signo);
        ssize_t rc = write(fd, &byte, 1);
        (void)rc;
    }
    errno = savedErrno;
}

void ReadLoop(int fd, orvSignalWatch::Callback callback)
{
    // This thread must not be the one the kernel picks to run the handler
    // while it sits in read() with the pipe's only reader: block them here.
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kSignals)
        sigaddset(&set, signo);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    for (;;) {
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kQuit)
            return;
        callback(byte);
    }
}

void CloseFd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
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
    int code = 0;
    if (g_readFd >= 0)
        code = EBUSY;

    int fds[2] = {-1, -1};
    if (code == 0 && pipe2(fds, O_CLOEXEC) != 0)
        code = errno;
    if (code == 0 && fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0)
        code = errno;
    if (code != 0) {
        CloseFd(&fds[0]);
        CloseFd(&fds[1]);
        if (error)
            *error = code;
        return false;
    }
    g_writeFd = fds[1];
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
            g_thread = std::thread(&ReadLoop, fds[0], callback);
        } catch (const std::system_error& e) {
            code = e.code().value() ? e.code().value() : EAGAIN;
        }
    }
    if (code != 0) {
        RestoreHandlers(installed);
        g_writeFd = -1;
        CloseFd(&fds[0]);
        CloseFd(&fds[1]);
        if (error)
            *error = code;
        return false;
    }
    g_readFd = fds[0];
    return true;
}

namespace {

// Ends the watch, under g_lock. With ignore the watched signals are ignored
// from now on, with no moment of their default action in between; else
// their earlier dispositions come back.
void EndWatch(bool ignore)
{
    const int writeFd = g_writeFd;
    if (ignore) {
        // The handlers write nowhere from here, then make way for the
        // ignoring: a signal meanwhile is dropped, never acted on.
        g_writeFd = -1;
        for (int signo : kSignals)
            signal(signo, SIG_IGN);
    } else if (g_readFd >= 0) {
        // From here a signal has its earlier meaning again.
        RestoreHandlers(kSignalCount);
    }
    if (g_readFd < 0)
        return;
    // No handler writes any more, so no new byte can follow the quit byte.
    // The pipe may be full of unread signals; the thread drains it, so keep
    // trying until the quit byte is in.
    unsigned char quit = kQuit;
    for (;;) {
        ssize_t n = write(writeFd, &quit, 1);
        if (n == 1)
            break;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        std::this_thread::yield();
    }
    if (g_thread.joinable())
        g_thread.join();
    g_writeFd = -1;
    close(writeFd);
    CloseFd(&g_readFd);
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
    return g_readFd >= 0;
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
