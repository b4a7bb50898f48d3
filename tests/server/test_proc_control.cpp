// The generic server object against a small fake server (a Python script
// that listens on a port and writes its pid file, exits at once, or never
// opens its port): start and stop, adoption at construction and through the
// pid file, stale pid files (which start nothing), an adopted server that
// ends before it is watched, a process that ends by itself or at once, the
// start time-out, failed stops, the argument limits and a throwing
// subscriber.
#include "core/exception.h"
#include "server/proc_control.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvtest;

namespace {

const char* const kPython = "/usr/bin/python3";

// serve PORT PIDFILE [ENVFILE]: listens, writes its id to PIDFILE ("-":
// none) and ENVFILE (its environment), accepts forever.
// Every mode also takes "--conf=FILE" anywhere, its configuration: what
// tells our fake from another Python program.
// exit PORT PIDFILE CODE: writes "bad things" to stderr, exits with CODE.
// noport PORT PIDFILE: starts a child that sleeps, never listens.
const char* const kFakeServer = R"PY(
import os, socket, subprocess, sys, time
argv = [a for a in sys.argv if not a.startswith('--conf=')]
mode, port, pidfile = argv[1], int(argv[2]), argv[3]
extra = argv[4:]
if mode == 'exit':
    sys.stderr.write('bad things\n')
    sys.exit(int(extra[0]))
if mode == 'noport':
    subprocess.Popen(['/bin/sleep', '300'])
    sys.stderr.write('waiting\n')
    sys.stderr.flush()
    while True:
        time.sleep(1)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(16)
if extra:
    with open(extra[0], 'w') as f:
        f.write('\n'.join(sorted(k + '=' + v for k, v in os.environ.items())))
if pidfile != '-':
    with open(pidfile, 'w') as f:
        f.write('%d\n' % os.getpid())
while True:
    c, _ = s.accept()
    c.close()
)PY";

// The configuration file of the fakes of this program.
wxString FakeConf()
{
    static TempDir dir;
    const wxString conf = dir.File(wxT("fake.conf"));
    if (!FileExists(conf))
        WriteBytes(conf, "fake\n");
    return conf;
}

wxArrayString FakeArgs(const std::string& mode, int port, const wxString& pidFile,
                       const std::string& extra = "", const wxString& conf = FakeConf())
{
    wxArrayString args;
    args.Add(wxT("-c"));
    args.Add(wxString::FromUTF8(kFakeServer));
    args.Add(wxT("--conf=") + conf);
    args.Add(wxString::FromUTF8(mode.c_str()));
    args.Add(wxString::Format(wxT("%d"), port));
    args.Add(pidFile);
    if (!extra.empty())
        args.Add(wxString::FromUTF8(extra.c_str()));
    return args;
}

std::vector<std::string> FakeCommand(const std::string& mode, int port, const wxString& pidFile,
                                     const wxString& conf = FakeConf())
{
    std::vector<std::string> cmd = {kPython};
    for (const wxString& a : FakeArgs(mode, port, pidFile, "", conf))
        cmd.push_back(std::string(a.utf8_str()));
    return cmd;
}

enum class StopMode { Kill, FailKeepRunning, FailAfterKill };

class FakeServer : public orvServerProcess {
public:
    FakeServer(const wxArrayString& args, orvIProcStateSubscriber* subscriber,
               const wxString& pidFile, int port, StopMode stopMode = StopMode::Kill,
               const orvEnvVarMap& env = orvEnvVarMap(),
               const wxString& exe = wxString::FromUTF8(kPython))
        : orvServerProcess(exe, args, env, subscriber, pidFile, port), m_stopMode(stopMode)
    {
        InitState();
    }
    ~FakeServer() override { ExitState(); }

    wxString GetExeName() override { return GetResolvedExeName(); }
    wxString GetDisplayName() override { return wxT("Fake server"); }
    void GetConfigOption(wxString* option, wxString* path) const override
    {
        *option = wxT("--conf=");
        for (const wxString& arg : m_args) {
            if (arg.StartsWith(*option, path))
                return;
        }
    }

    int m_stops = 0;
    StopMode m_stopMode;

protected:
    void DoStop() override
    {
        ++m_stops;
        if (m_stopMode != StopMode::FailKeepRunning)
            LinuxUtil::KillProcessTree(GetPid());
        if (m_stopMode != StopMode::Kill)
            throw CCSvcCtlException(__TFILE__, __LINE__, wxT("stop failed"));
    }
};

const std::vector<orvSvcState> kStarted = {ssStarting, ssRunning};
const std::vector<orvSvcState> kStopped = {ssStopping, ssNotRunning};

std::vector<orvSvcState> Concat(std::vector<orvSvcState> a, const std::vector<orvSvcState>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool WaitState(orvServerProcess& server, orvSvcState state, int timeoutMs = 10000)
{
    return PumpUntil([&] { return server.GetState() == state; }, timeoutMs);
}

class ProcControl : public testing::Test {
protected:
    void SetUp() override
    {
        m_port = FreeTcpPort();
        m_pidFile = m_dir.File(wxT("fake.pid"));
    }
    void TearDown() override
    {
        for (pid_t pid : m_spawned)
            KillTree(pid);
    }

    // A fake server started outside; it writes its pid file unless told
    // not to.
    pid_t SpawnFake(bool writePidFile = true)
    {
        const pid_t pid = SpawnProgram(
            FakeCommand("serve", m_port, writePidFile ? m_pidFile : wxString(wxT("-"))));
        m_spawned.push_back(pid);
        return pid;
    }

    // A child of ours that has ended and been reaped: its id names nothing.
    pid_t DeadPid()
    {
        const pid_t pid = SpawnProgram({"/bin/true"});
        waitpid(pid, nullptr, 0);
        return pid;
    }

    TempDir m_dir;
    int m_port = 0;
    wxString m_pidFile;
    std::vector<pid_t> m_spawned;
    StateLog m_log;
};

}  // namespace

TEST_F(ProcControl, StartsItsOwnServerAndStopsIt)
{
    const wxString envFile = m_dir.File(wxT("env.txt"));
    orvEnvVarMap env;
    env[wxT("PATH")] = wxT("/usr/bin:/bin");
    env[wxT("ORV_MARK")] = wxT("a b");
    LogRecorder capture;
    FakeServer server(FakeArgs("serve", m_port, m_pidFile, std::string(envFile.utf8_str())), &m_log,
                      m_pidFile, m_port, StopMode::Kill, env);
    EXPECT_EQ(m_log.Take(), std::vector<orvSvcState>{ssNotRunning});
    EXPECT_EQ(server.GetState(), ssNotRunning);

    ASSERT_TRUE(server.Start());
    EXPECT_EQ(m_log.Take(), kStarted);
    EXPECT_EQ(server.GetState(), ssRunning);
    const pid_t pid = static_cast<pid_t>(server.GetPid());
    EXPECT_TRUE(ProcessAlive(pid));
    EXPECT_TRUE(PortAccepts(m_port));
    // Element 0 is the file name alone; the map is the whole environment.
    ASSERT_FALSE(ProcessArgs(pid).empty());
    EXPECT_EQ(ProcessArgs(pid)[0], "python3");
    ASSERT_TRUE(PumpUntil([&] { return FileExists(envFile); }));
    EXPECT_NE(ReadBytes(envFile).find("ORV_MARK=a b"), std::string::npos);
    EXPECT_EQ(ReadBytes(envFile).find("HOME="), std::string::npos) << ReadBytes(envFile);
    EXPECT_TRUE(capture.Contains(
        wxT("orvServerProcessBase::InitiateStart()\nEXEC: /usr/bin/python3\nARG: -c ")));
    EXPECT_TRUE(capture.Contains(wxT("\nENV:")));
    // The names of the variables, never their values.
    EXPECT_TRUE(capture.Contains(wxT(" ORV_MARK")));
    EXPECT_FALSE(capture.Contains(wxT("ORV_MARK="))) << capture.Dump();

    // Idempotent: no second start, no stop from 'notR'.
    EXPECT_FALSE(server.Start());
    EXPECT_TRUE(m_log.Take().empty());

    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(m_log.Take(), kStopped);
    EXPECT_EQ(server.m_stops, 1);
    EXPECT_EQ(server.GetPid(), 0u);
    EXPECT_FALSE(ProcessAlive(pid));
    EXPECT_FALSE(PortAccepts(m_port));
    EXPECT_FALSE(server.Stop());
    EXPECT_TRUE(m_log.Take().empty());
    EXPECT_FALSE(capture.Contains(wxT("is still running")));
}

TEST_F(ProcControl, AServerThatEndsAtOnceFailsWithItsExitCodeAndStandardError)
{
    LogRecorder capture;
    FakeServer server(FakeArgs("exit", m_port, m_pidFile, "3"), &m_log, m_pidFile, m_port);
    m_log.Take();
    try {
        server.Start();
        FAIL() << "no exception";
    } catch (const CCSvcCtlException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Process 'Fake server' failed to start"));
    }
    EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStarting, ssNotRunning}));
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_EQ(server.GetPid(), 0u);
    EXPECT_TRUE(capture.Contains(
        wxT("'/usr/bin/python3' - failed to start. Exit code:3 <STDERR>\nbad things\n\n</STDERR>")))
        << capture.Dump();
    EXPECT_TRUE(capture.Contains(wxT("Exception: ")));

    // The pid file is watched again: a server started outside is adopted.
    const pid_t external = SpawnFake();
    ASSERT_TRUE(WaitState(server, ssRunning)) << capture.Dump();
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(external));
}

TEST_F(ProcControl, AdoptsAServerStartedOutsideThroughItsPidFileAndNoticesItsEnd)
{
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Stop());
    m_log.Take();

    // Adoption happens on the pid-file watcher's thread, never on ours.
    const pid_t external = SpawnFake();
    EXPECT_EQ(m_log.Await(2), kStarted);
    EXPECT_EQ(server.GetState(), ssRunning);
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(external));

    // Ended from outside: noticed on the process watcher's thread, passing
    // through 'stop' without the stop procedure.
    kill(external, SIGKILL);
    EXPECT_EQ(m_log.Await(2), kStopped);
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_EQ(server.m_stops, 1); // only the one of the explicit Stop
    waitpid(external, nullptr, 0);

    // And the pid file is watched again.
    const pid_t second = SpawnFake();
    ASSERT_TRUE(WaitState(server, ssRunning));
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(second));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Threads().size() == 2; }));
    const std::vector<std::thread::id> threads = m_log.Threads();
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id& id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ProcControl, OwnServerKilledFromOutsideIsNoticedWithoutItsStopProcedure)
{
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
    ASSERT_TRUE(server.Start());
    m_log.Take();
    const pid_t pid = static_cast<pid_t>(server.GetPid());
    kill(pid, SIGKILL);
    EXPECT_EQ(m_log.Await(2), kStopped);
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_EQ(server.m_stops, 0);
    // Reaped by the cleanup: not even a zombie is left.
    EXPECT_NE(waitpid(pid, nullptr, WNOHANG), pid);
    EXPECT_FALSE(FileExists(wxString::Format(wxT("/proc/%d"), static_cast<int>(pid))));
}

TEST_F(ProcControl, ConstructionAdoptsARunningServerNamedByItsPidFile)
{
    const pid_t external = SpawnFake(false);
    ASSERT_TRUE(WaitPortState(m_port, true, 5000));
    // White space before the id and a line end after it are allowed.
    WriteBytes(m_pidFile, "  " + std::to_string(external) + "\r\n");
    std::unique_ptr<FakeServer> server(
        new FakeServer(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port));
    EXPECT_EQ(server->GetState(), ssRunning);
    EXPECT_EQ(server->GetPid(), static_cast<orvProcessId>(external));
    EXPECT_EQ(m_log.Take(), kStarted);

    // The destructor leaves the server running; a new object adopts it.
    server.reset();
    EXPECT_TRUE(ProcessAlive(external));
    EXPECT_TRUE(PortAccepts(m_port));
    FakeServer other(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
    EXPECT_EQ(other.GetState(), ssRunning);
    EXPECT_EQ(other.GetPid(), static_cast<orvProcessId>(external));
    EXPECT_TRUE(other.Stop());
    EXPECT_FALSE(ProcessAlive(external));
}

TEST_F(ProcControl, StalePidFilesAreDeletedAndNotAdopted)
{
    // The same program as ours with another configuration, as the
    // machine's own database server would be: not ours.
    const wxString otherConf = m_dir.File(wxT("other.conf"));
    WriteBytes(otherConf, "other\n");
    const wxString otherPidFile = m_dir.File(wxT("other.pid"));
    const pid_t other = SpawnProgram(FakeCommand("serve", FreeTcpPort(), otherPidFile, otherConf));
    m_spawned.push_back(other);
    ASSERT_TRUE(PumpUntil([&] { return FileExists(otherPidFile); }));
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"the same program with another configuration", std::to_string(other) + "\n"},
        {"a live process with another name", std::to_string(getpid()) + "\n"},
        {"a process that has ended", std::to_string(DeadPid())},
        {"an empty file", ""},
        {"a text that starts with a letter", "x" + std::to_string(getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(m_pidFile, c.text);
        FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
        EXPECT_EQ(server.GetState(), ssNotRunning);
        EXPECT_EQ(m_log.Take(), std::vector<orvSvcState>{ssNotRunning});
        EXPECT_FALSE(FileExists(m_pidFile));
    }
    EXPECT_TRUE(ProcessAlive(other));
}

// A package upgrade replaces the program file under a running server: /proc
// then shows its program as "<path> (deleted)". It is still our server; a
// program of another path that names our configuration is not.
TEST_F(ProcControl, AServerWhoseProgramWasReplacedIsAdoptedAnotherProgramIsNot)
{
    const wxString program = m_dir.File(wxT("python-copy"));
    const std::string copy = "cp " + std::string(kPython) + " '" + std::string(program.utf8_str()) + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
    std::vector<std::string> cmd = FakeCommand("serve", m_port, m_pidFile);
    cmd[0] = std::string(program.utf8_str());
    const pid_t upgraded = SpawnProgram(cmd);
    m_spawned.push_back(upgraded);
    ASSERT_TRUE(PumpUntil([&] { return FileExists(m_pidFile); }));
    ASSERT_TRUE(WaitPortState(m_port, true, 5000));

    // Our program is /usr/bin/python3, not the copy the process runs.
    {
        FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
        EXPECT_EQ(server.GetState(), ssNotRunning);
        EXPECT_FALSE(FileExists(m_pidFile));
    }
    WriteBytes(m_pidFile, std::to_string(upgraded) + "\n");
    // The copy replaced by a new file of the same name.
    ASSERT_EQ(unlink(program.fn_str()), 0);
    ASSERT_EQ(system(copy.c_str()), 0);
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port, StopMode::Kill,
                      orvEnvVarMap(), program);
    EXPECT_EQ(server.GetState(), ssRunning);
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(upgraded));
    EXPECT_TRUE(server.Stop());
    EXPECT_FALSE(ProcessAlive(upgraded));
}

// A pid file that appears while the server is stopped asks for an adoption,
// never for a start: when it names no live server of ours (another program,
// or a server that wrote it and ended before it was looked at) the file is
// removed and nothing else happens. The pid file stays watched.
TEST_F(ProcControl, APidFileThatNamesNoServerOfOursStartsNothing)
{
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port);
    m_log.Take();
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"another program", std::to_string(getpid()) + "\n"},
        {"a process that has ended", std::to_string(DeadPid()) + "\n"},
        {"no id at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(m_pidFile, c.text);
        // The file is removed by the adoption that finds nothing to adopt;
        // a start would have published 'strt' before it got that far.
        ASSERT_TRUE(PumpUntil([&] { return !FileExists(m_pidFile); }, 10000));
        EXPECT_TRUE(m_log.Take().empty());
        EXPECT_EQ(server.GetState(), ssNotRunning);
        EXPECT_EQ(server.GetPid(), 0u);
        EXPECT_FALSE(PortAccepts(m_port));
    }
    const pid_t external = SpawnFake();
    ASSERT_TRUE(WaitState(server, ssRunning));
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(external));
    EXPECT_TRUE(server.Stop());
}

// An adopted server is not our child: once it has ended and its parent has
// reaped it, its id names nothing. It ends here in the moment between the
// adoption and the start of its watch (the subscriber that hears 'run '
// kills it and reaps it), on both roads into an adoption: construction and
// the pid file. The end must be noticed all the same.
TEST_F(ProcControl, AnAdoptedServerThatEndsBeforeItIsWatchedIsNoticed)
{
    class KillOnRunning : public orvIProcStateSubscriber {
    public:
        void OnProcStateChanged(orvIServerProcess*, orvSvcState state) override
        {
            if (state != ssRunning)
                return;
            const pid_t victim = m_victim.exchange(0);
            if (victim > 0) {
                kill(victim, SIGKILL);
                waitpid(victim, nullptr, 0);
                m_killed = true;
            }
        }
        std::atomic<pid_t> m_victim{0};
        std::atomic<bool> m_killed{false};
    };

    for (const bool atConstruction : {true, false}) {
        SCOPED_TRACE(atConstruction ? "adopted by construction" : "adopted through its pid file");
        KillOnRunning hook;
        std::unique_ptr<FakeServer> server;
        if (!atConstruction)
            server.reset(new FakeServer(FakeArgs("serve", m_port, m_pidFile), &hook, m_pidFile, m_port));
        // Reaped by the hook: not left to the clean-up, which would kill
        // whatever the id names by then.
        const pid_t external = SpawnProgram(FakeCommand("serve", m_port, m_pidFile));
        hook.m_victim = external;
        if (atConstruction) {
            ASSERT_TRUE(PumpUntil([&] { return FileExists(m_pidFile) && PortAccepts(m_port); }, 10000));
            EXPECT_NO_THROW(server.reset(new FakeServer(FakeArgs("serve", m_port, m_pidFile), &hook,
                                                        m_pidFile, m_port)));
        }
        EXPECT_TRUE(PumpUntil([&] { return hook.m_killed.load(); }, 15000));
        if (server) {
            EXPECT_TRUE(WaitState(*server, ssNotRunning, 10000))
                << "an adopted server that has ended is taken for running";
        }
        server.reset();
        if (!hook.m_killed) {
            KillTree(external);
            waitpid(external, nullptr, 0);
        }
        ASSERT_TRUE(WaitPortState(m_port, false, 5000));
        unlink(m_pidFile.fn_str());
    }
}

TEST_F(ProcControl, AFailedStopThatLeavesTheProcessRunningWatchesItAgain)
{
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port,
                      StopMode::FailKeepRunning);
    ASSERT_TRUE(server.Start());
    m_log.Take();
    const pid_t pid = static_cast<pid_t>(server.GetPid());
    EXPECT_THROW(server.Stop(), CCSvcCtlException);
    EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStopping, ssRunning}));
    EXPECT_EQ(server.GetState(), ssRunning);
    EXPECT_TRUE(ProcessAlive(pid));

    kill(pid, SIGKILL);
    EXPECT_EQ(m_log.Await(2), kStopped) << "the process is not watched after the failed stop";
    EXPECT_EQ(server.GetState(), ssNotRunning);
}

TEST_F(ProcControl, AFailedStopAfterWhichTheProcessHasEndedCompletesTheStop)
{
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &m_log, m_pidFile, m_port,
                      StopMode::FailAfterKill);
    ASSERT_TRUE(server.Start());
    m_log.Take();
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(m_log.Take(), kStopped);
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_FALSE(PortAccepts(m_port));
}

TEST_F(ProcControl, ASubscriberThatThrowsDoesNotDisturbTheStateMachine)
{
    StateLog throwing(true);
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &throwing, m_pidFile, m_port);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.GetState(), ssRunning);
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_EQ(throwing.Take(), Concat(Concat({ssNotRunning}, kStarted), kStopped));
}

TEST_F(ProcControl, LimitsAndCreationFailuresLeaveTheServerStopped)
{
    struct Case {
        const char* what;
        size_t extraArgs;
        size_t envVars;
        wxString exe;
        wxString message; // empty: gets past the limits (then fails to start)
    };
    const Case cases[] = {
        {"128 arguments", 128 - 7, 0, wxString::FromUTF8(kPython), wxT("Too many aruments")},
        {"127 arguments", 127 - 7, 0, wxString::FromUTF8(kPython), wxString()},
        {"128 variables", 0, 128, wxString::FromUTF8(kPython), wxT("Too many env vars")},
        {"a missing program", 0, 0, m_dir.File(wxT("no-such-server")),
         wxT("No such file or directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wxArrayString args = FakeArgs("exit", m_port, m_pidFile, "0");
        for (size_t i = 0; i < c.extraArgs; ++i)
            args.Add(wxT("x"));
        orvEnvVarMap env;
        for (size_t i = 0; i < c.envVars; ++i)
            env[wxString::Format(wxT("V%u"), static_cast<unsigned>(i))] = wxT("1");
        FakeServer server(args, &m_log, m_pidFile, m_port, StopMode::Kill, env, c.exe);
        m_log.Take();
        try {
            server.Start();
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            if (c.message.empty())
                EXPECT_EQ(e.GetMessage(), wxT("Process 'Fake server' failed to start"));
            else
                EXPECT_EQ(e.GetMessage(), c.message);
        }
        EXPECT_EQ(server.GetState(), ssNotRunning);
        EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStarting, ssNotRunning}));
    }
}

// The pid-file watcher calls its subscribers holding its lock, and a start
// unsubscribes the pid file (taking that lock) while it holds the server's
// operation lock. Here the pid file appears just after a start has begun,
// while the server still watches it: the watcher's report must not wait for
// the start, or neither could go on.
TEST_F(ProcControl, APidFileThatAppearsAsAStartBeginsDoesNotDeadlock)
{
    class WriteOnStarting : public orvIProcStateSubscriber {
    public:
        explicit WriteOnStarting(std::function<void()> fn) : m_fn(fn) {}
        void OnProcStateChanged(orvIServerProcess*, orvSvcState state) override
        {
            if (state == ssStarting && m_fn) {
                std::function<void()> fn;
                fn.swap(m_fn);
                fn();
            }
        }

    private:
        std::function<void()> m_fn;
    };

    const pid_t external = SpawnFake(false);
    ASSERT_TRUE(WaitPortState(m_port, true, 5000));
    WriteOnStarting hook([&] {
        WriteBytes(m_pidFile, std::to_string(external) + "\n");
        // Time for the watcher to read the event and call the server.
        SleepMs(500);
    });
    FakeServer server(FakeArgs("serve", m_port, m_pidFile), &hook, m_pidFile, m_port);
    std::future<bool> started = std::async(std::launch::async, [&] { return server.Start(); });
    if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr,
                "FAILED: the start and the pid-file report wait for each other: deadlock\n");
        fflush(stderr);
        std::_Exit(1);
    }
    // The start adopted the server that the file names; the report that
    // came meanwhile found it running and did nothing more.
    EXPECT_TRUE(started.get());
    EXPECT_EQ(server.GetState(), ssRunning);
    EXPECT_EQ(server.GetPid(), static_cast<orvProcessId>(external));
    SleepMs(300);
    EXPECT_EQ(server.GetState(), ssRunning);
}

// Slow: the limit is 20 seconds.
TEST_F(ProcControl, AServerThatNeverOpensItsPortTimesOutAndIsEndedWithItsChildren)
{
    LogRecorder capture;
    FakeServer server(FakeArgs("noport", m_port, m_pidFile), &m_log, m_pidFile, m_port);
    m_log.Take();

    // Follow the processes the start creates, to check on them afterwards.
    std::vector<pid_t> seen;
    std::atomic<bool> done(false);
    std::thread spy([&] {
        while (!done) {
            for (pid_t p : ProcessTree(getpid()))
                if (p != getpid() && std::find(seen.begin(), seen.end(), p) == seen.end())
                    seen.push_back(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        server.Start();
        ADD_FAILURE() << "no exception";
    } catch (const CCSvcCtlException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Process 'Fake server' start timeout"));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    spy.join();

    EXPECT_GT(seconds, 20.0);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(server.GetState(), ssNotRunning);
    EXPECT_EQ(m_log.Take(), (std::vector<orvSvcState>{ssStarting, ssNotRunning}));
    EXPECT_TRUE(capture.Contains(
        wxT("'/usr/bin/python3' - process start timed out. <STDERR>\nwaiting\n\n</STDERR>")))
        << capture.Dump();
    // The server and the child it started are gone before the failure is
    // reported, so the cleanup finds nothing running.
    EXPECT_GE(seen.size(), 2u);
    for (pid_t p : seen)
        EXPECT_FALSE(ProcessAlive(p)) << p;
    EXPECT_FALSE(capture.Contains(wxT("is still running")));
}
