/*
 * Builds, fills and checks the site dialog's window; what can be decided without a window is
 * delegated to site_dlg_logic. The constructor lays out a three-column grid (label, field, spacer)
 * and fills it: a new site gets defaults, while an existing site has its host split into server
 * and subdomain. In new-site mode the custom-details box switches between default values and the
 * custom values last typed, which are kept in the m_custom* strings between switches. Text events
 * on server, subdomain and URL path refresh the address preview. OK runs Validate, then writes the
 * host, site folder and PHP number into the caller's records before the standard OK handling goes
 * on.
 */
#include "ui/sites/site_dlg.h"

#include "core/exception.h"
#include "core/utils.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "ui/help_button.h"
#include "ui/sites/check_message.h"
#include "ui/sites/site_dlg_logic.h"

#include <wx/accel.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

// The F1 accelerator sends wxID_HELP as a menu event, so help is bound both as a menu event and as
// a button event.
wxBEGIN_EVENT_TABLE(orvSiteDlg, wxDialog)
    EVT_BUTTON(wxID_OK, orvSiteDlg::OnBtnOk)
    EVT_MENU(wxID_HELP, orvSiteDlg::OnHelp)
    EVT_BUTTON(wxID_HELP, orvSiteDlg::OnHelp)
    EVT_CHECKBOX(orvSiteDlg::ID_CUSTOM_DETAILS, orvSiteDlg::OnCustomDetailsChecked)
    EVT_TEXT(orvSiteDlg::ID_SITE_NAME, orvSiteDlg::OnSiteNameChanged)
    EVT_TEXT(orvSiteDlg::ID_SERVER, orvSiteDlg::UpdateSiteUrl)
    EVT_TEXT(orvSiteDlg::ID_SUBDOMAIN, orvSiteDlg::UpdateSiteUrl)
    EVT_TEXT(orvSiteDlg::ID_URL_PATH, orvSiteDlg::UpdateSiteUrl)
wxEND_EVENT_TABLE()

namespace {

// The width in pixels of every field and of the two wrapped text labels; a height of -1 keeps the
// control's default height.
const int kFieldWidth = 350;

// A row of the grid is its label (if any), made before the field so that
// they follow each other in the window order, then the field and the third
// column's spacer.
void AddLabel(wxFlexGridSizer* grid, wxWindow* parent, const wxString& label)
{
    // An empty label becomes a 1x1 spacer so the row still fills its first column and the
    // three-column grid stays aligned.
    if (label.empty())
        grid->Add(1, 1);
    else
        grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALL, 5);
}

void AddField(wxFlexGridSizer* grid, wxWindow* field, int spacerWidth = 1)
{
    grid->Add(field, 0, wxALL | wxALIGN_CENTER_VERTICAL | wxEXPAND, 5);
    // A flex grid's column is as wide as its widest item, so the 25 the server row passes widens
    // the whole third column.
    grid->Add(spacerWidth, 1);
}

wxTextCtrl* NewField(wxWindow* parent, int id, long style = 0)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(kFieldWidth, -1), style);
}

}  // namespace

orvSiteDlg::orvSiteDlg(wxWindow* parent, orvSiteInfo* si, orvSiteWInfo* swi, bool isNew)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_dbName(nullptr),
      m_server(nullptr),
      m_subdomain(nullptr),
      m_urlPath(nullptr),
      m_php(nullptr),
      m_siteName(nullptr),
      m_userName(nullptr),
      m_password(nullptr),
      m_confirmation(nullptr),
      m_email(nullptr),
      m_customDetails(nullptr),
      m_siteUrl(nullptr),
      m_siteMgr(orvGetSiteManager()),
      m_si(si),
      m_swi(swi)
{
    // In edit mode swi is dropped even when given, so from here on a non-null m_swi means new-site
    // mode.
    wxASSERT_MSG(m_si != 0, wxT("m_si != 0"));
    if (isNew)
        wxASSERT_MSG(m_swi != 0, wxT("m_swi != 0"));
    else
        m_swi = nullptr;

    wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    SetAcceleratorTable(wxAcceleratorTable(1, &help));
    orvAddHelpButton(this, wxID_HELP, orvConfig::Get().GetStatic().help.editSite, 5, wxALIGN_RIGHT);

    // The new-site rows are built only when an install record exists; isNew with a null swi gets
    // the edit layout.
    CreateControls(isNew && m_swi);

    if (m_swi) {
        SetTitle(wxT("New site"));
        m_siteName->SetFocus();
        // The password field is bound to this value by its validator, so the mask appears in it
        // once the data is transferred to the window.
        m_swi->password = ORV_SITE_DLG_PASSWORD_MASK;
        // The box shows the record's flag only once the dialog is shown,
        // while the fields follow the box as it is now (unchecked): a set
        // flag would show a checked box over locked fields whose mask then
        // passed as the typed password. Custom details start off.
        m_swi->customDetails = false;
        // SetValue sends a text event, so the address preview is filled from here; the custom
        // slots start from the same defaults as the fields.
        m_server->SetValue(orvSiteManager::DefaultHost);
        m_confirmation->SetValue(ORV_SITE_DLG_PASSWORD_MASK);
        m_customServer = orvSiteManager::DefaultHost;
        m_customUserName = m_swi->username;
        m_customEmail = m_swi->email;
        // Locks the fields while the box is unchecked and puts the focus on the site name.
        EnableCustomFields();
    } else {
        wxString server;
        wxString subdomain;
        // Splits at the last dot: "blog.localhost" gives subdomain "blog" and server "localhost".
        // These two fields have no validators, so OnBtnOk reads them back through GetHostName.
        ParseHostName(m_si->host, &server, &subdomain);
        m_server->SetValue(server);
        m_subdomain->SetValue(subdomain);
        SetTitle(wxT("Edit site"));
    }
}

orvSiteDlg::~orvSiteDlg() = default;

void orvSiteDlg::CreateControls(bool isNew)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgCommon& common = cfg.GetStatic().common;
    // The PHP version row exists only when PHP runs as FastCGI; otherwise m_php stays null.
    const bool fastCgi = cfg.GetDynamic().services.isPhpFastCgi != 0;

    wxFlexGridSizer* grid = new wxFlexGridSizer(3, 0, 0);
    // A row of spacers: the gap at the top, clear of the help button.
    grid->Add(1, 15);
    grid->Add(1, 1);
    grid->Add(1, 1);

    if (isNew) {
        AddLabel(grid, this, wxT("Site name:"));
        m_siteName = NewField(this, ID_SITE_NAME);
        // The validators bind fields to the caller's records: values go into the window when it is
        // shown and come back on OK.
        m_siteName->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->siteName));
        AddField(grid, m_siteName);

        AddLabel(grid, this, wxEmptyString);
        m_customDetails =
            new wxCheckBox(this, ID_CUSTOM_DETAILS, wxT("I want custom site details and account settings"));
        m_customDetails->SetValidator(wxGenericValidator(&m_swi->customDetails));
        AddField(grid, m_customDetails);

        AddLabel(grid, this, wxEmptyString);
        AddField(grid, new wxStaticLine(this, wxID_ANY));

        AddLabel(grid, this, wxT("Database name:"));
        m_dbName = NewField(this, wxID_ANY);
        m_dbName->SetValidator(wxTextValidator(wxFILTER_NONE, &m_si->dbName));
        AddField(grid, m_dbName);
    }

    AddLabel(grid, this, wxT("Server:"));
    m_server = NewField(this, ID_SERVER);
    AddField(grid, m_server, 25);

    AddLabel(grid, this, wxT("Subdomain:"));
    m_subdomain = NewField(this, ID_SUBDOMAIN);
    AddField(grid, m_subdomain);

    AddLabel(grid, this, wxT("URL Path:"));
    m_urlPath = NewField(this, ID_URL_PATH);
    m_urlPath->SetValidator(wxTextValidator(wxFILTER_NONE, &m_si->urlPath));
    AddField(grid, m_urlPath);

    if (fastCgi) {
        AddLabel(grid, this, wxT("PHP version:"));
        m_php = new wxComboBox(this, ID_PHP, wxEmptyString, wxDefaultPosition, wxSize(kFieldWidth, -1), 0, nullptr,
                               wxCB_READONLY);
        AddField(grid, m_php);
    }

    // Two lines of text, whatever the path or address holds.
    int charWidth = 0;
    int lineHeight = 0;
    // The height of "I" in the dialog's font gives the line height: the two labels are two lines
    // tall, and wxST_NO_AUTORESIZE keeps the layout fixed whatever text they later show.
    GetTextExtent(wxT("I"), &charWidth, &lineHeight);
    const wxSize labelSize(kFieldWidth, 2 * lineHeight);

    AddLabel(grid, this, wxT("Site URL:"));
    m_siteUrl = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    grid->Add(m_siteUrl, 0, wxALL | wxEXPAND, 5);
    grid->Add(1, 1);

    AddLabel(grid, this, wxT("Site Path:"));
    wxStaticText* sitePath =
        new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, labelSize, wxST_NO_AUTORESIZE);
    grid->Add(sitePath, 0, wxALL | wxEXPAND, 5);
    grid->Add(1, 1);

    if (isNew) {
        AddLabel(grid, this, wxT("Username:"));
        m_userName = NewField(this, ID_USER_NAME);
        m_userName->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->username));
        AddField(grid, m_userName);

        AddLabel(grid, this, wxT("Password:"));
        m_password = NewField(this, ID_PASSWORD, wxTE_PASSWORD);
        m_password->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->password));
        AddField(grid, m_password);

        AddLabel(grid, this, wxT("Confirm password:"));
        m_confirmation = NewField(this, ID_CONFIRMATION, wxTE_PASSWORD);
        // The confirmation is not bound to any record; Validate reads it directly.
        AddField(grid, m_confirmation);

        AddLabel(grid, this, wxT("Email:"));
        m_email = NewField(this, ID_EMAIL);
        m_email->SetValidator(wxTextValidator(wxFILTER_NONE, &m_swi->email));
        AddField(grid, m_email);
    }

    wxBoxSizer* box = new wxBoxSizer(wxVERTICAL);
    box->Add(grid, 0, wxEXPAND | wxALL, 5);
    // Right-aligned at the bottom: the last item of a vertical box is at
    // its bottom already (a vertical alignment flag is not allowed there).
    box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 5);

    if (m_php)
        FillPhpChoice();
    if (!isNew && m_si->host == orvSiteManager::DefaultHost) {
        // The default site: only its PHP version can change.
        m_server->Disable();
        m_subdomain->Disable();
        m_urlPath->Disable();
    }
    // As plain text: an "&" in the path is no mnemonic.
    sitePath->SetLabelText(CCUtil::WrapText(orvSiteDlgSitePath(*m_si, isNew, common), sitePath));

    SetSizer(box);
    box->Fit(this);
    // The fitted size becomes the minimum, so the dialog cannot shrink below its content.
    SetMinSize(GetSize());
    CentreOnParent();
}

void orvSiteDlg::FillPhpChoice()
{
    orvConfig& cfg = orvConfig::Get();
    const std::vector<orvSiteDlgPhpItem> items = orvSiteDlgPhpItems(
        cfg.GetDynamic().services.GetActivePhpVersion(), cfg.GetVersions().php, cfg.GetStatic().php.size());
    for (const orvSiteDlgPhpItem& item : items)
        m_php->Append(item.label, reinterpret_cast<void*>(wxIntPtr(item.phpNum)));
    m_php->SetSelection(orvSiteDlgPhpSelection(m_si->phpNum, cfg.GetStatic().php.size()));
}

wxString orvSiteDlg::GetHostName() const
{
    return orvSiteDlgComposeHost(m_subdomain->GetValue(), m_server->GetValue());
}

bool orvSiteDlg::Validate()
{
    orvSiteDlgInput in;
    in.host = GetHostName();
    in.isPhpFastCgi = orvConfig::Get().GetDynamic().services.isPhpFastCgi != 0;
    in.urlPath = m_urlPath->GetValue();
    // New-site mode is recognised by the four fields that CreateControls builds only for a new
    // site.
    in.isNew = m_dbName && m_siteName && m_userName && m_password;
    if (in.isNew) {
        in.dbName = m_dbName->GetValue();
        in.siteName = m_siteName->GetValue();
        in.username = m_userName->GetValue();
        in.customDetails = m_customDetails && m_customDetails->GetValue();
        in.password = m_password->GetValue();
        in.confirmation = m_confirmation ? m_confirmation->GetValue() : wxString();
    }

    // m_siteMgr may be null; each query then asks orvRequireSiteManager at the moment the check
    // runs.
    orvSiteManager* siteMgr = m_siteMgr;
    orvSiteDlgQueries queries;
    queries.siteExists = [siteMgr](const wxString& host) {
        return (siteMgr ? *siteMgr : orvRequireSiteManager()).SiteExists(host);
    };
    queries.databaseExists = [siteMgr](const wxString& name) {
        return (siteMgr ? *siteMgr : orvRequireSiteManager()).DatabaseExists(name);
    };

    wxString message;
    try {
        message = orvSiteDlgCheck(in, queries);
    } catch (const CCException& e) {
        // The database server may be down: the user sees why and can try
        // again or cancel; the dialog keeps what was typed.
        message = e.GetMessage();
    }
    // An empty message means every check passed; orvCheckPassed's answer decides whether OK goes
    // on.
    return orvCheckPassed(message);
}

void orvSiteDlg::OnBtnOk(wxCommandEvent& event)
{
    wxASSERT_MSG(m_si != 0, wxT("m_si != 0"));
    if (!Validate())
        return;
    // Copies the bound fields into the records now; the standard handler reached through Skip
    // validates and transfers them again.
    TransferDataFromWindow();

    const wxString host = GetHostName();
    // The site folder is named after the host, for example "blog.localhost".
    m_si->drupalSiteDir = host;
    m_si->host = host;
    if (m_swi)
        m_swi->host = host;

    // ORV_PHP_NUM_ACTIVE is used when there is no PHP row (no FastCGI) or nothing is selected.
    int phpNum = ORV_PHP_NUM_ACTIVE;
    if (m_php && m_php->GetSelection() != wxNOT_FOUND)
        phpNum = int(reinterpret_cast<wxIntPtr>(m_php->GetClientData(m_php->GetSelection())));
    m_si->phpNum = phpNum;

    if (m_swi)
        m_si->codebaseDir = orvConfig::Get().GetStatic().common.siteDir;

    // The dialog's standard OK goes on: it checks again, transfers the
    // bound fields and ends the dialog with OK.
    event.Skip();
}

void orvSiteDlg::OnHelp(wxCommandEvent& /*event*/)
{
    const wxString& url = orvConfig::Get().GetStatic().help.editSite;
    // With no help address configured, help does nothing.
    if (!url.empty())
        CCUtil::OpenBrowser(url);
}

void orvSiteDlg::OnCustomDetailsChecked(wxCommandEvent& /*event*/)
{
    // Checking the box brings back the last custom values; unchecking saves them and puts the
    // defaults back.
    if (m_customDetails->GetValue())
        FillCustomFields();
    else
        ReadCustomFields();
    EnableCustomFields();
}

void orvSiteDlg::OnSiteNameChanged(wxCommandEvent& /*event*/)
{
    // The site name drives the database name and the subdomain only while the custom details are
    // off.
    if (m_customDetails && !m_customDetails->GetValue())
        SyncFieldsWithSiteName();
}

void orvSiteDlg::UpdateSiteUrl(wxCommandEvent& /*event*/)
{
    RefreshSiteUrl();
}

void orvSiteDlg::RefreshSiteUrl()
{
    // Text events arrive while the rows are still being built.
    if (!m_siteUrl || !m_server || !m_subdomain || !m_urlPath)
        return;
    const wxString url =
        orvSiteDlgSiteUrl(GetHostName(), orvConfig::Get().GetDynamic().services.apachePort, m_urlPath->GetValue());
    // WrapText breaks the address to fit the label; SetLabelText keeps an "&" as plain text.
    m_siteUrl->SetLabelText(CCUtil::WrapText(url, m_siteUrl));
}

void orvSiteDlg::SyncFieldsWithSiteName()
{
    if (!m_siteName)
        return;
    wxString derived;
    // When no name can be derived, the database name and subdomain keep what they hold.
    if (!orvSiteDlgDeriveName(m_siteName->GetValue(), &derived))
        return;
    if (m_dbName)
        m_dbName->SetValue(derived);
    // The subdomain field exists in both modes, so it needs no null check.
    m_subdomain->SetValue(derived);
}

void orvSiteDlg::FillCustomFields()
{
    // Only reached through the custom-details box, which exists only in new-site mode, so all six
    // fields exist. The first check restores an empty URL path, password and confirmation, because
    // those slots start empty.
    m_server->SetValue(m_customServer);
    m_urlPath->SetValue(m_customUrlPath);
    m_userName->SetValue(m_customUserName);
    m_password->SetValue(m_customPassword);
    m_confirmation->SetValue(m_customConfirmation);
    m_email->SetValue(m_customEmail);
}

void orvSiteDlg::ReadCustomFields()
{
    m_customServer = m_server->GetValue();
    m_customUrlPath = m_urlPath->GetValue();
    m_customUserName = m_userName->GetValue();
    m_customPassword = m_password->GetValue();
    m_customConfirmation = m_confirmation->GetValue();
    m_customEmail = m_email->GetValue();

    // The same defaults the constructor sets.
    m_server->SetValue(orvSiteManager::DefaultHost);
    m_urlPath->SetValue(wxEmptyString);
    m_userName->SetValue(m_swi->username);
    m_email->SetValue(m_swi->email);
    m_password->SetValue(ORV_SITE_DLG_PASSWORD_MASK);
    m_confirmation->SetValue(ORV_SITE_DLG_PASSWORD_MASK);
    // The subdomain and database name have no custom slot: whatever was typed in them is replaced
    // by the name derived from the site name.
    SyncFieldsWithSiteName();
}

void orvSiteDlg::EnableCustomFields()
{
    if (!m_customDetails)
        return;
    const bool on = m_customDetails->GetValue();
    // The site name is not in the list and stays editable; every other field follows the box.
    wxWindow* fields[] = {m_dbName, m_subdomain, m_server, m_urlPath, m_userName, m_password, m_confirmation, m_email};
    for (wxWindow* field : fields)
        if (field)
            field->Enable(on);
    if (on && m_dbName)
        m_dbName->SetFocus();
    else if (!on && m_siteName)
        m_siteName->SetFocus();
}
