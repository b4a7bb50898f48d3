#include "ui/settings/settings_panel.h"

#include "core/utils.h"
#include "ui/help_button.h"

#include <wx/button.h>

wxBEGIN_EVENT_TABLE(CCSettingsPanel, wxPanel)
    EVT_BUTTON(wxID_HELP_CONTEXT, CCSettingsPanel::OnHelp)
wxEND_EVENT_TABLE()

CCSettingsPanel::CCSettingsPanel(wxWindow* parent, const wxString& helpUrl, wxWindowID id,
                                 const wxPoint& pos, const wxSize& size, long style,
                                 const wxString& name)
    : wxPanel(parent, id, pos, size, style, name), m_helpUrl(helpUrl)
{
    const wxImage image = CCUtil::LoadResourceImage(wxT("help.png"));
    // A child of the panel, destroyed with it; it keeps itself in the
    // top-right corner as the page is resized.
    new orvSettingsHelpButton(this, wxID_HELP_CONTEXT, image, 5, wxALIGN_RIGHT);
}

bool CCSettingsPanel::Validate(wxString& /*msg*/, wxWindow** /*ctrl*/)
{
    return true;
}

void CCSettingsPanel::OnPageShown()
{
}

void CCSettingsPanel::OnHelp(wxCommandEvent& /*event*/)
{
    // Handed over as it is, also when a page has no address.
    CCUtil::OpenBrowser(m_helpUrl);
}
