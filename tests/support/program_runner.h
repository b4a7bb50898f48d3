// Runs the built control-panel program as a separate process for
// start-up tests: a private X display, a copy of the executable in a
// folder of the test's choosing, and helpers to find and answer its
// message boxes.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvtest {

// A private Xvfb display with access control off, so that a program run
// under another user id can open windows too.
class PrivateDisplay {
public:
    // owned: the server is a child of this process, ended by the destructor
    // (and by the kernel when this process dies). Not owned: the server is
    // no child of this process (tests that watch their own children do not
    // meet it) and ends by itself when its last client has gone; the test
    // program's own connection is that client.
    explicit PrivateDisplay(bool owned = true);
    ~PrivateDisplay();
    bool Ok() const { return m_pid > 0; }
    const std::string& Name() const { return m_name; }
    // Ends an owned server now, as a session's end does: its clients lose
    // their connection.
    void Kill();

private:
    pid_t m_pid = -1;
    // The server's process, held so that a signal never reaches a
    // process that reuses its id (not-owned servers only).
    int m_pidfd = -1;
    bool m_owned;
    std::string m_name;
};

// The built program (from ORV_BINARY_DIR).
wxString BuiltProgramPath();
// Copies the program into dir (made world-readable) and returns the copy's path.
wxString CopyProgramTo(const wxString& dir);

struct ChildProcess {
    pid_t pid = -1;
    // Waits up to timeoutMs; returns true and sets status when it ended.
    bool Wait(int timeoutMs, int* exitCode);
    void Kill();
};

// Starts program with DISPLAY set; uid/gid >= 0 run it as that user.
ChildProcess StartProgram(const wxString& program, const std::string& display, int uid = -1,
                          int gid = -1);

struct ProgramOptions {
    int uid = -1;  // >= 0: run as that user (HOME=/tmp)
    int gid = -1;
    // Variables set (after those removed) in the program's environment,
    // which is otherwise the test's own with DISPLAY set and XAUTHORITY
    // removed.
    std::vector<std::pair<std::string, std::string>> setEnv;
    std::vector<std::string> unsetEnv;
    // Where the program's standard error and standard output go (the
    // test's own when empty).
    std::string stderrFile;
    std::string stdoutFile;
    // The program's arguments.
    std::vector<std::string> args;
    // The program leads a process group of its own (a signal to the group
    // reaches it and its children, not the test).
    bool ownProcessGroup = false;
};
ChildProcess StartProgram(const wxString& program, const std::string& display,
                          const ProgramOptions& options);

// Id of a shown window with exactly that title on the display, or "" (xdotool).
std::string FindWindowByTitle(const std::string& display, const std::string& title,
                              int timeoutMs);
// Focuses the window and presses Return in it.
bool PressReturnIn(const std::string& display, const std::string& windowId);

// The lines of a text, without their line feeds; empty lines dropped.
std::vector<std::string> SplitLines(const std::string& text);

// Ids (decimal, as xdotool gives them) of the shown windows of process pid
// with exactly that title; waits up to timeoutMs for at least one.
std::vector<std::string> WindowsOfProcess(const std::string& display, pid_t pid,
                                          const std::string& title, int timeoutMs);
// Ids (decimal) of the root window's children in stacking order, the
// top-most first (xwininfo). Without a window manager the top-level
// windows are the root's children themselves.
std::vector<std::string> StackingOrder(const std::string& display);
// Index of the window in such an order (0: top-most), or -1.
int StackPosition(const std::vector<std::string>& order, const std::string& windowId);

// Lays out a real stack with the project's script in stackDir, on the given
// ports (free ones when 0); static.ini and dynamic.ini land in progDir. The
// folder above stackDir is opened for passing through (o+x).
bool LayOutStack(const wxString& stackDir, const wxString& progDir, int apachePort = 0,
                 int mysqlPort = 0);
// Sets key=value in [section] of an INI file with CR LF lines (the layout's
// and the program's), adding the section or the key when missing.
void SetIniValue(const wxString& path, const std::string& section, const std::string& key,
                 const std::string& value);
// How often text occurs in the file (0 when it cannot be read).
int CountInFile(const wxString& path, const std::string& text);
// Waits until text occurs at least count times in the file.
bool WaitForFileText(const wxString& path, const std::string& text, int timeoutMs, int count = 1);
// Ends whatever listens on the ports (a stack the program left running),
// with its children, and waits until the ports are free.
void StopServersOnPorts(const std::vector<int>& ports);

// Clicks the left button at (x, y) of the window's client area.
bool ClickIn(const std::string& display, const std::string& windowId, int x, int y);

// The setting the program tests start the panel in: a copy of the program
// in its own folder beside a stack laid out for it (on free ports), and a
// private system root for the hosts file and the run-time folder of the
// lock and the socket.
class PanelSetup {
public:
    explicit PanelSetup(const wxString& baseDir);
    bool Ok() const { return m_ok; }

    const wxString& ProgramDir() const { return m_programDir; }
    const wxString& Program() const { return m_program; }
    const wxString& Stack() const { return m_stack; }
    const wxString& SysRoot() const { return m_sysRoot; }
    wxString Log() const { return m_stack + wxT("/piscript.log"); }
    wxString StaticIni() const { return m_programDir + wxT("/static.ini"); }
    wxString DynamicIni() const { return m_programDir + wxT("/dynamic.ini"); }
    wxString HostsFile() const { return m_sysRoot + wxT("/etc/hosts"); }
    wxString RunDir() const { return m_sysRoot + wxT("/run/orvpanel"); }
    int ApachePort() const { return m_apachePort; }
    int MysqlPort() const { return m_mysqlPort; }
    // ORV_SYSTEM_ROOT set, and the extra variables.
    ProgramOptions Options(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

private:
    bool m_ok = false;
    wxString m_programDir;
    wxString m_program;
    wxString m_stack;
    wxString m_sysRoot;
    int m_apachePort = 0;
    int m_mysqlPort = 0;
};

// The text of the last line of a log file written by the program, without
// its thread and time prefix.
std::string LastLogLine(const wxString& path);

// A fixture whose tests start the program on one private X display of
// their own (no window manager), made for the test suite.
class DisplayTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static bool DisplayOk() { return ms_display && ms_display->Ok(); }
    static const std::string& Display();

private:
    static PrivateDisplay* ms_display;
};

}  // namespace orvtest
