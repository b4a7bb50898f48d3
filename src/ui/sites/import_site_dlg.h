// The import dialog: registers a Drupal site that lies in a codebase on
// disk as a new local site.
//
// The Sites page builds it on its stack with an empty orvSiteImportInfo and
// runs it with ShowModal; wxID_OK means the record was filled and accepted,
// and the page then shows the wait box "Importing..." and queues
// orvCommandSiteImport with the record. On any other result the record is
// to be ignored (an OK that the overwrite question stopped leaves it
// filled). Nothing the dialog does touches a site, a database or a file
// other than dynamic.ini (the two remembered dialog folders).
//
// The window only builds the controls and forwards to import_site_logic.h,
// where the checks, the composed host and the record are decided.
#pragma once

#include "core/utils.h"
#include "sites/site_import_info.h"
#include "ui/sites/import_site_logic.h"

#include <wx/arrstr.h>
#include <wx/dialog.h>

class wxButton;
class wxComboBox;
class wxGridBagSizer;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// Control ids of the dialog (the toolkit's OK, Cancel and help ids besides).
enum {
    ID_IMPORT_SITE_PATH = 5999,
    ID_IMPORT_SERVER = 6000,
    ID_IMPORT_DUMP_BROWSE = 6001,
    ID_IMPORT_SUBDOMAIN = 6002,
    ID_IMPORT_URL_PATH = 6003,
    ID_IMPORT_CODEBASE_BROWSE = 6004,
    ID_IMPORT_OPT_DUMP = 6005,
    ID_IMPORT_OPT_NEW_DB = 6006,
    ID_IMPORT_OPT_SERVER = 6007,
    ID_IMPORT_GET_DB_LIST = 6008,
    ID_IMPORT_OLD_DB = 6009
};

// Window names of the controls that have no id of their own, for tests and
// accessibility tools.
extern const wxChar* const ORV_IMPORT_NAME_SUBSITE;     // "subsite"
extern const wxChar* const ORV_IMPORT_NAME_DUMP_FILE;   // "dumpFile"
extern const wxChar* const ORV_IMPORT_NAME_SOURCE_HOST; // "sourceHost"
extern const wxChar* const ORV_IMPORT_NAME_SOURCE_PORT; // "sourcePort"
extern const wxChar* const ORV_IMPORT_NAME_USER;        // "user"
extern const wxChar* const ORV_IMPORT_NAME_PASSWORD;    // "password"
extern const wxChar* const ORV_IMPORT_NAME_NEW_DB;      // "newDbName"
extern const wxChar* const ORV_IMPORT_NAME_SITE_URL;    // "siteUrl"

class orvImportSiteDlg : public wxDialog
{
public:
    // sii: the caller's record, filled on OK; required.
    orvImportSiteDlg(wxWindow* parent, orvSiteImportInfo* sii);
    ~orvImportSiteDlg() override;

    // 0 dump file, 1 new database, 2 copy from a server.
    int GetDbOption() const;
    // The subdomain, "." when both are set, the server.
    wxString GetHostName() const;
    // Whether the source server answers to the entered parameters and holds
    // the chosen database; the reason in *errMsg (required) when not.
    bool CheckLiveDbImportParams(wxString* errMsg) const;

    // The input checks of OK, in order; the first failure is shown in an
    // "Error" box and gives false. Const on purpose: it must not override
    // the toolkit's Validate, which the standard OK processing runs after
    // this dialog's own OK handler (it finds no validators there).
    bool Validate() const;

private:
    void CreateControls();
    // Shows the database rows of the selected source and refits the dialog.
    void UpdateDbOptionRows();
    void ShowGridRows(int firstRow, int rowCount, bool show);
    orvImportForm GetForm() const;

    void OnOK(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnBrowseCodebase(wxCommandEvent& event);
    void OnBrowseDumpFile(wxCommandEvent& event);
    void OnDbOptionChanged(wxCommandEvent& event);
    void OnGetDbList(wxCommandEvent& event);
    void OnHostNameChanged(wxCommandEvent& event);

    wxTextCtrl* m_sitePath = nullptr;
    wxComboBox* m_subsite = nullptr;
    wxRadioButton* m_optDump = nullptr;
    wxRadioButton* m_optNewDb = nullptr;
    wxRadioButton* m_optServer = nullptr;
    wxButton* m_dumpBrowse = nullptr;
    wxTextCtrl* m_dumpFile = nullptr;
    wxComboBox* m_oldDb = nullptr;
    wxTextCtrl* m_sourceHost = nullptr;
    wxTextCtrl* m_sourcePort = nullptr;
    wxTextCtrl* m_user = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxTextCtrl* m_newDbName = nullptr;
    wxTextCtrl* m_server = nullptr;
    wxTextCtrl* m_subdomain = nullptr;
    wxTextCtrl* m_urlPath = nullptr;
    wxStaticText* m_siteUrl = nullptr;
    orvSiteImportInfo* m_sii;
    wxGridBagSizer* m_grid = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Lets the user choose a codebase folder and lists its site folders. Run
// synchronously with CCUtil::ExecuteCommand: false when the user cancels;
// a folder without site folders fails with "'%s' - doesn't appear to be a
// Drupal root folder. No sites found" (the folder is remembered even then).
class orvSelCodebaseDirCommand : public orvICommand
{
public:
    explicit orvSelCodebaseDirCommand(wxWindow* parent);
    ~orvSelCodebaseDirCommand() override;

    bool Run() override;
    const wxString& GetDir() const { return m_dir; }
    const wxArrayString& GetSites() const { return m_sites; }

private:
    wxWindow* m_parent; // of the directory dialog; not owned
    wxString m_dir;
    wxArrayString m_sites;
};
