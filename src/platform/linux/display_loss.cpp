// orvDisplayLoss over libX11's I/O error handlers.
//
// On a broken connection Xlib calls the process-wide I/O error handler and
// then the display's I/O error exit handler (libX11 1.8), which must not
// return. GDK's I/O error handler calls _exit itself, so it is replaced by
// one that only returns, and the program's action runs in the exit handler.
#include "platform/display_loss.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <unistd.h>

namespace {

orvDisplayLoss::Action* g_action = nullptr;
std::atomic<bool> g_ending(false);

int ReturnFromIOError(Display*)
{
    // Xlib goes on to the exit handler below.
    return 0;
}

void EndOnIOError(Display* display, void*)
{
    // Anything the action does that reaches the display again lands here
    // once more: end at once then.
    if (g_ending.exchange(true))
        _exit(1);
    const char* name = DisplayString(display);
    if (g_action && *g_action)
        (*g_action)(name ? std::string(name) : std::string());
    // Not exit(): the toolkit's and the program's static objects would be
    // destroyed, and some of them talk to the display.
    _exit(1);
}

}  // namespace

bool orvDisplayLoss::Install(const Action& action)
{
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return false;
    Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
    // Kept for the life of the process: the handler may run at any time.
    delete g_action;
    g_action = new Action(action);
    XSetIOErrorHandler(&ReturnFromIOError);
    XSetIOErrorExitHandler(display, &EndOnIOError, nullptr);
    return true;
}
