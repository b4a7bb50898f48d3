// Runs the built control-panel program as a separate process for
// start-up tests: a private X display, a copy of the executable in a
// folder of the test's choosing, and helpers to find and answer its
// message boxes.
#pragma once

#include <wx/string.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

// A private Xvfb display with access control off, so that a program run
// under another user id can open windows too.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    bool Ok() const { return m_pid > 0; }
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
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

// Id of a window with exactly that title on the display, or "" (xdotool).
std::string FindWindowByTitle(const std::string& display, const std::string& title,
                              int timeoutMs);
// Focuses the window and presses Return in it.
bool PressReturnIn(const std::string& display, const std::string& windowId);

}  // namespace orvtest
