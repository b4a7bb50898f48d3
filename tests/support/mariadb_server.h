// A private MariaDB server for tests.
//
// MariaDbServer lays out a data folder in a fresh temporary folder, starts
// Debian's mariadbd on a free loopback port and a socket file inside that
// folder, and waits until a client can really log in. Root logs in over TCP
// (or the socket) with an empty password. The server is stopped with
// mariadb-admin shutdown when the object goes; the folder goes with it.
//
// Tests of the MySQL binding and of site management share one server per
// test program through Shared(): it starts on first use and stops at exit.
// Nothing here uses the program's own binding, so a fault in the binding
// cannot hide behind the fixture.
#pragma once

#include "support/test_support.h"

#include <wx/string.h>

#include <string>
#include <sys/types.h>

namespace orvtest {

class MariaDbServer {
public:
    // Starts a server; throws std::runtime_error with the server's own
    // output when it cannot.
    MariaDbServer();
    // Stops the server (only in the process that started it).
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // The server shared by the tests of this program, started on the first
    // call (call it first from the main thread: the server is bound to the
    // life of the thread that starts it, so that a crashed test program
    // leaves no server behind).
    static MariaDbServer& Shared();

    int Port() const { return m_port; }
    const wxString& SocketPath() const { return m_socket; }
    // The private folder (option file, data folder, logs).
    const wxString& Dir() const { return m_dir.Path(); }
    const wxString& DefaultsFile() const { return m_defaults; }
    // Process id of mariadbd; 0 once stopped.
    pid_t Pid() const { return m_pid; }

    // Runs SQL as root over TCP through the mariadb client and returns its
    // standard output in batch form (rows of tab-separated values, no
    // column names). Throws std::runtime_error with the client's error
    // output when the client fails.
    std::string RunSql(const std::string& sql) const;

    // Shuts the server down and waits for its process to end (killing it
    // when it does not end in time). Returns true on a clean shutdown.
    bool Stop();

    // The server's error log so far (for failure messages).
    std::string ErrorLog() const;

private:
    void WriteOptionFile();
    // Starts mariadbd and waits until root can log in; false when the
    // process ended on its own first (a port taken meanwhile).
    bool StartAndWait();

    TempDir m_dir;
    wxString m_defaults;
    wxString m_socket;
    int m_port = 0;
    pid_t m_pid = 0;
    pid_t m_owner = 0;
};

}  // namespace orvtest
