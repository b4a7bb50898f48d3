#include "ui/settings/sites_panel.h"

#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/utils.h"
#include "sites/app_site_mgr.h"
#include "sites/site_browser.h"
#include "sites/site_commands.h"
#include "sites/site_export.h"
#include "sites/site_import.h"
#include "sites/site_import_info.h"
#include "sites/site_mgr.h"
#include "ui/settings/sites_panel_logic.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/import_site_dlg.h"
#include "ui/sites/site_dlg.h"
#include "ui/skin/orvButtonMenu.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const int kButtonWidth = 100;

bool FastCgi()
{
    return orvConfig::Get().GetDynamic().services.isPhpFastCgi != 0;
}

int ApachePort()
{
    return orvConfig::Get().GetDynamic().services.apachePort;
}

// Creating a site: the site dialog for a new site, then the create command
// queued. Run through CCUtil::ExecuteCommand, so that a failure before
// anything is queued (neither the latest site's administrator nor the
// default site's readable, the dialog's image missing) is shown in its
// "Error" box.
class _CmdCreateSite : public orvICommand {
public:
    _CmdCreateSite(wxWindow* parent, wxEvtHandler* notify) : m_parent(parent), m_notify(notify) {}

    bool Run() override
    {
        orvSiteInfo si;
        orvSiteWInfo swi;
        orvRequireSiteManager().GetLatestCreatedSiteWInfo(&swi);
        // The taken-over password is a stored hash: the dialog must not
        // show it, and it goes back into the record only when the user
        // keeps the taken-over details.
        const wxString keptPassword = swi.password;
        swi.password.clear();

        orvSiteDlg dlg(m_parent, &si, &swi, true);
        if (dlg.ShowModal() != wxID_OK)
            return true;
        if (!swi.customDetails)
            swi.password = keptPassword;
        orvBgWaitMsg::Show(m_parent, wxT("Your new site is being initialized..."));
        orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new orvCommandCreateSite(si, swi, m_parent),
                                                                    m_notify);
        return true;
    }

private:
    wxWindow* m_parent;      // the settings dialog
    wxEvtHandler* m_notify;  // the page
};

// A dialog step of the page run through CCUtil::ExecuteCommand: the site,
// import and export dialogs throw CCException from their constructors (a
// missing image), which must end in an "Error" box, not leave the event
// handler.
class _CmdDialogStep : public orvICommand {
public:
    explicit _CmdDialogStep(const std::function<void()>& step) : m_step(step) {}

    bool Run() override
    {
        m_step();
        return true;
    }

private:
    std::function<void()> m_step;
};

bool RunDialogStep(wxWindow* parent, const std::function<void()>& step)
{
    _CmdDialogStep cmd(step);
    return CCUtil::ExecuteCommand(cmd, parent);
}

}  // namespace

// ---------------------------------------------------------------------------
// orvSitesListView

orvSitesListView::orvSitesListView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, const wxValidator& validator, const wxString& name)
    : wxListCtrl(parent, id, pos, size, style, validator, name)
{
    // The toolkit's list sends no click command of its own; the page needs
    // one to notice a click that cleared the selection. Clicks land on the
    // list's inner windows (rows and header).
    Bind(wxEVT_LEFT_DOWN, &orvSitesListView::OnMouseDown, this);
    Bind(wxEVT_RIGHT_DOWN, &orvSitesListView::OnMouseDown, this);
    for (wxWindow* inner : GetChildren()) {
        inner->Bind(wxEVT_LEFT_DOWN, &orvSitesListView::OnMouseDown, this);
        inner->Bind(wxEVT_RIGHT_DOWN, &orvSitesListView::OnMouseDown, this);
    }
}

void orvSitesListView::OnMouseDown(wxMouseEvent& event)
{
    event.Skip();
    const wxEventType type = event.GetEventType() == wxEVT_LEFT_DOWN ? wxEVT_COMMAND_LEFT_CLICK
                                                                        : wxEVT_COMMAND_RIGHT_CLICK;
    // After the list has handled the click (and changed its selection).
    CallAfter([this, type] {
        wxCommandEvent click(type, GetId());
        click.SetEventObject(this);
        ProcessWindowEvent(click);
    });
}

void orvSitesListView::AddColumn(const wxString& title, int minWidth)
{
    const int column = GetColumnCount();
    InsertColumn(column, title, wxLIST_FORMAT_LEFT, minWidth);
    m_minWidths.push_back(minWidth);
}

void orvSitesListView::Reload()
{
    const long count = m_siteMgr ? m_siteMgr->GetSiteCount() : 0;
    SetItemCount(count);
    FitColumns();
    if (count > 0)
        RefreshItems(0, count - 1);
    Refresh();
}

void orvSitesListView::FitColumns()
{
    // The report view draws a cell's text in the list's font with
    // kCellRoom pixels of the column's width left around it, and a title
    // in the system's GUI font with kTitleRoom; a text wider than what
    // remains is cut short.
    const int kCellRoom = 8;
    const int kTitleRoom = 12;
    const wxFont titleFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const long rows = GetItemCount();
    for (int column = 0; column < GetColumnCount() && column < int(m_minWidths.size()); ++column) {
        wxListItem title;
        title.SetMask(wxLIST_MASK_TEXT);
        GetColumn(column, title);
        int width = m_minWidths[size_t(column)];
        int titleWidth = 0;
        GetTextExtent(title.GetText(), &titleWidth, nullptr, nullptr, nullptr, &titleFont);
        width = std::max(width, titleWidth + kTitleRoom);
        for (long row = 0; row < rows; ++row)
            width = std::max(width, GetTextExtent(OnGetItemText(row, column)).x + kCellRoom);
        if (width != GetColumnWidth(column))
            SetColumnWidth(column, width);
    }
}

wxString orvSitesListView::OnGetItemText(long item, long column) const
{
    if (!m_siteMgr)
        return wxT("N/A");
    orvSiteInfo site;
    if (item < 0 || !m_siteMgr->FindSite(int(item), &site))
        return wxT("?");
    switch (column) {
    case 0:
        return wxString::Format(wxT("%s:%d/%s"), site.host, m_port, site.urlPath);
    case 1:
        return site.dbName;
    case 2: {
        orvConfig& cfg = orvConfig::Get();
        const orvCfgServices& services = cfg.GetDynamic().services;
        return orvSitesPhpText(site.phpNum, services.isPhpFastCgi != 0, services.activePhp,
                               cfg.GetVersions().php);
    }
    default:
        return wxString();
    }
}

// ---------------------------------------------------------------------------
// orvSitesPanel

wxBEGIN_EVENT_TABLE(orvSitesPanel, CCSettingsPanel)
    EVT_BUTTON(orvSitesPanel::ID_NEW, orvSitesPanel::OnBtnNew)
    EVT_BUTTON(orvSitesPanel::ID_IMPORT, orvSitesPanel::OnBtnImport)
    EVT_BUTTON(orvSitesPanel::ID_GO_TO, orvSitesPanel::OnBtnGoTo)
    EVT_BUTTON(orvSitesPanel::ID_EDIT, orvSitesPanel::OnBtnEdit)
    EVT_BUTTON(orvSitesPanel::ID_DELETE, orvSitesPanel::OnBtnDelete)
    EVT_MENU(orvSitesPanel::ID_EXPORT_TO_CLOUD, orvSitesPanel::OnExportToCloud)
    EVT_MENU(orvSitesPanel::ID_EXPORT_TO_FILE, orvSitesPanel::OnExportToFile)
    EVT_LIST_ITEM_SELECTED(orvSitesPanel::ID_LIST, orvSitesPanel::OnItemSelected)
    EVT_LIST_ITEM_DESELECTED(orvSitesPanel::ID_LIST, orvSitesPanel::OnItemDeselected)
    EVT_LIST_ITEM_FOCUSED(orvSitesPanel::ID_LIST, orvSitesPanel::OnItemFocused)
    EVT_LIST_ITEM_ACTIVATED(orvSitesPanel::ID_LIST, orvSitesPanel::OnItemActivated)
    EVT_COMMAND_LEFT_CLICK(orvSitesPanel::ID_LIST, orvSitesPanel::OnListClick)
    EVT_COMMAND_RIGHT_CLICK(orvSitesPanel::ID_LIST, orvSitesPanel::OnListClick)
    EVT_BG_COMMAND_DONE(orvSitesPanel::OnBgCommandDone)
wxEND_EVENT_TABLE()

orvSitesPanel::orvSitesPanel(wxWindow* parent, wxWindowID id)
    : CCSettingsPanel(parent, wxEmptyString, id), m_siteMgr(orvGetSiteManager())
{
    const orvConfig& cfg = orvConfig::Get();

    wxFlexGridSizer* grid = new wxFlexGridSizer(1, 2, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);

    m_list = new orvSitesListView(this, ID_LIST);
    grid->Add(m_list, 1, wxEXPAND | wxALL, 5);
    m_list->SetSiteManager(m_siteMgr);
    m_list->SetApachePort(ApachePort());

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(1, 20);
    const wxSize size(kButtonWidth, -1);
    auto addButton = [&](wxWindowID btnId, const wxString& label) {
        wxButton* btn = new wxButton(this, btnId, label, wxDefaultPosition, size, 0, wxDefaultValidator,
                                     wxT("button"));
        column->Add(btn, 0, wxALL, 5);
        return btn;
    };
    addButton(ID_NEW, wxT("New..."));
    addButton(ID_IMPORT, wxT("Import..."));
    m_exportBtn = new orvButtonMenu(this, wxID_ANY, wxT("Export..."), wxT("Export site"), wxDefaultPosition, size,
                                    0, wxDefaultValidator, wxT("button"));
    m_exportBtn->Append(ID_EXPORT_TO_CLOUD, wxT("to Orvane Cloud"));
    m_exportBtn->Append(ID_EXPORT_TO_FILE, wxT("to file"));
    column->Add(m_exportBtn, 0, wxALL, 5);
    m_goToBtn = addButton(ID_GO_TO, wxT("Go To..."));
    m_editBtn = addButton(ID_EDIT, wxT("Edit..."));
    m_deleteBtn = addButton(ID_DELETE, wxT("Delete"));
    grid->Add(column);
    SetSizer(grid);

    m_list->AddColumn(wxT("URL"), 180);
    m_list->AddColumn(wxT("Database"), 100);
    m_list->AddColumn(wxT("PHP"), 100);
    m_list->Reload();
    m_goToBtn->Disable();
    m_deleteBtn->Disable();
    m_editBtn->Disable();
    m_exportBtn->Disable();

    SetHelpUrl(cfg.GetStatic().help.settingsSites);
}

orvCommandSiteExportSelectDestFile* orvSitesPanel::NewSelectDestFileCommand(const wxString& defaultName)
{
    return new orvCommandSiteExportSelectDestFile(this, defaultName);
}

int orvSitesPanel::SelectedRow() const
{
    return int(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

bool orvSitesPanel::SelectedSite(orvSiteInfo* site) const
{
    const int row = SelectedRow();
    return row >= 0 && m_siteMgr && m_siteMgr->FindSite(row, site);
}

wxWindow* orvSitesPanel::SettingsDialog()
{
    // The page sits in the dialog's notebook; a page placed elsewhere still
    // covers its whole top-level window.
    wxWindow* book = GetParent();
    wxWindow* dlg = book ? book->GetParent() : nullptr;
    return dlg && dlg->IsTopLevel() ? dlg : wxGetTopLevelParent(this);
}

void orvSitesPanel::Queue(const wxString& waitText, orvICommand* cmd, const wxString& renamedFrom,
                          const wxString& renamedTo)
{
    // The change may move the rows: the selection stays with its site, by
    // name (under its new one after a rename, should the rename hold).
    m_selectedHosts.Clear();
    orvSiteInfo site;
    if (SelectedSite(&site)) {
        if (site.host == renamedFrom && !renamedTo.empty())
            m_selectedHosts.Add(renamedTo);
        m_selectedHosts.Add(site.host);
    }
    orvBgWaitMsg::Show(SettingsDialog(), waitText);
    orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(cmd, GetEventHandler());
}

void orvSitesPanel::SelectSiteAgain()
{
    int row = -1;
    for (size_t i = 0; i < m_selectedHosts.size() && row < 0; ++i) {
        for (int index = 0; m_siteMgr && index < m_siteMgr->GetSiteCount() && row < 0; ++index) {
            orvSiteInfo site;
            if (m_siteMgr->FindSite(index, &site) && site.host == m_selectedHosts[i])
                row = index;
        }
    }
    m_selectedHosts.Clear();
    // The row the selection had may now hold another site: it goes, and
    // the site's own row (if it is still listed) is selected.
    for (long other = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); other >= 0;
         other = m_list->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (other != row)
            m_list->SetItemState(other, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    if (row >= 0) {
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        m_list->EnsureVisible(row);
    }
}

void orvSitesPanel::UpdateButtons()
{
    orvSiteInfo site;
    // A row the site manager no longer has counts as no selection.
    const bool selected = SelectedSite(&site);
    const orvSitesButtonStates states = orvSitesButtonsFor(selected, site.host, FastCgi());
    m_goToBtn->Enable(states.goTo);
    m_exportBtn->Enable(states.exportSite);
    m_deleteBtn->Enable(states.del);
    m_editBtn->Enable(states.edit);
}

void orvSitesPanel::OnBtnNew(wxCommandEvent& WXUNUSED(event))
{
    _CmdCreateSite cmd(SettingsDialog(), GetEventHandler());
    CCUtil::ExecuteCommand(cmd, SettingsDialog());
}

void orvSitesPanel::OnBtnImport(wxCommandEvent& WXUNUSED(event))
{
    RunDialogStep(this, [this] {
        orvSiteImportInfo info;
        orvImportSiteDlg dlg(this, &info);
        if (dlg.ShowModal() == wxID_OK)
            Queue(wxT("Importing..."), new orvCommandSiteImport(info, 0));
    });
    m_list->Reload();
    UpdateButtons();
}

void orvSitesPanel::OnBtnGoTo(wxCommandEvent& WXUNUSED(event))
{
    orvSiteInfo site;
    if (!SelectedSite(&site))
        return;
    orvOpenMySiteCommand cmd(site.host);
    CCUtil::ExecuteCommand(cmd, this);
}

void orvSitesPanel::OnBtnEdit(wxCommandEvent& WXUNUSED(event))
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    EditSite(row);
    UpdateButtons();
}

void orvSitesPanel::EditSite(int row)
{
    wxCHECK_RET(row >= 0, wxT("idx >= 0"));
    orvSiteInfo site;
    if (!m_siteMgr || !m_siteMgr->FindSite(row, &site))
        return;
    const wxString oldHost = site.host;
    if (!orvSiteEditable(site.host, FastCgi()))
        return;
    RunDialogStep(this, [this, &site, &oldHost] {
        orvSiteDlg dlg(this, &site, nullptr, false);
        if (dlg.ShowModal() == wxID_OK)
            Queue(wxT("Applying changes..."), new orvCommandEditSite(oldHost, site, 0), oldHost, site.host);
    });
}

void orvSitesPanel::OnBtnDelete(wxCommandEvent& WXUNUSED(event))
{
    orvSiteInfo site;
    if (!SelectedSite(&site))
        return;
    const wxString question = wxString::Format(
        wxT("Are you sure you want to delete the site http://%s:%d/%s including the associated %s MySQL database "
            "and files?"),
        site.host, ApachePort(), site.urlPath, site.dbName);
    if (wxMessageBox(question, wxT("Delete Orvane Drupal Site"), wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING,
                     this) != wxOK)
        return;
    Queue(wxT("Deleting..."), new orvDeleteSiteCommand(site.host, m_siteMgr));
}

void orvSitesPanel::OnExportToCloud(wxCommandEvent& WXUNUSED(event))
{
    orvSiteInfo site;
    if (!SelectedSite(&site))
        return;
    RunDialogStep(this, [this, &site] {
        orvExportSiteOCParamsDlg dlg(this);
        if (dlg.ShowModal() == wxID_OK)
            Queue(wxT("Exporting..."), new orvCommandSiteExportToOC(site, dlg.GetUserName(), dlg.GetSite(),
                                                                    dlg.GetHost(), dlg.GetPrivateKeyFile(),
                                                                    dlg.GetEnvironment()));
    });
}

void orvSitesPanel::OnExportToFile(wxCommandEvent& WXUNUSED(event))
{
    orvSiteInfo site;
    if (!SelectedSite(&site))
        return;
    std::unique_ptr<orvCommandSiteExportSelectDestFile> select(NewSelectDestFileCommand(site.drupalSiteDir));
    if (!CCUtil::ExecuteCommand(*select, this))
        return;
    Queue(wxT("Exporting..."), new orvCommandSiteExportToFile(site, select->GetPath()));
}

void orvSitesPanel::OnItemSelected(wxListEvent& WXUNUSED(event))
{
    UpdateButtons();
}

void orvSitesPanel::OnItemDeselected(wxListEvent& WXUNUSED(event))
{
    if (SelectedRow() < 0)
        UpdateButtons();
}

void orvSitesPanel::OnItemFocused(wxListEvent& WXUNUSED(event))
{
}

void orvSitesPanel::OnItemActivated(wxListEvent& event)
{
    // EditSite checks the row and whether its site may be edited.
    const long row = event.GetIndex();
    if (row >= 0)
        EditSite(int(row));
}

void orvSitesPanel::OnListClick(wxCommandEvent& event)
{
    if (SelectedRow() < 0)
        UpdateButtons();
    event.Skip();
}

void orvSitesPanel::OnBgCommandDone(orvBgCommandDoneEvent& event)
{
    orvBgWaitMsg::Hide();
    // Parented to the settings dialog: a box without a parent lets the
    // main window take input again once it has closed.
    if (!event.IsOk())
        wxMessageBox(event.GetErrorMessage(), wxT("Error"), wxOK | wxICON_ERROR, SettingsDialog());
    m_list->Reload();
    SelectSiteAgain();
    UpdateButtons();
}
