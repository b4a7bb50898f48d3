// Driving a dialog as a person would, and checking how it is laid out.
//
// RunModal shows a dialog modally, as the program does, and runs the test's
// script inside the modal loop; the script clicks and types through the
// toolkit's UI-action simulator (XTest on the test program's private X
// display). Meet the message boxes the script causes with a ModalAnswerer
// (modal_hook.h) made before RunModal.
//
// LayoutFaults walks the windows of a dialog or page at the default theme
// and font; SaveScreenshotAs writes its picture into the folder named by
// ORV_SCREENSHOT_DIR (the test's working folder when unset) for a person to
// look at.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxDialog;
class wxTextCtrl;
class wxWindow;

namespace orvtest {

// Shows dlg modally; script runs inside the modal loop once the dialog is
// on the screen, drawn, with the keyboard focus in it. A dialog the script left
// open is then ended with wxID_CANCEL. Returns what ShowModal returned.
int RunModal(wxDialog& dlg, const std::function<void()>& script);

// Whether the keyboard focus is in a window of top-level window top.
bool FocusIn(wxWindow* top);

// Moves the pointer to the middle of the window and clicks the left button.
void ClickOn(wxWindow* window);

// Clicks into the field, selects what it holds and types text over it;
// true once the field holds text.
bool TypeInto(wxTextCtrl* field, const wxString& text);

class ModalAnswerer;

// Clicks the dialog's OK button and waits until the dialog ended or a
// message box was met; false when neither happened in time.
bool ClickOkAndWait(wxDialog& dlg, const ModalAnswerer& answerer);

// Whether exactly one message box was met, titled "Error", with message.
::testing::AssertionResult OneErrorBox(const ModalAnswerer& answerer, const wxString& message);

// Every shown window below window (recursively, top-level windows
// excluded) that lies outside its parent's client area, overlaps a shown
// sibling or is smaller than its best size, one line per fault naming the
// windows and their rectangles. Empty when there is none.
std::vector<std::string> LayoutFaults(wxWindow* window);

// Every shown one-line static text below window (recursively, top-level
// windows excluded) whose text, measured with the font it is drawn in, is
// wider than the label: a cut text, one line per label. Labels whose text
// is wrapped onto several lines are left out.
std::vector<std::string> CutLabels(wxWindow* window);

// The faults as one text, for a failure message.
std::string JoinFaults(const std::vector<std::string>& faults);

// Saves the window's picture as name (a .png file name) in the screenshot
// folder; the full path written, or "" when nothing could be saved.
wxString SaveScreenshotAs(wxWindow* window, const wxString& name);

}  // namespace orvtest
