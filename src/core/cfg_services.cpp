// Configuration services: absolute paths, the PHP entries' folders, the
// active PHP entry, the site-list operations, the "registry" group and the
// version probes.
#include "core/cfg.h"

#include "core/cfg_file.h"
#include "core/common.h"
#include "core/exception.h"
#include "core/utils.h"

#include <stdexcept>

// ---------------------------------------------------------------------------
// paths

namespace {

// The only separator these helpers recognise; a backslash is treated as an ordinary character.
const wxChar kSep = wxT('/');

// Joins path onto base unless path starts with '/', then collapses each run of separators into
// one. For example, base "/opt/stack/" and path "php//bin" give "/opt/stack//php//bin", then
// "/opt/stack/php/bin". An empty path gives base plus a trailing '/'.
wxString MakeAbsolute(const wxString& base, const wxString& path)
{
    // Only a leading separator makes a path absolute; the base is taken as
    // written (a relative base is not completed against the current folder).
    const wxString joined = (!path.empty() && path[0] == kSep) ? path : base + kSep + path;
    wxString result;
    result.reserve(joined.length());
    for (wxString::const_iterator it = joined.begin(); it != joined.end(); ++it) {
        // The first character is always kept, so a leading "//" becomes "/". A trailing separator
        // is not removed.
        if (*it == kSep && !result.empty() && result.Last() == kSep)
            continue;
        result += *it;
    }
    return result;
}

// Folder part of a path as GetInstallPath returns it: everything before the
// last separator, or the root itself.
wxString DirectoryOf(const wxString& path)
{
    // For example, "a/b/c" gives "a/b", "/x" gives "/", and "x" (no separator) gives an empty
    // text.
    const size_t pos = path.rfind(kSep);
    if (pos == wxString::npos)
        return wxString();
    if (pos == 0)
        return wxString(kSep);
    return path.substr(0, pos);
}

}  // namespace

wxString orvConfig::GetInstallPath(const wxString& path) const
{
    // Relative paths are resolved against the install folder from the static configuration.
    return MakeAbsolute(m_static.common.installDir, path);
}

wxString orvConfig::GetSitePath(const wxString& path) const
{
    // Same as GetInstallPath, but relative paths resolve against the site folder.
    return MakeAbsolute(m_static.common.siteDir, path);
}

wxString orvCfgPhp::GetExeDir() const
{
    // Reads the configuration singleton, so it needs orvConfig to exist; the result is the
    // executable's folder, not the executable itself.
    return DirectoryOf(orvConfig::Get().GetInstallPath(executablePath));
}

wxString orvCfgPhp::GetIniDir() const
{
    return DirectoryOf(orvConfig::Get().GetInstallPath(configPath));
}

// ---------------------------------------------------------------------------
// active PHP entry

const orvCfgPhp& orvCfgServices::GetActivePhp() const
{
    const std::vector<orvCfgPhp>& php = orvConfig::Get().GetStatic().php;
    // The negative test comes before the cast, because casting a negative int to size_t would wrap
    // to a huge value and slip past the size check.
    if (activePhp < 0 || static_cast<size_t>(activePhp) >= php.size())
        throw std::out_of_range("activePhp outside the php list");
    return php[static_cast<size_t>(activePhp)];
}

wxString orvCfgServices::GetActivePhpVersion() const
{
    // activePhp is kept within the php list, which has one version text per
    // entry; a value outside it reads as "nothing known" rather than
    // reading past the array.
    return orvPhpVersionAt(orvConfig::Get().GetVersions().php, activePhp);
}

wxString orvPhpVersionAt(const wxArrayString& versions, int index)
{
    // Same order as GetActivePhp: the sign is checked first so that -1 is not cast into a large
    // index.
    if (index < 0 || static_cast<size_t>(index) >= versions.size())
        return ORV_NA_TEXT;
    return versions[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// site list

namespace {

// A template so that one search serves both the const and non-const list, returning the matching
// iterator type. It is a linear scan and returns the first entry whose host compares equal,
// case-sensitively.
template <class Sites>
auto FindSite(Sites& sites, const wxString& host) -> decltype(sites.begin())
{
    auto it = sites.begin();
    while (it != sites.end() && it->host != host)
        ++it;
    return it;
}

}  // namespace

orvCfgSites::orvCfgSites(const orvCfgSites& other)
{
    // Only the source is locked; this object's mutex is its own, freshly built, since a mutex
    // cannot be copied.
    std::lock_guard<std::mutex> hold(other.m_lock);
    m_sites = other.m_sites;
    latestCreated = other.latestCreated;
    current = other.current;
}

orvCfgSites& orvCfgSites::operator=(const orvCfgSites& other)
{
    if (this == &other)
        return *this;
    // The source is copied under its own lock before this lock is taken, so the two locks are
    // never held together. Two objects assigned to each other from different threads therefore
    // cannot deadlock.
    const orvCfgSites copy(other);
    std::lock_guard<std::mutex> hold(m_lock);
    m_sites = copy.m_sites;
    latestCreated = copy.latestCreated;
    current = copy.current;
    return *this;
}

void orvCfgSites::SetSite(const orvSiteInfo& site)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Replaces an entry with the same host, else appends. Through this method a host is never
    // added twice.
    auto it = FindSite(m_sites, site.host);
    if (it != m_sites.end())
        *it = site;
    else
        m_sites.push_back(site);
}

void orvCfgSites::RemoveSite(const wxString& host)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = FindSite(m_sites, host);
    // Only the first match is removed; an unknown host is a no-op.
    if (it != m_sites.end())
        m_sites.erase(it);
}

bool orvCfgSites::HasSite(const wxString& host) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return FindSite(m_sites, host) != m_sites.end();
}

orvSiteInfo orvCfgSites::GetSite(const wxString& host) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = FindSite(m_sites, host);
    if (it == m_sites.end())
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Site with host '%s' not found"), host));
    return *it;
}

orvSiteInfo orvCfgSites::GetSiteAt(size_t index) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // vector::at throws std::out_of_range for a bad index, unlike FindSiteAt.
    return m_sites.at(index);
}

bool orvCfgSites::FindSiteAt(size_t index, orvSiteInfo* site) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // On false, *site is left untouched.
    if (index >= m_sites.size())
        return false;
    *site = m_sites[index];
    return true;
}

size_t orvCfgSites::GetSiteCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sites.size();
}

std::vector<orvSiteInfo> orvCfgSites::GetSites() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Returns a copy taken under the lock, so callers can iterate without holding it.
    return m_sites;
}

void orvCfgSites::SetSites(const std::vector<orvSiteInfo>& sites)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Replaces the whole list as given, with no duplicate check, and leaves latestCreated and
    // current unchanged.
    m_sites = sites;
}

wxString orvCfgSites::GetLatestCreated() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return latestCreated;
}

void orvCfgSites::SetLatestCreated(const wxString& host)
{
    std::lock_guard<std::mutex> hold(m_lock);
    latestCreated = host;
}

wxString orvCfgSites::GetCurrent() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return current;
}

void orvCfgSites::SetCurrent(const wxString& host)
{
    std::lock_guard<std::mutex> hold(m_lock);
    current = host;
}

// ---------------------------------------------------------------------------
// registry group

namespace {

const wxChar* const kRegistryGroup = wxT("/registry");

}  // namespace

void orvConfig::SetRegistryValue(const wxString& key, const wxString& value) const
{
    // Each call opens the dynamic INI file anew; no config object is kept between calls.
    orvFileConfig ini(m_dynamicPath);
    ini.SetPath(kRegistryGroup);
    ini.Write(key, value);
}

wxString orvConfig::GetRegistryValue(const wxString& key) const
{
    orvFileConfig ini(m_dynamicPath);
    ini.SetPath(kRegistryGroup);
    wxString value;
    if (!ini.Read(key, &value))
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("'%s' key not found"), key));
    return value;
}

wxString orvConfig::GetRegistryValueOr(const wxString& key, const wxString& def) const
{
    orvFileConfig ini(m_dynamicPath);
    ini.SetPath(kRegistryGroup);
    wxString value;
    if (!ini.Read(key, &value))
        return def;
    return value;
}

bool orvConfig::HasRegistryValue(const wxString& key) const
{
    orvFileConfig ini(m_dynamicPath);
    ini.SetPath(kRegistryGroup);
    // Also true when key names a group, in which case GetRegistryValue still throws for it.
    return ini.HasEntry(key) || ini.HasGroup(key);
}

// ---------------------------------------------------------------------------
// version probes

void orvConfig::DetectVersions()
{
    // Each text is stored as soon as it is known, so a probe that throws
    // leaves the ones found before it.
    m_versions = orvCfgVersions();
    // One text is added per php entry, in list order, so GetVersions().php lines up with activePhp
    // as an index.
    for (const orvCfgPhp& php : m_static.php) {
        wxArrayString args;
        // PHP's -n skips php.ini, so a broken ini file does not hide the version.
        args.Add(wxT("-v"));
        args.Add(wxT("-n"));
        m_versions.php.Add(
            CCUtil::ExecAndMatch(GetInstallPath(php.executablePath), args, wxT(".*PHP\\s+([\\d\\.]+).*")));
    }

    // One argument even when the parameter is empty.
    wxArrayString apacheArgs;
    // Passes one argument even when versionParam is empty.
    apacheArgs.Add(m_static.apache.versionParam);
    m_versions.apache = CCUtil::ExecAndMatch(GetInstallPath(m_static.apache.executablePath), apacheArgs,
                                             m_static.apache.versionRegex);

    wxArrayString mysqlArgs;
    mysqlArgs.Add(m_static.mysql.versionParam);
    m_versions.mysql = CCUtil::ExecAndMatch(GetInstallPath(m_static.mysql.executablePath), mysqlArgs,
                                            m_static.mysql.versionRegex);
}
