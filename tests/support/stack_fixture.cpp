/*
 * Implements the probes and the stack fixture declared in stack_fixture.h. Socket probes connect
 * without blocking and wait with poll, so every call has a time limit. Process probes read /proc
 * or call LinuxUtil, and descriptor sharing is tested with kcmp. StackFixture picks two distinct
 * free ports, runs make-stack.sh and throws with the script's log if it fails. Shared() keeps it
 * in a function-local static, so the destructor runs at process exit; it calls KillStrays before
 * unlinking the INI files and exits with 1 when anything was left running.
 */
#include "support/stack_fixture.h"

#include "platform/os_linux.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvtest {

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // bind and connect expect both the address and the port in network byte order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// A connected socket to 127.0.0.1:port, or -1.
int Connect(int port, int timeoutMs)
{
    // Non-blocking so that connect can be bounded by poll. Close-on-exec so that servers spawned
    // by a test do not inherit the probe socket.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        return fd;
    // EINPROGRESS means the connection is still pending; any other error is an immediate failure,
    // such as a refused port.
    if (errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof(err);
    // poll only reports that the socket became writable. SO_ERROR tells whether the connection
    // actually succeeded; a refused port shows as writable with a nonzero err. The returned
    // descriptor stays non-blocking.
    if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The folder of this source file's repository: ORV_SOURCE_DIR (set by
// CTest), else found from this file's own path.
std::string SourceDir()
{
    if (const char* dir = std::getenv("ORV_SOURCE_DIR"))
        if (*dir)
            return dir;
    // Cutting at the last '/' three times drops the file name, "support" and "tests":
    // "/src/orv/tests/support/stack_fixture.cpp" becomes "/src/orv".
    std::string file = __FILE__; // .../tests/support/stack_fixture.cpp
    for (int i = 0; i < 3; ++i)
        file = file.substr(0, file.rfind('/'));
    return file;
}

bool ProcessNameIs(pid_t pid, const char* a, const char* b)
{
    const wxString name = LinuxUtil::GetProcessName(static_cast<orvProcessId>(pid));
    return name == wxString(a) || name == wxString(b);
}

}  // namespace

bool PortAccepts(int port, int timeoutMs)
{
    int fd = Connect(port, timeoutMs);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool WaitPortState(int port, bool open, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each probe may itself take up to 200 ms, so the wait can overrun timeoutMs by about that
        // much. The deadline is checked after the probe, so even a timeout of 0 probes once.
        if (PortAccepts(port, 200) == open)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string HttpGet(int port, const std::string& path, int timeoutMs)
{
    return HttpGetHost(port, "localhost", path, timeoutMs);
}

std::string HttpGetHost(int port, const std::string& host, const std::string& path, int timeoutMs)
{
    int fd = Connect(port, timeoutMs);
    if (fd < 0)
        return std::string();
    // With HTTP/1.0 and "Connection: close" the server closes after its answer, and recv returning
    // 0 then ends the read loop.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    // send may take only part of the request, so the loop resumes at the offset. MSG_NOSIGNAL
    // turns a closed peer into an error instead of SIGPIPE. If sending stops early, whatever the
    // server answers is still read.
    while (sent < request.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            break;
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // One deadline covers the whole read, in 100 ms poll slices. A slice that times out leaves
    // recv with EAGAIN, which continues the loop, so a silent server costs the full timeoutMs.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) < 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

PortHolder::PortHolder(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (m_fd < 0)
        return;
    // Connections of an earlier server may linger on the port (TIME_WAIT).
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr = Loopback(port);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_fd, 16) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

PortHolder::~PortHolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

// ---------------------------------------------------------------------------
// processes

bool ProcessAlive(pid_t pid)
{
    // Rejects 0 and negative values, such as the 0 that atoi gives for an empty or missing pid
    // file.
    return pid > 0 && LinuxUtil::IsProcessRunning(static_cast<orvProcessId>(pid));
}

std::vector<pid_t> ProcessTree(pid_t pid)
{
    std::vector<pid_t> tree;
    if (pid <= 0)
        return tree;
    tree.push_back(pid);
    // Breadth-first: the vector grows while it is walked, so indexes are used rather than
    // iterators, which push_back would invalidate. The order is pid, then its children, then
    // grandchildren.
    for (size_t i = 0; i < tree.size(); ++i) {
        orvPidList children;
        LinuxUtil::GetProcessChildList(static_cast<orvProcessId>(tree[i]), &children);
        for (orvProcessId c : children)
            tree.push_back(static_cast<pid_t>(c));
    }
    return tree;
}

std::vector<std::string> ProcessArgs(pid_t pid)
{
    std::vector<std::string> args;
    const std::string text =
        ReadBytes(wxString::Format(wxT("/proc/%d/cmdline"), static_cast<int>(pid)));
    size_t start = 0;
    while (start < text.size()) {
        // Arguments end with NUL, so after the last one start equals the size and no empty entry
        // is added: "a\0b\0" gives {"a", "b"}.
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

void KillTree(pid_t pid)
{
    if (pid <= 0)
        return;
    LinuxUtil::KillProcessTree(static_cast<orvProcessId>(pid));
    // Ours to reap when it is our child; otherwise this fails at once.
    waitpid(pid, nullptr, WNOHANG);
}

namespace {

// The descriptor numbers of a process, from /proc.
std::vector<int> DescriptorsOf(pid_t pid)
{
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return fds;
    while (dirent* e = readdir(d)) {
        // Skips "." and ".."; every other entry is a descriptor number.
        if (e->d_name[0] != '.')
            fds.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    return fds;
}

std::string DescriptorTarget(pid_t pid, int fd)
{
    char target[512];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    // readlink does not terminate the text, so the length it returns builds the string; "?" stands
    // for a link that could not be read.
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

}  // namespace

std::vector<std::string> DescriptorsSharedWith(pid_t pid, int fromFd)
{
    std::vector<std::string> shared;
    const pid_t self = getpid();
    const std::vector<int> ours = DescriptorsOf(self);
    for (int theirs : DescriptorsOf(pid)) {
        if (theirs < fromFd)
            continue;
        for (int mine : ours) {
            // kcmp returns 0 only when both descriptors refer to the same open file description.
            // The break lists each of the other process's descriptors at most once.
            if (syscall(SYS_kcmp, self, pid, KCMP_FILE, mine, theirs) == 0) {
                shared.push_back(std::to_string(theirs) + " -> " + DescriptorTarget(pid, theirs));
                break;
            }
        }
    }
    return shared;
}

bool WaitAllEnded(const std::vector<pid_t>& pids, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool any = false;
        for (pid_t p : pids)
            any = any || ProcessAlive(p);
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---------------------------------------------------------------------------
// StackFixture

StackFixture::StackFixture() : m_dir(m_temp.File(wxT("stack"))), m_programDir(ExeDir())
{
    // FreeTcpPort holds neither port, so it may return the Apache port again; the MariaDB port is
    // redrawn until the two differ.
    m_apachePort = FreeTcpPort();
    do {
        m_mysqlPort = FreeTcpPort();
    } while (m_mysqlPort == m_apachePort);

    const std::string log = Utf8(m_temp.File(wxT("make-stack.log")));
    const pid_t pid =
        SpawnProgram({"/bin/bash", SourceDir() + "/scripts/make-stack.sh", "--dir", Utf8(m_dir),
                      "--program-dir", Utf8(m_programDir), "--apache-port",
                      std::to_string(m_apachePort), "--mysql-port", std::to_string(m_mysqlPort)},
                     log);
    int status = 0;
    // Fails when spawning failed, when waitpid failed, when the script was ended by a signal, or
    // when it exited with a nonzero status.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("make-stack.sh failed:\n" +
                                 ReadBytes(wxString::FromUTF8(log.c_str())));
}

StackFixture::~StackFixture()
{
    // Every test checks what it leaves; a server found here was left by a
    // test that ended early (a failed assertion). It is ended and reported,
    // and the program fails; the stack's folder stays for a look.
    const std::string strays = KillStrays();
    // At exit the toolkit may be gone: no wx lookups here.
    unlink((Utf8(m_programDir) + "/static.ini").c_str());
    unlink((Utf8(m_programDir) + "/dynamic.ini").c_str());
    if (!strays.empty()) {
        fprintf(stderr, "FAILED: left behind by the tests and ended at exit:\n%s", strays.c_str());
        fflush(stderr);
        // _Exit makes the program fail even when every test passed. It skips the remaining
        // destructors and exit handlers, m_temp's among them, which is how the folder survives.
        std::_Exit(1);
    }
}

StackFixture& StackFixture::Shared()
{
    // Built on the first call, with initialisation that is safe across threads, and destroyed at
    // normal process exit.
    static StackFixture stack;
    return stack;
}

wxString StackFixture::PhpId(int index) const
{
    // The ids as the layout wrote them into static.ini, in entry order.
    std::istringstream in(ReadBytes(m_programDir + wxT("/static.ini")));
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        // Tolerates CRLF line ends in static.ini.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // seen counts only "id=" lines. For index 1, the first id line leaves seen at 1 and the
        // second matches. An index beyond the entries returns "".
        if (line.compare(0, 3, "id=") == 0 && seen++ == index)
            return wxString::FromUTF8(line.substr(3).c_str());
    }
    return wxString();
}

std::string StackFixture::PhpProbePage() const
{
    WriteBytes(SiteDir() + wxT("/orvtest.php"),
               "<?php echo 'sapi=', php_sapi_name(), ' ini=', php_ini_loaded_file(), \"\\n\";\n");
    return "/orvtest.php";
}

bool StackFixture::PhpMyAdminDatabases(int apachePort, const std::string& password,
                                       std::string* output) const
{
    const std::string file = Utf8(m_temp.File(wxT("pma-login.out")));
    const std::string url = "http://127.0.0.1:" + std::to_string(apachePort) + "/phpmyadmin/";
    const pid_t pid =
        SpawnProgram({"/bin/bash", SourceDir() + "/tests/support/pma_login.sh", url, "root", password}, file);
    int status = 0;
    // The output file is read even when the run failed, so *output carries the reason.
    const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid;
    *output = ReadBytes(wxString::FromUTF8(file.c_str()));
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> StackFixture::ApacheCommand(int phpIndex, bool fastCgi) const
{
    // Each -D defines a name that the configuration can test. NO_DETACH keeps apache2 in the
    // foreground, so the process started is the server itself.
    std::vector<std::string> cmd = {"/usr/sbin/apache2", "-D", Utf8(PhpId(phpIndex))};
    if (fastCgi) {
        cmd.push_back("-D");
        cmd.push_back("php_fcgi");
    }
    cmd.insert(cmd.end(), {"-f", Utf8(ApacheConf()), "-D", "NO_DETACH"});
    return cmd;
}

std::string StackFixture::KillStrays()
{
    std::string report;
    // The name and tree size are taken before KillTree, because they are gone afterwards.
    auto end = [&](pid_t pid, const std::string& why) {
        std::string name(LinuxUtil::GetProcessName(static_cast<orvProcessId>(pid)).utf8_str());
        report += name + " (" + std::to_string(pid) + ", " + std::to_string(ProcessTree(pid).size()) +
                  " process(es) in its tree) " + why + "\n";
        KillTree(pid);
    };
    for (int round = 0; round < 50; ++round) {
        bool found = false;
        for (int port : {m_apachePort, m_mysqlPort}) {
            // An owner of 0 means nobody holds the port.
            const orvProcessId owner = LinuxUtil::GetPortOwnerPID(port);
            if (owner) {
                found = true;
                end(static_cast<pid_t>(owner), "held port " + std::to_string(port));
            }
        }
        for (const wxString& pidFile : {ApachePidFile(), MySqlPidFile()}) {
            // A stale pid file may name a pid that now belongs to another process, so only live
            // apache2 or mariadbd processes are ended.
            const pid_t pid = static_cast<pid_t>(std::atoi(ReadBytes(pidFile).c_str()));
            if (ProcessAlive(pid) && ProcessNameIs(pid, "apache2", "mariadbd")) {
                found = true;
                end(pid, "was named by " + Utf8(pidFile));
            }
        }
        // Returns only after a round that found nothing and in which both ports refused. Killed
        // servers may take a while to release their ports, so up to 50 rounds of at least 50 ms
        // are tried.
        if (!found && !PortAccepts(m_apachePort, 200) && !PortAccepts(m_mysqlPort, 200))
            return report;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return report + "a port of the stack is still taken\n";
}

}  // namespace orvtest
