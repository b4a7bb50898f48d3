// LinuxUtil::GetPortOwnerPID against real sockets held by child processes.
#include "platform/os_linux.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Sock { TcpListen, Udp, TcpDualStack };

// A child that binds a socket of the given kind to a free loopback (or
// wildcard IPv6) port, optionally forks a grandchild that inherits it, and
// pauses until killed. The test process itself never holds the socket.
class SocketChild {
public:
    // Forks the holder and blocks on the pipe until it reports. If pipe() fails, m_pid stays -1;
    // if fork() fails, the write end is closed here, read() sees end of file, and in either case
    // Port() stays 0.
    explicit SocketChild(Sock kind, bool shareWithGrandchild = false)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            RunChild(kind, shareWithGrandchild, fds[1]);
        }
        close(fds[1]);
        int info[2] = {0, 0};  // port, grandchild id
        // A child that quits with _exit(2) closes its write end, so this read returns 0 instead of
        // blocking, and m_port and m_grandchild keep their defaults.
        if (read(fds[0], info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            m_port = info[0];
            m_grandchild = info[1];
        }
        close(fds[0]);
    }
    // The grandchild is killed but not waited for, since it is the child's child and not this
    // process's; only the direct child is reaped.
    ~SocketChild()
    {
        if (m_grandchild > 0)
            kill(m_grandchild, SIGKILL);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }  // 0 when the socket failed

private:
    [[noreturn]] static void RunChild(Sock kind, bool share, int out)
    {
        alarm(120);  // never outlive a broken test for long
        int fd = -1;
        if (kind == Sock::TcpDualStack) {
            fd = socket(AF_INET6, SOCK_STREAM, 0);
            int off = 0;
            // With IPv6-only switched off, the socket bound to :: also takes IPv4 connections,
            // which makes it dual-stack.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            // The port field is left at zero by the = {} initialiser, so the kernel picks a free
            // port, read back below with getsockname.
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0)
                _exit(2);
        } else {
            fd = socket(AF_INET, kind == Sock::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
                _exit(2);
            if (kind == Sock::TcpListen && listen(fd, 4) != 0)
                _exit(2);
        }
        sockaddr_storage bound = {};
        socklen_t len = sizeof(bound);
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        // The bound family decides which address layout holds the port; the IPv4 reading is
        // replaced when the socket is IPv6.
        int info[2] = {ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port), 0};
        if (bound.ss_family == AF_INET6)
            info[0] = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        // The grandchild is forked after bind and listen, so it inherits the same open socket and
        // two processes hold it.
        if (share) {
            pid_t g = fork();
            if (g == 0) {
                alarm(120);
                for (;;)
                    pause();
            }
            // If fork() failed, g is -1 and the destructor's check for a positive id skips it.
            info[1] = g;
        }
        // Reporting only after the socket is ready means the parent never sees a port before it is
        // bound.
        if (write(out, info, sizeof(info)) != static_cast<ssize_t>(sizeof(info)))
            _exit(2);
        for (;;)
            pause();
    }

    pid_t m_pid = -1;
    pid_t m_grandchild = -1;
    int m_port = 0;
};

}  // namespace

TEST(PortOwner, OwnersOfTcpAndUdpPortsAreTheProcessesHoldingThem)
{
    struct Case {
        const char* what;
        Sock kind;
    };
    for (const Case& c : {Case{"listening TCP", Sock::TcpListen}, Case{"UDP only", Sock::Udp},
                          Case{"dual-stack TCP on ::", Sock::TcpDualStack}}) {
        SocketChild child(c.kind);
        // A dual-stack child that could not bind reports port 0, and this kind is then skipped,
        // not failed.
        if (c.kind == Sock::TcpDualStack && child.Port() == 0)
            continue;  // no IPv6 on this machine
        ASSERT_GT(child.Port(), 0) << c.what;
        EXPECT_EQ(LinuxUtil::GetPortOwnerPID(child.Port()), static_cast<orvProcessId>(child.Pid())) << c.what;
    }
}

TEST(PortOwner, SharedListeningSocketBelongsToTheTopmostHolder)
{
    // Like a server whose workers inherited its listening socket.
    SocketChild child(Sock::TcpListen, true);
    ASSERT_GT(child.Port(), 0);
    EXPECT_EQ(LinuxUtil::GetPortOwnerPID(child.Port()), static_cast<orvProcessId>(child.Pid()));
}

TEST(PortOwner, UnusedAndInvalidPortsHaveNoOwner)
{
    EXPECT_EQ(LinuxUtil::GetPortOwnerPID(orvtest::FreeTcpPort()), 0u);
    EXPECT_EQ(LinuxUtil::GetPortOwnerPID(0), 0u);
    EXPECT_EQ(LinuxUtil::GetPortOwnerPID(-1), 0u);
    // 65536 + 22 is 65558; cut to its low 16 bits it would be 22, so an owner of 0 shows it is
    // rejected rather than wrapped.
    EXPECT_EQ(LinuxUtil::GetPortOwnerPID(65536 + 22), 0u);
}
