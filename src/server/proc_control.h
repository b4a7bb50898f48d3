// The server process and its state machine.
//
// One orvServerProcess stands for one server of the stack (the web server or
// the database server, see proc_servers.h): it owns the child process, knows
// the server's pid file and port and keeps the state 'notR' -> 'strt' ->
// 'run ' -> 'stop' -> 'notR'. A start succeeds when the port accepts a TCP
// connection on 127.0.0.1 while the process lives, and the listener is that
// process or one of its descendants. A running server watches
// its process (orvProcWatcherLinux) and stops itself when the process ends;
// a stopped server watches its pid file (orvPidFileWatcher) and adopts a
// server that somebody else started as soon as that server writes the file.
// Such an adoption adopts or does nothing: a file that names no live server
// of ours (it ended before we looked) is removed and the server stays
// 'notR'; only a start that was asked for starts a process of our own.
// Every state change goes to one orvIProcStateSubscriber, the internal
// service controller (svcctl.h), which owns both server objects.
//
// A pid file is never removed while it names a live server of this
// program: such a server (started outside the panel, perhaps at the same
// moment as our own start) is adopted instead, also when it has taken the
// port from a start of ours. Only a stale file (an id of nothing live or of
// another program, or no id for a second) is removed, so that the next
// server's write creates it anew and is reported.
//
// Threads and locks. A server object is entered by the command worker
// (start, stop, restart, reconfigure), the user-interface thread (building
// the controller, which may adopt a running server), the process watcher's
// thread (OnProcessEnded -> Stop) and the pid-file watcher's thread
// (OnPidFileCreated -> Start). The locks involved, in the order in which
// every thread waits for them:
//
//   controller mutex -> internal controller mutex -> m_opLock
//     -> pid-file watcher lock / process watcher lock / process-creation lock
//   m_opLock -> m_stateLock -> notification lock of the internal controller
//     -> the event sink's queue
//
// The one thread that comes in holding a lock of this list out of order is
// the pid-file watcher's, and it never waits for m_opLock (below).
//
// What keeps the three paths from waiting for each other:
// - State changes are published while m_opLock and m_stateLock are held,
//   but the publication takes only the internal controller's notification
//   lock, never its operation mutex or the controller's mutex. So a watcher
//   thread that changes a state never waits for a command that is running.
// - The process watcher calls OnProcessEnded without holding its own lock,
//   so Stop may wait for m_opLock there.
// - The pid-file watcher calls OnPidFileCreated while holding its lock, and
//   Start and Stop subscribe and unsubscribe the pid file (taking that lock)
//   while they hold m_opLock. Waiting for m_opLock in the callback would
//   close the circle, so the callback only tries it: when an operation is
//   running, the callback leaves an adoption request, and the thread that
//   releases m_opLock last takes the request up (Adopt, when the server is
//   then 'notR'). No adoption is lost and nothing waits in a circle.
// - The destructor waits for a running operation and for the watchers'
//   running callbacks without holding m_opLock.
#pragma once

#include "core/lib/orv_apr.h"
#include "core/proc_watcher.h"
#include "platform/os_linux.h"
#include "server/pidfile_watcher.h"

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <apr_thread_proc.h>

#include <atomic>

// A four-character code, the first character in the most significant byte.
constexpr wxUint32 orvFourCC(char a, char b, char c, char d)
{
    return (static_cast<wxUint32>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<wxUint32>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<wxUint32>(static_cast<unsigned char>(c)) << 8) |
           static_cast<wxUint32>(static_cast<unsigned char>(d));
}

// A server's state; logs print its four characters (CCUtil::StateToString).
enum orvSvcState : wxUint32 {
    ssNotRunning = orvFourCC('n', 'o', 't', 'R'),
    ssStarting = orvFourCC('s', 't', 'r', 't'),
    ssRunning = orvFourCC('r', 'u', 'n', ' '),
    ssStopping = orvFourCC('s', 't', 'o', 'p'),
};

// The outcome of one start wait.
struct orvProcStartResult {
    int status = -1;  // -1 before the wait, 0 started, 1 timed out, 2 the process ended
    int exitCode = 0; // 0 unless the process ended
    wxString stdErr;
    wxString stdOut;
};

// Waits until the process's port accepts a connection on 127.0.0.1 and is
// held by the process or one of its descendants (status 0), the process
// ends (2) or more than limitSec whole seconds have passed (1), reading the
// process's output pipes without blocking on every pass. True when the
// status is 0.
bool orvWaitProcessStart(apr_proc_t& proc, int port, int limitSec, orvProcStartResult& result);

// The child-process part of a server.
class orvServerProcessBase : public orvProcWatcherBase::ISubscriber {
public:
    orvServerProcessBase(const wxString& exePath, const wxArrayString& args,
                         const orvEnvVarMap& env);
    virtual ~orvServerProcessBase();
    orvServerProcessBase(const orvServerProcessBase&) = delete;
    orvServerProcessBase& operator=(const orvServerProcessBase&) = delete;

    // Id of the owned process; 0 when there is none. Any thread.
    orvProcessId GetPid() const { return m_pid.load(); }
    const wxString& GetExePath() const { return m_exePath; }
    const wxArrayString& GetArgs() const { return m_args; }
    const orvEnvVarMap& GetEnv() const { return m_env; }

protected:
    // Creates the child from m_exePath, m_args and m_env with its standard
    // output and error on pipes; fills m_proc. Throws CCSvcCtlException for
    // 128 or more arguments or variables, orvAprException when the process
    // cannot be created.
    void InitiateStart();
    // Replaces m_proc (and the id that GetPid reads).
    void SetProc(const apr_proc_t& proc);
    // Register or remove m_proc's id at the process watcher. The watch
    // takes m_handle over when it is open.
    void WatchProcess();
    void UnwatchProcess();

    // The file name of m_exePath once links are resolved ("apache2" for
    // /usr/sbin/apache2): what a process of this server is called in /proc.
    wxString GetResolvedExeName() const;

    apr_proc_t m_proc;
    // A handle on m_proc's process opened when the process was created or
    // adopted, until the watch takes it: an adopted process is not our
    // child, and once it has ended and been reaped its id names nothing,
    // so only a handle opened while it lived can still tell its end.
    orvProcHandle m_handle;
    orvAprPool m_aprPool;
    wxString m_exePath;
    wxArrayString m_args;
    orvEnvVarMap m_env;

private:
    // m_proc.pid for readers that do not hold the operation lock.
    std::atomic<orvProcessId> m_pid;
};

// The pid-file part of a server.
class orvProcessWithPidFile : public orvPidFileWatcher::ISubscriber {
public:
    explicit orvProcessWithPidFile(const wxString& pidFile)
        : m_pidFile(pidFile), m_pidFileWatched(false)
    {
    }
    virtual ~orvProcessWithPidFile() = default;

    const wxString& GetPidFile() const { return m_pidFile; }

protected:
    bool PidFileExists() const;
    // The leading decimal number of the pid file (white space before it
    // skipped, anything after it ignored); -1 when the file cannot be read
    // or does not begin with a number.
    long ReadPid() const;
    // The whole file as ISO-8859-1 text; false when it cannot be read.
    static bool ReadPidText(const wxString& path, wxString* text);
    // The leading decimal number of a pid file's text, or -1.
    static long ParsePid(const wxString& text);
    // Removes the pid file judged stale from its text judged, unless a
    // server has rewritten it meanwhile.
    void RemoveStalePidFile(const wxString& judged);
    // Subscribe and unsubscribe this object for m_pidFile at the pid-file
    // watcher. Subscribing twice in a row, or unsubscribing what is not
    // subscribed, does nothing.
    void WatchPidFile();
    void UnwatchPidFile();

    wxString m_pidFile;
    bool m_pidFileWatched;
};

class orvIProcStateSubscriber;

// How the service controller uses a server.
class orvIServerProcess {
public:
    virtual ~orvIServerProcess() = default;
    // True when this call moved the server from 'notR' to 'run '.
    virtual bool Start() = 0;
    // True when this call moved the server from 'run ' to 'notR'.
    virtual bool Stop() = 0;
    virtual orvSvcState GetState() = 0;
    virtual void SetSubscriber(orvIProcStateSubscriber* subscriber) = 0;
    // The file name of the server's program as /proc shows it (a process
    // to be adopted must have it, and more: orvServerProcess::IsOwnServer).
    virtual wxString GetExeName() = 0;
    // The server's name in messages to the user.
    virtual wxString GetDisplayName() = 0;
    // Kills, with its children, the process this object started when it is
    // still the program's child, without the locks a start or a stop
    // holds: the program's end, which cannot wait for a start under way,
    // still stops the server that start made. False when there is none.
    virtual bool KillOwnProcess() = 0;
};

class orvIProcStateSubscriber {
public:
    virtual void OnProcStateChanged(orvIServerProcess* server, orvSvcState state) = 0;

protected:
    ~orvIProcStateSubscriber() = default;
};

// The generic server: start, adoption, start wait, stop and the watches.
// A concrete class implements DoStop, GetConfigOption, GetExeName and
// GetDisplayName, calls
// InitState as the last step of its constructor and ExitState as the first
// step of its destructor (so that no callback meets a half-built or half-
// destroyed object).
class orvServerProcess : public orvServerProcessBase,
                         public orvProcessWithPidFile,
                         public orvIServerProcess {
public:
    // The state is 'notR' and nothing is looked at until InitState.
    orvServerProcess(const wxString& exePath, const wxArrayString& args, const orvEnvVarMap& env,
                     orvIProcStateSubscriber* subscriber, const wxString& pidFile, int port);
    // Does not stop the server: its process keeps running.
    ~orvServerProcess() override;

    bool Start() override;
    bool Stop() override;
    bool KillOwnProcess() override;
    orvSvcState GetState() override { return m_state.load(); }
    void SetSubscriber(orvIProcStateSubscriber* subscriber) override
    {
        m_subscriber.store(subscriber);
    }

    int GetPort() const { return m_port; }

    // The start wait's limit in seconds.
    static const int ms_startLimitSec = 20;

protected:
    // Adopts a running server (its pid file names a live server of ours,
    // IsOwnServer), or deletes a stale pid file, watches it and publishes
    // 'notR'. A failed adoption is thrown. Never starts a process.
    void InitState();
    // Ends the watches and waits for running operations and callbacks; from
    // then on Start and Stop do nothing. Idempotent.
    void ExitState();

    // Ends the running process in the server's own way.
    virtual void DoStop() = 0;
    // The option by which the server's command line names its
    // configuration file, and that file ("-f" and the web server's
    // httpd.conf): what tells this stack's server from another one that
    // runs the same program (the machine's own, another stack's).
    virtual void GetConfigOption(wxString* option, wxString* path) const = 0;
    // Ends what the server's process left running when it ended by itself
    // or was ended from outside (Stop finds it gone and skips DoStop).
    // Called before the process is reaped. Nothing by default.
    virtual void EndLeftovers() {}

    // Adopts the server that the pid file names, or starts our own, and
    // waits for it (WaitForStart).
    void DoStart();
    // Adopts the live server of ours that the pid file names, like Start;
    // when the file names none, removes a stale file and changes nothing:
    // no state is published and no process is started. True when this
    // call moved the server from 'notR' to 'run '; failures are thrown as
    // Start throws them.
    bool Adopt();
    void CleanupOnStop();
    // Stores the state and, with notify, tells the subscriber (whose
    // exceptions are dropped). The caller holds m_stateLock.
    void SetState(orvSvcState state, bool notify);
    // True when the pid file names a live server of ours (IsOwnServer); its
    // id goes to *pid when pid is given.
    bool GetRunningPid(orvProcessId* pid);
    // True when the process runs m_exePath and its command line names our
    // configuration file (GetConfigOption). A pid file lies in a folder
    // that others may write (the database server's belongs to its user), and
    // an adopted server is killed as root when it is stopped: a process
    // that merely has the right name (the machine's own MariaDB runs the
    // same program) is not ours.
    bool IsOwnServer(orvProcessId pid) const;

    // orvProcWatcherBase::ISubscriber: the watched process ended.
    void OnProcessEnded(orvProcessId pid) override;
    // orvPidFileWatcher::ISubscriber: the pid file appeared.
    void OnPidFileCreated() override;

    int m_port;
    std::atomic<orvIProcStateSubscriber*> m_subscriber;
    std::atomic<orvSvcState> m_state;
    wxCriticalSection m_stateLock;
    wxCriticalSection m_opLock;

private:
    // Holds m_opLock; the outermost holder takes up an adoption request
    // left meanwhile once it has released the lock.
    class OpScope {
    public:
        explicit OpScope(orvServerProcess& server);
        ~OpScope();
        OpScope(const OpScope&) = delete;
        OpScope& operator=(const OpScope&) = delete;

    private:
        orvServerProcess& m_server;
    };

    // The guard and first step of Start and Stop: when the state is from
    // (and the object is not being destroyed), publishes to and returns
    // true. Caller holds m_opLock.
    bool BeginOperation(orvSvcState from, orvSvcState to);
    // Runs the pending adoption requests (Adopt) for as long as there are
    // any and m_opLock is free; a holder of the lock runs them when it
    // leaves.
    void TakeUpAdoptionRequests();
    // The state machine of Start and Adopt, once the state is 'strt': run
    // the start (DoStart, or the adoption of adopt when it is not 0),
    // publish 'run ' and watch the process; on failure put the state back,
    // watch the pid file and rethrow.
    void CompleteStart(orvProcessId adopt);
    // Stop, but only while pid is still the owned process.
    void StopIfOwned(orvProcessId pid);

    // True (the id in *pid when given) when the pid file names a live
    // server of ours (IsOwnServer). A file without an id yet (a server may
    // be writing it) gets up to a second for one. Otherwise the file is
    // stale and removed, so that the next server's write creates it anew
    // and is reported. Never removes a file that names a live server.
    bool SettlePidFile(orvProcessId* pid);
    // After subscribing the pid file: a live server that the file names
    // already (no report will come for it) is adopted once m_opLock is
    // released.
    void LookForServerToAdopt();
    // After a start of our own process failed: adopts the server the pid
    // file names, if any (one started outside at the same moment that took
    // the port). Cleans up the failed process first. The state stays
    // 'strt'; false when there is none or it fails.
    bool AdoptAfterFailedStart();
    // Fills m_proc and m_handle for a running server of ours that is not
    // our child; throws (ESRCH) when it has ended, or its id has come to
    // name another process, before the handle was open.
    void OpenAdopted(orvProcessId pid);
    // Starts our own process when m_proc holds none, then waits for the
    // port; throws the start failures.
    void WaitForStart();
    // The failure of a server that ended while it started, with the port's
    // holder when another program holds it.
    wxString StartFailureText();

    // Nesting depth of m_opLock; read and written by its holder only.
    int m_opDepth;
    std::atomic<bool> m_adoptRequested;
    std::atomic<bool> m_exiting;
    // The process was created by this object (not adopted).
    bool m_ownChild;
};
