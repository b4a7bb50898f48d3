// Meets the modal dialogs and message boxes a window test causes, when they
// open, instead of guessing with timers.
//
// While a ModalAnswerer lives, every modal dialog shown by the program is
// recorded (title and, for message boxes, the message) and answered: a
// message box is not shown at all and its ShowModal returns the answer; any
// other dialog is handed to the test's callback, which may act on it (for
// example end it with EndModal from a queued call) and decides whether the
// dialog is shown.
#pragma once

#include <wx/modalhook.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class wxDialog;

namespace orvtest {

struct ModalSeen {
    wxString title;
    wxString message;  // empty for dialogs that are not message boxes
    bool isMessageBox = false;
};

class ModalAnswerer : public wxModalDialogHook {
public:
    // onDialog: called for every dialog that is not a message box, before it
    // is shown; return wxID_NONE to let it be shown (and run modally), or
    // another id to skip it with that result.
    explicit ModalAnswerer(int messageBoxAnswer = wxID_OK,
                           std::function<int(wxDialog*)> onDialog = nullptr);
    ~ModalAnswerer() override;

    const std::vector<ModalSeen>& Seen() const { return m_seen; }
    // The message boxes seen so far.
    std::vector<ModalSeen> MessageBoxes() const;
    void Clear() { m_seen.clear(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    int m_answer;
    std::function<int(wxDialog*)> m_onDialog;
    std::vector<ModalSeen> m_seen;
};

}  // namespace orvtest
