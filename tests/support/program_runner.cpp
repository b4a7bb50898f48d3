#include "support/program_runner.h"

#include "platform/os_linux.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvtest {

namespace {

std::string RunAndCapture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

namespace {

// Runs the display server in the calling process (after a fork); never
// returns. wfd receives the display number.
[[noreturn]] void ExecDisplayServer(int wfd, bool owned)
{
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The write end is the one descriptor the server keeps.
    int fd = dup(wfd);
    std::string fdText = std::to_string(fd);
    // Owned: -noreset, as by default the server resets when its last
    // client leaves and refuses the programs that connect meanwhile (a
    // test that starts one program after the other meets that window).
    // Not owned: -terminate, so that the server ends with its last client.
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-ac", owned ? "-noreset" : "-terminate",
           "-nolisten", "tcp", "-screen", "0", "1024x768x24", (char*)nullptr);
    _exit(127);
}

}  // namespace

PrivateDisplay::PrivateDisplay(bool owned) : m_owned(owned)
{
    // The server picks a free display number itself and writes it back
    // (-displayfd): choosing one here and starting a server on it races
    // with other test programs doing the same.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    int pidPipe[2] = {-1, -1};
    if (!owned && pipe2(pidPipe, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (owned) {
            // A crashed test must not leave its display server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            ExecDisplayServer(fds[1], owned);
        }
        // A new session, and a parent that leaves at once: the server is
        // handed to the system and is no child of the test program.
        setsid();
        pid_t server = fork();
        if (server == 0)
            ExecDisplayServer(fds[1], owned);
        ssize_t written = write(pidPipe[1], &server, sizeof(server));
        _exit(written == sizeof(server) ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        if (!owned) {
            close(pidPipe[0]);
            close(pidPipe[1]);
        }
        return;
    }
    pid_t server = pid;
    if (!owned) {
        close(pidPipe[1]);
        server = -1;
        if (read(pidPipe[0], &server, sizeof(server)) != sizeof(server))
            server = -1;
        close(pidPipe[0]);
        waitpid(pid, nullptr, 0);
        if (server > 0)
            m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, server, 0));
    }
    std::string number;
    char c;
    // Bounded by the server: it writes the number once it listens, or the
    // pipe closes when it fails.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty() || server <= 0) {
        if (owned && server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
        return;
    }
    m_pid = server;
    m_name = ":" + number;
}

void PrivateDisplay::Kill()
{
    if (m_owned && m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

PrivateDisplay::~PrivateDisplay()
{
    Kill();
    if (m_pidfd >= 0) {
        // Normally gone already, with its last client.
        syscall(SYS_pidfd_send_signal, m_pidfd, SIGTERM, nullptr, 0);
        close(m_pidfd);
    }
}

wxString BuiltProgramPath()
{
    const char* bin = std::getenv("ORV_BINARY_DIR");
    return wxString::FromUTF8(bin ? bin : ".") + wxT("/src/ui/orvpanel");
}

wxString CopyProgramTo(const wxString& dir)
{
    wxString dest = dir + wxT("/orvpanel");
    wxCopyFile(BuiltProgramPath(), dest, true);
    chmod(dest.utf8_str(), 0755);
    chmod(dir.utf8_str(), 0755);
    return dest;
}

bool ChildProcess::Wait(int timeoutMs, int* exitCode)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            if (exitCode)
                *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        usleep(20000);
    }
    return false;
}

void ChildProcess::Kill()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

ChildProcess StartProgram(const wxString& program, const std::string& display, int uid, int gid)
{
    ProgramOptions options;
    options.uid = uid;
    options.gid = gid;
    return StartProgram(program, display, options);
}

ChildProcess StartProgram(const wxString& program, const std::string& display,
                          const ProgramOptions& options)
{
    // Everything the child needs is made before fork(): the test program
    // has threads, and after fork() only async-signal-safe calls are safe.
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["DISPLAY"] = display;
    vars.erase("XAUTHORITY");
    if (options.uid >= 0)
        vars["HOME"] = "/tmp";
    for (const std::string& name : options.unsetEnv)
        vars.erase(name);
    for (const auto& v : options.setEnv)
        vars[v.first] = v.second;
    std::vector<std::string> envTexts;
    for (const auto& v : vars)
        envTexts.push_back(v.first + "=" + v.second);
    std::vector<char*> envp;
    for (std::string& t : envTexts)
        envp.push_back(&t[0]);
    envp.push_back(nullptr);
    std::string path(program.utf8_str());
    std::vector<std::string> argTexts = options.args;
    std::vector<char*> argv = {&path[0]};
    for (std::string& a : argTexts)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const char* errFile = options.stderrFile.empty() ? nullptr : options.stderrFile.c_str();
    const char* outFile = options.stdoutFile.empty() ? nullptr : options.stdoutFile.c_str();

    ChildProcess child;
    child.pid = fork();
    if (child.pid == 0) {
        if (options.ownProcessGroup)
            setpgid(0, 0);
        // Opened while still root: the file may lie where the other user
        // cannot write.
        if (errFile) {
            int err = open(errFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
        }
        if (outFile) {
            int out = open(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0)
                dup2(out, 1);
        }
        if (options.gid >= 0 && setgid(options.gid) != 0)
            _exit(126);
        if (options.uid >= 0 && setuid(options.uid) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Also here: a signal to the group may follow before the child has run.
    if (child.pid > 0 && options.ownProcessGroup)
        setpgid(child.pid, child.pid);
    return child;
}

std::string FindWindowByTitle(const std::string& display, const std::string& title, int timeoutMs)
{
    // Shown only: the toolkit names a window before it maps it, and a click
    // meant for a window not yet on the screen lands on what lies below.
    std::string cmd =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1";
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        std::string id = RunAndCapture(cmd);
        if (!id.empty())
            return id;
        usleep(100000);
    }
    return std::string();
}

bool PressReturnIn(const std::string& display, const std::string& windowId)
{
    std::string cmd = "DISPLAY=" + display + " xdotool windowfocus --sync " + windowId +
                      " key Return >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> WindowsOfProcess(const std::string& display, pid_t pid,
                                          const std::string& title, int timeoutMs)
{
    std::string cmd = "DISPLAY=" + display + " xdotool search --all --onlyvisible --pid " +
                      std::to_string(pid) + " --name '^" + title + "$' 2>/dev/null";
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        std::vector<std::string> ids = SplitLines(RunAndCapture(cmd));
        if (!ids.empty())
            return ids;
        usleep(100000);
    }
    return std::vector<std::string>();
}

std::vector<std::string> StackingOrder(const std::string& display)
{
    // xwininfo lists the root's children from the top-most down.
    std::vector<std::string> ids;
    for (const std::string& line :
         SplitLines(RunAndCapture("DISPLAY=" + display + " xwininfo -root -children 2>/dev/null"))) {
        size_t hex = line.find("0x");
        if (hex == std::string::npos || line.find("children") != std::string::npos ||
            line.find("window id") != std::string::npos)
            continue;
        ids.push_back(std::to_string(strtoul(line.c_str() + hex, nullptr, 16)));
    }
    return ids;
}

int StackPosition(const std::vector<std::string>& order, const std::string& windowId)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == windowId)
            return static_cast<int>(i);
    return -1;
}

bool LayOutStack(const wxString& stackDir, const wxString& progDir, int apachePort, int mysqlPort)
{
    const char* source = std::getenv("ORV_SOURCE_DIR");
    if (!source)
        return false;
    // The web server's children (www-data) must pass through the test's
    // private folder to reach the stack.
    const wxString parent = wxFileName(stackDir).GetPath();
    struct stat st;
    if (stat(parent.utf8_str(), &st) != 0 ||
        chmod(parent.utf8_str(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH) != 0)
        return false;
    std::string cmd = std::string(source) + "/scripts/make-stack.sh --dir '" +
                      std::string(stackDir.utf8_str()) + "' --program-dir '" +
                      std::string(progDir.utf8_str()) + "' --apache-port " +
                      std::to_string(apachePort > 0 ? apachePort : FreeTcpPort()) +
                      " --mysql-port " + std::to_string(mysqlPort > 0 ? mysqlPort : FreeTcpPort()) +
                      " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

void SetIniValue(const wxString& path, const std::string& section, const std::string& key,
                 const std::string& value)
{
    std::string text = ReadBytes(path);
    const std::string header = "[" + section + "]\r\n";
    size_t start = text.find(header);
    if (start == std::string::npos) {
        text += header + key + "=" + value + "\r\n";
        WriteBytes(path, text);
        return;
    }
    start += header.size();
    size_t end = text.find("\r\n[", start);
    end = end == std::string::npos ? text.size() : end + 2;
    size_t line = start;
    while (line < end) {
        size_t lineEnd = text.find("\r\n", line);
        if (lineEnd == std::string::npos || lineEnd > end)
            lineEnd = end;
        if (text.compare(line, key.size() + 1, key + "=") == 0) {
            text.replace(line, lineEnd - line, key + "=" + value);
            WriteBytes(path, text);
            return;
        }
        line = lineEnd + 2;
    }
    text.insert(start, key + "=" + value + "\r\n");
    WriteBytes(path, text);
}

int CountInFile(const wxString& path, const std::string& text)
{
    const std::string all = ReadBytes(path);
    int n = 0;
    for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1))
        ++n;
    return n;
}

bool WaitForFileText(const wxString& path, const std::string& text, int timeoutMs, int count)
{
    for (int waited = 0;; waited += 50) {
        if (CountInFile(path, text) >= count)
            return true;
        if (waited >= timeoutMs)
            return false;
        usleep(50000);
    }
}

void StopServersOnPorts(const std::vector<int>& ports)
{
    for (int port : ports) {
        for (int round = 0; round < 5; ++round) {
            orvProcessId owner = LinuxUtil::GetPortOwnerPID(port);
            if (owner == 0)
                break;
            KillTree(static_cast<pid_t>(owner));
            WaitPortState(port, false, 5000);
        }
    }
}

bool ClickIn(const std::string& display, const std::string& windowId, int x, int y)
{
    // xdotool's --sync waits (15 s) for the pointer to leave where it is,
    // and with --window takes the point asked for in the window for the
    // pointer's place on the screen: a second click on the same point
    // would wait for a move that never comes. A nudge first makes every
    // click a move.
    std::string cmd = "DISPLAY=" + display + " xdotool mousemove_relative 1 1 mousemove --sync --window " +
                      windowId + " " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

PanelSetup::PanelSetup(const wxString& baseDir)
{
    m_programDir = baseDir + wxT("/prog");
    m_stack = baseDir + wxT("/stack");
    m_sysRoot = baseDir + wxT("/sys");
    m_apachePort = FreeTcpPort();
    m_mysqlPort = FreeTcpPort();
    if (!wxFileName::Mkdir(m_programDir, 0755, wxPATH_MKDIR_FULL) ||
        !wxFileName::Mkdir(m_sysRoot + wxT("/etc"), 0755, wxPATH_MKDIR_FULL))
        return;
    WriteBytes(HostsFile(), "127.0.0.1 localhost\n");
    if (!LayOutStack(m_stack, m_programDir, m_apachePort, m_mysqlPort))
        return;
    m_program = CopyProgramTo(m_programDir);
    m_ok = true;
}

ProgramOptions PanelSetup::Options(const std::vector<std::pair<std::string, std::string>>& extra) const
{
    ProgramOptions o;
    o.setEnv = extra;
    o.setEnv.push_back(std::make_pair("ORV_SYSTEM_ROOT", std::string(m_sysRoot.utf8_str())));
    return o;
}

std::string LastLogLine(const wxString& path)
{
    std::string text = ReadBytes(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t start = text.rfind('\n');
    std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
    // "[t:<id>] HH:MM:SS: message"
    size_t prefix = line.find("] ");
    if (prefix != std::string::npos && line.size() > prefix + 12)
        line = line.substr(prefix + 12);
    return line;
}

const std::string& DisplayTest::Display()
{
    return ms_display->Name();
}

void DisplayTest::SetUpTestSuite()
{
    ms_display = new PrivateDisplay();
}

void DisplayTest::TearDownTestSuite()
{
    delete ms_display;
    ms_display = nullptr;
}

PrivateDisplay* DisplayTest::ms_display = nullptr;

}  // namespace orvtest
