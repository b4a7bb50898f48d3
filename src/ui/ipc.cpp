#include "ui/ipc.h"

#include "platform/descriptors.h"

#include <wx/socket.h>

const wxString orvIPC_TOPIC = wxT("SI_TEST");

namespace {

const wxString kShowUp = wxT("showup");
const wxString kClose = wxT("close");

// The toolkit opens its sockets without close-on-exec; a server or a
// browser started by the panel must not hold them.
void KeepFromChildren(wxSocketBase* socket)
{
    if (socket && socket->GetSocket() != wxSOCKET_T(-1))
        orvSetCloseOnExec(static_cast<int>(socket->GetSocket()));
}

}  // namespace

wxString orvGetIpcServiceName(const wxString& runDir, const wxString& instanceName)
{
    // The lock file of the single-instance checker takes the bare name in
    // the same folder; the toolkit treats a service with a "/" as a socket
    // path.
    return runDir + wxT("/") + instanceName + wxT(".sock");
}

// --- MyConnection -----------------------------------------------------------

MyConnection::MyConnection(wxFrame* frame, MyServer* server) : m_frame(frame), m_server(server) {}

MyConnection::~MyConnection() {}

bool MyConnection::OnExec(const wxString&, const wxString& data)
{
    KeepFromChildren(m_sock);
    wxFrame* frame = m_frame.get();
    if (!frame)
        return true;
    if (data == kShowUp) {
        if (frame->IsIconized())
            frame->Iconize(false);
        if (!frame->IsShown())
            frame->Show();
        frame->Raise();
    } else if (data == kClose) {
        if (m_server && m_server->GetCloseAction()) {
            m_server->GetCloseAction()();
        } else {
            // Vetoable, so that the window's own close handling runs as
            // for the user's click (it may stop the servers first).
            frame->Close(false);
        }
    }
    return true;
}

bool MyConnection::OnDisconnect()
{
    // The server deletes this connection: nothing may touch it afterwards.
    if (m_server)
        m_server->Disconnect();
    return true;
}

// --- MyClient ---------------------------------------------------------------

MyClient::MyClient() : m_connection(nullptr) {}

MyClient::~MyClient()
{
    if (m_connection) {
        m_connection->Disconnect();
        delete m_connection;
        m_connection = nullptr;
    }
}

bool MyClient::Connect(const wxString& host, const wxString& service, const wxString& topic)
{
    wxConnectionBase* made = MakeConnection(host, service, topic);
    m_connection = static_cast<MyConnection*>(made);
    return m_connection != nullptr;
}

wxConnectionBase* MyClient::OnMakeConnection()
{
    return new MyConnection(nullptr, nullptr);
}

// --- MyServer ---------------------------------------------------------------

MyServer::MyServer(wxFrame* frame) : m_connection(nullptr), m_frame(frame) {}

MyServer::~MyServer()
{
    Disconnect();
}

bool MyServer::Start(const wxString& service)
{
    if (!Create(service))
        return false;
    KeepFromChildren(m_server);
    return true;
}

wxConnectionBase* MyServer::OnAcceptConnection(const wxString& topic)
{
    if (m_connection || topic != orvIPC_TOPIC)
        return nullptr;
    m_connection = new MyConnection(m_frame.get(), this);
    return m_connection;
}

void MyServer::Disconnect()
{
    if (!m_connection)
        return;
    MyConnection* connection = m_connection;
    m_connection = nullptr;
    connection->Disconnect();
    delete connection;
}
