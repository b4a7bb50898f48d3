// CCUtil's helpers for the user interface: the browser and the text
// editor, fitting a text into a label's width, and printing a four-letter
// state code.
#include "core/utils.h"

#include "platform/desktop_launch.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <vector>

namespace {

// Opens target with the desktop's opener, as the desktop user. What that
// program does with it is its own affair: only whether it was started
// counts.
bool StartOpener(const wxString& opener, const wxString& target)
{
    wxArrayString args;
    args.Add(target);
    return LinuxDesktop::Launch(opener, args);
}

// The desktop programs are started from the user-interface thread only
// (the toolkit's GTK side requires it). A call from a worker thread (the
// import opens the new site from the command worker) is handed over and
// counts as started: the worker must not wait for the user-interface
// thread, which may itself be waiting for the worker.
bool StartOpenerOnUiThread(const wxString& opener, const wxString& target)
{
    if (wxTheApp && !wxIsMainThread()) {
        wxTheApp->CallAfter([opener, target] { StartOpener(opener, target); });
        return true;
    }
    return StartOpener(opener, target);
}

}  // namespace

bool CCUtil::OpenBrowser(const wxString& url)
{
    // The address is data (it may hold "%"), never the format.
    wxLogMessage("Open URL in browser:'%s'", url);
    // The desktop's opener hands an address to the default browser.
    return StartOpenerOnUiThread(wxT("xdg-open"), url);
}

wxString CCUtil::GetEditorPath()
{
    // The desktop's default program for the file.
    return wxT("xdg-open");
}

void CCUtil::OpenInEditor(const wxString& path)
{
    // The path goes to the editor as one argument of its own, so it needs
    // no quoting; a path that a caller quoted already loses its quotes.
    wxString file = path;
    if (file.length() >= 2 && file.StartsWith(wxT("\"")) && file.EndsWith(wxT("\"")))
        file = file.substr(1, file.length() - 2);
    StartOpenerOnUiThread(GetEditorPath(), file);
}

wxString CCUtil::WrapText(const wxString& text, wxWindow* win, int width)
{
    wxCHECK_MSG(win, text, wxT("WrapText needs a window"));
    if (width == -1)
        width = win->GetSize().GetWidth();

    auto measure = [win](const wxString& s) {
        int w = 0, h = 0;
        win->GetTextExtent(s, &w, &h);
        return w;
    };
    if (measure(text) <= width)
        return text;

    // Broken between any two characters, not at blanks: a line is cut when
    // it has already grown wider than the width, so each line but the last
    // fits and the last may overhang by one character. A single character
    // is never cut off on its own (that would only add an empty line).
    wxString result;
    wxString line;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (line.length() > 1 && measure(line) > width) {
            if (!result.empty())
                result += wxT('\n');
            result += line.substr(0, line.length() - 1);
            line = line.Last();
        }
        line += *it;
    }
    if (!result.empty())
        result += wxT('\n');
    result += line;
    return result;
}

wxString CCUtil::StateToString(wxUint32 code)
{
    wxString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char byte = (unsigned char)((code >> shift) & 0xff);
        if (byte == 0)
            break;
        text += wxUniChar(unsigned(byte));
    }
    return text;
}
