/*
 * Records each modal dialog as it opens and answers it: message boxes are kept with caption and
 * message and get the fixed answer without being shown, while any other dialog is kept by title
 * and passed to the callback, whose result decides whether it is shown.
 */
#include "support/modal_hook.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace orvtest {

ModalAnswerer::ModalAnswerer(int messageBoxAnswer, std::function<int(wxDialog*)> onDialog)
    : m_answer(messageBoxAnswer), m_onDialog(std::move(onDialog))
{
    // From here until Unregister in the destructor, wxWidgets calls Enter before each ShowModal.
    Register();
}

ModalAnswerer::~ModalAnswerer()
{
    Unregister();
}

std::vector<ModalSeen> ModalAnswerer::MessageBoxes() const
{
    std::vector<ModalSeen> boxes;
    for (const ModalSeen& seen : m_seen)
        if (seen.isMessageBox)
            boxes.push_back(seen);
    return boxes;
}

int ModalAnswerer::Enter(wxDialog* dialog)
{
    ModalSeen seen;
    seen.title = dialog->GetTitle();
    if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        seen.isMessageBox = true;
        seen.title = box->GetCaption();
        seen.message = box->GetMessage();
        m_seen.push_back(seen);
        return m_answer;
    }
    m_seen.push_back(seen);
    // Without a callback, wxID_NONE lets the dialog be shown and run modally.
    return m_onDialog ? m_onDialog(dialog) : wxID_NONE;
}

void ModalAnswerer::Exit(wxDialog*) {}

}  // namespace orvtest
