// Helpers of the window tests: running the event loop until a condition
// holds, and reading back what a window shows on the screen.
//
// Window tests act through the toolkit's simulator or by sending events and
// then need the event loop to run (X events, queued events, idle time) until
// the effect shows: WaitUntil does that with a deadline instead of a sleep.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

#include <functional>

class wxWindow;

namespace orvtest {

// Whether window tests can run: a display and the GUI application object
// the test main makes for it. Window tests skip themselves without one.
bool HaveDisplay();

// Runs the event loop (toolkit events, queued wx events, idle processing)
// until cond() holds or timeoutMs passes; returns cond() as last seen.
// Needs a GUI application object (DISPLAY set).
bool WaitUntil(std::function<bool()> cond, int timeoutMs = 5000);

// Runs the event loop for about ms milliseconds; for tests that must show
// that something does NOT happen (no event arrives) within a grace period.
void RunEventsFor(int ms);

// The window's client area as shown on the screen (after letting pending
// paints run), a child's transparent parts showing its parent; an invalid
// image when the window is hidden or has no size. Other top-level windows
// that cover it (a dialog, a pop-up menu) are not in the picture: their
// area reads as undefined pixels (black on Xvfb).
wxImage CaptureWindow(wxWindow* window);

// Writes CaptureWindow(window) to a PNG file; false when nothing could be
// captured or written.
bool SaveScreenshot(wxWindow* window, const wxString& png);

}  // namespace orvtest
