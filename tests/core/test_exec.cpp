// Running programs with captured output: arguments, environment, limits,
// exit codes, input, both output streams, the log lines, ExecAndMatch and
// the APR helpers, with real child processes.
#include "core/exception.h"
#include "core/lib/orv_apr.h"
#include "core/utils.h"
#include "platform/run_as.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using orvtest::TempDir;

namespace {

// Collects the lines logged at message level and above.
class CaptureLog : public wxLog {
public:
    std::vector<wxString> Lines()
    {
        wxLog::FlushActive();
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    bool Has(const wxString& line) { return Count(line) > 0; }
    size_t Count(const wxString& line)
    {
        size_t n = 0;
        for (const wxString& l : Lines())
            n += l == line;
        return n;
    }
    bool AnyStartsWith(const wxString& prefix)
    {
        for (const wxString& l : Lines())
            if (l.StartsWith(prefix))
                return true;
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Message) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(msg);
        }
    }

private:
    std::mutex m_lock;
    std::vector<wxString> m_lines;
};

class ExecTest : public testing::Test {
protected:
    void SetUp() override
    {
        wxLog::EnableLogging(true);
        m_prevLevel = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Info);
        m_log = new CaptureLog;
        m_prev = wxLog::SetActiveTarget(m_log);
        // printargs: one "[arg]" line per argument.
        m_printArgs = Script(wxT("printargs"), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    }
    void TearDown() override
    {
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget(m_prev);
        wxLog::SetLogLevel(m_prevLevel);
    }

    wxString Script(const wxString& name, const std::string& body)
    {
        const wxString path = m_dir.File(name);
        orvtest::WriteBytes(path, "#!/bin/sh\n" + body);
        chmod(path.utf8_str(), 0755);
        return path;
    }

    static wxArrayString Args(std::initializer_list<const char*> list)
    {
        wxArrayString a;
        for (const char* s : list)
            a.Add(wxString::FromUTF8(s));
        return a;
    }

    // Runs /bin/sh -c script as a program; returns the exit code.
    int Sh(const std::string& script, wxString* out, wxString* err)
    {
        return CCUtil::ExecEx(wxT("/bin/sh"), Args({"-c", script.c_str()}), orvEnvVarMap(), APR_PROGRAM_ENV,
                              nullptr, out, err);
    }

    TempDir m_dir;
    CaptureLog* m_log = nullptr;
    wxLog* m_prev = nullptr;
    wxLogLevel m_prevLevel = wxLOG_Max;
    wxString m_printArgs;
};

wxString ExpectFailure(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    return wxT("<no exception>");
}

std::vector<wxString> SortedLines(const wxString& text)
{
    std::vector<wxString> lines;
    wxString rest = text;
    while (!rest.empty()) {
        lines.push_back(rest.BeforeFirst(wxT('\n')));
        rest = rest.AfterFirst(wxT('\n'));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST_F(ExecTest, ArgumentsArriveAsGivenIncludingBlankAndEmptyOnes)
{
    wxString out, err;
    const int code = CCUtil::ExecEx(m_printArgs, Args({"a b", "", "c", "x\"y", "%s", "  "}), orvEnvVarMap(),
                                    APR_PROGRAM, nullptr, &out, &err);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, wxT("[a b]\n[]\n[c]\n[x\"y]\n[%s]\n[  ]\n"));
    EXPECT_EQ(err, wxT(""));
}

TEST_F(ExecTest, ArgumentAndVariableCountsAreLimitedTo128)
{
    const wxString countArgs = Script(wxT("count"), "echo $#\n");
    for (size_t n : {size_t(128), size_t(129)}) {
        SCOPED_TRACE(n);
        wxArrayString args;
        for (size_t i = 0; i < n; ++i)
            args.Add(wxString::Format(wxT("a%zu"), i));
        wxString out;
        if (n == 128) {
            EXPECT_EQ(CCUtil::ExecEx(countArgs, args, orvEnvVarMap(), APR_PROGRAM, nullptr, &out, nullptr), 0);
            EXPECT_EQ(out, wxT("128\n"));
        } else {
            const size_t exitLines = m_log->Count(wxT("Exit code:0"));
            EXPECT_EQ(ExpectFailure([&] {
                          CCUtil::ExecEx(countArgs, args, orvEnvVarMap(), APR_PROGRAM, nullptr, &out, nullptr);
                      }),
                      wxT("Too many aruments"));
            // Logged first, then refused before any child was made.
            EXPECT_TRUE(m_log->AnyStartsWith(wxT("CCUtil::ExecEx() cmd:") + countArgs + wxT("\narg: a0 a1 ")));
            EXPECT_EQ(m_log->Count(wxT("Exit code:0")), exitLines);
        }
    }

    for (size_t n : {size_t(128), size_t(129)}) {
        SCOPED_TRACE(n);
        orvEnvVarMap env;
        for (size_t i = 0; i < n; ++i)
            env[wxString::Format(wxT("V%zu"), i)] = wxString::Format(wxT("%zu"), i);
        wxString out;
        if (n == 128) {
            EXPECT_EQ(CCUtil::ExecEx(wxT("/usr/bin/env"), wxArrayString(), env, APR_PROGRAM, nullptr, &out, nullptr),
                      0);
            std::vector<wxString> expected;
            for (size_t i = 0; i < n; ++i)
                expected.push_back(wxString::Format(wxT("V%zu=%zu"), i, i));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(SortedLines(out), expected);
        } else {
            EXPECT_EQ(ExpectFailure([&] {
                          CCUtil::ExecEx(wxT("/usr/bin/env"), wxArrayString(), env, APR_PROGRAM, nullptr, &out,
                                         nullptr);
                      }),
                      wxT("Too many env vars"));
        }
    }
}

TEST_F(ExecTest, TextsMustFitTheSixteenKilobyteArea)
{
    // "/bin/echo" takes 10 bytes with its zero byte; every text needs one more
    // byte than its length.
    const wxString program = wxT("/bin/echo");
    const size_t room = 16384 - 10;
    struct Case {
        size_t argLen;
        size_t envValueLen;  // 0: no variable
        const wxChar* error;  // null: runs
    } cases[] = {
        {room - 1, 0, nullptr},                 // exactly fills the area
        {room, 0, wxT("Argument error")},       // one byte too many
        {100, room - 101 - 3, nullptr},         // "E=" + value + zero fills the rest
        {100, room - 101 - 2, wxT("Env var error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argLen);
        SCOPED_TRACE(c.envValueLen);
        wxArrayString args;
        args.Add(wxString(wxT('x'), c.argLen));
        orvEnvVarMap env;
        if (c.envValueLen)
            env[wxT("E")] = wxString(wxT('v'), c.envValueLen);
        wxString out;
        if (c.error) {
            EXPECT_EQ(ExpectFailure([&] { CCUtil::ExecEx(program, args, env, APR_PROGRAM, nullptr, &out, nullptr); }),
                      c.error);
        } else {
            EXPECT_EQ(CCUtil::ExecEx(program, args, env, APR_PROGRAM, nullptr, &out, nullptr), 0);
            EXPECT_EQ(out, wxString(wxT('x'), c.argLen) + wxT("\n"));
        }
    }
}

TEST_F(ExecTest, EnvironmentFollowsTheCommandType)
{
    wxSetEnv(wxT("ORV_EXEC_MARK"), wxT("inherited"));
    orvEnvVarMap only;
    only[wxT("ONLY")] = wxT("1");

    struct Case {
        const wxChar* program;
        int type;
        bool withMap;
        bool expectOnlyExactly;  // the child's environment is exactly ONLY=1
        bool expectOnly;
        bool expectMark;
    } cases[] = {
        {wxT("/usr/bin/env"), APR_PROGRAM, false, false, false, true},
        {wxT("/usr/bin/env"), APR_PROGRAM, true, true, true, false},
        {wxT("/usr/bin/env"), APR_PROGRAM_ENV, true, false, false, true},
        {wxT("env"), APR_PROGRAM_PATH, true, true, true, false},
        {wxT("env"), APR_PROGRAM_PATH, false, false, false, true},
        // The shell adds variables of its own (PWD, SHLVL).
        {wxT("env"), APR_SHELLCMD, true, false, true, false},
        {wxT("env"), APR_SHELLCMD, false, false, false, true},
        {wxT("env"), APR_SHELLCMD_ENV, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format(wxT("%s type %d map %d"), c.program, c.type, c.withMap).ToStdString());
        wxString out;
        ASSERT_EQ(CCUtil::ExecEx(c.program, wxArrayString(), c.withMap ? only : orvEnvVarMap(), c.type, nullptr,
                                 &out, nullptr),
                  0);
        if (c.expectOnlyExactly) {
            EXPECT_EQ(out, wxT("ONLY=1\n"));
        }
        EXPECT_EQ(out.Contains(wxT("ONLY=1\n")), c.expectOnly) << out;
        EXPECT_EQ(out.Contains(wxT("ORV_EXEC_MARK=inherited\n")), c.expectMark) << out;
    }
    wxUnsetEnv(wxT("ORV_EXEC_MARK"));
}

TEST_F(ExecTest, ShellTypesRunTheLineThroughTheShell)
{
    wxString out;
    EXPECT_EQ(CCUtil::ExecEx(wxT("echo one two | tr a-z A-Z"), wxArrayString(), orvEnvVarMap(), APR_SHELLCMD_ENV,
                             nullptr, &out, nullptr),
              0);
    EXPECT_EQ(out, wxT("ONE TWO\n"));
    // Program and arguments make up one line.
    EXPECT_EQ(CCUtil::ExecEx(wxT("echo"), Args({"a", "b;", "echo", "c"}), orvEnvVarMap(), APR_SHELLCMD_ENV, nullptr,
                             &out, nullptr),
              0);
    EXPECT_EQ(out, wxT("a b\nc\n"));
}

TEST_F(ExecTest, ExitCodeIsReturnedAndLogged)
{
    wxString out, err;
    EXPECT_EQ(Sh("echo done; exit 3", &out, &err), 3);
    EXPECT_EQ(out, wxT("done\n"));
    EXPECT_TRUE(m_log->Has(wxT("Exit code:3")));
    // A child ended by a signal reports 128 + the signal, as the shell does.
    EXPECT_EQ(Sh("kill -9 $$", &out, &err), 137);
    EXPECT_TRUE(m_log->Has(wxT("Exit code:137")));
}

TEST_F(ExecTest, CommandLogLineIsWrittenVerbatim)
{
    const wxString program = Script(wxT("p%d%s"), "exit 0\n");
    orvEnvVarMap env;
    env[wxT("P%d")] = wxT("%n%s");
    ASSERT_EQ(CCUtil::ExecEx(program, Args({"%s", "100%", ""}), env, APR_PROGRAM, nullptr, nullptr, nullptr), 0);
    // The variable's name only: its value never reaches the log.
    EXPECT_TRUE(m_log->Has(wxT("CCUtil::ExecEx() cmd:") + program + wxT("\narg: %s 100%  \nenv: P%d\n")))
        << m_log->Lines().front();
    EXPECT_FALSE(m_log->Has(wxT("%n%s"))) << m_log->Lines().front();
    EXPECT_TRUE(m_log->Has(wxT("Exit code:0")));
}

TEST_F(ExecTest, LargeInputIsFedWhileTheOutputIsRead)
{
    // cat answers before it has read all of its input; 1 MB is far more than
    // both pipes hold. timeout ends cat if we ever deadlock (exit code 124).
    std::string input(1024 * 1024, '\0');
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>(i * 7 % 256);
    wxMemoryInputStream stream(input.data(), input.size());
    wxString out, err;
    const auto start = std::chrono::steady_clock::now();
    const int code = CCUtil::ExecEx(wxT("/usr/bin/timeout"), Args({"20", "cat"}), orvEnvVarMap(), APR_PROGRAM_ENV,
                                    &stream, &out, &err);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 0);
    EXPECT_LT(seconds, 10.0);
    ASSERT_EQ(out.length(), input.size());
    // Each byte comes back as the character of the same value.
    size_t mismatches = 0;
    for (size_t i = 0; i < input.size(); ++i)
        mismatches += out[i].GetValue() != static_cast<unsigned char>(input[i]);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(err, wxT(""));
}

TEST_F(ExecTest, InputRejectedByAnEndedChildFailsWithoutKillingUs)
{
    // head stops reading after 10 bytes; the rest of the input meets a pipe
    // without a reader, which would raise SIGPIPE in this process.
    std::string input(1024 * 1024, 'i');
    wxMemoryInputStream stream(input.data(), input.size());
    wxString out;
    EXPECT_EQ(ExpectFailure([&] {
                  CCUtil::ExecEx(wxT("/usr/bin/head"), Args({"-c", "10"}), orvEnvVarMap(), APR_PROGRAM_ENV, &stream,
                                 &out, nullptr);
              }),
              wxT("Broken pipe"));
    // Still alive, and SIGPIPE is not left blocked on this thread.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

namespace {

// An input stream that gives one chunk, then nothing for a while (the
// child has started and printed its id meanwhile), then fails, as a dump
// file on a failing disk would.
class FailingStream : public wxInputStream {
protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        if (m_chunks++ == 0) {
            m_first = std::chrono::steady_clock::now();
            const size_t n = std::min<size_t>(size, 100);
            std::memset(buffer, 'x', n);
            return n;
        }
        if (std::chrono::steady_clock::now() - m_first > std::chrono::milliseconds(300))
            throw CCException(__TFILE__, __LINE__, wxT("read failed"));
        return 0; // nothing yet, not at the end
    }

private:
    int m_chunks = 0;
    std::chrono::steady_clock::time_point m_first;
};

// The ids a shell script printed, one per line ("$$", "$!").
std::vector<pid_t> PidsIn(const wxString& out)
{
    std::vector<pid_t> pids;
    for (const wxString& line : wxSplit(out, wxT('\n'))) {
        long pid = 0;
        if (line.ToLong(&pid) && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool Alive(pid_t pid)
{
    // A zombie has ended but is still listed: read its state.
    const std::string stat = orvtest::ReadBytes(wxString::Format(wxT("/proc/%d/stat"), static_cast<int>(pid)));
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

// However the call fails once the child exists, the child (and what it
// started) is ended and reaped: no zombie, no program left working on half
// its input. Each script prints the ids of its processes first.
TEST_F(ExecTest, AChildIsEndedAndReapedWhenTheCallFailsAfterCreatingIt)
{
    struct Case {
        const char* what;
        std::string script;
        bool failingInput;
        long timeoutMs;
        wxString message;
        // Run as a shell line whose first word the caller quoted for the
        // shell (as drush's path is): the message keeps those quotes only.
        bool quotedLine;
    };
    const Case cases[] = {
        {"the input stream fails while the child waits for more",
         "echo $$; cat >/dev/null", true, -1, wxT("read failed"), false},
        {"the time limit passes while the child runs",
         "echo $$; sleep 30 & echo $!; wait", false, 300,
         wxT("'/bin/sh' did not end within 300 ms and was ended"), false},
        {"the time limit passes after the child closed its output",
         "echo $$; exec >/dev/null 2>&1; sleep 30", false, 300,
         wxT("'/bin/sh' did not end within 300 ms and was ended"), false},
        {"the time limit passes while a quoted shell line runs",
         "echo $$; sleep 30 & echo $!; wait", false, 300,
         wxT("'/bin/sh' did not end within 300 ms and was ended"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailingStream failing;
        wxString out;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ExpectFailure([&] {
                      if (c.quotedLine)
                          CCUtil::ExecEx(wxT("'/bin/sh'"), Args({"-c", ("'" + c.script + "'").c_str()}),
                                         orvEnvVarMap(), APR_SHELLCMD, nullptr, &out, nullptr, c.timeoutMs);
                      else
                          CCUtil::ExecEx(wxT("/bin/sh"), Args({"-c", c.script.c_str()}), orvEnvVarMap(),
                                         APR_PROGRAM_ENV, c.failingInput ? &failing : nullptr, &out, nullptr,
                                         c.timeoutMs);
                  }),
                  c.message);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const std::vector<pid_t> pids = PidsIn(out);
        EXPECT_FALSE(pids.empty()) << out;
        for (pid_t pid : pids)
            EXPECT_FALSE(Alive(pid)) << pid;
        EXPECT_TRUE(orvtest::ZombieChildren().empty());
    }

    // The broken pipe of the test above leaves nothing behind either.
    std::string input(1024 * 1024, 'i');
    wxMemoryInputStream stream(input.data(), input.size());
    ExpectFailure([&] {
        CCUtil::ExecEx(wxT("/usr/bin/head"), Args({"-c", "10"}), orvEnvVarMap(), APR_PROGRAM_ENV, &stream, nullptr,
                       nullptr);
    });
    EXPECT_TRUE(orvtest::ZombieChildren().empty());
}

// Whatever the program has open (the log file, files the toolkit opened,
// an APR pipe) stays behind: the child has its three streams only.
TEST_F(ExecTest, AChildGetsOnlyItsThreeStreams)
{
    wxFFile log;
    ASSERT_TRUE(log.Open(m_dir.File(wxT("log.txt")), wxT("ab")));
    wxFile data(m_printArgs, wxFile::read);
    ASSERT_TRUE(data.IsOpened());
    orvAprPool pool;
    apr_file_t* in = nullptr;
    apr_file_t* outEnd = nullptr;
    ASSERT_EQ(apr_file_pipe_create(&in, &outEnd, pool), APR_SUCCESS);

    wxString out;
    EXPECT_EQ(Sh("ls /proc/$$/fd", &out, nullptr), 0);
    EXPECT_EQ(out, wxT("0\n1\n2\n"));
}

// The program's signals are its own: whatever the calling thread blocks
// and whatever the panel ignores, the program starts with no signal
// blocked or ignored.
TEST_F(ExecTest, AChildStartsWithNoSignalBlockedOrIgnored)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
    std::string status;
    std::thread caller([&status] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        wxString out;
        try {
            CCUtil::ExecEx(wxT("/bin/cat"), Args({"/proc/self/status"}), orvEnvVarMap(), APR_PROGRAM_ENV, nullptr,
                           &out, nullptr, 20000);
        } catch (const CCException& e) {
            out = e.GetMessage();
        }
        status = std::string(out.utf8_str());
    });
    caller.join();
    sigaction(SIGHUP, &previous, nullptr);
    for (const char* line : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n"})
        EXPECT_NE(status.find(line), std::string::npos) << line << status;
}

// Started from a terminal, the program's own standard input is root's
// terminal: a child given no input (one run as another user included) must
// read /dev/null, never what root types there or a file the program has on
// its descriptor 0.
TEST_F(ExecTest, AChildGivenNoInputReadsDevNullNotTheProgramsStandardInput)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char* ptyName = ptsname(master);
    ASSERT_NE(ptyName, nullptr);
    const int pty = open(ptyName, O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    orvtest::WriteBytes(m_dir.File(wxT("typed.txt")), "secret typed by root\n");
    const int file = open(m_dir.File(wxT("typed.txt")).utf8_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    orvUserIdentity nobody;
    const struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    nobody.uid = pw->pw_uid;
    nobody.gid = pw->pw_gid;
    nobody.groups = {pw->pw_gid};
    nobody.name = wxT("nobody");

    const struct {
        const char* stdinKind;
        int fd;
        bool asNobody;
    } cases[] = {
        {"a pseudo-terminal", pty, false},
        {"a pseudo-terminal, child run as nobody", pty, true},
        {"a file", file, false},
        {"a file, child run as nobody", file, true},
    };
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stdinKind);
        ASSERT_EQ(dup2(c.fd, 0), 0);
        wxString out;
        wxString err;
        // What descriptor 0 is, and what a read of it gives.
        const wxArrayString args = Args({"-c", "stat -L -c %t:%T /proc/self/fd/0; readlink /proc/self/fd/0; "
                                               "timeout 2 head -c 40 || true"});
        CCUtil::ExecRequest request(wxT("/bin/sh"), args, APR_PROGRAM_ENV);
        request.out = &out;
        request.err = &err;
        request.timeoutMs = 20000;
        int code = -1;
        try {
            code = c.asNobody ? CCUtil::ExecExAs(nobody, wxT("/"), request) : CCUtil::ExecEx(request);
        } catch (const CCException& e) {
            ADD_FAILURE() << e.GetMessage();
        }
        dup2(saved, 0);
        EXPECT_EQ(code, 0) << err;
        // /dev/null is the character device 1:3.
        EXPECT_EQ(std::string(out.utf8_str()), "1:3\n/dev/null\n") << err;
    }
    close(saved);
    close(file);
    close(pty);
    close(master);
}

// The program may run in a terminal (started from a shell, or by sudo in
// one). A child that reads the terminal (ssh asking for a key's passphrase)
// must end with its own error: as a background job of that terminal it
// would be stopped by SIGTTIN for ever while the program waits for it.
TEST_F(ExecTest, AChildThatReadsTheTerminalEndsWithAnErrorInsteadOfStopping)
{
    const std::string result(m_dir.File(wxT("result")).utf8_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A copy of the test in a session of its own whose controlling
        // terminal is a new pseudo-terminal, of which it is the foreground
        // job, as a program started from a shell is.
        int master = -1;
        int slave = -1;
        const char* name = nullptr;
        if (setsid() < 0 || (master = posix_openpt(O_RDWR | O_NOCTTY)) < 0 || grantpt(master) != 0 ||
            unlockpt(master) != 0 || !(name = ptsname(master)) || (slave = open(name, O_RDWR)) < 0 ||
            ioctl(slave, TIOCSCTTY, 0) != 0 || tcgetpgrp(slave) != getpgrp())
            _exit(90);
        std::string text;
        try {
            wxString out;
            wxString err;
            const int code = CCUtil::ExecEx(wxT("/bin/sh"), Args({"-c", "read line < /dev/tty && echo answered"}),
                                            orvEnvVarMap(), APR_PROGRAM_ENV, nullptr, &out, &err, 20000);
            text = "code " + std::to_string(code) + "\nout " + std::string(out.utf8_str()) + "\nerr " +
                   std::string(err.utf8_str());
        } catch (const CCException& e) {
            text = "failed " + std::string(e.GetMessage().utf8_str());
        }
        orvtest::WriteBytes(wxString::FromUTF8(result.c_str()), text);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string text = orvtest::ReadBytes(wxString::FromUTF8(result.c_str()));
    // The shell's own complaint that there is no terminal, not a child
    // stopped until the time limit ended it.
    EXPECT_EQ(text.rfind("code ", 0), 0u) << text;
    EXPECT_EQ(text.find("code 0"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/tty"), std::string::npos) << text;
    EXPECT_EQ(text.find("answered"), std::string::npos) << text;
}

// A program run as another user has that user's ids and groups only (none
// of root's), the environment it is given and the working folder, entered
// as that user; when it cannot enter the folder, it never runs.
TEST_F(ExecTest, AProgramRunAsAUserHasThatUsersIdentityOnly)
{
    const wxString work = m_dir.File(wxT("work"));
    ASSERT_EQ(mkdir(work.fn_str(), 0700), 0);
    ASSERT_EQ(chown(work.fn_str(), 65534, 65534), 0);
    orvUserIdentity nobody;
    ASSERT_EQ(orvFolderOwner(work, &nobody), 0);
    orvEnvVarMap env;
    env[wxT("HOME")] = wxT("/nonexistent");
    // Supplementary groups of the program's, which the child must not keep.
    std::vector<gid_t> ourGroups(static_cast<size_t>(getgroups(0, nullptr)));
    ASSERT_EQ(getgroups(static_cast<int>(ourGroups.size()), ourGroups.data()), static_cast<int>(ourGroups.size()));
    const gid_t extra[] = {0, 4};
    ASSERT_EQ(setgroups(2, extra), 0);
    struct GroupsBack {
        std::vector<gid_t>& groups;
        ~GroupsBack() { setgroups(groups.size(), groups.data()); }
    } groupsBack{ourGroups};

    wxString out;
    wxString err;
    // The shell with script, its output and error collected.
    const auto shell = [&](const std::string& script) {
        CCUtil::ExecRequest request(wxT("/bin/sh"), Args({"-c", script.c_str()}), APR_PROGRAM);
        request.env = env;
        request.out = &out;
        request.err = &err;
        return request;
    };
    EXPECT_EQ(CCUtil::ExecExAs(nobody, work,
                               shell("id -u; id -ru; id -g; id -rg; id -G; echo \"$HOME\"; pwd; "
                                     "touch mine && stat -c %U mine")),
              0)
        << err;
    EXPECT_EQ(out, wxT("65534\n65534\n65534\n65534\n65534\n/nonexistent\n") + work + wxT("\nnobody\n"));
    EXPECT_TRUE(m_log->AnyStartsWith(wxT("CCUtil::ExecEx() cmd:/bin/sh\n")));

    // A folder the user cannot enter: the program does not run, as them or
    // as root, and the error names the user and the folder.
    const wxString closed = m_dir.File(wxT("root only"));
    ASSERT_EQ(mkdir(closed.fn_str(), 0700), 0);
    const wxString witness = m_dir.File(wxT("ran"));
    const std::string touchWitness = "touch '" + std::string(witness.utf8_str()) + "'";
    EXPECT_EQ(CCUtil::ExecExAs(nobody, closed, shell(touchWitness)), 126);
    EXPECT_EQ(err, wxT("Cannot run as the user nobody (uid 65534): cannot enter the folder ") + closed + wxT("\n"));
    EXPECT_FALSE(wxFileName::Exists(witness, wxFILE_EXISTS_ANY));

    // A folder held open is entered through its descriptor, whatever its
    // path names, and still only as far as the user may.
    const orvFd workFd(open(work.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const orvFd closedFd(open(closed.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(CCUtil::ExecExAs(nobody, orvChildFolder(wxT("/nonexistent"), workFd.Get()), shell("pwd -P")), 0)
        << err;
    EXPECT_EQ(out, work + wxT("\n"));
    EXPECT_EQ(CCUtil::ExecExAs(nobody, orvChildFolder(closed, closedFd.Get()), shell(touchWitness)), 126);
    EXPECT_EQ(err, wxT("Cannot run as the user nobody (uid 65534): cannot enter the folder ") + closed + wxT("\n"));
    EXPECT_FALSE(wxFileName::Exists(witness, wxFILE_EXISTS_ANY));
}

TEST_F(ExecTest, ATimeLimitThatIsNotReachedChangesNothing)
{
    wxString out;
    EXPECT_EQ(CCUtil::ExecEx(wxT("/bin/sh"), Args({"-c", "echo done; exit 4"}), orvEnvVarMap(), APR_PROGRAM_ENV,
                             nullptr, &out, nullptr, 10000),
              4);
    EXPECT_EQ(out, wxT("done\n"));
    EXPECT_TRUE(m_log->Has(wxT("Exit code:4")));
}

TEST_F(ExecTest, SmallInputAndEmptyInput)
{
    for (const std::string& input : {std::string("line 1\nline 2\n"), std::string()}) {
        wxMemoryInputStream stream(input.data(), input.size());
        wxString out;
        EXPECT_EQ(CCUtil::ExecEx(wxT("/usr/bin/wc"), Args({"-c"}), orvEnvVarMap(), APR_PROGRAM_ENV, &stream, &out,
                                 nullptr),
                  0);
        EXPECT_EQ(out, wxString::Format(wxT("%zu\n"), input.size()));
    }
}

TEST_F(ExecTest, BothStreamsAreReadToTheirEnd)
{
    struct Case {
        const char* script;
        const wxChar* out;
        const wxChar* err;
    } cases[] = {
        {"echo out; sleep 0.2; echo err >&2", wxT("out\n"), wxT("err\n")},
        // One stream closes well before the other is written to.
        {"echo early; exec 1>&-; sleep 0.3; echo late-err >&2", wxT("early\n"), wxT("late-err\n")},
        {"echo early >&2; exec 2>&-; sleep 0.3; echo late-out", wxT("late-out\n"), wxT("early\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        wxString out = wxT("stale"), err = wxT("stale");
        EXPECT_EQ(Sh(c.script, &out, &err), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
    // Null texts: the output is still drained (the child is not blocked on a
    // full pipe) and thrown away.
    EXPECT_EQ(Sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2", nullptr, nullptr), 0);
}

TEST_F(ExecTest, ProgramThatCannotRunIsACreationFailure)
{
    struct Case {
        const wxChar* program;
        int type;
    } cases[] = {
        {wxT("/nonexistent/program"), APR_PROGRAM},
        {wxT("/nonexistent/program"), APR_PROGRAM_ENV},
        {wxT("orv-no-such-program"), APR_PROGRAM_PATH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        wxString message;
        try {
            CCUtil::ExecEx(c.program, wxArrayString(), orvEnvVarMap(), c.type, nullptr, nullptr, nullptr);
            message = wxT("<no exception>");
        } catch (const orvAprException& e) {
            message = e.GetMessage();
        }
        EXPECT_EQ(message, wxT("No such file or directory"));
    }
}

TEST_F(ExecTest, ExecAndMatchReturnsTheFirstGroupOrNA)
{
    const wxString version = Script(wxT("version"), "echo 'PHP 8.2.7 (cli) (built: Jun  9 2023)'\n");
    const wxString onStderr = Script(wxT("stderr-version"), "echo 'PHP 8.2.7 (cli)' >&2\n");
    struct Case {
        wxString program;
        const wxChar* regex;
        const wxChar* expected;
    } cases[] = {
        {version, wxT("PHP\\s+(\\d+\\.\\d+\\.\\d+)"), wxT("8.2.7")},
        {version, wxT("Apache/(\\d+)"), wxT("[N/A]")},
        {onStderr, wxT("PHP\\s+(\\d+\\.\\d+\\.\\d+)"), wxT("[N/A]")},
        {version, wxT("PHP ((("), wxT("[N/A]")},
        // No group to take (an empty versionRegex matches everything).
        {version, wxT("PHP"), wxT("[N/A]")},
        {version, wxT(""), wxT("[N/A]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regex);
        EXPECT_EQ(CCUtil::ExecAndMatch(c.program, wxArrayString(), c.regex), c.expected);
    }

    // A missing program is not run at all.
    const wxString missing = m_dir.File(wxT("missing-php"));
    EXPECT_EQ(CCUtil::ExecAndMatch(missing, wxArrayString(), wxT("(.*)")), wxT("[N/A]"));
    EXPECT_FALSE(m_log->AnyStartsWith(wxT("CCUtil::ExecEx() cmd:") + missing));

    // A probe that hangs after telling its version, itself or through a
    // descendant that holds its output, is ended at the limit and tells
    // nothing.
    const char* const hanging[] = {
        "echo 'PHP 8.2.7 (cli)'\nexec sleep 30\n",
        "echo 'PHP 8.2.7 (cli)'\nsleep 30 &\n",
    };
    for (size_t i = 0; i < sizeof(hanging) / sizeof(hanging[0]); ++i) {
        SCOPED_TRACE(hanging[i]);
        const wxString program = Script(wxString::Format(wxT("hanging-version-%zu"), i), hanging[i]);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CCUtil::ExecAndMatch(program, wxArrayString(), wxT("PHP\\s+(\\d+\\.\\d+\\.\\d+)"), 300),
                  wxT("[N/A]"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const std::vector<wxString> lines = m_log->Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const wxString& l) {
            return l.Contains(wxT("'") + program + wxT("' did not end within 300 ms and was ended"));
        }));
    }
}

TEST_F(ExecTest, AprCheckThrowsWithTheRuntimeText)
{
    EXPECT_NO_THROW(orvAprCheck(APR_SUCCESS));
    struct Case {
        apr_status_t status;
        const wxChar* text;
    } cases[] = {
        {APR_ENOENT, wxT("No such file or directory")},
        {APR_EINVAL, wxT("Invalid argument")},
        {APR_CHILD_NOTDONE, wxT("The specified child process is not done executing")},
    };
    for (const Case& c : cases) {
        wxString message;
        try {
            orvAprCheck(c.status);
        } catch (const orvAprException& e) {
            message = e.GetMessage();
        }
        EXPECT_EQ(message, c.text);
    }
}

TEST_F(ExecTest, OpenProcAdoptsARunningProcessThatIsNotOurChild)
{
    // The shell leaves a background sleep behind and ends; the sleep is then
    // nobody's child of ours.
    wxString out;
    ASSERT_EQ(Sh("sleep 0.6 >/dev/null 2>&1 </dev/null & echo $!", &out, nullptr), 0);
    long pid = 0;
    ASSERT_TRUE(out.Trim().ToLong(&pid)) << out;

    apr_proc_t proc;
    proc.pid = -1;
    ASSERT_EQ(orvAprOpenProc(static_cast<orvProcessId>(pid), &proc), APR_SUCCESS);
    EXPECT_EQ(proc.pid, pid);
    EXPECT_EQ(proc.in, nullptr);
    EXPECT_EQ(proc.out, nullptr);
    EXPECT_EQ(proc.err, nullptr);
    EXPECT_EQ(LinuxUtil::WaitProcessExit(static_cast<orvProcessId>(pid), 5000), 1);

    // Ended now: there is nothing to open.
    EXPECT_NE(orvAprOpenProc(static_cast<orvProcessId>(pid), &proc), APR_SUCCESS);
}

TEST_F(ExecTest, PoolCanBeClearedAndReused)
{
    orvAprPool pool;
    ASSERT_NE(pool.Get(), nullptr);
    char* first = static_cast<char*>(apr_palloc(pool, 64));
    ASSERT_NE(first, nullptr);
    pool.Clear();
    orvAprPool child(pool.Get());
    EXPECT_NE(child.Get(), nullptr);
    EXPECT_NE(apr_palloc(child, 16), nullptr);
}
