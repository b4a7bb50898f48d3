// Port probes against real listening sockets on the loopback.
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A TCP socket listening on 127.0.0.1 on a port the system picks (or the
// one given). The accept queue is never served, so the test can count
// connections by accepting them itself.
class Listener {
public:
    explicit Listener(int backlog = 16, int port = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons((unsigned short)port);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(m_fd, backlog) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t len = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
    }
    ~Listener() { Close(); }

    void Close()
    {
        if (m_fd != -1)
            close(m_fd);
        m_fd = -1;
    }
    bool Ok() const { return m_fd != -1; }
    int Port() const { return m_port; }

    // Connections that reached the queue, taken off it.
    int Accepted()
    {
        int n = 0;
        for (;;) {
            int c = accept(m_fd, nullptr, nullptr);
            if (c == -1)
                return n;
            close(c);
            ++n;
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port that nothing listens on: bound once by the system, then freed.
int FreePort()
{
    Listener l;
    int port = l.Port();
    l.Close();
    return port;
}

// A non-blocking socket whose connect to the port is under way.
int StartConnect(int port, int* connectErrno)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((unsigned short)port);
    int rc = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    *connectErrno = rc == 0 ? 0 : errno;
    return s;
}

class PortProbe : public testing::Test {
protected:
    // The application releases the shared client at exit; so do the tests.
    static void TearDownTestSuite() { CCUtil::ReleasePortProbe(); }
};

}  // namespace

TEST_F(PortProbe, WorksFromWorkerThreadsAtTheSameTime)
{
    // Defined first: the program's very first probe runs off the main
    // thread, as it does when the command worker asks before any page;
    // probes from several threads are serialised and all answer right.
    // Room in the queue for every probe: the test accepts only at the end.
    Listener l(256);
    ASSERT_TRUE(l.Ok());
    const int closed = FreePort();

    std::atomic<int> wrong{0};
    std::atomic<int> opens{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                bool open = (i + t) % 2 == 0;
                if (open)
                    ++opens;
                if (CCUtil::IsPortInUse(open ? l.Port() : closed) != open)
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(l.Accepted(), opens.load());
}

TEST_F(PortProbe, InUseWhileSomethingListens)
{
    Listener l;
    ASSERT_TRUE(l.Ok());
    EXPECT_TRUE(CCUtil::IsPortInUse(l.Port()));
    EXPECT_EQ(l.Accepted(), 1);
    // Out-of-range numbers are not folded onto a real port.
    EXPECT_FALSE(CCUtil::IsPortInUse(l.Port() + 65536));
    EXPECT_FALSE(CCUtil::IsPortInUse(0));
    EXPECT_FALSE(CCUtil::IsPortInUse(-1));

    int port = l.Port();
    l.Close();
    EXPECT_FALSE(CCUtil::IsPortInUse(port));

    // Probes still answer after the exit-time release.
    CCUtil::ReleasePortProbe();
    Listener again;
    EXPECT_TRUE(CCUtil::IsPortInUse(again.Port()));
    EXPECT_FALSE(CCUtil::IsPortInUse(FreePort()));
}

TEST_F(PortProbe, UnansweredConnectGivesUpAfterHalfASecond)
{
    // Backlog 0 and one connection left in the queue: the loopback then
    // drops further handshakes, so the connect neither succeeds nor fails.
    Listener full(0);
    ASSERT_TRUE(full.Ok());
    int e = 0;
    int first = StartConnect(full.Port(), &e);
    wxMilliSleep(50);

    Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(CCUtil::IsPortInUse(full.Port()));
    double took = SecondsSince(t0);
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 1.0);
    close(first);
}

TEST(WaitPort, TimeOutZeroMakesNoAttempt)
{
    Listener l;
    ASSERT_TRUE(l.Ok());
    Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(CCUtil::WaitPortOpen(l.Port(), 0));
    EXPECT_LT(SecondsSince(t0), 0.1);
    EXPECT_EQ(l.Accepted(), 0);
}

TEST(WaitPort, OpenPortAnswersAtOnce)
{
    Listener l;
    ASSERT_TRUE(l.Ok());
    Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(CCUtil::WaitPortOpen(l.Port(), 1));
    EXPECT_TRUE(CCUtil::WaitPortOpen(l.Port(), 30));
    EXPECT_LT(SecondsSince(t0), 0.5);
    EXPECT_EQ(l.Accepted(), 2);
}

TEST(WaitPort, ClosedPortFailsAfterTheTimeOut)
{
    const int port = FreePort();
    Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(CCUtil::WaitPortOpen(port, 1));
    double took = SecondsSince(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.2);
}

TEST(WaitPort, PortThatOpensLaterIsFound)
{
    const int port = FreePort();
    std::atomic<bool> listening{false};
    std::thread late([&] {
        wxMilliSleep(1200);
        Listener l(16, port);
        listening = l.Ok();
        wxMilliSleep(4000);
    });
    Clock::time_point t0 = Clock::now();
    bool found = CCUtil::WaitPortOpen(port, 10);
    double took = SecondsSince(t0);
    late.join();
    ASSERT_TRUE(listening.load());
    EXPECT_TRUE(found);
    EXPECT_GE(took, 1.1);
    EXPECT_LT(took, 3.5);
}

TEST(WaitPort, SocketStatesOfAConnectInProgress)
{
    Listener open;
    ASSERT_TRUE(open.Ok());
    int e = 0;
    // On the loopback a non-blocking connect reports "in progress" even
    // when the answer is already known.
    int s = StartConnect(open.Port(), &e);
    ASSERT_EQ(e, EINPROGRESS);
    EXPECT_EQ(CCUtil::WaitSocketConnected(s, 1), 0);
    close(s);

    s = StartConnect(FreePort(), &e);
    ASSERT_EQ(e, EINPROGRESS);
    EXPECT_EQ(CCUtil::WaitSocketConnected(s, 1), -2);
    close(s);

    Listener full(0);
    ASSERT_TRUE(full.Ok());
    int first = StartConnect(full.Port(), &e);
    wxMilliSleep(50);
    s = StartConnect(full.Port(), &e);
    ASSERT_EQ(e, EINPROGRESS);
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(CCUtil::WaitSocketConnected(s, 1), -1);
    EXPECT_GE(SecondsSince(t0), 0.9);
    close(s);

    // WaitPortOpen spends its second in that wait and tries again at once.
    t0 = Clock::now();
    EXPECT_FALSE(CCUtil::WaitPortOpen(full.Port(), 2));
    double took = SecondsSince(t0);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.2);
    close(first);
}
