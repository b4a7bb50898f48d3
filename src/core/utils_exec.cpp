// CCUtil::ExecEx, ExecExAs and ExecAndMatch: running a program with an
// argument vector, an environment and optional input, collecting its
// standard output and error and its exit code. Each program's process group
// is listed in the register of exec_groups.h, which the panel's end uses.
#include "core/common.h"
#include "core/exception.h"
#include "core/exec_groups.h"
#include "core/lib/orv_apr.h"
#include "core/log_secrets.h"
#include "core/utils.h"
#include "platform/proc_wait.h"
#include "platform/run_as.h"

#include <apr_poll.h>
#include <apr_thread_proc.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kAreaSize = 16384;
const size_t kArgSlots = 130;  // program, up to 128 arguments, closing null
const size_t kEnvSlots = 129;  // up to 128 variables, closing null
const size_t kInputChunk = 512;
const apr_interval_time_t kIdleWaitUs = 10000;
// How often the wait for a child's end looks whether it must be ended.
const unsigned long kReapSliceMs = 50;

// The texts of one call as UTF-8 in one fixed buffer, with null-terminated
// pointer arrays into it for exec.
class ArgEnvArea {
public:
    ArgEnvArea() : m_buf(kAreaSize), m_used(0), m_args(kArgSlots, nullptr), m_env(kEnvSlots, nullptr) {}

    void Fill(const wxString& program, const wxArrayString& args, const orvEnvVarMap& env)
    {
        // Both counts are checked before anything is copied.
        if (args.size() + 2 > kArgSlots)
            throw CCException(__TFILE__, __LINE__, wxT("Too many aruments"));
        if (env.size() + 1 > kEnvSlots)
            throw CCException(__TFILE__, __LINE__, wxT("Too many env vars"));

        m_args[0] = Put(program, wxT("Argument error"));
        for (size_t i = 0; i < args.size(); ++i)
            m_args[i + 1] = Put(args[i], wxT("Argument error"));
        size_t n = 0;
        for (orvEnvVarMap::const_iterator it = env.begin(); it != env.end(); ++it)
            m_env[n++] = Put(it->first + wxT("=") + it->second, wxT("Env var error"));
    }

    const char* const* Args() const { return m_args.data(); }
    // Null when there is no variable, so that the child inherits.
    const char* const* Env() const { return m_env[0] ? m_env.data() : nullptr; }

private:
    const char* Put(const wxString& text, const wxChar* error)
    {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        const size_t len = utf8.length();
        if (len + 1 > m_buf.size() - m_used)
            throw CCException(__TFILE__, __LINE__, error);
        char* dest = &m_buf[m_used];
        std::memcpy(dest, utf8.data(), len);
        dest[len] = '\0';
        m_used += len + 1;
        return dest;
    }

    std::vector<char> m_buf;
    size_t m_used;
    std::vector<const char*> m_args;
    std::vector<const char*> m_env;
};

// The line that tells which program ran and how. Secrets that the calling
// command registered (a password passed as an argument, plain or encoded)
// are masked here, where the line is composed on the caller's thread.
wxString ComposeLogText(const wxString& program, const wxArrayString& args, const orvEnvVarMap& env)
{
    wxString text = wxT("CCUtil::ExecEx() cmd:") + program + wxT("\narg: ");
    for (size_t i = 0; i < args.size(); ++i) {
        text += args[i];
        text += wxT(' ');
    }
    // The variables' names only: a value may be a secret of the session
    // that started the panel.
    text += wxT("\nenv: ");
    for (orvEnvVarMap::const_iterator it = env.begin(); it != env.end(); ++it)
        text += it->first + wxT("\n");
    return orvMaskLogSecrets(text);
}

// APR searches PATH only through execvp, which ignores the environment we
// give. The program is found here in our own PATH instead and then run as
// APR_PROGRAM, so the map is the child's environment as with APR_PROGRAM.
wxString FindInPath(const wxString& program)
{
    if (program.Find(wxT('/')) != wxNOT_FOUND)
        return program;
    wxString path;
    wxGetEnv(wxT("PATH"), &path);
    wxStringTokenizer dirs(path, wxT(":"), wxTOKEN_RET_EMPTY_ALL);
    while (dirs.HasMoreTokens()) {
        wxString dir = dirs.GetNextToken();
        if (dir.empty())
            dir = wxT(".");
        const wxString candidate = dir + wxT("/") + program;
        if (wxFileName::IsFileExecutable(candidate))
            return candidate;
    }
    orvAprCheck(APR_ENOENT);
    return program;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, and its default
// action ends the whole program. While input is fed, the signal is blocked
// on this thread only, so the write fails with EPIPE instead; a SIGPIPE
// raised meanwhile is taken off before the old mask comes back. The child
// was forked before this, so it does not inherit the mask.
class SigPipeBlocker {
public:
    SigPipeBlocker()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        m_active = pthread_sigmask(SIG_BLOCK, &m_set, &m_old) == 0 && !sigismember(&m_old, SIGPIPE);
    }
    ~SigPipeBlocker()
    {
        if (!m_active)
            return;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec zero = {0, 0};
            sigtimedwait(&m_set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigPipeBlocker(const SigPipeBlocker&) = delete;
    SigPipeBlocker& operator=(const SigPipeBlocker&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_active;
};

// Feeds the input stream to the child's standard input without blocking, in
// chunks of up to 512 bytes, so that output can be read between writes: a
// child that answers before it has read all its input (cat) would otherwise
// fill its output pipe and wait for us while we wait for it.
class InputFeeder {
public:
    InputFeeder(apr_file_t* pipe, wxInputStream* stream)
        : m_pipe(pipe), m_stream(stream), m_pos(0), m_len(0)
    {
        if (m_pipe)
            apr_file_pipe_timeout_set(m_pipe, 0);
    }

    bool IsOpen() const { return m_pipe != nullptr; }
    // Bytes are waiting for room in the pipe.
    bool HasPending() const { return m_pipe && m_pos < m_len; }
    apr_file_t* Pipe() const { return m_pipe; }

    // Writes what the pipe takes now; closes the pipe after the last byte.
    // True when anything moved. A failed write throws orvAprException.
    bool Feed()
    {
        bool moved = false;
        while (m_pipe) {
            if (m_pos == m_len) {
                if (!m_stream->IsOk() || m_stream->Eof()) {
                    Close();
                    return true;
                }
                m_stream->Read(m_chunk, sizeof(m_chunk));
                m_len = m_stream->LastRead();
                m_pos = 0;
                if (m_len == 0) {
                    // Nothing now but not at the end: try again later
                    // rather than spin.
                    if (m_stream->IsOk() && !m_stream->Eof())
                        return moved;
                    continue;
                }
            }
            apr_size_t n = m_len - m_pos;
            const apr_status_t status = apr_file_write(m_pipe, m_chunk + m_pos, &n);
            m_pos += n;
            if (n > 0)
                moved = true;
            if (APR_STATUS_IS_EAGAIN(status))
                return moved;
            orvAprCheck(status);
        }
        return moved;
    }

private:
    void Close()
    {
        apr_file_close(m_pipe);
        m_pipe = nullptr;
    }

    apr_file_t* m_pipe;
    wxInputStream* m_stream;
    char m_chunk[kInputChunk];
    size_t m_pos;
    size_t m_len;
};

// Waits up to 10 ms for any of the open pipes to become ready.
void WaitForPipes(apr_pool_t* pool, apr_file_t* out, apr_file_t* err, const InputFeeder& feeder)
{
    apr_pollfd_t fds[3];
    apr_int32_t count = 0;
    auto add = [&](apr_file_t* file, apr_int16_t events) {
        std::memset(&fds[count], 0, sizeof(fds[count]));
        fds[count].p = pool;
        fds[count].desc_type = APR_POLL_FILE;
        fds[count].reqevents = events;
        fds[count].desc.f = file;
        ++count;
    };
    if (out)
        add(out, APR_POLLIN);
    if (err)
        add(err, APR_POLLIN);
    if (feeder.HasPending())
        add(feeder.Pipe(), APR_POLLOUT);
    if (count == 0) {
        wxMilliSleep(static_cast<unsigned long>(kIdleWaitUs / 1000));
        return;
    }
    apr_int32_t ready = 0;
    apr_poll(fds, count, &ready, kIdleWaitUs);
}

// Milliseconds left until deadline; 0 once it has passed.
long MsUntil(orvExecClock::time_point deadline)
{
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - orvExecClock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

// The call's own time limit passed and the program was ended; callers
// catch it as any CCException.
ORV_DECLARE_EXCEPTION(ExecLimitPassed);

// Thrown out of Communicate and the wait when the time limit has passed,
// or the grace time after the panel's end asked the child to end.
struct ExecTimedOut {};

// Owns a created child until it has been reaped (or its group left to the
// register), and keeps the time by which it must have ended: the call's
// own limit, or the grace time after the panel's end asked it to end,
// whichever comes first. When the call gives up on the child (a failed
// input write, a stream or memory failure, a time that has passed), the
// child and its descendants are ended and the child is reaped here, so that
// neither a zombie nor a program working on half its input is left.
class ChildReaper {
public:
    ChildReaper(apr_proc_t& proc, const wxString& program, const orvExecClock::time_point* deadline,
                CCUtil::AtPanelEnd atEnd)
        : m_proc(proc), m_owned(true), m_deadline(deadline), m_group(new orvExecGroup), m_listed(true),
          m_asked(false)
    {
        m_group->program = program;
        m_group->pid = m_proc.pid;
        m_group->runsToItsEnd = atEnd == CCUtil::RunToItsEnd;
        orvExecGroups::Get().Add(m_group.get());
    }
    ~ChildReaper() { Kill(); }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Ends the child, its descendants and its group and reaps it, unless
    // it has been reaped (or left to the register) already.
    void Kill()
    {
        if (!m_owned)
            return;
        m_owned = false;
        Unlist();
        if (m_asked)
            wxLogMessage(wxT("%s (process %d) is killed with its descendants: the program is ending"),
                         orvQuotedProgram(m_group->program), static_cast<int>(m_proc.pid));
        orvKillExecGroup(*m_group);
        int code = 0;
        apr_exit_why_e why = APR_PROC_EXIT;
        apr_proc_wait(&m_proc, &code, &why, APR_WAIT);
    }

    // Milliseconds until the child must have ended (-1: no limit); 0 once
    // that time has passed.
    long MsLeft()
    {
        long left = m_deadline ? MsUntil(*m_deadline) : -1;
        orvExecClock::time_point at;
        if (m_listed && orvExecGroups::Get().KillTime(m_group.get(), &at)) {
            const long asked = MsUntil(at);
            if (left < 0 || asked < left)
                left = asked;
        }
        return left;
    }

    // After Reap or Kill: whether the panel's end had asked the child to end.
    bool AskedToEnd() const { return m_asked; }

    // Waits for the child (until the time it must have ended by, when there
    // is one) and for what it leaves running in its group when the panel's
    // end has asked it to end, and reaps it; its exit code, as the shell
    // would give it. A group that still runs when the call has no reason to
    // wait for it is left to the register.
    int Reap()
    {
        // A child that closed its pipes may still run: wait for its end
        // through its pidfd, in slices, so that a time set meanwhile counts.
        while (CCUtil::WaitProcessExit(static_cast<orvProcessId>(m_proc.pid), NextSlice()) == 0) {
        }
        // Read, not reaped: until its group has ended, its id must stay
        // taken.
        siginfo_t info;
        std::memset(&info, 0, sizeof(info));
        while (waitid(P_PID, static_cast<id_t>(m_proc.pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            // Not ours to reap: the id may now name another process, so
            // nothing is killed through it.
            const int err = errno;
            m_owned = false;
            Unlist();
            orvAprCheck(APR_FROM_OS_ERROR(err));
        }
        // As the shell reports a child ended by a signal.
        const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;

        for (;;) {
            const orvExecGroups::Ending ending =
                orvExecGroups::Get().TakeOver(m_group.get(), orvExecGroupMembersRun(m_proc.pid));
            if (ending == orvExecGroups::Done)
                break;
            if (ending == orvExecGroups::Left) {
                m_group.release();
                m_listed = false;
                m_owned = false;
                return code;
            }
            wxMilliSleep(NextSlice());
        }
        Unlist();
        int ignored = 0;
        apr_exit_why_e why = APR_PROC_EXIT;
        apr_proc_wait(&m_proc, &ignored, &why, APR_WAIT);
        m_owned = false;
        return code;
    }

private:
    // How long the next wait may take, at most kReapSliceMs; throws
    // ExecTimedOut once the time the child must have ended by has passed.
    unsigned long NextSlice()
    {
        const long left = MsLeft();
        if (left == 0)
            throw ExecTimedOut();
        return left < 0 || static_cast<unsigned long>(left) > kReapSliceMs ? kReapSliceMs
                                                                            : static_cast<unsigned long>(left);
    }

    // Takes the group off the register before the child is reaped: from
    // then on no signal of the panel's end may reach its id.
    void Unlist()
    {
        if (!m_listed)
            return;
        m_asked = orvExecGroups::Get().Remove(m_group.get());
        m_listed = false;
    }

    apr_proc_t& m_proc;
    bool m_owned;
    const orvExecClock::time_point* m_deadline;
    std::unique_ptr<orvExecGroup> m_group;  // null once left to the register
    bool m_listed;  // on the register
    bool m_asked;   // asked to end by the panel's end, once unlisted
};

// Feeds the input while reading both output pipes, until the input is
// written and both pipes have ended: a child may still write to one stream
// after it has closed the other.
void Communicate(apr_pool_t* pool, apr_proc_t& proc, wxInputStream* input, wxString* out, wxString* err,
                 ChildReaper& reaper)
{
    std::unique_ptr<SigPipeBlocker> sigGuard;
    if (input)
        sigGuard.reset(new SigPipeBlocker);
    InputFeeder feeder(input ? proc.in : nullptr, input);

    if (out)
        out->clear();
    if (err)
        err->clear();
    apr_file_pipe_timeout_set(proc.out, 0);
    apr_file_pipe_timeout_set(proc.err, 0);

    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen || feeder.IsOpen()) {
        // A grandchild that inherited the pipes can keep them open after
        // the child has ended: the limit counts here too.
        if (reaper.MsLeft() == 0)
            throw ExecTimedOut();
        bool moved = feeder.Feed();
        apr_size_t n = 0;
        if (outOpen) {
            outOpen = APR_STATUS_IS_EAGAIN(orvAprReadPipe(proc.out, out, &n));
            moved = moved || n > 0 || !outOpen;
        }
        if (errOpen) {
            errOpen = APR_STATUS_IS_EAGAIN(orvAprReadPipe(proc.err, err, &n));
            moved = moved || n > 0 || !errOpen;
        }
        if (!moved)
            WaitForPipes(pool, outOpen ? proc.out : nullptr, errOpen ? proc.err : nullptr, feeder);
    }
    apr_file_close(proc.out);
    apr_file_close(proc.err);
}

bool IsShellType(apr_cmdtype_e type)
{
    return type == APR_SHELLCMD || type == APR_SHELLCMD_ENV;
}

// ExecEx, and ExecExAs when who is given.
int Exec(const orvUserIdentity* who, const orvChildFolder& dir, const CCUtil::ExecRequest& request)
{
    const wxString& program = request.program;
    const wxArrayString& args = request.args;
    const orvEnvVarMap& env = request.env;
    wxInputStream* const input = request.input;
    const long timeoutMs = request.timeoutMs;
    orvExecClock::time_point deadlineAt;
    const orvExecClock::time_point* deadline = nullptr;
    if (timeoutMs >= 0) {
        deadlineAt = orvExecClock::now() + std::chrono::milliseconds(timeoutMs);
        deadline = &deadlineAt;
    }

    wxString logText = ComposeLogText(program, args, env);
    if (who)
        logText += wxString::Format(wxT("user: %s (uid %lu) in %s"), who->name, static_cast<unsigned long>(who->uid),
                                    dir.path);
    wxLogMessage("%s", logText);

    ArgEnvArea area;
    area.Fill(program, args, env);

    apr_cmdtype_e type = static_cast<apr_cmdtype_e>(request.cmdType);
    std::string progname(area.Args()[0]);
    if (type == APR_PROGRAM_PATH) {
        progname = std::string(FindInPath(program).utf8_str());
        type = APR_PROGRAM;
    }

    // The shell gets one line. Joining it here (as APR would join the
    // vector) keeps the forked child from allocating in a pool, which could
    // hang on an allocator lock held by another thread at the fork.
    std::string shellLine;
    const char* shellArgs[2] = {nullptr, nullptr};
    if (IsShellType(type)) {
        for (const char* const* a = area.Args(); *a; ++a) {
            if (!shellLine.empty())
                shellLine += ' ';
            shellLine += *a;
        }
        shellArgs[0] = shellLine.c_str();
    }

    orvAprPool pool;
    apr_proc_t proc;
    {
        // From pipe creation to the fork: see orv_apr.h.
        orvAprProcLock lock;
        apr_procattr_t* attr = orvAprChildAttr(pool, input != nullptr, type);
        if (who)
            orvAprCheck(orvAprProcAttrUserSet(attr, pool, *who, dir));
        orvAprCheck(orvAprProcCreate(&proc, progname.c_str(), IsShellType(type) ? shellArgs : area.Args(),
                                     area.Env(), attr, pool, true));
    }

    int code = -1;
    bool timedOut = false;
    ChildReaper reaper(proc, program, deadline, request.atEnd);
    try {
        Communicate(pool, proc, input, request.out, request.err, reaper);
        code = reaper.Reap();
    } catch (const ExecTimedOut&) {
        timedOut = true;
        reaper.Kill();
    }
    // Whatever it did before, its work was cut short.
    if (reaper.AskedToEnd())
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("%s was ended because the program is ending"),
                                           orvQuotedProgram(program)));
    if (timedOut)
        throw ExecLimitPassed(__TFILE__, __LINE__,
                              wxString::Format(wxT("%s did not end within %ld ms and was ended"),
                                               orvQuotedProgram(program), timeoutMs));

    wxLogMessage("Exit code:%d", code);
    return code;
}

}  // namespace

CCUtil::ExecRequest::ExecRequest(const wxString& program, const wxArrayString& args, int cmdType)
    : program(program), args(args), cmdType(cmdType)
{
}

int CCUtil::ExecEx(const wxString& program, const wxArrayString& args, const orvEnvVarMap& env,
                   int cmdType, wxInputStream* input, wxString* out, wxString* err, long timeoutMs, AtPanelEnd atEnd)
{
    ExecRequest request(program, args, cmdType);
    request.env = env;
    request.input = input;
    request.out = out;
    request.err = err;
    request.timeoutMs = timeoutMs;
    request.atEnd = atEnd;
    return ExecEx(request);
}

int CCUtil::ExecEx(const ExecRequest& request)
{
    return Exec(nullptr, orvChildFolder(), request);
}

int CCUtil::ExecExAs(const orvUserIdentity& who, const orvChildFolder& dir, const ExecRequest& request)
{
    return Exec(&who, dir, request);
}

wxString CCUtil::ExecAndMatch(const wxString& program, const wxArrayString& args, const wxString& regex,
                              long timeoutMs)
{
    wxString result = ORV_NA_TEXT;
    if (!wxFileName::FileExists(program))
        return result;

    wxString out;
    wxString err;
    int code = -1;
    try {
        code = ExecEx(program, args, orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, &out, &err, timeoutMs);
    } catch (const ExecLimitPassed&) {
        // Logged where it was raised; a program that hangs has no version
        // to tell, as one that fails.
        return result;
    }
    if (code != -1) {
        wxRegEx re;
        bool compiled;
        {
            // A bad expression just means "no match"; keep wx's complaint
            // out of the log.
            wxLogNull quiet;
            compiled = re.Compile(regex, wxRE_ADVANCED);
        }
        // An expression without a group (an empty versionRegex, say)
        // yields no version rather than a failed assertion.
        if (compiled && re.GetMatchCount() > 1 && re.Matches(out))
            result = re.GetMatch(out, 1);
    }
    return result;
}
