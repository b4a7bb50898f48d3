#include "ui/sites/import_site_logic.h"

#include "core/cfg.h"
#include "core/db_mysql.h"
#include "core/exception.h"
#include "core/log_secrets.h"
#include "platform/desktop_launch.h"
#include "sites/site_mgr.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/textfile.h>
#include <wx/utils.h>

const wxChar* const ORV_IMPORT_CODEBASE_WHAT = wxT("Codebase path");
const wxChar* const ORV_IMPORT_DUMP_WHAT = wxT("Dump file");

int orvImportLeadingNumber(const wxString& text)
{
    long value = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it < wxT('0') || *it > wxT('9'))
            break;
        // The field holds at most five characters, but a caller may not.
        if (value > 100000000L)
            break;
        value = value * 10 + (*it - wxT('0'));
    }
    return (int)value;
}

bool orvImportParsePort(const wxString& text, int* port)
{
    // Digits only: the C library's conversions would also take a sign and
    // leading blanks, which are not a port the user can mean.
    if (text.empty() || text.length() > 5)
        return false;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it < wxT('0') || *it > wxT('9'))
            return false;
    }
    const int value = orvImportLeadingNumber(text);
    if (value > 65535)
        return false;
    *port = value;
    return true;
}

bool orvImportDbRowShown(int dbOption, int row)
{
    if (row == ORV_IMPORT_FIRST_DB_ROW)
        return dbOption == orvImportDbDump;
    if (row > ORV_IMPORT_FIRST_DB_ROW && row <= ORV_IMPORT_LAST_DB_ROW)
        return dbOption == orvImportDbFromServer;
    return true;
}

namespace {

// Whether the connected server has a database of exactly this name. The
// pattern of SHOW DATABASES LIKE compares without letter case and treats
// "_" and "%" as wildcards; the names it returns are compared here exactly,
// so that an existing "myxdb" does not pass for a missing "my_db", nor
// "drupal" for "Drupal".
bool HasDatabase(orvDbMySQL& db, const wxString& name)
{
    db.Query(wxString::Format(wxT("SHOW DATABASES LIKE '%s'"), db.EscapeString(name)));
    bool found = false;
    wxArrayString row;
    while (db.FetchRow(&row)) {
        if (!row.empty() && row[0] == name)
            found = true;
    }
    db.FreeResult();
    return found;
}

}  // namespace

bool orvCheckLiveDbImportParams(const orvImportForm& form, wxString* errMsg)
{
    wxCHECK_MSG(errMsg != 0, false, wxT("errMsg != 0"));
    errMsg->clear();
    // The password may turn up in a line the database layer logs; it is
    // masked there for as long as it is in use.
    orvLogSecretScope secrets(form.password);
    orvDbMySQL db;
    try {
        int port = 0;
        if (!orvImportParsePort(form.sourcePort, &port))
            throw CCException(__TFILE__, __LINE__,
                              wxString::Format(wxT("Invalid port - '%s'"), form.sourcePort));
        // The connection comes first: an unreachable server is reported
        // before a missing database name.
        db.Connect(form.sourceHost, port, form.user, form.password);
        if (form.oldDbName.empty())
            throw CCException(__TFILE__, __LINE__, wxT("Old database name is empty"));
        if (!HasDatabase(db, form.oldDbName))
            throw CCException(
                __TFILE__, __LINE__,
                wxString::Format(wxT("Database does not exist - '%s'"), form.oldDbName));
    } catch (const CCException& e) {
        *errMsg = e.GetMessage();
    }
    db.Close();
    return errMsg->empty();
}

wxString orvCheckImportForm(const orvImportForm& form, orvSiteManager& mgr)
{
    const wxString host = orvSiteDlgComposeHost(form.subdomain, form.server);
    try {
        if (form.sitePath.empty())
            return wxT("Codebase path is empty");
        // The codebase becomes the virtual host's DocumentRoot and a line of
        // dynamic.ini.
        const wxString pathFault = CCUtil::ConfValueFault(ORV_IMPORT_CODEBASE_WHAT, form.sitePath);
        if (!pathFault.empty())
            return pathFault;
        if (form.dbOption == orvImportDbDump && !wxFileName::FileExists(form.dumpFile))
            return wxT("Dump file is not specified or its path is incorrect ");
        if (form.dbOption == orvImportDbFromServer) {
            wxString errMsg;
            if (!orvCheckLiveDbImportParams(form, &errMsg))
                return errMsg;
        }
        if (!orvSiteDlgIsValidDbName(form.newDbName))
            return wxT("Invalid new database name");
        if (mgr.DatabaseExists(form.newDbName))
            return wxString::Format(wxT("Database alreay exists - '%s'"), form.newDbName);
        if (host == orvSiteManager::DefaultHost)
            return wxString(orvSiteManager::DefaultHost) + wxT(" domain name is reserved");
        if (!CCUtil::IsValidHostName(host))
            return wxString::Format(wxT("Invalid host name - '%s'"), host);
        if (mgr.SiteExists(host))
            return wxString::Format(wxT("Site with this host name already exists - '%s'"), host);
        // The site dialog's rule: refused here, the import would fail later
        // with what was typed gone.
        const wxString urlFault = orvSiteDlgCheckUrlPath(form.urlPath);
        if (!urlFault.empty())
            return urlFault;
    } catch (const CCException& e) {
        return e.GetMessage();
    }
    return wxString();
}

orvSiteImportInfo orvImportInfoFromForm(const orvImportForm& form)
{
    orvSiteImportInfo info;
    info.codebaseDir = form.sitePath;
    info.oldSiteDir = form.subsite;
    info.dbOption = form.dbOption;
    info.dumpFile = form.dumpFile;
    info.dbName = form.newDbName;
    if (form.dbOption == orvImportDbFromServer)
        info.oldDbName = form.oldDbName;
    info.socket = wxString();
    info.server = form.sourceHost;
    info.port = orvImportLeadingNumber(form.sourcePort);
    info.user = form.user;
    info.password = form.password;
    info.host = orvSiteDlgComposeHost(form.subdomain, form.server);
    info.urlPath = form.urlPath;
    return info;
}

bool orvImportOverwritesSettings(const orvSiteImportInfo& info)
{
    return info.host == info.oldSiteDir;
}

wxString orvImportOverwriteQuestion(const orvSiteImportInfo& info)
{
    const wxString sep = wxFileName::GetPathSeparator();
    return wxT("Do you want to overwrite\n") + info.codebaseDir + sep + wxT("sites") + sep +
           info.oldSiteDir + sep + wxT("settings.php ?\n");
}

// --- remembered folders -------------------------------------------------------

wxString orvImportDocumentsDirOf(const wxString& home)
{
    // The desktop's own name for the folder (it may be translated), from
    // the user's XDG user-dirs file: XDG_DOCUMENTS_DIR="$HOME/Documents".
    wxString documents;
    const wxString userDirs = home + wxT("/.config/user-dirs.dirs");
    wxTextFile file;
    if (wxFileName::FileExists(userDirs)) {
        wxLogNull noLog; // an unreadable file only means the default
        if (file.Open(userDirs, wxConvUTF8)) {
            for (size_t i = 0; i < file.GetLineCount(); ++i) {
                wxString line = file[i];
                wxString value;
                if (!line.Trim(false).StartsWith(wxT("XDG_DOCUMENTS_DIR="), &value))
                    continue;
                value.Trim();
                if (value.length() >= 2 && value.StartsWith(wxT("\"")) && value.EndsWith(wxT("\"")))
                    value = value.Mid(1, value.length() - 2);
                if (value.StartsWith(wxT("$HOME/"), &documents))
                    documents = home + wxT("/") + documents;
                else if (value.StartsWith(wxT("/")))
                    documents = value;
            }
        }
    }
    if (documents.empty())
        documents = home + wxT("/Documents");
    // The home folder itself when the desktop has no documents folder.
    return wxFileName::DirExists(documents) ? documents : home;
}

wxString orvImportDesktopDocumentsDir()
{
    // The person at the desktop chooses the folder, and the panel runs as
    // root: their documents, not root's.
    return orvImportDocumentsDirOf(LinuxDesktop::HomeOf(LinuxUtil::GetEnv()));
}

wxString orvImportCodebaseStartDir()
{
    const wxString remembered = orvConfig::Get().GetDynamic().dlgDirs.selImportedSiteCodebase;
    if (!remembered.empty())
        return remembered;
    return orvImportDesktopDocumentsDir();
}

namespace {

// A remembered folder only saves the user a walk through the chooser: a
// save that fails (a full disk) must not end the dialog, whose handler
// chose the folder, nor stop the import. The folder holds for this run; the
// write's failure is logged where it happened.
void SaveRememberedFolders(const orvCfgDynamic& dyn)
{
    try {
        dyn.Save();
    } catch (const CCExceptionBase&) {
    }
}

}  // namespace

void orvImportRememberCodebaseDir(const wxString& dir)
{
    orvCfgDynamic& dyn = orvConfig::Get().GetDynamic();
    // The dump of a site usually lies with its code.
    dyn.dlgDirs.selImportedSiteCodebase = dir;
    dyn.dlgDirs.selImportedSiteDbDump = dir;
    SaveRememberedFolders(dyn);
}

void orvImportRememberDumpDir(const wxString& dir)
{
    orvCfgDynamic& dyn = orvConfig::Get().GetDynamic();
    dyn.dlgDirs.selImportedSiteDbDump = dir;
    SaveRememberedFolders(dyn);
}

wxArrayString orvImportScanCodebase(const wxString& dir)
{
    wxArrayString sites;
    orvSiteManager::UtlScanSites(dir, &sites);
    if (sites.empty())
        throw CCException(
            __TFILE__, __LINE__,
            wxString::Format(
                wxT("'%s' - doesn't appear to be a Drupal root folder. No sites found"), dir));
    return sites;
}

// --- orvGetDbListCommand --------------------------------------------------------

orvGetDbListCommand::orvGetDbListCommand(const wxString& host, int port, const wxString& user,
                                         const wxString& password)
    : m_host(host), m_port(port), m_user(user), m_password(password)
{
}

orvGetDbListCommand::~orvGetDbListCommand() = default;

bool orvGetDbListCommand::Run()
{
    m_dbList.Empty();
    orvLogSecretScope secrets(m_password);
    // Closed when Run ends, also on a failure.
    orvDbMySQL db;
    db.Connect(m_host, m_port, m_user, m_password);
    db.Query(wxT("SHOW DATABASES"));
    wxArrayString row;
    while (db.FetchRow(&row)) {
        if (!row.empty())
            m_dbList.Add(row[0]);
    }
    db.FreeResult();
    return true;
}
