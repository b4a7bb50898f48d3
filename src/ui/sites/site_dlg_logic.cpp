#include "ui/sites/site_dlg_logic.h"

#include "core/utils.h"
#include "sites/site_mgr.h"
#include "ui/sites/site_dlg.h"

#include <wx/debug.h>
#include <wx/filename.h>
#include <wx/regex.h>

const wxChar* const ORV_SITE_DLG_PASSWORD_MASK = wxT("**********");

namespace {

// The patterns of the checks, compiled where they are used: they run once
// per OK.
bool Matches(const wxChar* pattern, const wxString& text)
{
    wxRegEx re(pattern, wxRE_ADVANCED);
    wxASSERT(re.IsValid());
    return re.Matches(text);
}

}  // namespace

wxString orvSiteDlgComposeHost(const wxString& subdomain, const wxString& server)
{
    wxString host = subdomain;
    if (!subdomain.empty() && !server.empty())
        host += wxT(".");
    host += server;
    return host;
}

void orvSiteDlg::ParseHostName(const wxString& host, wxString* server, wxString* subdomain)
{
    wxASSERT_MSG(server != 0, wxT("server != 0"));
    wxASSERT_MSG(subdomain != 0, wxT("subdomain != 0"));
    if (!server || !subdomain)
        return;

    const size_t dot = host.rfind(wxT('.'));
    if (dot == wxString::npos) {
        *server = host;
        return;
    }
    *subdomain = host.substr(0, dot);
    // A host that ends with a dot names no server; the caller's value stays.
    if (dot + 1 < host.length())
        *server = host.substr(dot + 1);
}

bool orvSiteDlgDeriveName(const wxString& siteName, wxString* derived)
{
    // One compiled pattern for the program's lifetime: the site name is
    // matched on every keystroke.
    static wxRegEx re;
    if (!re.IsValid()) {
        const bool b = re.Compile(wxT("^([\\w]*).*$"), wxRE_ADVANCED);
        wxASSERT(b);
        if (!b)
            return false;
    }
    if (!re.Matches(siteName))
        return false;
    *derived = re.GetMatch(siteName, 1).Lower();
    return true;
}

wxString orvSiteDlgSiteUrl(const wxString& host, int apachePort, const wxString& urlPath)
{
    return wxString::Format(wxT("http://%s:%d/%s"), host, apachePort, urlPath);
}

bool orvSiteDlgIsValidDbName(const wxString& name)
{
    // The pattern's "$" also matches before a final line end, so the match
    // must cover the whole name as well.
    static const wxRegEx pattern(wxT("^[\\w\\-]+$"), wxRE_ADVANCED);
    size_t start = 0;
    size_t length = 0;
    // Not a leading "-": a tool that gets the name on its command line must
    // never be able to take it for an option (such as "--skip-sandbox").
    return !name.StartsWith(wxT("-")) && pattern.Matches(name) && pattern.GetMatch(&start, &length) && start == 0 &&
           length == name.length();
}

wxString orvSiteDlgCheckUrlPath(const wxString& urlPath)
{
    // The site manager's own rule: what settings.php and the virtual host
    // take as it is.
    if (!orvSiteManager::IsValidUrlPath(urlPath))
        return wxString::Format(wxT("Invalid URL path - '%s'"), urlPath);
    return wxString();
}

wxString orvSiteDlgSitePath(const orvSiteInfo& site, bool isNew, const orvCfgCommon& common)
{
    if (!isNew && !site.codebaseDir.empty())
        return site.codebaseDir;
    // The Drupal folder is usually "." (the codebase is the site folder
    // itself): no "/." at the end of the path shown.
    wxFileName dir = wxFileName::DirName(common.siteDir + wxFILE_SEP_PATH + common.drupalDir);
    dir.Normalize(wxPATH_NORM_DOTS);
    return dir.GetPath();
}

std::vector<orvSiteDlgPhpItem> orvSiteDlgPhpItems(const wxString& activeVersion, const wxArrayString& versions,
                                                  size_t entryCount)
{
    std::vector<orvSiteDlgPhpItem> items;
    items.push_back({wxT("Default (") + activeVersion + wxT(")"), ORV_PHP_NUM_ACTIVE});
    for (size_t i = 0; i < entryCount; ++i)
        items.push_back({orvPhpVersionAt(versions, int(i)), int(i)});
    return items;
}

int orvSiteDlgPhpSelection(int phpNum, size_t entryCount)
{
    if (phpNum == ORV_PHP_NUM_ACTIVE || phpNum < 0 || size_t(phpNum) >= entryCount)
        return 0;
    return phpNum + 1;
}

wxString orvSiteDlgCheck(const orvSiteDlgInput& in, const orvSiteDlgQueries& queries)
{
    if (in.host == orvSiteManager::DefaultHost && !in.isPhpFastCgi)
        return wxString(orvSiteManager::DefaultHost) + wxT(" host name is reserved");
    if (!CCUtil::IsValidHostName(in.host))
        return wxString::Format(wxT("Invalid host name - '%s'"), in.host);
    if (in.isNew) {
        if (queries.siteExists(in.host))
            return wxString::Format(wxT("Site with this host name already exists - '%s'"), in.host);
        if (!orvSiteDlgIsValidDbName(in.dbName))
            return wxT("Invalid database name");
        if (queries.databaseExists(in.dbName))
            return wxString::Format(wxT("Database alreay exists - '%s'"), in.dbName);
        if (in.siteName.empty())
            return wxT("Site name is empty");
        // A name of blanks only is no name: the setup script refuses it
        // after the site folder and database exist.
        if (wxString(in.username).Trim(true).Trim(false).empty())
            return wxT("Username is empty");
        if (in.customDetails) {
            if (in.password != in.confirmation)
                return wxT("Passwords don't match");
            if (Matches(wxT("^\\s*$"), in.password))
                return wxT("Password is incorrect");
        }
    }
    return orvSiteDlgCheckUrlPath(in.urlPath);
}
