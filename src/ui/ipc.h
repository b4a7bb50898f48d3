// The single-instance handshake: a second start of the panel asks the
// running one to bring its main window to the front, then ends.
//
// The running panel serves the toolkit's IPC under its instance name; on
// Linux the service is a Unix-domain socket in the panel's root-only
// run-time folder (orvRunDir), so only root can reach it. MyServer accepts
// one connection at a time on the topic "SI_TEST"; the execute commands
// "showup" (raise the window) and "close" (close it as the user would) act
// on the main window, anything else is ignored. MyClient is the second
// start's side. MyConnection serves both sides.
//
// Everything here runs on the user-interface thread: the toolkit delivers
// the socket's events through the event loop.
#pragma once

#include <wx/frame.h>
#include <wx/ipc.h>
#include <wx/weakref.h>

#include <functional>

class MyServer;

// The topic both sides must name.
extern const wxString orvIPC_TOPIC;

// The service (socket path) of an instance name inside the run-time folder.
wxString orvGetIpcServiceName(const wxString& runDir, const wxString& instanceName);

class MyConnection : public wxConnection {
public:
    // frame: the window the commands act on (null on the client side);
    // server: the server that accepted the connection (null on the client
    // side).
    MyConnection(wxFrame* frame, MyServer* server);
    ~MyConnection() override;

    bool OnExec(const wxString& topic, const wxString& data) override;
    bool OnDisconnect() override;

private:
    // The window closes and deletes itself without asking us; the weak
    // reference turns null then instead of dangling.
    wxWeakRef<wxFrame> m_frame;
    MyServer* m_server;
};

class MyClient : public wxClient {
public:
    MyClient();
    ~MyClient() override;

    // Connects to the service on the topic; false when no connection was
    // made (no server, a refused topic, a connection already served).
    bool Connect(const wxString& host, const wxString& service, const wxString& topic);
    MyConnection* GetConnection() const { return m_connection; }

    wxConnectionBase* OnMakeConnection() override;

private:
    MyConnection* m_connection;
};

class MyServer : public wxServer {
public:
    explicit MyServer(wxFrame* frame);
    ~MyServer() override;

    // Listens under the service name (a socket path); false when it could
    // not (the path cannot be bound).
    bool Start(const wxString& service);

    wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
    // Drops the connection, when there is one, and deletes it.
    void Disconnect();

    // The connection being served, or null.
    MyConnection* GetConnection() const { return m_connection; }

    // What "close" does; without one, the window's vetoable Close().
    void SetCloseAction(const std::function<void()>& action) { m_closeAction = action; }
    const std::function<void()>& GetCloseAction() const { return m_closeAction; }

private:
    MyConnection* m_connection;
    wxWeakRef<wxFrame> m_frame;
    std::function<void()> m_closeAction;
};
