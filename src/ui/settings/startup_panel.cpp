/*
 * Builds the Startup page: three check boxes stacked in a vertical sizer between spacers, each
 * ticked from the matching start-up flag of the dynamic configuration as it is when the page is
 * made. The getters read the boxes' current state, not the configuration, so they report what the
 * user has ticked, and nothing is written back here.
 */
#include "ui/settings/startup_panel.h"

#include "core/cfg.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

namespace {

wxCheckBox* AddCheck(wxWindow* parent, wxSizer* sizer, const wxString& label, bool ticked)
{
    wxCheckBox* check = new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, wxT("check"));
    check->SetValue(ticked);
    sizer->Add(check, 0, wxALL, 5);
    return check;
}

}  // namespace

CCStartupPanel::CCStartupPanel(wxWindow* parent, wxWindowID id)
    : CCSettingsPanel(parent, wxEmptyString, id)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgStartup& startup = cfg.GetDynamic().startup;

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    // The 400-pixel-wide spacers give the page its minimum width; the taller one at the end leaves
    // room below the boxes.
    sizer->Add(400, 10);
    m_startStackCheck = AddCheck(this, sizer, wxT("Start stack when starting Orvane Quillet Control Panel"),
                                 startup.startStackOnPanelStart);
    m_stopStackCheck = AddCheck(this, sizer, wxT("Stop stack when quitting Orvane Quillet Control Panel"),
                                startup.stopStackOnPanelQuit);
    m_openSiteCheck = AddCheck(this, sizer, wxT("Open my site at startup"), startup.openSiteOnStartup);
    sizer->Add(400, 100);
    SetSizer(sizer);

    SetHelpUrl(cfg.GetStatic().help.settingsStartup);
}

bool CCStartupPanel::GetStartStackOnPanelStart() const
{
    return m_startStackCheck->GetValue();
}

bool CCStartupPanel::GetStopStackOnPanelQuit() const
{
    return m_stopStackCheck->GetValue();
}

bool CCStartupPanel::GetOpenSiteOnStartup() const
{
    return m_openSiteCheck->GetValue();
}
