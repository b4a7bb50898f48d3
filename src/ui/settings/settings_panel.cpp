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
    : wxPanel(parent, id, pos, size, style, name), m_hasHelpButton(false)
{
    SetHelpUrl(helpUrl);
}

void CCSettingsPanel::SetHelpUrl(const wxString& url)
{
    m_helpUrl = url;
    // In the page's top-right corner, kept there as the page is resized;
    // a page without an address has none.
    if (!m_hasHelpButton)
        m_hasHelpButton = orvAddHelpButton(this, wxID_HELP_CONTEXT, url, 5, wxALIGN_RIGHT) != nullptr;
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
    if (!m_helpUrl.empty())
        CCUtil::OpenBrowser(m_helpUrl);
}
