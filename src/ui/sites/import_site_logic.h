// What the import dialog decides without a window.
//
// The import dialog (import_site_dlg.h) keeps its input in controls; it
// copies them into an orvImportForm and hands that to the functions here:
// which database rows the chosen source shows, the checks of OK in their
// order with their messages, the record handed to the import command, the
// overwrite question, the remembered dialog folders, and the database list
// of a source server (orvGetDbListCommand). Tests call them directly.
//
// The source server's password only ever travels through the MySQL client
// library's connect call: it is never put on a command line, into a file or
// into a log line (it is registered as a log secret while it is in use).
#pragma once

#include "core/utils.h"
#include "sites/site_import_info.h"
#include "ui/sites/site_dlg_logic.h"

#include <wx/arrstr.h>
#include <wx/string.h>

class orvSiteManager;

// Where the database of the imported site comes from (the radio buttons).
enum orvImportDbOption {
    orvImportDbDump = 0,      // "I have a MySQL database dump file for my site"
    orvImportDbNew = 1,       // "Create new database"
    orvImportDbFromServer = 2 // "Import directly from MySQL server"
};

// The host, its address preview and the rules of a new database name and
// of the reserved host are the site dialog's (site_dlg_logic.h): the host is
// composed by orvSiteDlgComposeHost, the preview is orvSiteDlgSiteUrl, and
// the default site's host (orvSiteManager::DefaultHost) may not be imported
// under.

// The dialog's input, as the controls hold it.
struct orvImportForm {
    wxString sitePath; // the chosen codebase folder
    wxString subsite;  // the text of the subsite choice
    int dbOption = orvImportDbDump;
    wxString dumpFile;
    wxString oldDbName; // the text of the old-database choice
    wxString sourceHost;
    wxString sourcePort;
    wxString user;
    wxString password;
    wxString newDbName;
    wxString server;
    wxString subdomain;
    wxString urlPath;
};

// The leading decimal number of text; 0 when text does not begin with a
// digit (what OK stores as the source port: "33o6" gives 33).
int orvImportLeadingNumber(const wxString& text);

// A port typed for the source server: true with *port set when the whole
// text is a decimal number of at most 65535; false otherwise ("33o6", "",
// " 3306", "-1", "99999").
bool orvImportParsePort(const wxString& text, int* port);

// Rows 9 to 12 of the dialog's grid depend on the database source: row 9
// (dump file) with the dump option only, rows 10 to 12 (old database,
// source host and port, user name and password) with the server option
// only. Every other row is always shown.
const int ORV_IMPORT_FIRST_DB_ROW = 9;
const int ORV_IMPORT_LAST_DB_ROW = 12;
bool orvImportDbRowShown(int dbOption, int row);

// Whether the source server can be reached with the form's host, port, user
// and password and holds the form's old database (its exact name). On
// failure false, with the reason (without source file and line) in *errMsg,
// which must be given; the messages: "Invalid port - '%s'", the database
// layer's "MySQL Error:...", "Old database name is empty", "Database does
// not exist - '%s'".
bool orvCheckLiveDbImportParams(const orvImportForm& form, wxString* errMsg);

// What the refusal of a chosen path names (CCUtil::ConfValueFault): the
// codebase folder and the dump file, whose folders are remembered in
// dynamic.ini.
extern const wxChar* const ORV_IMPORT_CODEBASE_WHAT;  // "Codebase path"
extern const wxChar* const ORV_IMPORT_DUMP_WHAT;      // "Dump file"

// The checks of OK in their order; the message of the first that fails, or
// an empty text when the input is acceptable: the codebase path is also
// refused when a configuration file cannot take it as it is (after "Codebase
// path is empty"), and the URL path by the site dialog's rule (last). mgr
// answers whether the new
// database and the new host exist already; an exception of any check gives
// its message.
wxString orvCheckImportForm(const orvImportForm& form, orvSiteManager& mgr);

// The record handed to the import command.
orvSiteImportInfo orvImportInfoFromForm(const orvImportForm& form);

// The import keeps the old site folder's own settings.php (and rewrites it)
// when the new host equals that folder's name; the user is asked first.
bool orvImportOverwritesSettings(const orvSiteImportInfo& info);
// "Do you want to overwrite\n<codebase>/sites/<folder>/settings.php ?\n".
wxString orvImportOverwriteQuestion(const orvSiteImportInfo& info);

// --- the remembered dialog folders (dynamic configuration) -------------------

// The documents folder of the user whose home folder is home: the
// XDG_DOCUMENTS_DIR of home/.config/user-dirs.dirs, else home/Documents;
// home itself when that folder does not exist.
wxString orvImportDocumentsDirOf(const wxString& home);
// The documents folder of the desktop user who started the panel (root's
// own only when root is the one at the desktop).
wxString orvImportDesktopDocumentsDir();

// The folder the codebase chooser starts in: the remembered codebase folder,
// else the desktop user's documents folder.
wxString orvImportCodebaseStartDir();
// A chosen codebase: remembered as both the codebase folder and the dump
// file folder, and saved. A save that fails is logged, not thrown: the
// folder is remembered for this run.
void orvImportRememberCodebaseDir(const wxString& dir);
// The folder of a chosen dump file: remembered and saved, as above.
void orvImportRememberDumpDir(const wxString& dir);
// The site folders of a codebase; CCException "'%s' - doesn't appear to be
// a Drupal root folder. No sites found" when it has none.
wxArrayString orvImportScanCodebase(const wxString& dir);

// --- the database list of a source server -----------------------------------

// Lists the databases of a MySQL server over TCP, in the server's order.
// Run synchronously by the dialog's "Get list" (CCUtil::ExecuteCommand);
// a connection or query failure is the database layer's CCDBException.
class orvGetDbListCommand : public orvICommand
{
public:
    orvGetDbListCommand(const wxString& host, int port, const wxString& user,
                        const wxString& password);
    ~orvGetDbListCommand() override;

    bool Run() override;
    const wxArrayString& GetDbList() const { return m_dbList; }

private:
    wxString m_host;
    int m_port;
    wxString m_user;
    wxString m_password;
    wxArrayString m_dbList;
};
