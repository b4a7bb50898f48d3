// orvSiteManager: construction, the site-list queries, the current and the
// latest-created site, the codebase folders and the checks that several
// operations share. The list itself lives in the dynamic configuration and
// every change is saved there at once.
#include "sites/site_mgr.h"

#include "core/exception.h"
#include "core/utils.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

const wxChar* const kSep = wxT("/");

orvCfgSites& Sites()
{
    return orvConfig::Get().GetDynamic().sites;
}

}  // namespace

const wxChar* const orvSiteManager::DefaultHost = wxT("localhost");

orvSiteManager::orvSiteManager(const wxString& defaultCodebaseDir, const wxString& vhostsPath,
                               const wxString& dbUser, const wxString& dbPassword)
    : m_defaultCodebaseDir(defaultCodebaseDir),
      m_vhostsPath(vhostsPath),
      m_dbUser(dbUser),
      m_dbPassword(dbPassword),
      m_sitesDir(defaultCodebaseDir + kSep + wxT("sites"))
{
    wxLogMessage(wxT("orvSiteManager created. Sites dir: %s"), m_sitesDir);
    if (!wxFileName::DirExists(m_sitesDir))
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Sites directory not found - '%s'"), m_sitesDir));
}

orvSiteManager::~orvSiteManager()
{
    m_db.Close();
}

void orvSiteManager::SaveDynamic()
{
    orvConfig::Get().GetDynamic().Save();
}

// --- site list ---------------------------------------------------------------

int orvSiteManager::GetSiteCount() const
{
    return static_cast<int>(Sites().GetSiteCount());
}

void orvSiteManager::GetSite(int num, orvSiteInfo* si) const
{
    wxASSERT_MSG(si != 0, wxT("si != 0"));
    wxASSERT_MSG(num >= 0 && num < GetSiteCount(), wxT("num >= 0 && num < GetSiteCount()"));
    *si = Sites().GetSiteAt(static_cast<size_t>(num));
    wxASSERT_MSG(si->host != DefaultHost || si->drupalSiteDir == wxT("default"),
                 wxT("the default site's drupalSiteDir is \"default\""));
}

bool orvSiteManager::FindSite(int num, orvSiteInfo* si) const
{
    wxASSERT_MSG(si != 0, wxT("si != 0"));
    if (num < 0 || !Sites().FindSiteAt(static_cast<size_t>(num), si))
        return false;
    wxASSERT_MSG(si->host != DefaultHost || si->drupalSiteDir == wxT("default"),
                 wxT("the default site's drupalSiteDir is \"default\""));
    return true;
}

void orvSiteManager::GetSiteByHost(const wxString& host, orvSiteInfo* si) const
{
    wxASSERT_MSG(si != 0, wxT("si != 0"));
    *si = Sites().GetSite(host);
}

bool orvSiteManager::SiteExists(const wxString& host) const
{
    return Sites().HasSite(host);
}

wxString orvSiteManager::GetCurrentSite() const
{
    const wxString current = Sites().GetCurrent();
    return current.empty() ? wxString(DefaultHost) : current;
}

void orvSiteManager::SetCurrentSite(const wxString& host)
{
    Sites().SetCurrent(host);
    SaveDynamic();
}

wxString orvSiteManager::GetLatestCreatedSite()
{
    if (!SiteExists(Sites().GetLatestCreated()))
        SetLatestCreatedSite(DefaultHost);
    return Sites().GetLatestCreated();
}

void orvSiteManager::SetLatestCreatedSite(const wxString& host)
{
    Sites().SetLatestCreated(host);
    SaveDynamic();
}

void orvSiteManager::UtlScanSites(const wxString& codebaseDir, wxArrayString* res)
{
    wxASSERT_MSG(res != 0, wxT("res != 0"));
    const wxString sitesDir = codebaseDir + kSep + wxT("sites");
    if (!wxFileName::DirExists(sitesDir))
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Sites directory not found - '%s'"), sitesDir));

    wxDir dir;
    bool opened;
    {
        wxLogNull noLog;
        opened = dir.Open(sitesDir);
    }
    if (!opened)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot open site directory - '%s'"), sitesDir));

    res->Empty();
    // Folders only, hidden ones left out (wxDir leaves out "." and "..").
    wxString name;
    for (bool found = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); found; found = dir.GetNext(&name)) {
        if (name != wxT("all") && name != wxT("CVS") && name != wxT(".svn"))
            res->Add(name);
    }
}

bool orvSiteManager::IsCoreCodebase(const orvSiteInfo& site) const
{
    return wxFileName::FileExists(GetSettingsCodebase(site) + kSep + wxT("core") + kSep + wxT("includes") +
                                  kSep + wxT("bootstrap.inc"));
}

// --- codebase folders --------------------------------------------------------

wxString orvSiteManager::GetSiteDirCodebase(const orvSiteInfo& site) const
{
    return site.codebaseDir.empty() ? m_defaultCodebaseDir : site.codebaseDir;
}

wxString orvSiteManager::GetSettingsCodebase(const orvSiteInfo& site) const
{
    if (!site.codebaseDir.empty())
        return site.codebaseDir;
    orvConfig& cfg = orvConfig::Get();
    return cfg.GetSitePath(cfg.GetStatic().common.drupalDir);
}

wxString orvSiteManager::GetSettingsPath(const orvSiteInfo& site) const
{
    return GetSettingsCodebase(site) + kSep + wxT("sites") + kSep + site.drupalSiteDir + kSep +
           wxT("settings.php");
}

// --- shared checks -----------------------------------------------------------

void orvSiteManager::CheckHostsFile()
{
    const wxString path = CCUtil::GetHostsFilePath();
    if (!wxFileName::FileExists(path)) {
        // Readable by every program that looks host names up, writable by
        // root alone, whatever the umask; never an existing name or a link.
        const bool created = orvCreateFile(path, 0644) == 0;
        if (!created)
            throw CCSiteMgrException(__TFILE__, __LINE__,
                                     wxString::Format(wxT("Could not create hosts file.\n'%s'"), path));
    }
    if (!IsFileWritable(path))
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("hosts file is not writable.\n'%s'"), path));
}

void orvSiteManager::CheckVhostsFile()
{
    if (!IsFileWritable(m_vhostsPath))
        throw CCSiteMgrException(
            __TFILE__, __LINE__,
            wxString::Format(wxT("Apache virtual hosts configuration file doesn't exist or is not writable - '%s'"),
                             m_vhostsPath));
}

bool orvSiteManager::IsDirWritable(const wxString& path)
{
    // Judged as the user who will make the site's folder there, not as root.
    // A way there that the walk refuses is the act's to report: its message
    // names the folder refused and why.
    const int err = orvCheckWritableFolder(path);
    return err == 0 || !orvRefusalText(err).empty();
}

bool orvSiteManager::IsPlainFolderName(const wxString& name)
{
    return !name.empty() && name != wxT(".") && name != wxT("..") && name.find(wxT('/')) == wxString::npos;
}

bool orvSiteManager::IsValidUrlPath(const wxString& urlPath)
{
    // A blank, a quote, a "$" or a backslash would end the PHP string of
    // $base_url or the rewrite rule early (one bad site stops Apache for
    // every site); the rule's pattern takes the path with its dots escaped
    // and nothing else. The set is kept to what both take as it is.
    if (urlPath.empty())
        return true;
    size_t partStart = 0;
    for (size_t i = 0; i <= urlPath.length(); ++i) {
        if (i == urlPath.length() || urlPath[i] == wxT('/')) {
            const wxString part = urlPath.substr(partStart, i - partStart);
            if (part.empty() || part == wxT(".") || part == wxT(".."))
                return false;
            partStart = i + 1;
            continue;
        }
        const wxUniChar c = urlPath[i];
        const bool ok = (c >= wxT('a') && c <= wxT('z')) || (c >= wxT('A') && c <= wxT('Z')) ||
                        (c >= wxT('0') && c <= wxT('9')) || c == wxT('-') || c == wxT('_') || c == wxT('.');
        if (!ok)
            return false;
    }
    return true;
}

void orvSiteManager::CheckUrlPath(const wxString& urlPath)
{
    if (!IsValidUrlPath(urlPath))
        throw CCSiteMgrException(
            __TFILE__, __LINE__,
            wxString::Format(wxT("Invalid URL path - '%s'\nUse letters, digits, '-', '_' and '.', with a single '/' "
                                 "between parts and none at the start or end."),
                             urlPath));
}

bool orvSiteManager::IsFileWritable(const wxString& path)
{
    // Walked and judged as the file's rewrite will be; nothing is created
    // or truncated.
    return orvCheckWritable(path) == 0;
}
