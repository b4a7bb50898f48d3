// The single-instance server and client in one process: the exact topic
// and commands, one connection at a time, and a window that goes away
// before the server. The clients run on threads of their own (a client
// waits for the server's answer, which this thread's event loop gives);
// the socket lies in a private folder like the program's run-time folder.
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/ipc.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/socket.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace orvtest;

namespace {

// A main window stand-in that counts what the commands did to it; it
// refuses every close that it may refuse, so that it stays for the next
// command.
class CountingFrame : public wxFrame {
public:
    CountingFrame() : wxFrame(nullptr, wxID_ANY, wxT("ipc test"))
    {
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
            ++closes;
            vetoable = e.CanVeto();
            if (e.CanVeto())
                e.Veto();
            else
                Destroy();
        });
    }
    void Raise() override
    {
        ++raises;
        wxFrame::Raise();
    }
    int raises = 0;
    int closes = 0;
    bool vetoable = false;
};

// A client connected from a thread of its own.
class Client {
public:
    Client(const wxString& service, const wxString& topic)
    {
        m_thread = std::thread([this, service, topic] {
            m_client.reset(new MyClient);
            m_connected = m_client->Connect(wxT("localhost"), service, topic);
            m_done = true;
        });
        EXPECT_TRUE(WaitUntil([this] { return m_done.load(); }, 10000)) << "connect hung";
        m_thread.join();
    }
    bool Connected() const { return m_connected; }
    bool Execute(const wxString& text) { return m_client->GetConnection()->Execute(text); }
    // Disconnects (the client's destructor).
    void Close() { m_client.reset(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    bool m_connected = false;
    std::unique_ptr<MyClient> m_client;
};

class AppIpc : public testing::Test {
protected:
    static void SetUpTestSuite() { wxSocketBase::Initialize(); }
    void SetUp() override
    {
        ASSERT_TRUE(HaveDisplay());
        m_frame = new CountingFrame;
        m_frame->Show();
        m_service = orvGetIpcServiceName(m_dir.Path(), wxT("OQCP-test"));
        m_server.reset(new MyServer(m_frame));
        ASSERT_TRUE(m_server->Start(m_service));
    }
    void TearDown() override
    {
        m_server.reset();
        if (m_frame)
            m_frame->Destroy();
        RunEventsFor(20);
    }

    TempDir m_dir;
    wxString m_service;
    std::unique_ptr<MyServer> m_server;
    wxWeakRef<CountingFrame> m_frame;
};

}  // namespace

TEST_F(AppIpc, OnlyTheExactCommandsActAndEveryOneIsTaken)
{
    EXPECT_EQ(m_service, m_dir.Path() + wxT("/OQCP-test.sock"));
    struct stat st;
    ASSERT_EQ(stat(m_service.utf8_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    Client client(m_service, wxT("SI_TEST"));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetConnection() != nullptr; }));

    // Ignored, but taken: the connection stays and serves the next one.
    for (const wxChar* text : {wxT("SHOWUP"), wxT("Showup"), wxT("showup "), wxT("CLOSE"), wxT(""),
                               wxT("anything")}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(client.Execute(text));
    }
    EXPECT_TRUE(client.Execute(wxT("showup")));
    ASSERT_TRUE(WaitUntil([&] { return m_frame->raises == 1; }));
    EXPECT_EQ(m_frame->closes, 0);

    EXPECT_TRUE(client.Execute(wxT("close")));
    ASSERT_TRUE(WaitUntil([&] { return m_frame->closes == 1; }));
    EXPECT_TRUE(m_frame->vetoable) << "a close as the user's may be refused";
    EXPECT_EQ(m_frame->raises, 1);

    // The application may put its own close in place of the window's.
    int actions = 0;
    m_server->SetCloseAction([&actions] { ++actions; });
    EXPECT_TRUE(client.Execute(wxT("close")));
    ASSERT_TRUE(WaitUntil([&] { return actions == 1; }));
    EXPECT_EQ(m_frame->closes, 1);

    // A command the server sends to the client side meets no window there.
    ASSERT_NE(m_server->GetConnection(), nullptr);
    EXPECT_TRUE(m_server->GetConnection()->Execute(wxT("showup")));
    RunEventsFor(100);
    EXPECT_EQ(m_frame->raises, 1);
}

TEST_F(AppIpc, OneConnectionAtATimeOnTheExactTopic)
{
    for (const wxChar* topic : {wxT("si_test"), wxT("SI_TEST "), wxT("")}) {
        SCOPED_TRACE(topic);
        Client wrong(m_service, topic);
        EXPECT_FALSE(wrong.Connected());
        EXPECT_EQ(m_server->GetConnection(), nullptr);
    }

    Client first(m_service, wxT("SI_TEST"));
    ASSERT_TRUE(first.Connected());
    Client second(m_service, wxT("SI_TEST"));
    EXPECT_FALSE(second.Connected());
    // The first one still works.
    EXPECT_TRUE(first.Execute(wxT("showup")));
    ASSERT_TRUE(WaitUntil([&] { return m_frame->raises == 1; }));

    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetConnection() == nullptr; }))
        << "the server kept the closed connection";
    Client third(m_service, wxT("SI_TEST"));
    EXPECT_TRUE(third.Connected());
    EXPECT_TRUE(third.Execute(wxT("showup")));
    EXPECT_TRUE(WaitUntil([&] { return m_frame->raises == 2; }));
}

TEST_F(AppIpc, AWindowThatWentAwayIsNotTouched)
{
    Client client(m_service, wxT("SI_TEST"));
    ASSERT_TRUE(client.Connected());
    m_frame->Destroy();
    ASSERT_TRUE(WaitUntil([&] { return !m_frame; }));
    EXPECT_TRUE(client.Execute(wxT("showup")));
    EXPECT_TRUE(client.Execute(wxT("close")));
    RunEventsFor(100);
    // Still serving: a new connection after this one is accepted.
    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetConnection() == nullptr; }));
    Client next(m_service, wxT("SI_TEST"));
    EXPECT_TRUE(next.Connected());
}

TEST_F(AppIpc, TheServersEndRemovesItsSocketAndDropsItsClient)
{
    Client client(m_service, wxT("SI_TEST"));
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitUntil([&] { return m_server->GetConnection() != nullptr; }));
    m_server.reset();
    RunEventsFor(50);
    struct stat st;
    EXPECT_NE(lstat(m_service.utf8_str(), &st), 0);
    Client after(m_service, wxT("SI_TEST"));
    EXPECT_FALSE(after.Connected());

    // A socket file left behind (its server killed) does not stop the next
    // server.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", static_cast<const char*>(m_service.utf8_str()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    ASSERT_EQ(lstat(m_service.utf8_str(), &st), 0);
    m_server.reset(new MyServer(m_frame));
    ASSERT_TRUE(m_server->Start(m_service));
    Client again(m_service, wxT("SI_TEST"));
    EXPECT_TRUE(again.Connected());
}
