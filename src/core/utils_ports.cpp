// CCUtil's port probes: whether a local port is taken (the Ports page and
// the site databases ask) and the wait until a just-started server accepts
// connections (the server objects ask).
#include "core/utils.h"

#include <wx/debug.h>
#include <wx/socket.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One probe at a time, whichever thread asks (the Ports page on the
// user-interface thread, the site databases on the command worker).
wxMutex g_probeLock;

// A TCP socket to 127.0.0.1:port, non-blocking, with its connect started;
// -1 when no socket could be made. *connectErrno receives the connect's
// error (0: connected at once).
int StartConnect(const struct sockaddr_in& target, int* connectErrno)
{
    // Close-on-exec: a server started meanwhile on another thread must not
    // inherit the probe.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wxASSERT_MSG(sock != -1, wxT("err != -1"));
    if (sock == -1)
        return -1;
    int flags = fcntl(sock, F_GETFL, 0);
    int err = flags == -1 ? -1 : fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    wxASSERT_MSG(err != -1, wxT("err != -1"));

    int rc = connect(sock, reinterpret_cast<const struct sockaddr*>(&target), sizeof(target));
    *connectErrno = rc == 0 ? 0 : errno;
    return sock;
}

}  // namespace

bool CCUtil::IsPortInUse(int port)
{
    if (port < 1 || port > 65535)
        return false;

    // "localhost" as the toolkit resolves it (IPv4).
    wxIPV4address addr;
    if (!addr.Hostname(wxT("localhost")))
        return false;
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, addr.IPAddress().utf8_str(), &target.sin_addr) != 1)
        return false;

    // The toolkit's client socket cannot make this probe here: in wx 3.2 a
    // client that may be used off the main thread (wxSOCKET_BLOCK) connects
    // in blocking mode, which waits for minutes on a port that drops the
    // handshake, and one without that flag runs the event loop while it
    // waits and may only be created on the main thread. A socket of our own
    // gives the same answer within the half second on any thread.
    wxMutexLocker lock(g_probeLock);
    int e = 0;
    int sock = StartConnect(target, &e);
    if (sock == -1)
        return false;
    bool inUse = false;
    if (e == 0) {
        inUse = true;
    } else if (e == EINPROGRESS || e == EWOULDBLOCK) {
        struct pollfd pfd = {sock, POLLOUT, 0};
        if (poll(&pfd, 1, 500) == 1) {
            int err = 0;
            socklen_t len = sizeof(err);
            inUse = getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    close(sock);
    return inUse;
}

wxString CCUtil::PortInUseMessage(const wxString& text, int port)
{
    // The owner line only when an owner was found (none for a socket no
    // process holds, e.g. one in flight).
    wxString msg = wxT("Port is in use - ") + text;
    const orvProcessId pid = GetPortOwnerPID(port);
    if (pid != 0)
        msg += wxString::Format(wxT("\nOwning process: %s (PID:%d)"), GetProcessName(pid), int(pid));
    return msg;
}

void CCUtil::ReleasePortProbe()
{
    // Every probe closes its own socket before it returns, so nothing is
    // held between probes; the application still calls this at exit, after
    // which no probe runs.
    wxMutexLocker lock(g_probeLock);
}

int CCUtil::WaitSocketConnected(int sock, int seconds)
{
    // poll in place of select: the same answers, without select's limit on
    // descriptor numbers. POLLPRI is select's exceptional condition; an
    // error or hang-up counts as writable, as select reports them, and the
    // pending error then tells the outcome.
    struct pollfd pfd;
    pfd.fd = sock;
    pfd.events = POLLOUT | POLLPRI;
    pfd.revents = 0;
    int timeoutMs = seconds < 0 ? 0 : seconds * 1000;
    int rc = poll(&pfd, 1, timeoutMs);
    if (rc == 0)
        return -1;
    if (rc < 0 || (pfd.revents & (POLLPRI | POLLNVAL)))
        return -2;
    if (!(pfd.revents & (POLLOUT | POLLERR | POLLHUP)))
        return -2;

    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -2;
    return 0;
}

bool CCUtil::WaitPortOpen(int port, unsigned timeoutSec)
{
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons((unsigned short)port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Whole wall-clock seconds, compared before each attempt: a time-out of
    // 0 makes no attempt, 1 makes exactly one.
    const time_t start = time(nullptr);
    time_t now = start;
    while ((unsigned long)(now - start) < timeoutSec) {
        int e = 0;
        int sock = StartConnect(target, &e);
        if (sock == -1) {
            wxSleep(1);
            now = time(nullptr);
            continue;
        }
        if (e == 0) {
            close(sock);
            return true;
        }
        if (e == EINPROGRESS || e == EWOULDBLOCK) {
            int state = WaitSocketConnected(sock, 1);
            close(sock);
            if (state == 0)
                return true;
            if (state == -2)
                wxSleep(1);
            // -1: the second has passed in the wait already.
        } else {
            close(sock);
            wxSleep(1);
        }
        now = time(nullptr);
    }
    return false;
}
