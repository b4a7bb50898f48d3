#include "support/ui_wait.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cstdlib>

namespace orvtest {

namespace {

// One round of the loop: the toolkit's pending events (X input, paints),
// then wx's own queued events and idle handlers (pending deletions of
// windows happen there), then the log lines other threads queued.
void RunOnce()
{
    if (!wxTheApp)
        return;
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxLog::FlushActive();
}

}  // namespace

bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display && wxTheApp && wxTheApp->IsGUI();
}

bool WaitUntil(std::function<bool()> cond, int timeoutMs)
{
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeoutMs;
    for (;;) {
        RunOnce();
        if (cond())
            return true;
        if (wxGetLocalTimeMillis() >= deadline)
            break;
        // Events from the X server or from other threads arrive on their
        // own; a short pause keeps the loop from spinning a core meanwhile.
        wxMilliSleep(2);
    }
    RunOnce();
    return cond();
}

void RunEventsFor(int ms)
{
    const wxLongLong deadline = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < deadline) {
        RunOnce();
        wxMilliSleep(2);
    }
    RunOnce();
}

wxImage CaptureWindow(wxWindow* window)
{
    if (!window || !window->IsShownOnScreen())
        return wxImage();
    const wxSize size = window->GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return wxImage();

    // Paints are asynchronous: let what is queued for this window (and for
    // its parent, whose background may show through) reach the screen.
    window->Update();
    if (wxWindow* parent = window->GetParent())
        parent->Update();
    RunOnce();

    // Read through the window's own drawable (on GTK 3 the top-level's X
    // window, where a child's transparent parts hold what its parent drew).
    // Not through a screen context: on GTK 3 its reads come back stale, a
    // second read returning the first one's picture.
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC mem(bitmap);
        wxClientDC client(window);
        mem.Blit(0, 0, size.x, size.y, &client, 0, 0);
    }
    return bitmap.ConvertToImage();
}

bool SaveScreenshot(wxWindow* window, const wxString& png)
{
    wxImage image = CaptureWindow(window);
    return image.IsOk() && image.SaveFile(png, wxBITMAP_TYPE_PNG);
}

}  // namespace orvtest
