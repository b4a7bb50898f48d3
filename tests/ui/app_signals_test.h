// What the tests of signals to the real program share: the program on a
// laid-out stack of its own (private X display, private system root), its
// start and end, its log's lines for a signal, and the clicks that open its
// dialogs.
#pragma once

#include "support/program_runner.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace appsignals {

using namespace orvtest;


// The running processes (zombies left out) of a process group.
inline std::vector<pid_t> GroupMembers(pid_t group)
{
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    while (proc && group > 0) {
        struct dirent* entry = readdir(proc);
        if (!entry)
            break;
        const std::string stat = ReadBytes(wxT("/proc/") + wxString::FromUTF8(entry->d_name) + wxT("/stat"));
        const size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgrp) == 3 && state != 'Z' &&
            pgrp == group)
            members.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    if (proc)
        closedir(proc);
    return members;
}

// What a shell command prints.
inline std::string Output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buf[512];
    size_t n = 0;
    while (pipe && (n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    if (pipe)
        pclose(pipe);
    return out;
}

const char* const kTitle = "Orvane Quillet Control Panel";
const char* const kStopped = "=== Logging stopped ===";

// The log's line for a signal that ends the program: on the first of a
// request, and on a later one that ends it at once.
// Runs an action however the scope it belongs to ends: a failed assertion
// returns from a test early.
class AtScopeEnd {
public:
    explicit AtScopeEnd(std::function<void()> action) : m_action(std::move(action)) {}
    ~AtScopeEnd() { m_action(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    std::function<void()> m_action;
};

// Kills the programs that the program under test started and may have
// left (programs that ignore SIGTERM, or a server's program it did not
// end), each named by its process id in a file of the test's, with the
// process group it leads.
inline void KillLeftPrograms(const std::vector<wxString>& pidFiles)
{
    for (const wxString& file : pidFiles) {
        const pid_t pid = static_cast<pid_t>(std::atoi(ReadBytes(file).c_str()));
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
}

inline std::string EndLine(const char* name)
{
    return std::string("Received the signal ") + name + "; the program ends";
}
inline std::string AtOnceLine(const char* name)
{
    return std::string("Received the signal ") + name + " again; the program ends at once";
}

class AppSignals : public DisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DisplayOk());
        m_panel.reset(new PanelSetup(m_dir.Path()));
        ASSERT_TRUE(m_panel->Ok());
    }
    void TearDown() override
    {
        m_child.Kill();
        // A test that failed half-way may leave the stack running.
        StopServersOnPorts({m_panel->ApachePort(), m_panel->MysqlPort()});
    }

    // The files a start must not change unless it ran to its exit.
    struct Files {
        std::string staticIni, dynamicIni, hosts;
        bool operator==(const Files& o) const
        {
            return staticIni == o.staticIni && dynamicIni == o.dynamicIni && hosts == o.hosts;
        }
    };
    Files Snapshot() const
    {
        return Files{ReadBytes(m_panel->StaticIni()), ReadBytes(m_panel->DynamicIni()),
                     ReadBytes(m_panel->HostsFile())};
    }

    void Start()
    {
        ProgramOptions o = m_panel->Options();
        o.stderrFile = std::string(m_dir.File(wxT("stderr.txt")).utf8_str());
        m_child = StartProgram(m_panel->Program(), Display(), o);
        ASSERT_GT(m_child.pid, 0);
    }
    std::string Stderr() const { return ReadBytes(m_dir.File(wxT("stderr.txt"))); }
    // The main window, once the program runs its loop (with both servers
    // up when the start-up options start them).
    std::string WaitRunning(bool stackUp)
    {
        EXPECT_TRUE(WaitForFileText(m_panel->Log(), "IPC server started", 30000, ++m_starts))
            << ReadBytes(m_panel->Log());
        std::vector<std::string> windows = WindowsOfProcess(Display(), m_child.pid, kTitle, 15000);
        EXPECT_EQ(windows.size(), 1u);
        if (stackUp) {
            EXPECT_TRUE(WaitPortState(m_panel->ApachePort(), true, 60000));
            EXPECT_TRUE(WaitPortState(m_panel->MysqlPort(), true, 60000));
        }
        return windows.empty() ? std::string() : windows[0];
    }
    // A first run starts the stack and is closed by signo without
    // stopStackOnPanelQuit: the servers keep running. The next run adopts
    // them, with stopStackOnPanelQuit set and no start of its own, so that
    // no start batch is under way when the test closes it.
    void LeaveTheStackRunning(int signo)
    {
        SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "0");
        Start();
        WaitRunning(true);
        kill(m_child.pid, signo);
        EXPECT_EQ(WaitEnd(30000), 0);
        EXPECT_TRUE(PortAccepts(m_panel->ApachePort()));
        EXPECT_TRUE(PortAccepts(m_panel->MysqlPort()));
        EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
        EXPECT_EQ(CountInFile(m_panel->Log(), EndLine((std::string("SIG") + sigabbrev_np(signo)).c_str())), 1) << ReadBytes(m_panel->Log());
        // Saved at exit, as a normal close does.
        EXPECT_NE(ReadBytes(m_panel->DynamicIni()).find("stopStackOnPanelQuit=0"), std::string::npos);
        SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "1");
        SetIniValue(m_panel->DynamicIni(), "startup", "startStackOnPanelStart", "0");
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int WaitEnd(int timeoutMs)
    {
        int code = -1;
        if (!m_child.Wait(timeoutMs, &code))
            return -1;
        return code;
    }
    // A stand-in that records its start (its process id, in the file of
    // its path with ".started" added) and then runs the real program
    // late; put in place of a program of the stack in static.ini. With
    // quickArg, a run whose first argument is that (a version probe) is
    // not delayed and not recorded.
    wxString SlowStandIn(const std::string& name, const std::string& real, int seconds,
                         const std::string& quickArg = std::string())
    {
        const wxString path = m_dir.File(wxString::FromUTF8(name));
        std::string script = "#!/bin/sh\n";
        if (!quickArg.empty())
            script += "case \"$1\" in " + quickArg + ") exec " + real + " \"$@\";; esac\n";
        script += "echo $$ > '" + std::string(path.utf8_str()) + ".started'\nsleep " + std::to_string(seconds) +
                  "\nexec " + real + " \"$@\"\n";
        WriteBytes(path, script);
        chmod(path.utf8_str(), 0755);
        return path;
    }

    // Clicks (x, y) of the window until a window titled title is shown (a
    // button is enabled, and a window takes clicks, only once it is up);
    // that window's id, or "".
    std::string ClickUntilShown(const std::string& window, int x, int y, const std::string& title)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (!ClickIn(Display(), window, x, y))
                return std::string();
            const std::string shown = FindWindowByTitle(Display(), title, 1000);
            if (!shown.empty())
                return shown;
        }
        return std::string();
    }
    // The Settings dialog, opened from the main window (at the given page
    // tab of it, when given).
    std::string OpenSettings(const std::string& frame, int tabX = -1)
    {
        const std::string settings = ClickUntilShown(frame, 354 + 76, 275 + 12, "Settings");
        if (!settings.empty() && tabX >= 0)
            ClickIn(Display(), settings, tabX, 25);
        return settings;
    }
    // The ids of the running servers of the stack, from their pid files.
    std::vector<pid_t> ServerPids() const
    {
        std::vector<pid_t> pids;
        for (const wxChar* file : {wxT("/apache/logs/httpd.pid"), wxT("/mysql/run/mysqld.pid")})
            pids.push_back(static_cast<pid_t>(std::atoi(ReadBytes(m_panel->Stack() + file).c_str())));
        return pids;
    }
    // A value of static.ini.
    std::string IniValue(const std::string& section, const std::string& key) const
    {
        const std::string text = ReadBytes(m_panel->StaticIni());
        const size_t start = text.find("[" + section + "]\r\n");
        const size_t at = start == std::string::npos ? start : text.find("\r\n" + key + "=", start);
        if (at == std::string::npos || at > text.find("\r\n[", start + 1))
            return std::string();
        const size_t value = at + key.size() + 3;
        return text.substr(value, text.find("\r\n", value) - value);
    }
    wxString DatabaseLog() const { return m_panel->Stack() + wxT("/mysql/logs/error.log"); }
    // The servers (their process ids before the end) are gone, their ports
    // free, and MariaDB has shut down by its own shutdown (its log counted
    // shutdownsBefore before).
    void ExpectTheStackStopped(const std::vector<pid_t>& servers, int shutdownsBefore) const
    {
        EXPECT_FALSE(ProcessAlive(servers[0]));
        EXPECT_FALSE(ProcessAlive(servers[1]));
        EXPECT_FALSE(PortAccepts(m_panel->ApachePort()));
        EXPECT_FALSE(PortAccepts(m_panel->MysqlPort()));
        EXPECT_EQ(CountInFile(DatabaseLog(), "mariadbd: Shutdown complete"), shutdownsBefore + 1)
            << ReadBytes(DatabaseLog());
    }

    TempDir m_dir;
    std::unique_ptr<PanelSetup> m_panel;
    ChildProcess m_child;
    int m_starts = 0;
};

}  // namespace appsignals
