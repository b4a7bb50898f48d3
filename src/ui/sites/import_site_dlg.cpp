/*
 * The import dialog's window: it lays out codebase, database and domain rows in one grid-bag
 * sizer, shows only the database rows that the chosen source needs, and hands every decision to
 * the import logic. OK gathers the controls into an orvImportForm through GetForm, checks it, and
 * turns it into the caller's orvSiteImportInfo. It may then ask before settings.php is
 * overwritten, and only after that lets the toolkit end the dialog. The browse buttons run the
 * codebase command or a file chooser and remember their folders in dynamic.ini. Get list fills the
 * old-database choice from a server, and text events on server, subdomain and URL path refresh the
 * address preview.
 */
#include "ui/sites/import_site_dlg.h"

#include "core/autoptr.h"
#include "core/cfg.h"
#include "core/exception.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "ui/help_button.h"
#include "ui/sites/check_message.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// Each one is passed to its control's constructor as the window name.
const wxChar* const ORV_IMPORT_NAME_SUBSITE = wxT("subsite");
const wxChar* const ORV_IMPORT_NAME_DUMP_FILE = wxT("dumpFile");
const wxChar* const ORV_IMPORT_NAME_SOURCE_HOST = wxT("sourceHost");
const wxChar* const ORV_IMPORT_NAME_SOURCE_PORT = wxT("sourcePort");
const wxChar* const ORV_IMPORT_NAME_USER = wxT("user");
const wxChar* const ORV_IMPORT_NAME_PASSWORD = wxT("password");
const wxChar* const ORV_IMPORT_NAME_NEW_DB = wxT("newDbName");
const wxChar* const ORV_IMPORT_NAME_SITE_URL = wxT("siteUrl");

namespace {

// Padding in pixels around every grid item and around the outer sizers. Labels are centred
// vertically beside their fields, and fields expand to fill their cell.
const int kBorder = 5;
const int kLabelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
const int kFieldFlags = wxALL | wxEXPAND;

// The widths of the layout are those the dialog was drawn with; a theme
// whose controls cannot be that narrow (GTK's entries are wider than 45
// pixels) gets its own minimum instead of a clipped control.
void SetWidth(wxWindow* win, int width)
{
    // SetInitialSize sets both the size and the minimum. The minimum is then raised to the best
    // width when that is wider: a width of 45 with a best width of 60 gives a minimum of 60.
    win->SetInitialSize(wxSize(width, -1));
    win->SetMinSize(wxSize(std::max(width, win->GetBestSize().x), -1));
}

// An empty text control with the default validator, carrying the given window name so that it can
// be found by name.
wxTextCtrl* NewField(wxWindow* parent, wxWindowID id, const wxString& name, long style = 0)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style,
                          wxDefaultValidator, name);
}

}  // namespace

orvImportSiteDlg::orvImportSiteDlg(wxWindow* parent, orvSiteImportInfo* sii)
    : wxDialog(parent, wxID_ANY, wxT("Import site"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      m_sii(sii)
{
    // OnOK writes the accepted record through this pointer.
    wxASSERT_MSG(m_sii, wxT("m_sii"));

    // Outside the layout: the button keeps to the top-right corner itself.
    orvAddHelpButton(this, wxID_HELP, orvConfig::Get().GetStatic().help.importSite, 5, wxALIGN_RIGHT);

    // F1 raises a wxID_HELP menu event, which the EVT_MENU entry routes to OnHelp.
    wxAcceleratorEntry help;
    help.Set(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    SetAcceleratorTable(wxAcceleratorTable(1, &help));

    // CreateControls must run first, because UpdateDbOptionRows reads the radio buttons. The dump
    // option starts selected, so the rows it does not use start hidden.
    CreateControls();
    UpdateDbOptionRows();
    // Centred after the layout has fitted the dialog, so that the final size is the one centred.
    CentreOnParent();
    // Its text event fills the address preview.
    m_server->SetValue(orvSiteManager::DefaultHost);
}

orvImportSiteDlg::~orvImportSiteDlg() = default;

void orvImportSiteDlg::CreateControls()
{
    // A bold copy of the dialog's font, used for the section headings.
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);

    // There are no gaps between cells, because kBorder pads each item instead. An empty cell size
    // of zero lets a row whose items are all hidden collapse to nothing.
    m_grid = new wxGridBagSizer(0, 0);
    m_grid->SetEmptyCellSize(wxSize(0, 0));

    // Labels always go in column 0 and take one cell.
    auto label = [this, &bold](int row, const wxString& text, bool isBold = false,
                               int flags = kLabelFlags) {
        wxStaticText* st = new wxStaticText(this, wxID_ANY, text);
        if (isBold)
            st->SetFont(bold);
        m_grid->Add(st, wxGBPosition(row, 0), wxDefaultSpan, flags, kBorder);
    };
    // A 390-wide rule beside a heading, spanning columns 1 and 2.
    auto line = [this](int row) {
        wxStaticLine* ln =
            new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
        SetWidth(ln, 390);
        m_grid->Add(ln, wxGBPosition(row, 1), wxGBSpan(1, 2), kLabelFlags, kBorder);
    };
    auto spacer = [this](int row) {
        // A 1×5 spacer across three columns, giving the vertical gap between sections.
        m_grid->Add(1, 5, wxGBPosition(row, 0), wxGBSpan(1, 3), 0, 0);
    };
    auto field = [this](wxWindow* win, int row, int col, int colSpan = 1, int flags = kFieldFlags) {
        m_grid->Add(win, wxGBPosition(row, col), wxGBSpan(1, colSpan), flags, kBorder);
    };

    // --- codebase
    spacer(0);
    label(1, wxT("Codebase:"), true);
    line(1);

    label(2, wxT("Site path:"));
    // Read-only: the path only arrives through the codebase command, which has already checked it
    // against ConfValueFault.
    m_sitePath = NewField(this, ID_IMPORT_SITE_PATH, wxT("sitePath"), wxTE_READONLY);
    SetWidth(m_sitePath, 300);
    field(m_sitePath, 2, 1);
    field(new wxButton(this, ID_IMPORT_CODEBASE_BROWSE, wxT("Browse...")), 2, 2);

    label(3, wxT("Subsite:"));
    // It stays disabled until OnBrowseCodebase has filled it.
    m_subsite = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                               nullptr, wxCB_READONLY, wxDefaultValidator, ORV_IMPORT_NAME_SUBSITE);
    m_subsite->Disable();
    field(m_subsite, 3, 1, 2);
    spacer(4);

    // --- database
    label(5, wxT("Database:"), true);
    line(5);
    // wxRB_GROUP on the first button makes the three options one exclusive group.
    m_optDump = new wxRadioButton(this, ID_IMPORT_OPT_DUMP,
                                  wxT("I have a MySQL database dump file for my site"),
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_optDump->SetValue(true);
    field(m_optDump, 6, 1, 3, kLabelFlags);
    m_optNewDb = new wxRadioButton(this, ID_IMPORT_OPT_NEW_DB, wxT("Create new database"));
    field(m_optNewDb, 7, 1, 3, kLabelFlags);
    m_optServer =
        new wxRadioButton(this, ID_IMPORT_OPT_SERVER, wxT("Import directly from MySQL server"));
    field(m_optServer, 8, 1, 3, kLabelFlags);

    label(9, wxT("Dump file:"));
    m_dumpFile = NewField(this, wxID_ANY, ORV_IMPORT_NAME_DUMP_FILE);
    SetWidth(m_dumpFile, 300);
    // Label flags rather than wxEXPAND, so the field keeps its 300-pixel width beside the browse
    // button.
    field(m_dumpFile, 9, 1, 1, kLabelFlags);
    m_dumpBrowse = new wxButton(this, ID_IMPORT_DUMP_BROWSE, wxT("Browse..."));
    field(m_dumpBrowse, 9, 2);

    label(10, wxT("Old DB name:"));
    m_oldDb = new wxComboBox(this, ID_IMPORT_OLD_DB, wxEmptyString, wxDefaultPosition,
                             wxDefaultSize, 0, nullptr, wxCB_READONLY);
    field(m_oldDb, 10, 1);
    field(new wxButton(this, ID_IMPORT_GET_DB_LIST, wxT("Get list")), 10, 2);

    label(11, wxT("Host:"));
    m_sourceHost = NewField(this, wxID_ANY, ORV_IMPORT_NAME_SOURCE_HOST);
    m_sourceHost->SetValue(wxT("localhost"));
    field(m_sourceHost, 11, 1);
    wxBoxSizer* portBox = new wxBoxSizer(wxHORIZONTAL);
    portBox->Add(new wxStaticText(this, wxID_ANY, wxT("Port: ")), 0, wxALIGN_CENTER_VERTICAL);
    m_sourcePort = NewField(this, wxID_ANY, ORV_IMPORT_NAME_SOURCE_PORT);
    // Five characters, matching the five-digit limit of orvImportParsePort.
    m_sourcePort->SetMaxLength(5);
    m_sourcePort->SetValue(wxT("3306"));
    SetWidth(m_sourcePort, 45);
    portBox->Add(m_sourcePort, 0, wxALIGN_CENTER_VERTICAL);
    // The port box shares row 11 with the host, in column 2, right-aligned.
    m_grid->Add(portBox, wxGBPosition(11, 2), wxDefaultSpan,
                wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, kBorder);

    label(12, wxT("Username:"));
    wxBoxSizer* userBox = new wxBoxSizer(wxHORIZONTAL);
    m_user = NewField(this, wxID_ANY, ORV_IMPORT_NAME_USER);
    userBox->Add(m_user, 1, wxALIGN_CENTER_VERTICAL);
    userBox->Add(new wxStaticText(this, wxID_ANY, wxT("   Password: ")), 0,
                 wxALIGN_CENTER_VERTICAL);
    m_password = NewField(this, wxID_ANY, ORV_IMPORT_NAME_PASSWORD, wxTE_PASSWORD);
    userBox->Add(m_password, 1, wxALIGN_CENTER_VERTICAL);
    // User and password each get proportion 1, so the box splits its width between them equally.
    m_grid->Add(userBox, wxGBPosition(12, 1), wxGBSpan(1, 2), wxALL | wxEXPAND, kBorder);

    label(13, wxT("New DB name:"));
    m_newDbName = NewField(this, wxID_ANY, ORV_IMPORT_NAME_NEW_DB);
    field(m_newDbName, 13, 1, 2);
    spacer(14);

    // --- domain
    label(15, wxT("Domain:"), true);
    line(15);
    label(16, wxT("Server:"));
    m_server = NewField(this, ID_IMPORT_SERVER, wxT("server"));
    field(m_server, 16, 1, 2);
    label(17, wxT("Subdomain:"));
    m_subdomain = NewField(this, ID_IMPORT_SUBDOMAIN, wxT("subdomain"));
    field(m_subdomain, 17, 1, 2);
    label(18, wxT("URL path:"));
    m_urlPath = NewField(this, ID_IMPORT_URL_PATH, wxT("urlPath"));
    field(m_urlPath, 18, 1, 2);

    label(19, wxT("Site URL:"), false, wxALL);
    m_siteUrl = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE, ORV_IMPORT_NAME_SITE_URL);
    // Only the line height of "I" is used, to size the preview as two text lines.
    int charWidth = 0;
    int charHeight = 0;
    m_siteUrl->GetTextExtent(wxT("I"), &charWidth, &charHeight);
    // Two lines: a long address is wrapped to the label's width.
    m_siteUrl->SetInitialSize(wxSize(390, 2 * charHeight));
    field(m_siteUrl, 19, 1, 2, kLabelFlags);

    // A right margin of 20 keeps the layout clear of the help button.
    wxFlexGridSizer* frame = new wxFlexGridSizer(2, 0, 0);
    frame->Add(m_grid);
    frame->Add(20, 1);

    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    top->Add(frame, 0, wxEXPAND | wxALL, kBorder);
    wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    // FindWindow gives null when there is no OK button, and then the label is left alone.
    if (wxWindow* ok = FindWindow(wxID_OK))
        ok->SetLabel(wxT("Import"));
    // Right-aligned; a vertical box has no bottom alignment for its items.
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, kBorder);

    // Sizes the dialog to its controls and makes that size its minimum.
    SetSizerAndFit(top);
}

int orvImportSiteDlg::GetDbOption() const
{
    // The buttons are tested in group order. The fallback with an assertion is only reached when
    // none of the three is selected.
    if (m_optDump->GetValue())
        return orvImportDbDump;
    if (m_optNewDb->GetValue())
        return orvImportDbNew;
    if (m_optServer->GetValue())
        return orvImportDbFromServer;
    wxFAIL_MSG(wxT("0"));
    return orvImportDbDump;
}

wxString orvImportSiteDlg::GetHostName() const
{
    return orvSiteDlgComposeHost(m_subdomain->GetValue(), m_server->GetValue());
}

orvImportForm orvImportSiteDlg::GetForm() const
{
    orvImportForm form;
    form.sitePath = m_sitePath->GetValue();
    form.subsite = m_subsite->GetValue();
    form.dbOption = GetDbOption();
    form.dumpFile = m_dumpFile->GetValue();
    form.oldDbName = m_oldDb->GetValue();
    form.sourceHost = m_sourceHost->GetValue();
    form.sourcePort = m_sourcePort->GetValue();
    form.user = m_user->GetValue();
    form.password = m_password->GetValue();
    form.newDbName = m_newDbName->GetValue();
    form.server = m_server->GetValue();
    form.subdomain = m_subdomain->GetValue();
    form.urlPath = m_urlPath->GetValue();
    return form;
}

bool orvImportSiteDlg::CheckLiveDbImportParams(wxString* errMsg) const
{
    return orvCheckLiveDbImportParams(GetForm(), errMsg);
}

bool orvImportSiteDlg::Validate() const
{
    // Without a site manager the check fails, with a debug assertion, and nothing is shown.
    orvSiteManager* siteMgr = orvGetSiteManager();
    wxCHECK_MSG(siteMgr, false, wxT("the site manager is not available"));
    // The checks turn every failure, the database layer's included, into
    // their message.
    return orvCheckPassed(orvCheckImportForm(GetForm(), *siteMgr));
}

void orvImportSiteDlg::UpdateDbOptionRows()
{
    // Every row from ORV_IMPORT_FIRST_DB_ROW to ORV_IMPORT_LAST_DB_ROW is set shown or hidden by
    // orvImportDbRowShown for the current option.
    const int option = GetDbOption();
    for (int row = ORV_IMPORT_FIRST_DB_ROW; row <= ORV_IMPORT_LAST_DB_ROW; ++row)
        ShowGridRows(row, 1, orvImportDbRowShown(option, row));
    // The dialog grows and shrinks with the rows it shows.
    GetSizer()->SetSizeHints(this);
    Refresh();
}

void orvImportSiteDlg::ShowGridRows(int firstRow, int rowCount, bool show)
{
    // Each row is walked from column 0 by item spans, and the walk stops at the first position
    // with no item. For a label at column 0 and a field spanning 2 at column 1, the columns
    // visited are 0 and 1, then 3 is empty and the walk ends.
    for (int row = firstRow; row < firstRow + rowCount; ++row) {
        for (int col = 0;;) {
            wxGBSizerItem* item = m_grid->FindItemAtPosition(wxGBPosition(row, col));
            if (!item)
                break;
            // A nested sizer shows or hides every window it holds.
            item->Show(show);
            // A span below 1 still advances one column, so the loop cannot stall.
            col += std::max(1, item->GetSpan().GetColspan());
        }
    }
}

void orvImportSiteDlg::OnOK(wxCommandEvent& event)
{
    wxCHECK_RET(m_sii, wxT("m_sii"));
    // A failed check leaves the dialog open and the record untouched.
    if (!Validate())
        return;
    *m_sii = orvImportInfoFromForm(GetForm());
    // The record is filled before the question is asked, so answering No keeps the dialog open
    // with the record already filled.
    if (orvImportOverwritesSettings(*m_sii) &&
        wxMessageBox(orvImportOverwriteQuestion(*m_sii), wxT("Warning"), wxYES_NO | wxICON_QUESTION,
                     this) != wxYES)
        return;
    // The toolkit's own OK processing ends the dialog with wxID_OK.
    event.Skip();
}

void orvImportSiteDlg::OnHelp(wxCommandEvent&)
{
    // With no help address configured, the button does nothing.
    const wxString& url = orvConfig::Get().GetStatic().help.importSite;
    if (!url.empty())
        CCUtil::OpenBrowser(url);
}

void orvImportSiteDlg::OnBrowseCodebase(wxCommandEvent&)
{
    // On success Run has both remembered the folder and found at least one site, because
    // orvImportScanCodebase throws on an empty list. That makes SetSelection(0) valid.
    orvSelCodebaseDirCommand cmd(this);
    // Cancelled, or failed with its message shown: the dialog stays as it was.
    if (!CCUtil::ExecuteCommand(cmd, this))
        return;
    m_sitePath->SetValue(cmd.GetDir());
    m_subsite->Enable();
    // Sites from an earlier choice are replaced, not merged.
    m_subsite->Clear();
    m_subsite->Append(cmd.GetSites());
    m_subsite->SetSelection(0);
}

void orvImportSiteDlg::OnBrowseDumpFile(wxCommandEvent&)
{
    // Starts in the remembered dump folder; the filter accepts .sql, .sql.gz and .mysql.
    wxFileDialog dlg(this, wxT("Please select database dump file"),
                     orvConfig::Get().GetDynamic().dlgDirs.selImportedSiteDbDump, wxEmptyString,
                     wxT("SQL dump files (*.sql; *.sql.gz; *.mysql)|*.sql;*.sql.gz;*.mysql"));
    if (dlg.ShowModal() != wxID_OK)
        return;
    const wxString path = dlg.GetPath();
    // Its folder goes into dynamic.ini; the field keeps what it held.
    if (!orvCheckPassed(CCUtil::ConfValueFault(ORV_IMPORT_DUMP_WHAT, path)))
        return;
    // The folder of the chosen file: GTK's chooser reports its start folder
    // as its directory when the user typed a path into it.
    orvImportRememberDumpDir(wxPathOnly(path));
    m_dumpFile->SetValue(path);
}

void orvImportSiteDlg::OnDbOptionChanged(wxCommandEvent&)
{
    UpdateDbOptionRows();
}

void orvImportSiteDlg::OnGetDbList(wxCommandEvent&)
{
    // Without a user name the button silently does nothing.
    if (m_user->GetValue().empty())
        return;
    orvAutoPtrBase<orvGetDbListCommand> cmd;
    const wxString host = m_sourceHost->GetValue();
    const wxString portText = m_sourcePort->GetValue();
    // Both host and port are needed. If either is empty, cmd stays empty and the handler returns
    // without listing.
    if (!host.empty() && !portText.empty()) {
        int port = 0;
        // A non-numeric or out-of-range port is reported here, before any connection is attempted.
        if (!orvImportParsePort(portText, &port)) {
            wxMessageBox(wxString::Format(wxT("Invalid port - '%s'"), portText), wxT("Error"),
                         wxOK | wxICON_ERROR, this);
            return;
        }
        cmd.Reset(new orvGetDbListCommand(host, port, m_user->GetValue(), m_password->GetValue()));
    }
    if (!cmd.Get())
        return;
    // The result is ignored, because Run empties its list first: a failure leaves nothing to
    // append.
    CCUtil::ExecuteCommand(*cmd, this);
    // A failed listing (its message shown) leaves the choice empty.
    m_oldDb->Clear();
    if (!cmd->GetDbList().empty()) {
        m_oldDb->Append(cmd->GetDbList());
        m_oldDb->SetSelection(0);
    }
}

void orvImportSiteDlg::OnHostNameChanged(wxCommandEvent&)
{
    // The preview combines the composed host, Apache's port from dynamic.ini and the URL path.
    const wxString url = orvSiteDlgSiteUrl(
        GetHostName(), orvConfig::Get().GetDynamic().services.apachePort, m_urlPath->GetValue());
    // As plain text: an "&" in the path is no mnemonic.
    m_siteUrl->SetLabelText(CCUtil::WrapText(url, m_siteUrl));
}

// --- orvSelCodebaseDirCommand ---------------------------------------------------

orvSelCodebaseDirCommand::orvSelCodebaseDirCommand(wxWindow* parent) : m_parent(parent) {}

orvSelCodebaseDirCommand::~orvSelCodebaseDirCommand() = default;

bool orvSelCodebaseDirCommand::Run()
{
    // Emptied first, so that a cancelled or failed run leaves no stale site list behind.
    m_sites.Empty();
    wxDirDialog dlg(m_parent, wxT("Select imported site codebase"), orvImportCodebaseStartDir(),
                    wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    const wxString dir = dlg.GetPath();
    // Refused before anything keeps it: the folder goes into dynamic.ini
    // and into the virtual host.
    const wxString fault = CCUtil::ConfValueFault(ORV_IMPORT_CODEBASE_WHAT, dir);
    // The exception ends Run before m_dir or the remembered folders change.
    if (!fault.empty())
        throw CCException(__TFILE__, __LINE__, fault);
    m_dir = dir;
    // Remembered before the scan: a folder without sites is still where the
    // user was looking.
    orvImportRememberCodebaseDir(m_dir);
    // Throws when the folder holds no sites; that message is the command's failure.
    m_sites = orvImportScanCodebase(m_dir);
    return true;
}

// The event table stays last: the formatter cannot read past its macros.
// clang-format off
wxBEGIN_EVENT_TABLE(orvImportSiteDlg, wxDialog)
    EVT_BUTTON(wxID_OK, orvImportSiteDlg::OnOK)
    EVT_BUTTON(wxID_HELP, orvImportSiteDlg::OnHelp)
    EVT_MENU(wxID_HELP, orvImportSiteDlg::OnHelp)
    EVT_BUTTON(ID_IMPORT_CODEBASE_BROWSE, orvImportSiteDlg::OnBrowseCodebase)
    EVT_BUTTON(ID_IMPORT_DUMP_BROWSE, orvImportSiteDlg::OnBrowseDumpFile)
    EVT_RADIOBUTTON(ID_IMPORT_OPT_DUMP, orvImportSiteDlg::OnDbOptionChanged)
    EVT_RADIOBUTTON(ID_IMPORT_OPT_NEW_DB, orvImportSiteDlg::OnDbOptionChanged)
    EVT_RADIOBUTTON(ID_IMPORT_OPT_SERVER, orvImportSiteDlg::OnDbOptionChanged)
    EVT_BUTTON(ID_IMPORT_GET_DB_LIST, orvImportSiteDlg::OnGetDbList)
    EVT_TEXT(ID_IMPORT_SERVER, orvImportSiteDlg::OnHostNameChanged)
    EVT_TEXT(ID_IMPORT_SUBDOMAIN, orvImportSiteDlg::OnHostNameChanged)
    EVT_TEXT(ID_IMPORT_URL_PATH, orvImportSiteDlg::OnHostNameChanged)
wxEND_EVENT_TABLE()
