#include "support/program_runner.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

PrivateDisplay::PrivateDisplay()
{
    for (int n = 70 + (getpid() % 400); n < 999; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(lock.c_str(), F_OK) == 0)
            continue;
        std::string name = ":" + std::to_string(n);
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-ac", "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", (char*)nullptr);
            _exit(127);
        }
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        for (int i = 0; i < 100; ++i) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;  // it did not come up (display taken): try the next one
            if (access(sock.c_str(), F_OK) == 0) {
                m_pid = pid;
                m_name = name;
                return;
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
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
    chmod(dir.utf8_str(), 0777);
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
    ChildProcess child;
    std::string path(program.utf8_str());
    child.pid = fork();
    if (child.pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("XAUTHORITY");
        if (gid >= 0 && setgid(gid) != 0)
            _exit(126);
        if (uid >= 0) {
            setenv("HOME", "/tmp", 1);
            if (setuid(uid) != 0)
                _exit(126);
        }
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        execl(path.c_str(), path.c_str(), (char*)nullptr);
        _exit(127);
    }
    return child;
}

std::string FindWindowByTitle(const std::string& display, const std::string& title, int timeoutMs)
{
    std::string cmd = "DISPLAY=" + display + " xdotool search --name '^" + title + "$' 2>/dev/null | head -n 1";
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

}  // namespace orvtest
