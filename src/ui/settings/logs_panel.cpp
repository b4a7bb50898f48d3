#include "ui/settings/logs_panel.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "core/utils.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "ui/settings/page_link.h"
#include "ui/settings/path_field.h"
#include "ui/sites_combo.h"

#include <wx/combobox.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{

const wxChar* const kNoAddress = wxT("http://");

} // namespace

wxString orvDrupalLogsUrl(const wxString& host, int apachePort, const wxString& urlPath)
{
    // The URL path is data: it goes in as an argument, never as the format.
    return wxString::Format(wxT("http://%s:%d%s%s/admin/reports/dblog"), host, apachePort,
                            urlPath.empty() ? wxT("") : wxT("/"), urlPath);
}

wxBEGIN_EVENT_TABLE(CCLogsPanel, CCSettingsPanel)
    EVT_HYPERLINK(CCLogsPanel::ID_APACHE_ACCESS_VIEW, CCLogsPanel::OnViewLink)
    EVT_HYPERLINK(CCLogsPanel::ID_APACHE_ERRORS_VIEW, CCLogsPanel::OnViewLink)
    EVT_HYPERLINK(CCLogsPanel::ID_MYSQL_ERRORS_VIEW, CCLogsPanel::OnViewLink)
    EVT_HYPERLINK(CCLogsPanel::ID_DRUPAL_LOGS, CCLogsPanel::OnDrupalLogsLink)
    EVT_COMBOBOX(CCLogsPanel::ID_SITES_COMBO, CCLogsPanel::OnSiteSelected)
wxEND_EVENT_TABLE()

CCLogsPanel::CCLogsPanel(wxWindow* parent, wxWindowID id)
    : CCSettingsPanel(parent, wxEmptyString, id)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgStatic& st = cfg.GetStatic();

    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    wxGridBagSizer* grid = new wxGridBagSizer(0, 0);

    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Drupal logs:")), wxGBPosition(0, 0),
              wxDefaultSpan, cell, 5);
    m_drupalLogsLink = orvNewPageLink(this, ID_DRUPAL_LOGS, kNoAddress, kNoAddress);
    grid->Add(m_drupalLogsLink, wxGBPosition(0, 1), wxGBSpan(1, 2), cell, 5);

    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Sites:")), wxGBPosition(1, 0), wxDefaultSpan,
              cell, 5);
    m_sitesCombo =
        new wxComboBox(this, ID_SITES_COMBO, wxEmptyString, wxDefaultPosition, wxSize(380, -1),
                       wxArrayString(), wxCB_READONLY, wxDefaultValidator, wxT("comboBox"));
    grid->Add(m_sitesCombo, wxGBPosition(1, 1), wxGBSpan(1, 2), cell, 5);

    grid->Add(400, 5, wxGBPosition(2, 0), wxGBSpan(1, 3));

    struct LogRow {
        const wxChar* label;
        const wxString* path;
        int id;
    };
    const LogRow rows[] = {
        {wxT("Apache access:"), &st.apache.accessLogPath, ID_APACHE_ACCESS_VIEW},
        {wxT("Apache errors:"), &st.apache.errLogPath, ID_APACHE_ERRORS_VIEW},
        {wxT("MySQL errors:"), &st.mysql.errLogPath, ID_MYSQL_ERRORS_VIEW},
    };
    int row = 3;
    for (const LogRow& r : rows) {
        const wxString path = cfg.GetInstallPath(*r.path);
        grid->Add(new wxStaticText(this, wxID_ANY, r.label), wxGBPosition(row, 0), wxDefaultSpan,
                  cell, 5);
        grid->Add(orvNewPathField(this, path, 380), wxGBPosition(row, 1), wxDefaultSpan, cell, 5);
        grid->Add(orvNewPageLink(this, r.id, wxT("View"), path), wxGBPosition(row, 2),
                  wxDefaultSpan, cell, 5);
        ++row;
    }

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(400, 10);
    sizer->Add(grid);
    SetSizer(sizer);

    SetHelpUrl(st.help.settingsLogs);
}

void CCLogsPanel::OnPageShown()
{
    orvSiteManager* siteMgr = orvGetSiteManager();
    if (!siteMgr)
        return;
    FillSitesCombo(siteMgr, m_sitesCombo);
    const int current = m_sitesCombo->FindString(siteMgr->GetCurrentSite(), false);
    if (current != wxNOT_FOUND)
        m_sitesCombo->SetSelection(current);
    UpdateDrupalLogsLink();
}

void CCLogsPanel::UpdateDrupalLogsLink()
{
    orvSiteManager* siteMgr = orvGetSiteManager();
    const wxString host = m_sitesCombo->GetValue();
    // Only a listed site has a log page: with an empty site list there is
    // no host to look up, and an address left from before would be stale.
    // A site removed since the combo was filled counts as none.
    orvSiteInfo site;
    if (!siteMgr || host.empty() || m_sitesCombo->FindString(host, true) == wxNOT_FOUND) {
        SetDrupalLogsLink(kNoAddress);
        return;
    }
    try {
        siteMgr->GetSiteByHost(host, &site);
    } catch (const CCException&) {
        SetDrupalLogsLink(kNoAddress);
        return;
    }
    SetDrupalLogsLink(
        orvDrupalLogsUrl(host, orvConfig::Get().GetDynamic().services.apachePort, site.urlPath));
}

void CCLogsPanel::SetDrupalLogsLink(const wxString& url)
{
    m_drupalLogsLink->SetLabel(url);
    m_drupalLogsLink->SetURL(url);
    // The longer label needs its best size again.
    m_drupalLogsLink->InvalidateBestSize();
    m_drupalLogsLink->SetInitialSize(wxDefaultSize);
    Layout();
}

void CCLogsPanel::OnViewLink(wxHyperlinkEvent& event)
{
    // Not skipped: the toolkit would open the file itself, as root.
    CCUtil::OpenInEditor(event.GetURL());
}

void CCLogsPanel::OnDrupalLogsLink(wxHyperlinkEvent& event)
{
    // Through the panel's own launch, as the desktop user; the toolkit's
    // default handling of an unhandled click would start the browser as
    // root.
    CCUtil::OpenBrowser(event.GetURL());
}

void CCLogsPanel::OnSiteSelected(wxCommandEvent& /*event*/)
{
    UpdateDrupalLogsLink();
}
