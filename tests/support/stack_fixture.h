// A laid-out stack for server tests, and the probes those tests need.
//
// StackFixture runs scripts/make-stack.sh into a fresh temporary folder on
// two free loopback ports, with the test program's folder as the program
// folder: static.ini and dynamic.ini land beside the test executable, where
// orvConfig::Get reads them. orvConfig::Get loads once per process, so a
// test program uses one stack for all its tests: call StackFixture::Shared()
// before anything reads the configuration (SetUpTestSuite). At exit the
// fixture ends whatever still listens on the stack's ports or is named by
// its pid files, and removes the folder and the INI files.
//
// The probes (ports, HTTP, process trees, a log capture) use the system
// directly, not the code under test, so that a fault there cannot hide.
// StateLog is the subscriber that server objects built by a test report
// their state changes to; StatusSink the event sink of the controller.
#pragma once

#include "server/proc_control.h"
#include "server/svcctl.h"
#include "support/test_support.h"

#include <wx/log.h>
#include <wx/string.h>

#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvtest {

// True when a TCP connection to 127.0.0.1:port completes within timeoutMs.
bool PortAccepts(int port, int timeoutMs = 500);
// Waits until the port accepts (open true) or refuses (open false).
bool WaitPortState(int port, bool open, int timeoutMs);
// "GET path HTTP/1.0" to 127.0.0.1:port; the whole answer, headers and
// body; "" when nothing could be read.
std::string HttpGet(int port, const std::string& path, int timeoutMs = 10000);
// The same with the given Host header (a site served by name, without any
// hosts-file entry).
std::string HttpGetHost(int port, const std::string& host, const std::string& path,
                        int timeoutMs = 20000);

// A listening socket on 127.0.0.1:port that is not inherited by children;
// Ok() is false when the port could not be taken.
class PortHolder {
public:
    explicit PortHolder(int port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// True while the process exists and has not ended (a zombie has ended).
bool ProcessAlive(pid_t pid);
// pid and all its descendants, as /proc lists them now.
std::vector<pid_t> ProcessTree(pid_t pid);
// The process's argument vector from /proc.
std::vector<std::string> ProcessArgs(pid_t pid);
// Kills pid and its descendants (listed first) and reaps pid when it is
// our child.
void KillTree(pid_t pid);
// The descriptors from fromFd on (by default those above the standard
// streams) of process pid that are open files of this test program too
// (the same open file, as kcmp(2) compares them: inherited, not merely the
// same path), each as "<fd> -> <target>".
std::vector<std::string> DescriptorsSharedWith(pid_t pid, int fromFd = 3);
// Waits until none of the processes lives.
bool WaitAllEnded(const std::vector<pid_t>& pids, int timeoutMs);

// Records every state a server notifies, and the thread it came on; a
// throwing log throws from every call after recording it.
class StateLog : public orvIProcStateSubscriber {
public:
    explicit StateLog(bool throwing = false) : m_throwing(throwing) {}

    void OnProcStateChanged(orvIServerProcess*, orvSvcState state) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_states.push_back(state);
            m_threads.push_back(std::this_thread::get_id());
        }
        if (m_throwing)
            throw std::runtime_error("subscriber failure");
    }

    // The states recorded since the last call.
    std::vector<orvSvcState> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<orvSvcState> states;
        states.swap(m_states);
        m_threads.clear();
        return states;
    }

    // Take() once at least count states have been recorded (or the time
    // is up): for changes made on another thread, which publishes a state
    // just after it has stored it.
    std::vector<orvSvcState> Await(size_t count, int timeoutMs = 15000)
    {
        PumpUntil(
            [&] {
                std::lock_guard<std::mutex> guard(m_lock);
                return m_states.size() >= count;
            },
            timeoutMs);
        return Take();
    }

    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }

private:
    bool m_throwing;
    std::mutex m_lock;
    std::vector<orvSvcState> m_states;
    std::vector<std::thread::id> m_threads;
};

typedef std::pair<orvSvcId, orvSvcState> Status;
typedef std::vector<Status> Statuses;

// An event sink for the service controller: records every status event
// it handles, and counts events whose id is not 0.
class StatusSink : public wxEvtHandler {
public:
    StatusSink() { Bind(orvEVT_SVC_STATUS, &StatusSink::OnStatus, this); }

    // The events handled so far (pending ones are handled first).
    Statuses Take()
    {
        PumpEvents();
        Statuses taken;
        taken.swap(m_statuses);
        return taken;
    }

    // Take() once at least count events have been handled (or the time is
    // up).
    Statuses Await(size_t count, int timeoutMs = 15000)
    {
        PumpUntil([&] { return m_statuses.size() >= count; }, timeoutMs);
        return Take();
    }

    int m_badIds = 0;

private:
    void OnStatus(orvSvcStatusEvent& event)
    {
        if (event.GetId() != 0)
            ++m_badIds;
        m_statuses.push_back(Status(event.GetSvcId(), event.GetState()));
    }

    Statuses m_statuses;
};

class StackFixture {
public:
    // Lays out the stack; throws std::runtime_error with the script's
    // output when it fails.
    StackFixture();
    ~StackFixture();
    StackFixture(const StackFixture&) = delete;
    StackFixture& operator=(const StackFixture&) = delete;

    // The stack of this test program, laid out on the first call.
    static StackFixture& Shared();

    const wxString& Dir() const { return m_dir; }
    int ApachePort() const { return m_apachePort; }
    int MySqlPort() const { return m_mysqlPort; }
    wxString ApacheConf() const { return m_dir + wxT("/apache/conf/httpd.conf"); }
    wxString ApachePidFile() const { return m_dir + wxT("/apache/logs/httpd.pid"); }
    wxString MySqlConf() const { return m_dir + wxT("/mysql/my.cnf"); }
    wxString MySqlPidFile() const { return m_dir + wxT("/mysql/run/mysqld.pid"); }
    wxString SiteDir() const { return m_dir + wxT("/www"); }
    // The id of PHP entry 0 or 1 (each has a folder of that name).
    wxString PhpId(int index) const;

    // Writes a PHP page into the default codebase that prints
    // "sapi=<server API> ini=<php.ini in use>" and returns its address path.
    std::string PhpProbePage() const;

    // Logs in to the stack's phpMyAdmin (served by an Apache on apachePort)
    // as root through its login form, with tests/support/pma_login.sh.
    // True with the databases it lists, one per line, in *output; false
    // with the reason in *output.
    bool PhpMyAdminDatabases(int apachePort, const std::string& password, std::string* output) const;

    // The command line that starts the stack's Apache by hand (as somebody
    // outside the panel would), in module or FastCGI mode.
    std::vector<std::string> ApacheCommand(int phpIndex = 0, bool fastCgi = false) const;

    // Ends everything that holds one of the stack's ports or is named by
    // one of its pid files (apache2 and mariadbd only), with their trees,
    // and waits until both ports refuse connections. Returns what it had to
    // do: "" when nothing was left behind, else one line per process it
    // ended (and a line for a port still taken). A test that expects the
    // code under test to leave nothing checks that the result is empty.
    std::string KillStrays();

private:
    TempDir m_temp;
    wxString m_dir;
    wxString m_programDir;
    int m_apachePort;
    int m_mysqlPort;
};

}  // namespace orvtest

// Test output shows a state as its four characters.
inline void PrintTo(orvSvcState state, std::ostream* os)
{
    *os << "'" << static_cast<char>(state >> 24) << static_cast<char>(state >> 16)
        << static_cast<char>(state >> 8) << static_cast<char>(state) << "'";
}
