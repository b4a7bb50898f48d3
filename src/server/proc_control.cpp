// orvServerProcess and its parts: process creation, the start wait, the
// state machine and the two watches. See proc_control.h for the lock rules.
#include "server/proc_control.h"

#include "core/common.h"
#include "core/exception.h"
#include "core/utils.h"
#include "platform/os_linux.h"
#include "platform/safe_files.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/strconv.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <apr_errno.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

const size_t kMaxArgs = 128;
const size_t kMaxEnvVars = 128;

// How long a pid file that has just appeared may stay without a live
// process id in it: the server creates the file first and writes its id
// into it a moment later.
const int kPidWriteWaitMs = 1000;
const int kPidWritePollMs = 20;

// How long a process whose main thread has ended may take to take its
// other threads down before it can be reaped.
const unsigned long kExitingWaitMs = 10000;

void ReadPipeInto(apr_file_t* pipe, wxString* text)
{
    if (pipe)
        orvAprReadPipe(pipe, text);
}

void ClosePipe(apr_file_t*& pipe)
{
    if (pipe) {
        apr_file_close(pipe);
        pipe = nullptr;
    }
}

// Closes the program's ends of a process's pipes and clears the pool they
// came from, when the scope ends.
class PipeRelease {
public:
    PipeRelease(apr_proc_t& proc, orvAprPool& pool) : m_proc(proc), m_pool(pool) {}
    ~PipeRelease()
    {
        ClosePipe(m_proc.out);
        ClosePipe(m_proc.err);
        m_proc.in = nullptr;
        m_pool.Clear();
    }
    PipeRelease(const PipeRelease&) = delete;
    PipeRelease& operator=(const PipeRelease&) = delete;

private:
    apr_proc_t& m_proc;
    orvAprPool& m_pool;
};

// True when the process that listens on the port is pid or one of its
// descendants. A connection alone does not tell: with the port taken by
// another program, a server that cannot bind it would pass for started.
bool PortHeldByTree(int port, orvProcessId pid)
{
    const orvProcessId owner = CCUtil::GetPortOwnerPID(port);
    if (owner == 0)
        return false;
    orvPidList tree(1, pid);
    for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i] == owner)
            return true;
        orvPidList children;
        LinuxUtil::GetProcessChildList(tree[i], &children);
        tree.insert(tree.end(), children.begin(), children.end());
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// start wait

bool orvWaitProcessStart(apr_proc_t& proc, int port, int limitSec, orvProcStartResult& result)
{
    result.status = -1;
    result.exitCode = 0;
    result.stdErr.clear();
    result.stdOut.clear();
    const time_t start = time(nullptr);
    while (result.status == -1) {
        if (!CCUtil::IsProcessRunning(static_cast<orvProcessId>(proc.pid))) {
            result.status = 2;
            // Reaps our own child and gives its code; a process that is not
            // our child (adopted) has no code to give.
            int code = 0;
            apr_exit_why_e why = APR_PROC_EXIT;
            if (apr_proc_wait(&proc, &code, &why, APR_WAIT) != APR_CHILD_DONE)
                code = 0;
            result.exitCode = code;
        } else if (CCUtil::WaitPortOpen(port, 1) &&
                   PortHeldByTree(port, static_cast<orvProcessId>(proc.pid))) {
            result.status = 0;
        } else if (time(nullptr) - start > limitSec) {
            result.status = 1;
        } else {
            wxSleep(1);
        }
        // Every pass, so that a server that writes much while it starts
        // never stalls on a full pipe.
        ReadPipeInto(proc.out, &result.stdOut);
        ReadPipeInto(proc.err, &result.stdErr);
    }
    return result.status == 0;
}

// ---------------------------------------------------------------------------
// orvServerProcessBase

orvServerProcessBase::orvServerProcessBase(const wxString& exePath, const wxArrayString& args,
                                           const orvEnvVarMap& env)
    : m_proc(), m_exePath(exePath), m_args(args), m_env(env), m_pid(0)
{
}

orvServerProcessBase::~orvServerProcessBase() = default;

void orvServerProcessBase::InitiateStart()
{
    wxString text =
        wxT("orvServerProcessBase::InitiateStart()\nEXEC: ") + m_exePath + wxT("\nARG:");
    for (const wxString& arg : m_args)
        text += wxT(" ") + arg;
    // Names only: the log outlives the run, and a value may be a secret.
    text += wxT("\nENV:");
    for (orvEnvVarMap::const_iterator it = m_env.begin(); it != m_env.end(); ++it)
        text += wxT(" ") + it->first;
    wxLogMessage("%s", text);

    if (m_args.size() >= kMaxArgs)
        throw CCSvcCtlException(__TFILE__, __LINE__, wxT("Too many aruments"));
    std::vector<std::string> argText;
    argText.push_back(std::string(wxFileName(m_exePath).GetFullName().utf8_str()));
    for (const wxString& arg : m_args)
        argText.push_back(std::string(arg.utf8_str()));
    std::vector<const char*> argv;
    for (const std::string& a : argText)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    if (m_env.size() >= kMaxEnvVars)
        throw CCSvcCtlException(__TFILE__, __LINE__, wxT("Too many env vars"));
    std::vector<std::string> envText;
    for (orvEnvVarMap::const_iterator it = m_env.begin(); it != m_env.end(); ++it)
        envText.push_back(std::string((it->first + wxT("=") + it->second).utf8_str()));
    std::vector<const char*> envp;
    for (const std::string& e : envText)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);

    const std::string program(m_exePath.utf8_str());
    // From the creation of the pipes to the fork: a child created meanwhile
    // by another thread would inherit this child's pipe ends (orv_apr.h).
    orvAprProcLock lock;
    // Standard input on /dev/null; a missing or non-executable program is
    // an error of the creation.
    apr_procattr_t* attr = orvAprChildAttr(m_aprPool, false, APR_PROGRAM);
    apr_proc_t proc = {};
    orvAprCheck(orvAprProcCreate(&proc, program.c_str(), argv.data(),
                                 m_env.empty() ? nullptr : envp.data(), attr, m_aprPool, false));
    SetProc(proc);
}

void orvServerProcessBase::SetProc(const apr_proc_t& proc)
{
    m_proc = proc;
    m_pid.store(static_cast<orvProcessId>(proc.pid));
}

void orvServerProcessBase::WatchProcess()
{
    orvProcWatcherLinux* watcher = orvSingleton<orvProcWatcherLinux>::Instance();
    const orvProcessId pid = static_cast<orvProcessId>(m_proc.pid);
    if (m_handle.IsOpen())
        watcher->Watch(pid, this, std::move(m_handle));
    else
        watcher->Watch(pid, this);
}

void orvServerProcessBase::UnwatchProcess()
{
    if (orvProcWatcherLinux* watcher = orvSingleton<orvProcWatcherLinux>::Peek())
        watcher->Unwatch(static_cast<orvProcessId>(m_proc.pid));
}

wxString orvServerProcessBase::GetResolvedExeName() const
{
    // A copy of our own: converting a wxString to bytes caches the bytes in
    // the string object, and this runs on the watchers' threads too.
    const wxString exePath(m_exePath.wc_str());
    const std::string path(exePath.fn_str());
    if (char* real = realpath(path.c_str(), nullptr)) {
        wxString resolved = wxString::FromUTF8(real);
        free(real);
        return wxFileName(resolved).GetFullName();
    }
    return wxFileName(exePath).GetFullName();
}

// ---------------------------------------------------------------------------
// orvProcessWithPidFile

bool orvProcessWithPidFile::PidFileExists() const
{
    // A copy: see ReadPidText. Only a look: the file is read through the
    // folder walk (ReadPidText) and removed by name.
    return wxFileName::FileExists(wxString(m_pidFile.wc_str()));
}

bool orvProcessWithPidFile::ReadPidText(const wxString& pidFile, wxString* text)
{
    // A copy of our own: converting a wxString to bytes (for the file
    // system) caches the bytes in the string object, and the pid file's
    // name is converted on the watchers' threads and the command thread.
    const wxString path(pidFile.wc_str());
    if (!orvIsFileReadable(path))
        return false;
    try {
        // A converter of our own: the toolkit's shared one is made on first
        // use without a lock, and pid files are read on several threads.
        const wxCSConv latin1(wxFONTENCODING_ISO8859_1);
        *text = CCUtil::ReadTextFile(path, latin1);
    } catch (const CCExceptionBase&) {
        return false; // gone between the test and the read
    }
    return true;
}

long orvProcessWithPidFile::ParsePid(const wxString& text)
{
    size_t pos = 0;
    while (pos < text.length() && wxIsspace(text[pos]))
        ++pos;
    if (pos == text.length() || !wxIsdigit(text[pos]))
        return -1;
    long value = 0;
    for (; pos < text.length() && wxIsdigit(text[pos]); ++pos) {
        const long digit = static_cast<long>(text[pos].GetValue() - wxT('0'));
        // No process id comes near this: a longer number names nothing.
        if (value > (INT_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

long orvProcessWithPidFile::ReadPid() const
{
    wxString text;
    return ReadPidText(m_pidFile, &text) ? ParsePid(text) : -1;
}

void orvProcessWithPidFile::RemoveStalePidFile(const wxString& judged)
{
    // A server may rewrite the file between our reading and our removing
    // it (it truncates and writes the file in place). So the file is first
    // moved aside and read again there: if it changed, it is a new server's
    // and goes back (which counts as its creation for the watcher), else it
    // is removed. A server that opens the path after the move creates a new
    // file, which is reported as usual.
    const wxString pidFile(m_pidFile.wc_str()); // a copy: see ReadPidText
    const wxString aside = pidFile + wxT(".stale");
    // Both names lie in the one folder the server writes its pid file to:
    // a rename moves the name itself, never what a link there leads to.
    if (rename(pidFile.fn_str(), aside.fn_str()) != 0)
        return; // gone already, or not ours to move
    wxString now;
    if (ReadPidText(aside, &now) && now != judged && !wxFileName::FileExists(pidFile))
        rename(aside.fn_str(), pidFile.fn_str());
    else
        orvRemoveFile(aside);
}

void orvProcessWithPidFile::WatchPidFile()
{
    if (m_pidFileWatched)
        return;
    orvSingleton<orvPidFileWatcher>::Instance()->Subscribe(m_pidFile, this);
    m_pidFileWatched = true;
}

void orvProcessWithPidFile::UnwatchPidFile()
{
    if (!m_pidFileWatched)
        return;
    m_pidFileWatched = false;
    if (orvPidFileWatcher* watcher = orvSingleton<orvPidFileWatcher>::Peek())
        watcher->Unsubscribe(m_pidFile, this);
}

// ---------------------------------------------------------------------------
// orvServerProcess: construction and destruction

orvServerProcess::orvServerProcess(const wxString& exePath, const wxArrayString& args,
                                   const orvEnvVarMap& env, orvIProcStateSubscriber* subscriber,
                                   const wxString& pidFile, int port)
    : orvServerProcessBase(exePath, args, env), orvProcessWithPidFile(pidFile), m_port(port),
      m_subscriber(subscriber), m_state(ssNotRunning), m_opDepth(0), m_adoptRequested(false),
      m_exiting(false), m_ownChild(false)
{
}

orvServerProcess::~orvServerProcess()
{
    // Normally done by the concrete class already; a constructor that threw
    // out of InitState has done it too.
    ExitState();
}

void orvServerProcess::InitState()
{
    try {
        if (Adopt())
            return;
        OpScope op(*this);
        WatchPidFile();
        LookForServerToAdopt();
        wxCriticalSectionLocker state(m_stateLock);
        SetState(ssNotRunning, true);
    } catch (...) {
        // The object is not going to be finished: nothing may call into it.
        ExitState();
        throw;
    }
}

void orvServerProcess::ExitState()
{
    if (m_exiting.exchange(true))
        return;
    // A running operation finishes first; later ones see m_exiting.
    {
        wxCriticalSectionLocker op(m_opLock);
    }
    // Unsubscribing takes the pid-file watcher's lock, which that watcher
    // holds while it calls us: once through, no such call is running. Done
    // even when nothing is subscribed, for the sake of that barrier.
    m_pidFileWatched = false;
    if (orvPidFileWatcher* watcher = orvSingleton<orvPidFileWatcher>::Peek())
        watcher->Unsubscribe(m_pidFile, this);
    if (orvProcWatcherLinux* watcher = orvSingleton<orvProcWatcherLinux>::Peek()) {
        if (m_proc.pid != 0)
            watcher->Unwatch(static_cast<orvProcessId>(m_proc.pid));
        // Without holding m_opLock: a report may be waiting for it.
        watcher->WaitForCallback(this);
    }
}

// ---------------------------------------------------------------------------
// the operation lock and adoption requests

orvServerProcess::OpScope::OpScope(orvServerProcess& server) : m_server(server)
{
    m_server.m_opLock.Enter();
    ++m_server.m_opDepth;
}

orvServerProcess::OpScope::~OpScope()
{
    const bool outermost = --m_server.m_opDepth == 0;
    m_server.m_opLock.Leave();
    if (outermost)
        m_server.TakeUpAdoptionRequests();
}

void orvServerProcess::TakeUpAdoptionRequests()
{
    // The request is set before the lock is tried and looked at after it is
    // released, so either the requester or the holder sees the other.
    while (m_adoptRequested.load() && !m_exiting.load()) {
        if (!m_opLock.TryEnter())
            return; // the holder takes it up when it leaves
        ++m_opDepth;
        // A file that is gone by now (a stale one removed meanwhile) names
        // no server to adopt.
        if (m_adoptRequested.exchange(false) && PidFileExists()) {
            try {
                Adopt();
            } catch (const CCExceptionBase&) {
                // Logged where it was thrown; the state is already put back.
            } catch (const std::exception& e) {
                wxLogError("%s", e.what());
            } catch (...) {
                // Nothing to tell; the state is already put back.
            }
        }
        --m_opDepth;
        m_opLock.Leave();
    }
}

void orvServerProcess::OnPidFileCreated()
{
    if (m_exiting.load())
        return;
    // The event comes when the file is created, which may be before the
    // server has written its id into it. A file that is gone again names
    // no server at all (an old event, read after the file was removed).
    for (int waited = 0;; waited += kPidWritePollMs) {
        if (!PidFileExists())
            return;
        const long pid = ReadPid();
        if ((pid > 0 && CCUtil::IsProcessRunning(static_cast<orvProcessId>(pid))) ||
            waited >= kPidWriteWaitMs)
            break;
        wxMilliSleep(kPidWritePollMs);
    }
    m_adoptRequested.store(true);
    TakeUpAdoptionRequests();
}

void orvServerProcess::OnProcessEnded(orvProcessId pid)
{
    if (m_exiting.load())
        return;
    try {
        StopIfOwned(pid);
    } catch (const CCExceptionBase&) {
        // Logged where it was thrown; Stop has put the state back.
    } catch (const std::exception& e) {
        wxLogError("%s", e.what());
    } catch (...) {
        // Nothing to tell; Stop has put the state back.
    }
}

void orvServerProcess::StopIfOwned(orvProcessId pid)
{
    OpScope op(*this);
    // A report that began just before a stop unwatched the process may
    // arrive after a new process has been started: it is not about that one.
    if (static_cast<orvProcessId>(m_proc.pid) != pid)
        return;
    Stop();
}

// ---------------------------------------------------------------------------
// the state machine

void orvServerProcess::SetState(orvSvcState state, bool notify)
{
    m_state.store(state);
    orvIProcStateSubscriber* subscriber = m_subscriber.load();
    if (!notify || !subscriber)
        return;
    try {
        subscriber->OnProcStateChanged(this, state);
    } catch (...) {
        // The subscriber's trouble does not change this server's state.
    }
}

bool orvServerProcess::GetRunningPid(orvProcessId* pid)
{
    if (!PidFileExists())
        return false;
    const long value = ReadPid();
    if (value <= 0)
        return false;
    const orvProcessId id = static_cast<orvProcessId>(value);
    if (!CCUtil::IsProcessRunning(id) || !IsOwnServer(id))
        return false;
    if (pid)
        *pid = id;
    return true;
}

bool orvServerProcess::IsOwnServer(orvProcessId pid) const
{
    wxString option;
    wxString path;
    GetConfigOption(&option, &path);
    // Copies of our own: converting a wxString to bytes caches the bytes in
    // the string object, and this runs on the watchers' threads too.
    const wxString exePath(m_exePath.wc_str());
    return LinuxUtil::ProcessRunsExecutable(pid, exePath) &&
           LinuxUtil::ProcessNamesFile(pid, wxString(option.wc_str()), wxString(path.wc_str()));
}

bool orvServerProcess::SettlePidFile(orvProcessId* pid)
{
    wxString text;
    for (int waited = 0;; waited += kPidWritePollMs) {
        if (!ReadPidText(m_pidFile, &text))
            return false;
        if (GetRunningPid(pid))
            return true;
        // An id that names nothing live, or another program, is stale at
        // once; a file without an id may be one that a server is writing.
        if (ParsePid(text) > 0 || waited >= kPidWriteWaitMs)
            break;
        wxMilliSleep(kPidWritePollMs);
    }
    RemoveStalePidFile(text);
    return false;
}

void orvServerProcess::LookForServerToAdopt()
{
    // Subscribed first: a file written from now on is reported. One that
    // was written before (while a start or stop ran, when nothing was
    // subscribed) is looked at here, since no report will come for it.
    if (SettlePidFile(nullptr))
        m_adoptRequested.store(true); // taken up when m_opLock is released
}

bool orvServerProcess::BeginOperation(orvSvcState from, orvSvcState to)
{
    wxCriticalSectionLocker state(m_stateLock);
    if (m_exiting.load() || m_state.load() != from)
        return false;
    SetState(to, true);
    return true;
}

bool orvServerProcess::Start()
{
    OpScope op(*this);
    if (!BeginOperation(ssNotRunning, ssStarting))
        return false;
    CompleteStart(0);
    return true;
}

bool orvServerProcess::Adopt()
{
    OpScope op(*this);
    if (m_exiting.load() || m_state.load() != ssNotRunning)
        return false;
    // Nobody asked for a start here: a file that names no live server of
    // ours (one that ended before we looked) is removed, and that is all.
    orvProcessId running = 0;
    if (!SettlePidFile(&running) || !BeginOperation(ssNotRunning, ssStarting))
        return false;
    CompleteStart(running);
    return true;
}

void orvServerProcess::CompleteStart(orvProcessId adopt)
{
    UnwatchPidFile();
    try {
        if (adopt != 0) {
            m_ownChild = false;
            OpenAdopted(adopt);
            WaitForStart();
        } else {
            DoStart();
        }
    } catch (...) {
        // A server started outside at the same moment may have taken the
        // port (and ours failed for that): adopting it meets the start's aim.
        if (!AdoptAfterFailedStart()) {
            {
                wxCriticalSectionLocker state(m_stateLock);
                SetState(ssNotRunning, true);
                CleanupOnStop();
            }
            try {
                WatchPidFile();
                LookForServerToAdopt();
            } catch (const CCExceptionBase&) {
                // Logged; the start's own failure is the one to report.
            }
            throw;
        }
    }
    {
        wxCriticalSectionLocker state(m_stateLock);
        SetState(ssRunning, true);
    }
    WatchProcess();
}

void orvServerProcess::DoStart()
{
    m_ownChild = false;
    orvProcessId running = 0;
    // Adopts the server the pid file names; a stale file is removed.
    if (SettlePidFile(&running))
        OpenAdopted(running);
    WaitForStart();
}

bool orvServerProcess::AdoptAfterFailedStart()
{
    // Only when it was our own process that failed: a server we were
    // adopting has had its chance.
    const bool ownFailed = m_ownChild;
    const orvProcessId failed = static_cast<orvProcessId>(m_proc.pid);
    {
        wxCriticalSectionLocker state(m_stateLock);
        CleanupOnStop();
    }
    orvProcessId running = 0;
    if (!ownFailed || !SettlePidFile(&running) || running == failed)
        return false;
    try {
        m_ownChild = false;
        OpenAdopted(running);
        WaitForStart();
        return true;
    } catch (...) {
        // Logged where it was thrown; the start's own failure is reported.
        return false;
    }
}

void orvServerProcess::OpenAdopted(orvProcessId pid)
{
    apr_proc_t proc = {};
    apr_status_t status = orvAprOpenProc(pid, &proc);
    int error = 0;
    if (status == APR_SUCCESS && !m_handle.Open(pid, &error))
        status = APR_FROM_OS_ERROR(error != 0 ? error : ESRCH);
    // The id was found to be a server of ours before the handle was open,
    // and may have been reused since: looked at again while the handle's
    // process is still alive, the id is known to name that process.
    if (status == APR_SUCCESS && (!IsOwnServer(pid) || m_handle.Wait(0) != 0))
        status = APR_FROM_OS_ERROR(ESRCH);
    if (status != APR_SUCCESS)
        m_handle.Close();
    SetProc(proc);
    orvAprCheck(status);
}

void orvServerProcess::WaitForStart()
{
    orvProcStartResult result;
    {
        // Whatever happens below, our ends of the pipes are closed (the
        // server's later output is not read) and the pool is emptied, so
        // that nothing of this start stays open in the program.
        PipeRelease release(m_proc, m_aprPool);
        if (m_proc.pid == 0) {
            InitiateStart();
            m_ownChild = true;
        }
        if (m_proc.out)
            apr_file_pipe_timeout_set(m_proc.out, 0);
        if (m_proc.err)
            apr_file_pipe_timeout_set(m_proc.err, 0);
        orvWaitProcessStart(m_proc, m_port, ms_startLimitSec, result);
    }

    if (result.status == 2) {
        wxLogError("'%s' - failed to start. Exit code:%d <STDERR>\n%s\n</STDERR>", m_exePath,
                   result.exitCode, result.stdErr);
        throw CCSvcCtlException(__TFILE__, __LINE__, StartFailureText());
    }
    if (result.status == 1) {
        wxLogError("'%s' - process start timed out. <STDERR>\n%s\n</STDERR>", m_exePath,
                   result.stdErr);
        // A server we created and left running would keep its port and
        // make the next start fail: end it before the failure is reported.
        if (m_ownChild) {
            CCUtil::KillProcessTree(static_cast<orvProcessId>(m_proc.pid));
            EndLeftovers();
        }
        throw CCSvcCtlException(
            __TFILE__, __LINE__,
            wxString::Format(wxT("Process '%s' start timeout"), GetDisplayName()));
    }
}

wxString orvServerProcess::StartFailureText()
{
    // A port another program holds is the usual cause, and the server's
    // reason for it is only in its own log: name the port and its holder.
    wxString text = wxString::Format(wxT("Process '%s' failed to start"), GetDisplayName());
    if (CCUtil::GetPortOwnerPID(m_port) != 0 || CCUtil::IsPortInUse(m_port))
        text += wxT("\n") + CCUtil::PortInUseMessage(wxString::Format(wxT("%d"), m_port), m_port);
    return text;
}

bool orvServerProcess::KillOwnProcess()
{
    // The id of the last process this object started; while it is the
    // program's child it can be no other process.
    const orvProcessId pid = GetPid();
    return pid != 0 && LinuxUtil::KillChildProcessTree(pid);
}

bool orvServerProcess::Stop()
{
    OpScope op(*this);
    if (!BeginOperation(ssRunning, ssStopping))
        return false;
    UnwatchProcess();

    std::exception_ptr failure;
    try {
        if (CCUtil::IsProcessRunning(static_cast<orvProcessId>(m_proc.pid)))
            DoStop();
        else
            EndLeftovers();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool running;
        {
            wxCriticalSectionLocker state(m_stateLock);
            running = CCUtil::IsProcessRunning(static_cast<orvProcessId>(m_proc.pid));
            if (running)
                SetState(ssRunning, true);
        }
        if (running) {
            // Running again means watched again, so that its end is noticed.
            try {
                WatchProcess();
            } catch (const CCExceptionBase&) {
                // Logged; the stop's own failure is the one to report.
            }
            std::rethrow_exception(failure);
        }
        // It has ended after all: the stop is done, the failure dropped.
    }

    {
        wxCriticalSectionLocker state(m_stateLock);
        CleanupOnStop();
        SetState(ssNotRunning, true);
    }
    WatchPidFile();
    LookForServerToAdopt();
    return true;
}

void orvServerProcess::CleanupOnStop()
{
    if (m_proc.pid == 0)
        return;
    const orvProcessId pid = static_cast<orvProcessId>(m_proc.pid);
    int code = 0;
    apr_exit_why_e why = APR_PROC_EXIT;
    apr_status_t status = apr_proc_wait(&m_proc, &code, &why, APR_NOWAIT);
    if (status == APR_CHILD_NOTDONE && !CCUtil::IsProcessRunning(pid)) {
        // Our child has ended as far as /proc tells (its main thread is a
        // zombie), but its other threads are still going down: a server
        // killed just before a stop or restart. It is ours to reap in a
        // moment; its handle turns readable once the last thread is gone.
        CCUtil::WaitProcessExit(pid, kExitingWaitMs);
        status = apr_proc_wait(&m_proc, &code, &why, APR_NOWAIT);
    }
    // Our own child is reaped here; of a process that is not our child the
    // wait can tell nothing, so ask whether it lives.
    const bool running =
        status == APR_CHILD_NOTDONE || (status != APR_CHILD_DONE && CCUtil::IsProcessRunning(pid));
    if (running)
        wxLogError("CleanupOnStop(): Process %s(%d) is still running", GetExeName(),
                   static_cast<int>(m_proc.pid));
    ClosePipe(m_proc.out);
    ClosePipe(m_proc.err);
    m_handle.Close();
    SetProc(apr_proc_t());
    m_ownChild = false;
}
