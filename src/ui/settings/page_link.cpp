/*
 * Builds a hyperlink for a settings page and sets its visited colour to its normal colour, so a
 * clicked link keeps its look.
 */
#include "ui/settings/page_link.h"

#include <wx/hyperlink.h>

wxHyperlinkCtrl* orvNewPageLink(wxWindow* parent, wxWindowID id, const wxString& label,
                                const wxString& url)
{
    wxHyperlinkCtrl* link =
        new wxHyperlinkCtrl(parent, id, label, url, wxDefaultPosition, wxDefaultSize,
                            wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER);
    link->SetVisitedColour(link->GetNormalColour());
    return link;
}
