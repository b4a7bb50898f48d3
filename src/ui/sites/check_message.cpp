/*
 * Turns a check's message into a pass, or an error box.
 */
#include "ui/sites/check_message.h"

#include <wx/msgdlg.h>

bool orvCheckPassed(const wxString& message)
{
    if (message.empty())
        return true;
    wxMessageBox(message, wxT("Error"), wxOK | wxICON_ERROR);
    return false;
}
