#include "ui/settings/path_field.h"

#include <wx/textctrl.h>

#include <algorithm>

wxTextCtrl* orvNewPathField(wxWindow* parent, const wxString& path, int minWidth)
{
    wxTextCtrl* field = new wxTextCtrl(parent, wxID_ANY, path, wxDefaultPosition, wxSize(minWidth, -1),
                                       wxTE_READONLY, wxDefaultValidator, wxT("text"));
    // The field's frame and padding around the text's own width, with the
    // pixel GTK adds when it rounds that width up (the extent rounds it to
    // the nearest).
    const int needed = field->GetSizeFromTextSize(field->GetTextExtent(path).x + 1).x;
    field->SetInitialSize(wxSize(std::max(minWidth, needed), -1));
    return field;
}
