/*
 * Drives dialogs through simulated pointer and keyboard input and checks their layout. RunModal
 * queues the test script with CallAfter so that it runs inside ShowModal's loop, once a paint
 * handler and a focus check show the dialog is ready. ClickOn, TypeInto and ClickOkAndWait act
 * through wxUIActionSimulator, then poll with WaitUntil for the effect. Walk and WalkLabels
 * recurse over shown, non-top-level children and collect fault lines, which JoinFaults turns into
 * one failure message.
 */
#include "support/dialog_driver.h"

#include "support/modal_hook.h"
#include "support/ui_wait.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <cstdlib>
#include <sstream>

namespace orvtest {

namespace {

// Names a window by class, label, id and rectangle in parent coordinates, e.g. wxButton 'OK' id 7
// at (10,20 80x30).
std::string Describe(wxWindow* w)
{
    const wxRect r = w->GetRect();
    std::ostringstream s;
    s << wxString(w->GetClassInfo()->GetClassName()).utf8_str() << " '" << w->GetLabel().utf8_str() << "' id " << w->GetId() << " at ("
      << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
    return s.str();
}

// The shown children of parent that are part of it (not top-level windows
// of their own).
std::vector<wxWindow*> ShownChildren(wxWindow* parent)
{
    std::vector<wxWindow*> shown;
    for (wxWindow* child : parent->GetChildren())
        if (child->IsShown() && !child->IsTopLevel())
            shown.push_back(child);
    return shown;
}

void Walk(wxWindow* parent, std::vector<std::string>* faults)
{
    const std::vector<wxWindow*> shown = ShownChildren(parent);

    // Child rectangles are in the parent's client coordinates, so the client area starts at (0,0);
    // a child at (90,0 20x10) in a 100-wide client reaches 110 and fails Contains.
    const wxRect client(wxPoint(0, 0), parent->GetClientSize());
    for (size_t i = 0; i < shown.size(); ++i) {
        wxWindow* w = shown[i];
        const wxRect r = w->GetRect();
        if (!client.Contains(r))
            faults->push_back(Describe(w) + " lies outside its parent " + Describe(parent));
        const wxSize best = w->GetBestSize();
        if (r.width < best.x || r.height < best.y) {
            std::ostringstream s;
            s << Describe(w) << " is smaller than its best size " << best.x << "x" << best.y;
            faults->push_back(s.str());
        }
        // Starting j past i compares each pair once, so two overlapping siblings give a single
        // fault line, not two.
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (r.Intersects(shown[j]->GetRect()))
                faults->push_back(Describe(w) + " overlaps " + Describe(shown[j]));
        // Recursing after the checks lists a window's own faults before those of its children.
        Walk(w, faults);
    }
}

void WalkLabels(wxWindow* parent, std::vector<std::string>* faults)
{
    for (wxWindow* w : ShownChildren(parent)) {
        WalkLabels(w, faults);
        wxStaticText* label = dynamic_cast<wxStaticText*>(w);
        if (!label)
            continue;
        const wxString text = label->GetLabelText();
        // A wrapped text has its own lines; the window tests of its dialog
        // look at it.
        if (text.empty() || text.find(wxT('\n')) != wxString::npos)
            continue;
        // Measured with the font the label is drawn in.
        const int needed = label->GetTextExtent(text).x;
        const int given = label->GetClientSize().x;
        if (needed > given) {
            std::ostringstream s;
            s << Describe(label) << " needs " << needed << " pixels for its text, has " << given;
            faults->push_back(s.str());
        }
    }
}

}  // namespace

int RunModal(wxDialog& dlg, const std::function<void()>& script)
{
    wxDialog* shown = &dlg;
    // Mapped is not yet drawn: until its first paint a new window shows
    // whatever the screen held there before.
    bool painted = false;
    // painted lives on RunModal's stack; the queued callback reads it by reference too, and that
    // callback runs within ShowModal's loop.
    auto onPaint = [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    };
    dlg.Bind(wxEVT_PAINT, onPaint);
    // ShowModal blocks, so CallAfter defers the script into the event loop it starts; the
    // WaitUntil result is ignored, so the script runs even when the wait times out.
    wxTheApp->CallAfter([shown, script, &painted] {
        WaitUntil([&] { return painted && shown->IsShownOnScreen() && FocusIn(shown); }, 5000);
        script();
        // A script that already ended the dialog, say by clicking OK, leaves IsModal false, and
        // its return code is kept.
        if (shown->IsModal())
            shown->EndModal(wxID_CANCEL);
    });
    const int rc = dlg.ShowModal();
    dlg.Unbind(wxEVT_PAINT, onPaint);
    return rc;
}

bool FocusIn(wxWindow* top)
{
    wxWindow* focus = wxWindow::FindFocus();
    return focus && wxGetTopLevelParent(focus) == top;
}

void ClickOn(wxWindow* window)
{
    if (!window)
        return;
    const wxRect r = window->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    sim.MouseClick();
}

bool TypeInto(wxTextCtrl* field, const wxString& text)
{
    if (!field || !field->IsEnabled())
        return false;
    ClickOn(field);
    // The click only requests focus; text typed before focus arrives would go to another window.
    if (!WaitUntil([&] { return wxWindow::FindFocus() == field; }))
        return false;
    // Selecting first makes the typed text replace the old value, so the final equality check can
    // hold.
    field->SelectAll();
    wxUIActionSimulator().Text(text.utf8_str());
    return WaitUntil([&] { return field->GetValue() == text; });
}

bool ClickOkAndWait(wxDialog& dlg, const ModalAnswerer& answerer)
{
    // Counting boxes before the click lets a box caused by this click be told apart from earlier
    // ones.
    const size_t boxes = answerer.MessageBoxes().size();
    ClickOn(dlg.FindWindow(wxID_OK));
    return WaitUntil([&] { return !dlg.IsModal() || answerer.MessageBoxes().size() > boxes; });
}

::testing::AssertionResult OneErrorBox(const ModalAnswerer& answerer, const wxString& message)
{
    const std::vector<ModalSeen> boxes = answerer.MessageBoxes();
    if (boxes.size() != 1)
        return ::testing::AssertionFailure() << boxes.size() << " message boxes instead of one";
    if (boxes[0].title != wxT("Error") || boxes[0].message != message)
        return ::testing::AssertionFailure() << "box '" << boxes[0].title.utf8_str() << "': '"
                                             << boxes[0].message.utf8_str() << "', expected 'Error': '"
                                             << message.utf8_str() << "'";
    return ::testing::AssertionSuccess();
}

std::vector<std::string> LayoutFaults(wxWindow* window)
{
    std::vector<std::string> faults;
    if (window)
        Walk(window, &faults);
    return faults;
}

std::vector<std::string> CutLabels(wxWindow* window)
{
    std::vector<std::string> faults;
    if (window)
        WalkLabels(window, &faults);
    return faults;
}

std::string JoinFaults(const std::vector<std::string>& faults)
{
    std::string text;
    for (const std::string& fault : faults)
        text += fault + "\n";
    return text;
}

wxString SaveScreenshotAs(wxWindow* window, const wxString& name)
{
    const char* dir = std::getenv("ORV_SCREENSHOT_DIR");
    // An unset or empty ORV_SCREENSHOT_DIR falls back to the working folder; MakeAbsolute gives
    // the caller a full path to report.
    wxFileName path(wxString::FromUTF8(dir && *dir ? dir : "."), name);
    path.MakeAbsolute();
    return SaveScreenshot(window, path.GetFullPath()) ? path.GetFullPath() : wxString();
}

}  // namespace orvtest
