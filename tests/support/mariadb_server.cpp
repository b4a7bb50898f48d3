#include "support/mariadb_server.h"

#include <wx/filename.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvtest {

namespace {

const int kStartTimeoutMs = 60000;
const int kStopTimeoutMs = 30000;
// A Unix socket address holds at most 107 bytes of path.
const size_t kMaxSocketPath = 100;

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// Full path of a program: PATH first, then the system folders, because
// mariadbd lives in /usr/sbin, which a test's PATH may lack.
std::string FindProgram(const std::string& name)
{
    std::string dirs;
    if (const char* path = std::getenv("PATH"))
        dirs = path;
    dirs += ":/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    throw std::runtime_error("program not found: " + name);
}

bool OnMainThread()
{
    return syscall(SYS_gettid) == getpid();
}

// Starts argv with stdin, stdout and stderr on the given descriptors (-1:
// /dev/null). Everything the child needs is prepared before fork: between
// fork and exec only async-signal-safe calls are allowed.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err, bool dieWithParent)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Bound to the starting thread: if the test program dies, the
        // server dies with it (SIGKILL is safe even while it starts).
        if (dieWithParent)
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        int devnull = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : devnull, 0);
        dup2(out >= 0 ? out : devnull, 1);
        dup2(err >= 0 ? err : devnull, 2);
        // Keep the test program's sockets and files out of the server.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A temporary file in dir, opened for reading and writing, already unlinked.
int TempFile(const std::string& dir)
{
    std::string tmpl = dir + "/run.XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed in " + dir);
    unlink(tmpl.c_str());
    return fd;
}

std::string ReadAll(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// Waits for the end of a child; a process reaped elsewhere (ECHILD) is
// watched through kill(pid, 0). Returns true when it ended in time.
bool WaitEnd(pid_t pid, int timeoutMs, int* status)
{
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno == ECHILD && kill(pid, 0) != 0)
            return true;
        if (waited >= timeoutMs)
            return false;
        usleep(10 * 1000);
    }
}

// Runs a program to its end with the given input; returns the exit code
// (-1 when it did not exit normally) and collects its output.
int Run(const std::vector<std::string>& args, const std::string& input, std::string* out,
        std::string* err, const std::string& tmpDir)
{
    int in = TempFile(tmpDir);
    int o = TempFile(tmpDir);
    int e = TempFile(tmpDir);
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(in), close(o), close(e);
        throw std::runtime_error("cannot write client input");
    }
    lseek(in, 0, SEEK_SET);
    pid_t pid = Spawn(args, in, o, e, false);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = ReadAll(o);
    if (err)
        *err = ReadAll(e);
    close(in), close(o), close(e);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MariaDbServer::MariaDbServer() : m_owner(getpid())
{
    m_defaults = m_dir.File(wxT("my.cnf"));
    m_socket = m_dir.File(wxT("mysql.sock"));
    if (Utf8(m_socket).size() > kMaxSocketPath)
        throw std::runtime_error("socket path too long, set a shorter TMPDIR: " + Utf8(m_socket));

    m_port = FreeTcpPort();
    WriteOptionFile();

    std::string out;
    int rc = Run({FindProgram("mariadb-install-db"), "--defaults-file=" + Utf8(m_defaults),
                  "--auth-root-authentication-method=normal"},
                 std::string(), &out, &out, Utf8(Dir()));
    if (rc != 0)
        throw std::runtime_error("mariadb-install-db failed:\n" + out);

    // A port handed out free can be taken before the server binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartAndWait())
            return;
        m_port = FreeTcpPort();
        WriteOptionFile();
    }
    throw std::runtime_error("mariadbd did not start:\n" + ErrorLog());
}

MariaDbServer::~MariaDbServer()
{
    // A forked copy of the test program (a death test) must not stop the
    // server of its parent.
    if (getpid() == m_owner)
        Stop();
}

MariaDbServer& MariaDbServer::Shared()
{
    static MariaDbServer server;
    return server;
}

void MariaDbServer::WriteOptionFile()
{
    const std::string port = std::to_string(m_port);
    const std::string dir = Utf8(Dir());
    // Both groups carry the port and the socket: [client] serves the
    // command-line clients used for setup and shutdown.
    std::string text = "[client]\n"
                       "port=" + port + "\n"
                       "socket=" + Utf8(m_socket) + "\n"
                       "\n"
                       "[mysqld]\n"
                       "port=" + port + "\n"
                       "socket=" + Utf8(m_socket) + "\n"
                       "datadir=" + dir + "/data\n"
                       "pid-file=" + dir + "/mariadbd.pid\n"
                       "log-error=" + dir + "/error.log\n"
                       "bind-address=127.0.0.1\n"
                       "innodb_log_file_size=8M\n"
                       // Servers that start at the same time in the shared
                       // /tmp delete each other's temporary tables.
                       "tmpdir=" + dir + "/tmp\n";
    wxFileName::Mkdir(Dir() + wxT("/tmp"), 0700, wxPATH_MKDIR_FULL);
    WriteBytes(m_defaults, text);
}

bool MariaDbServer::StartAndWait()
{
    const std::string out = Utf8(Dir()) + "/mariadbd.out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The defaults file must be the first argument.
    m_pid = Spawn({FindProgram("mariadbd"), "--defaults-file=" + Utf8(m_defaults), "--user=root"},
                  -1, fd, fd, OnMainThread());
    if (fd >= 0)
        close(fd);

    // A bare TCP connect can succeed before the server answers; a login
    // with a statement proves it is ready.
    const std::vector<std::string> probe = {FindProgram("mariadb"),
                                            "--defaults-file=" + Utf8(m_defaults),
                                            "--protocol=tcp", "--connect-timeout=5", "-uroot",
                                            "-N", "-B", "-e", "SELECT 1"};
    for (int waited = 0; waited < kStartTimeoutMs; waited += 50) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return false;
        }
        std::string result;
        if (Run(probe, std::string(), &result, nullptr, Utf8(Dir())) == 0 && result == "1\n")
            return true;
        usleep(50 * 1000);
    }
    // Still starting after all this time: SIGTERM can hang a starting
    // server for good, so it is killed.
    kill(m_pid, SIGKILL);
    int status = 0;
    WaitEnd(m_pid, kStopTimeoutMs, &status);
    m_pid = 0;
    throw std::runtime_error("mariadbd did not become ready:\n" + ErrorLog());
}

std::string MariaDbServer::RunSql(const std::string& sql) const
{
    std::string out, err;
    int rc = Run({FindProgram("mariadb"), "--defaults-file=" + Utf8(m_defaults), "--protocol=tcp",
                  "-uroot", "-N", "-B"},
                 sql, &out, &err, Utf8(Dir()));
    if (rc != 0)
        throw std::runtime_error("mariadb client failed (" + std::to_string(rc) + "): " + err);
    return out;
}

bool MariaDbServer::Stop()
{
    if (m_pid <= 0)
        return true;
    std::string out;
    int rc = Run({FindProgram("mariadb-admin"), "--defaults-file=" + Utf8(m_defaults),
                  "--protocol=tcp", "-uroot", "shutdown"},
                 std::string(), &out, &out, Utf8(Dir()));
    int status = 0;
    bool clean = rc == 0 && WaitEnd(m_pid, kStopTimeoutMs, &status);
    if (!clean) {
        kill(m_pid, SIGKILL);
        WaitEnd(m_pid, kStopTimeoutMs, &status);
    }
    m_pid = 0;
    return clean;
}

std::string MariaDbServer::ErrorLog() const
{
    return ReadBytes(m_dir.File(wxT("error.log"))) + ReadBytes(m_dir.File(wxT("mariadbd.out")));
}

}  // namespace orvtest
