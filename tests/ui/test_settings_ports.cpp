// The checks of the settings dialog's Ports page, on the plain function the
// page calls: the order of the checks (the first failure wins), the texts,
// and which field a failure names. Ports in use are real listeners on
// loopback: one held by this test program (its owner line names this
// program), and one that no process holds (no owner line).
#include "ui/settings/ports_panel.h"

#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// A listening loopback socket that no process has open: it was sent over a
// socket pair and closed, so only the message in flight keeps it alive. The
// port is taken, but no owner can be found for it.
class UnownedListener {
public:
    UnownedListener() : m_port(0)
    {
        m_pair[0] = m_pair[1] = -1;
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) != 0)
            return;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        char data = 'x';
        iovec iov{&data, 1};
        char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
        const bool sent = sendmsg(m_pair[0], &msg, 0) == 1;
        close(fd);
        if (sent)
            m_port = ntohs(addr.sin_port);
    }
    ~UnownedListener()
    {
        for (int fd : m_pair)
            if (fd >= 0)
                close(fd);
    }
    UnownedListener(const UnownedListener&) = delete;
    UnownedListener& operator=(const UnownedListener&) = delete;

    int Port() const { return m_port; }

private:
    int m_pair[2];
    int m_port;
};

// The owner line for a port this program listens on, from /proc directly.
wxString OwnLine()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    return wxString::Format(wxT("\nOwning process: %s (PID:%d)"), wxFileName(wxString::FromUTF8(exe)).GetFullName(),
                            int(getpid()));
}

wxString Num(int port)
{
    return wxString::Format(wxT("%d"), port);
}

struct Row {
    const char* what;
    wxString apache;
    wxString mysql;
    int configuredApache;
    int configuredMysql;
    bool ok;
    wxString msg;
    orvPortsField which;
};

}  // namespace

TEST(PortsValidation, ChecksRunInOrderAndTheFirstFailureIsReported)
{
    // Two free ports for the configuration, two more to move to.
    const int confA = FreeTcpPort(), confM = FreeTcpPort(), freeA = FreeTcpPort(), freeM = FreeTcpPort();
    const int held = FreeTcpPort();
    PortHolder holder(held);
    ASSERT_TRUE(holder.Ok());
    UnownedListener unowned;
    ASSERT_NE(unowned.Port(), 0);
    const wxString A = Num(freeA), M = Num(freeM), H = Num(held), U = Num(unowned.Port());
    const wxString inUseHeld = wxT("Port is in use - ") + H + OwnLine();

    const std::vector<Row> rows = {
        {"free ports", A, M, confA, confM, true, wxString(), orvPortsFieldNone},
        {"unchanged ports", Num(confA), Num(confM), confA, confM, true, wxString(), orvPortsFieldNone},
        {"number and letter", A + wxT("x"), M, confA, confM, false, wxT("Invalid port - ") + A + wxT("x"),
         orvPortsFieldApache},
        {"apache 1", wxT("1"), M, confA, confM, false, wxT("Invalid port - 1"), orvPortsFieldApache},
        {"apache 65536", wxT("65536"), M, confA, confM, false, wxT("Invalid port - 65536"), orvPortsFieldApache},
        {"bounds pass the syntax check", wxT("2"), wxT("65535"), 2, 65535, true, wxString(), orvPortsFieldNone},
        {"both invalid: Apache first", wxT("abc"), wxT(""), confA, confM, false, wxT("Invalid port - abc"),
         orvPortsFieldApache},
        {"empty MySQL field", A, wxT(""), confA, confM, false, wxT("Invalid port - "), orvPortsFieldMySql},
        {"MySQL 0", A, wxT("0"), confA, confM, false, wxT("Invalid port - 0"), orvPortsFieldMySql},
        {"Apache moved onto a taken port", H, M, confA, confM, false, inUseHeld, orvPortsFieldApache},
        {"MySQL moved onto a taken port", A, H, confA, confM, false, inUseHeld, orvPortsFieldMySql},
        {"a taken port that is the configured one", H, M, held, confM, true, wxString(), orvPortsFieldNone},
        {"configured MySQL port taken, Apache moved", A, H, confA, held, true, wxString(), orvPortsFieldNone},
        {"port whose owner is unknown", U, M, confA, confM, false, wxT("Port is in use - ") + U,
         orvPortsFieldApache},
        {"same free port twice", A, A, confA, confM, false, wxT("Ports must be different"), orvPortsFieldMySql},
        {"same taken port twice: Apache's use first", H, H, confA, confM, false, inUseHeld, orvPortsFieldApache},
        {"invalid Apache before a taken MySQL", wxT("-1"), H, confA, confM, false, wxT("Invalid port - -1"),
         orvPortsFieldApache},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Left as they are on success (a field no success names).
        wxString msg = wxT("untouched");
        orvPortsField which = orvPortsFieldApache;
        EXPECT_EQ(orvValidatePorts(row.apache, row.mysql, row.configuredApache, row.configuredMysql, &msg, &which),
                  row.ok);
        if (row.ok) {
            EXPECT_EQ(Utf8(msg), "untouched");
            EXPECT_EQ(which, orvPortsFieldApache);
        } else {
            EXPECT_EQ(Utf8(msg), Utf8(row.msg));
            EXPECT_EQ(which, row.which);
        }
    }
}

TEST(PortsValidation, FieldTextsConvertAsDecimalNumbers)
{
    EXPECT_EQ(orvPortFromText(wxT("8082")), 8082);
    EXPECT_EQ(orvPortFromText(wxT("08082")), 8082);
    EXPECT_EQ(orvPortFromText(wxT("+33066")), 33066);
    EXPECT_EQ(orvPortFromText(wxT("")), 0);
    EXPECT_EQ(orvPortFromText(wxT("8082a")), 0);
}
