// The Sites page of the settings dialog: the list of the local Drupal sites
// and the buttons that create, import, export, open, edit and delete them.
//
// Every change runs as a background command of the sites library: the page
// gathers the parameters through a dialog, shows the wait box over the
// settings dialog, queues the command with itself as the notify target and,
// on the done event, hides the box, reports a failure and reloads the list
// (also after a failure, so that a partly done change shows). The selection
// stays with its site, wherever the change moved it (a renamed site goes to
// the end of the list), and goes with a deleted one. The enabling rules of
// the buttons live in sites_panel_logic.h.
#pragma once

#include "ui/settings/settings_panel.h"

#include <wx/listctrl.h>

#include <vector>

class orvBgCommandDoneEvent;
class orvICommand;
class orvButtonMenu;
class orvCommandSiteExportSelectDestFile;
class orvSiteManager;
struct orvSiteInfo;
class wxButton;

// The site list: a virtual report list whose row i is the site at index i
// of the site manager, read each time a cell is drawn.
class orvSitesListView : public wxListCtrl {
public:
    orvSitesListView(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize,
                     long style = wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES,
                     const wxValidator& validator = wxDefaultValidator, const wxString& name = wxT("listCtrl"));

    void SetSiteManager(orvSiteManager* siteMgr) { m_siteMgr = siteMgr; }
    void SetApachePort(int port) { m_port = port; }
    // Appends a column that is never narrower than minWidth.
    void AddColumn(const wxString& title, int minWidth);
    // Takes the row count from the site manager, widens each column to
    // its widest text (its title included) and redraws every row.
    void Reload();

    wxString OnGetItemText(long item, long column) const override;

private:
    void OnMouseDown(wxMouseEvent& event);
    void FitColumns();

    orvSiteManager* m_siteMgr = nullptr;  // not owned
    int m_port = 0;
    std::vector<int> m_minWidths;  // by column
};

class orvSitesPanel : public CCSettingsPanel {
public:
    enum {
        ID_NEW = 5999,
        ID_IMPORT = 6000,
        ID_GO_TO = 6001,
        ID_EDIT = 6002,
        ID_DELETE = 6003,
        ID_LIST = 6004,
        ID_EXPORT_TO_CLOUD = 6005,
        ID_EXPORT_TO_FILE = 6006,
    };

    orvSitesPanel(wxWindow* parent, wxWindowID id);

    // Opens the site dialog for the site at row (not for the default site
    // outside FastCGI mode) and queues the edit on OK.
    void EditSite(int row);
    void UpdateButtons();

    orvSitesListView* GetList() const { return m_list; }

protected:
    // The command that asks for the export archive's destination. Tests
    // answer the toolkit's save dialog through an override of the command.
    virtual orvCommandSiteExportSelectDestFile* NewSelectDestFileCommand(const wxString& defaultName);

private:
    // The first selected row, -1 for none.
    int SelectedRow() const;
    // A copy of the selected row's site; false with no selection or a row
    // the site manager no longer has.
    bool SelectedSite(orvSiteInfo* site) const;
    // The settings dialog: the wait box's parent.
    wxWindow* SettingsDialog();
    // Shows the wait box over the settings dialog and queues cmd (owned)
    // with this page as the notify target. The selected site is noted, and
    // its new name when the command renames it (renamedFrom to renamedTo).
    void Queue(const wxString& waitText, orvICommand* cmd, const wxString& renamedFrom = wxString(),
               const wxString& renamedTo = wxString());
    // After a change has reloaded the list: selects the row of the site
    // that was selected when the change was queued (under its new name
    // when it was renamed, else its old one), or nothing when it is gone.
    void SelectSiteAgain();

    void OnBtnNew(wxCommandEvent& event);
    void OnBtnImport(wxCommandEvent& event);
    void OnBtnGoTo(wxCommandEvent& event);
    void OnBtnEdit(wxCommandEvent& event);
    void OnBtnDelete(wxCommandEvent& event);
    void OnExportToCloud(wxCommandEvent& event);
    void OnExportToFile(wxCommandEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnItemFocused(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnListClick(wxCommandEvent& event);
    void OnBgCommandDone(orvBgCommandDoneEvent& event);

    orvSitesListView* m_list;
    orvSiteManager* m_siteMgr;  // not owned
    wxButton* m_goToBtn;
    wxButton* m_editBtn;
    wxButton* m_deleteBtn;
    orvButtonMenu* m_exportBtn;
    // The selected site's host when a change was queued, and its new name
    // first when the change renames it.
    wxArrayString m_selectedHosts;

    wxDECLARE_EVENT_TABLE();
};
