// Configuration records: member-name lists, the archive, each record's
// serialisation, loading and saving.
#include "core/cfg.h"

#include "core/cfg_file.h"
#include "core/exception.h"
#include "core/utils.h"

#include <wx/filename.h>

#include <cerrno>
#include <climits>
#include <cwchar>

// ---------------------------------------------------------------------------
// member-name lists

namespace {

bool IsNameSeparator(wxChar c)
{
    return c == wxT(' ') || c == wxT('|');
}

const wxChar* SkipSeparators(const wxChar* p)
{
    while (*p && IsNameSeparator(*p))
        ++p;
    return p;
}

}  // namespace

orvCfgMemberNameList::orvCfgMemberNameList(const wxChar* names) : m_pos(SkipSeparators(names)) {}

wxString orvCfgMemberNameList::GetNextName() const
{
    const wxChar* end = m_pos;
    while (*end && !IsNameSeparator(*end))
        ++end;
    return wxString(m_pos, end - m_pos);
}

void orvCfgMemberNameList::Advance()
{
    while (*m_pos && !IsNameSeparator(*m_pos))
        ++m_pos;
    m_pos = SkipSeparators(m_pos);
}

wxString orvCfgArrayMemberNameList::GetNextName() const
{
    return wxString::Format(wxT("%d"), m_index);
}

// ---------------------------------------------------------------------------
// archive

orvCfgArchive::orvCfgArchive(orvFileConfig& ini, Direction direction) : m_ini(ini), m_direction(direction) {}

void orvCfgArchive::PushNames(orvICfgMemberNameList& names)
{
    m_names.push_back(&names);
}

void orvCfgArchive::PopNames()
{
    wxASSERT(!m_names.empty());
    if (!m_names.empty())
        m_names.pop_back();
}

wxString orvCfgArchive::TakeName()
{
    wxASSERT(!m_names.empty());
    if (m_names.empty())
        return wxString();
    orvICfgMemberNameList* names = m_names.back();
    const wxString name = names->GetNextName();
    // A record that serialises more members than its list names is a
    // programming error: the member would land under an empty key.
    wxASSERT_MSG(!name.empty(), "member-name list exhausted");
    names->Advance();
    return name;
}

void orvCfgArchive::EnterGroup(const wxString& key)
{
    m_ini.SetPath(key);
}

void orvCfgArchive::LeaveGroup()
{
    m_ini.SetPath(wxT(".."));
}

void orvCfgArchive::DeleteGroup(const wxString& key)
{
    if (m_ini.HasGroup(key))
        m_ini.DeleteGroup(key);
}

bool orvCfgArchive::HasChild(const wxString& name) const
{
    return m_ini.HasGroup(name) || m_ini.HasEntry(name);
}

void orvCfgArchive::Member(wxString& value)
{
    const wxString key = TakeName();
    if (IsLoading()) {
        // A missing key reads as empty: strings are always overwritten.
        wxString text;
        if (!m_ini.Read(key, &text))
            text.clear();
        value = text;
    } else {
        m_ini.Write(key, value);
    }
}

void orvCfgArchive::Member(bool& value)
{
    const wxString key = TakeName();
    if (IsLoading()) {
        wxString text;
        // Missing or empty keeps the default; only "1" is true.
        if (m_ini.Read(key, &text) && !text.empty())
            value = text == wxT("1");
    } else {
        m_ini.Write(key, wxString(value ? wxT("1") : wxT("0")));
    }
}

void orvCfgArchive::Member(int& value)
{
    const wxString key = TakeName();
    if (IsLoading()) {
        wxString text;
        if (!m_ini.Read(key, &text) || text.empty())
            return;
        // strtol rules: leading white space, a sign, digits, and the first
        // other character ends the number. Text that does not start with a
        // number, and a number outside 32 bits, keep the default.
        const wxWCharBuffer buf = text.wc_str();
        const wchar_t* start = buf.data();
        wchar_t* end = nullptr;
        errno = 0;
        const long number = std::wcstol(start, &end, 10);
        if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX)
            return;
        value = static_cast<int>(number);
    } else {
        m_ini.Write(key, wxString::Format(wxT("%d"), value));
    }
}

// ---------------------------------------------------------------------------
// records

void orvCfgCommon::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(
        ar, wxT("drupalDir | drupalLogsUrl | phpmyadminDir | drushDir | binToolsDir | installDir | siteDir | oqVer"));
    ar.Member(drupalDir);
    ar.Member(drupalLogsUrl);
    ar.Member(phpmyadminDir);
    ar.Member(drushDir);
    ar.Member(binToolsDir);
    ar.Member(installDir);
    ar.Member(siteDir);
    ar.Member(oqVer);
}

void orvCfgHelp::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("settingsStartup | settingsPorts | settingsLogs | settingsConfigs | ")
                            wxT("settingsSites | mainPage | editSite | importSite"));
    ar.Member(settingsStartup);
    ar.Member(settingsPorts);
    ar.Member(settingsLogs);
    ar.Member(settingsConfigs);
    ar.Member(settingsSites);
    ar.Member(mainPage);
    ar.Member(editSite);
    ar.Member(importSite);
}

void orvCfgApache::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("name | executablePath | configPath | configVhostsPath | versionParam | ")
                            wxT("versionRegex | accessLogPath | errLogPath | pidFile"));
    ar.Member(name);
    ar.Member(executablePath);
    ar.Member(configPath);
    ar.Member(configVhostsPath);
    ar.Member(versionParam);
    ar.Member(versionRegex);
    ar.Member(accessLogPath);
    ar.Member(errLogPath);
    ar.Member(pidFile);
}

void orvCfgMysql::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("name | executablePath | clientExecutablePath | mysqlDumpPath | ")
                            wxT("mysqlAdminPath | configPath | versionParam | versionRegex | errLogPath | pidFile"));
    ar.Member(name);
    ar.Member(executablePath);
    ar.Member(clientExecutablePath);
    ar.Member(mysqlDumpPath);
    ar.Member(mysqlAdminPath);
    ar.Member(configPath);
    ar.Member(versionParam);
    ar.Member(versionRegex);
    ar.Member(errLogPath);
    ar.Member(pidFile);
}

void orvCfgSetupScript::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("path"));
    ar.Member(path);
}

void orvCfgPhp::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("id | executablePath | cgiExecutablePath | configPath"));
    ar.Member(id);
    ar.Member(executablePath);
    ar.Member(cgiExecutablePath);
    ar.Member(configPath);
}

void orvCfgPhpMyAdmin::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("configPath"));
    ar.Member(configPath);
}

void orvCfgStatic::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("common | help | apache | mysql | setupScript | php | phpMyAdmin"));
    ar.Member(common);
    ar.Member(help);
    ar.Member(apache);
    ar.Member(mysql);
    ar.Member(setupScript);
    ar.Member(php);
    ar.Member(phpMyAdmin);
}

void orvCfgStartup::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("startStackOnPanelStart | stopStackOnPanelQuit | openSiteOnStartup"));
    ar.Member(startStackOnPanelStart);
    ar.Member(stopStackOnPanelQuit);
    ar.Member(openSiteOnStartup);
}

void orvCfgServices::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("apachePort | mysqlPort | activePhp | isPhpFastCgi"));
    ar.Member(apachePort);
    ar.Member(mysqlPort);
    ar.Member(activePhp);
    ar.Member(isPhpFastCgi);
}

void orvCfgDlgDirs::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("selImportedSiteCodebase | selImportedSiteDbDump"));
    ar.Member(selImportedSiteCodebase);
    ar.Member(selImportedSiteDbDump);
}

void orvSiteInfo::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("host | dbName | drupalSiteDir | urlPath | codebaseDir | phpNum"));
    ar.Member(host);
    ar.Member(dbName);
    ar.Member(drupalSiteDir);
    ar.Member(urlPath);
    ar.Member(codebaseDir);
    ar.Member(phpNum);
}

void orvCfgSites::Serialize(orvCfgArchive& ar)
{
    std::lock_guard<std::mutex> hold(m_lock);
    orvCfgRecordScope scope(ar, wxT("m_sites | latestCreated | current"));
    ar.Member(m_sites);
    ar.Member(latestCreated);
    ar.Member(current);
}

void orvCfgDynamic::Serialize(orvCfgArchive& ar)
{
    orvCfgRecordScope scope(ar, wxT("startup | services | dlgDirs | sites"));
    ar.Member(startup);
    ar.Member(services);
    ar.Member(dlgDirs);
    ar.Member(sites);
}

// ---------------------------------------------------------------------------
// loading and saving

namespace {

// A file that is there but cannot be read, or is not UTF-8, would load as
// an empty one: the panel would then start without its PHP entries or its
// sites and blame something else.
void RequireReadable(const orvFileConfig& ini)
{
    if (ini.IsLoadFailed())
        throw CCException(__TFILE__, __LINE__, wxT("Cannot read file - ") + ini.GetFilePath());
}

}  // namespace

void orvCfgStatic::Load(const wxString& path)
{
    // Only read: the INI object writes nothing back when nothing was
    // written through it, so static.ini is never touched. Its paths may
    // name environment variables; dynamic.ini's values read as written.
    orvFileConfig ini(path, orvFileConfig::ReadExpanded);
    RequireReadable(ini);
    ini.SetPath(wxT("/"));
    orvCfgArchive ar(ini, orvCfgArchive::Loading);
    Serialize(ar);
}

void orvCfgDynamic::Load(const wxString& path)
{
    orvFileConfig ini(path);
    RequireReadable(ini);
    ini.SetPath(wxT("/"));
    orvCfgArchive ar(ini, orvCfgArchive::Loading);
    Serialize(ar);
}

void orvCfgDynamic::Save() const
{
    Save(CCUtil::GetAppFilePath(wxT("dynamic.ini")));
}

void orvCfgDynamic::Save(const wxString& path) const
{
    // The file is read before it is written, so groups and keys that no
    // record names (the registry group, keys added by hand) stay.
    orvFileConfig ini(path);
    ini.SetPath(wxT("/"));
    orvCfgArchive ar(ini, orvCfgArchive::Storing);
    // Serialising is the same walk in both directions; storing only reads
    // the members. A value that cannot be written stops the save whole:
    // the members before it are not written either.
    try {
        const_cast<orvCfgDynamic*>(this)->Serialize(ar);
    } catch (...) {
        ini.Discard();
        throw;
    }
    // A save that did not reach the disk is the caller's failure: the panel
    // would otherwise go on with values that the next start does not find.
    ini.Commit();
}

// ---------------------------------------------------------------------------
// orvConfig

orvAutoPtrBase<orvConfig> orvConfig::ms_config;

orvConfig::orvConfig()
    : m_staticPath(CCUtil::GetAppFilePath(wxT("static.ini"))),
      m_dynamicPath(CCUtil::GetAppFilePath(wxT("dynamic.ini")))
{
}

orvConfig::orvConfig(const wxString& staticPath, const wxString& dynamicPath)
    : m_staticPath(staticPath), m_dynamicPath(dynamicPath)
{
}

orvConfig& orvConfig::Get()
{
    if (!ms_config.Get()) {
        // Installed before anything is read: a failure below leaves the
        // configuration in place as far as loading got.
        ms_config.Reset(new orvConfig());
        ms_config->Load();
    }
    return *ms_config;
}

namespace {

void CheckConfigFile(const wxString& path)
{
    // FileExists is false for a directory as well as for a missing file.
    if (!wxFileName::FileExists(path))
        throw CCException(__TFILE__, __LINE__, wxT("Configuration file not found\n") + path);
}

// A number of dynamic.ini that selects a PHP entry of static.ini must name
// one: the server settings, the virtual hosts and the windows index the
// list with it, and a hand-edited or outdated value would otherwise fail
// far from its cause.
void CheckPhpIndex(const wxString& dynamicPath, const wxString& group, const wxChar* key, int value,
                   size_t phpCount)
{
    if (value >= 0 && static_cast<size_t>(value) < phpCount)
        return;
    throw CCException(__TFILE__, __LINE__,
                      wxString::Format(wxT("Invalid value in %s: [%s] %s=%d names no PHP version of ")
                                           wxT("static.ini (0 to %d)"),
                                       dynamicPath, group, key, value, static_cast<int>(phpCount) - 1));
}

}  // namespace

void orvConfig::Load()
{
    CheckConfigFile(m_staticPath);
    m_static.Load(m_staticPath);
    CheckConfigFile(m_dynamicPath);
    m_dynamic.Load(m_dynamicPath);
    CheckPhpChoices();
    DetectVersions();
}

void orvConfig::CheckPhpChoices() const
{
    // Without any PHP entry nothing can be selected; start-up reports that
    // static.ini configures none.
    const size_t count = m_static.php.size();
    if (count == 0)
        return;
    CheckPhpIndex(m_dynamicPath, wxT("services"), wxT("activePhp"), m_dynamic.services.activePhp, count);
    const size_t sites = m_dynamic.sites.GetSiteCount();
    for (size_t i = 0; i < sites; ++i) {
        const int phpNum = m_dynamic.sites.GetSiteAt(i).phpNum;
        if (phpNum != ORV_PHP_NUM_ACTIVE)
            CheckPhpIndex(m_dynamicPath, wxString::Format(wxT("sites/m_sites/%d"), static_cast<int>(i)),
                          wxT("phpNum"), phpNum, count);
    }
}

void orvConfig::SaveDynamic()
{
    if (ms_config.Get())
        ms_config->m_dynamic.Save(ms_config->m_dynamicPath);
}
