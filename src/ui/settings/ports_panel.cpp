/*
 * Builds the Ports page and checks its two port fields. The constructor fills each field from the
 * dynamic configuration through AddPortRow, and the getters read the fields back through
 * orvPortFromText. On OK the dialog calls Validate, which runs orvValidatePorts against the ports
 * configured at that moment. orvValidatePorts stops at the first failing check and reports it
 * through Refuse.
 */
#include "ui/settings/ports_panel.h"

#include "core/cfg.h"
#include "core/utils.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Shown in each row's range hint, giving "(2-65535)".
const int kMinPort = 2;
// What "Revert to defaults" puts into the fields.
const wxChar* const kDefaultApachePort = wxT("8082");
const wxChar* const kDefaultMySqlPort = wxT("33066");

// Fills both outputs and returns false, so each failing check in orvValidatePorts is a single
// return statement.
bool Refuse(const wxString& text, orvPortsField field, wxString* msg, orvPortsField* which)
{
    *msg = text;
    *which = field;
    return false;
}

// Adds three cells to the three-column grid (label, field, range hint), so each call fills exactly
// one row; the panel keeps the returned field.
wxTextCtrl* AddPortRow(wxWindow* parent, wxSizer* grid, const wxString& label, wxWindowID id, int port)
{
    const int flags = wxALL | wxALIGN_CENTER_VERTICAL;
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, flags, 5);
    wxTextCtrl* text = new wxTextCtrl(parent, id, wxString::Format(wxT("%d"), port), wxDefaultPosition,
                                      wxDefaultSize, 0, wxDefaultValidator, wxT("text"));
    grid->Add(text, 0, flags, 5);
    grid->Add(new wxStaticText(parent, wxID_ANY, wxString::Format(wxT("(%d-65535)"), kMinPort)), 0, flags, 5);
    return text;
}

}  // namespace

int orvPortFromText(const wxString& text)
{
    long value = 0;
    // Anything that is not a whole decimal number in 0..65535 maps to 0; for example "80x" and
    // "70000" both give 0, so a getter never returns an out-of-range port.
    if (!text.ToLong(&value, 10) || value < 0 || value > 65535)
        return 0;
    return int(value);
}

bool orvValidatePorts(const wxString& apacheText, const wxString& mysqlText, int configuredApache,
                      int configuredMysql, wxString* msg, orvPortsField* which)
{
    if (!CCUtil::IsValidPort(apacheText))
        return Refuse(wxT("Invalid port - ") + apacheText, orvPortsFieldApache, msg, which);
    if (!CCUtil::IsValidPort(mysqlText))
        return Refuse(wxT("Invalid port - ") + mysqlText, orvPortsFieldMySql, msg, which);

    const int apache = orvPortFromText(apacheText);
    const int mysql = orvPortFromText(mysqlText);
    // An unchanged port is not probed, since the stack's own server may be holding it: Apache left
    // at 8082 while 8082 is configured passes even when 8082 is in use.
    if (apache != configuredApache && CCUtil::IsPortInUse(apache))
        return Refuse(CCUtil::PortInUseMessage(apacheText, apache), orvPortsFieldApache, msg, which);
    if (mysql != configuredMysql && CCUtil::IsPortInUse(mysql))
        return Refuse(CCUtil::PortInUseMessage(mysqlText, mysql), orvPortsFieldMySql, msg, which);
    // Checked last and blamed on the MySQL field, so with both fields at 8082 the focus goes to
    // MySQL.
    if (apache == mysql)
        return Refuse(wxT("Ports must be different"), orvPortsFieldMySql, msg, which);
    return true;
}

wxBEGIN_EVENT_TABLE(CCPortsPanel, CCSettingsPanel)
    EVT_BUTTON(CCPortsPanel::ID_REVERT_TO_DEFAULTS, CCPortsPanel::OnRevertToDefaults)
wxEND_EVENT_TABLE()

CCPortsPanel::CCPortsPanel(wxWindow* parent, wxWindowID id) : CCSettingsPanel(parent, wxEmptyString, id)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgServices& services = cfg.GetDynamic().services;

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 3, 0, 0);
    m_apachePortText = AddPortRow(this, grid, wxT("Apache port:"), ID_APACHE_PORT, services.apachePort);
    m_mysqlPortText = AddPortRow(this, grid, wxT("MySQL port:"), ID_MYSQL_PORT, services.mysqlPort);
    sizer->Add(400, 10);
    sizer->Add(grid);
    wxButton* revert = new wxButton(this, ID_REVERT_TO_DEFAULTS, wxT("Revert to defaults"), wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, wxT("button"));
    sizer->Add(revert, 0, wxALL | wxALIGN_RIGHT, 5);
    SetSizer(sizer);

    SetHelpUrl(cfg.GetStatic().help.settingsPorts);
}

int CCPortsPanel::GetApachePort() const
{
    return orvPortFromText(m_apachePortText->GetValue());
}

int CCPortsPanel::GetMySqlPort() const
{
    return orvPortFromText(m_mysqlPortText->GetValue());
}

bool CCPortsPanel::Validate(wxString& msg, wxWindow** ctrl)
{
    // The ports in force before this apply, read afresh: an earlier apply
    // from this same dialog may have changed them.
    const orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    // Stays None on success. On failure orvValidatePorts sets it, and any value other than Apache
    // focuses the MySQL field.
    orvPortsField which = orvPortsFieldNone;
    if (orvValidatePorts(m_apachePortText->GetValue(), m_mysqlPortText->GetValue(), services.apachePort,
                         services.mysqlPort, &msg, &which))
        return true;
    if (ctrl)
        *ctrl = which == orvPortsFieldApache ? m_apachePortText : m_mysqlPortText;
    return false;
}

void CCPortsPanel::OnRevertToDefaults(wxCommandEvent& /*event*/)
{
    // Only the fields: the values are checked and applied on OK like typed
    // ones.
    m_apachePortText->SetValue(kDefaultApachePort);
    m_mysqlPortText->SetValue(kDefaultMySqlPort);
}
