// The control panel's configuration: records, their serialisation and the
// process-wide orvConfig.
//
// orvConfig holds the read-only static part (static.ini beside the
// executable), the dynamic part (dynamic.ini beside it, rewritten whenever
// the user's settings or the sites change) and the version texts the
// start-up probes found. Every subsystem reads it through orvConfig::Get;
// site management and the user interface change the dynamic part in place
// and persist it with orvCfgDynamic::Save.
//
// Records are plain copyable values. Each one serialises its members in
// the order of a constant " | "-separated member-name list: a scalar is an
// entry of the current INI group, a nested record a subgroup, a list a
// subgroup with numbered subgroups "0", "1", ... (orvCfgArchive).
#pragma once

#include "core/autoptr.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <mutex>
#include <vector>

class orvFileConfig;

// ---------------------------------------------------------------------------
// member-name lists

// The names of a record's members, one at a time. Lists live on the stack
// of the serialising function and are never deleted through this
// interface, hence the protected non-virtual destructor.
class orvICfgMemberNameList {
public:
    // The name at the current position; empty when the list is exhausted.
    virtual wxString GetNextName() const = 0;
    // Moves to the next name.
    virtual void Advance() = 0;

protected:
    ~orvICfgMemberNameList() = default;
};

// Names over a constant text such as "host | dbName": the runs of
// characters between blanks and bars.
class orvCfgMemberNameList : public orvICfgMemberNameList {
public:
    explicit orvCfgMemberNameList(const wxChar* names);
    wxString GetNextName() const override;
    void Advance() override;

private:
    const wxChar* m_pos;
};

// Names of the elements of a serialised list: "0", "1", "2", ...
class orvCfgArrayMemberNameList : public orvICfgMemberNameList {
public:
    wxString GetNextName() const override;
    void Advance() override { ++m_index; }

private:
    int m_index = 0;
};

// ---------------------------------------------------------------------------
// archive

// Binds one orvFileConfig in one direction (loading or storing) and keeps
// the stack of member-name lists. Records call Member for each of their
// members in list order; the archive takes the member's key from the top
// list and reads or writes by the member's type.
class orvCfgArchive {
public:
    enum Direction { Loading, Storing };

    orvCfgArchive(orvFileConfig& ini, Direction direction);
    orvCfgArchive(const orvCfgArchive&) = delete;
    orvCfgArchive& operator=(const orvCfgArchive&) = delete;

    bool IsLoading() const { return m_direction == Loading; }
    orvFileConfig& GetIni() const { return m_ini; }

    void PushNames(orvICfgMemberNameList& names);
    void PopNames();

    // Pushes a list for the lifetime of the scope.
    class NameScope {
    public:
        NameScope(orvCfgArchive& ar, orvICfgMemberNameList& names) : m_ar(ar) { m_ar.PushNames(names); }
        ~NameScope() { m_ar.PopNames(); }
        NameScope(const NameScope&) = delete;
        NameScope& operator=(const NameScope&) = delete;

    private:
        orvCfgArchive& m_ar;
    };

    // Scalars: an entry of the current group under the next key.
    void Member(wxString& value);
    void Member(bool& value);
    void Member(int& value);

    // A nested record: the subgroup named by the next key.
    template <class R>
    void Member(R& record)
    {
        const wxString key = TakeName();
        EnterGroup(key);
        record.Serialize(*this);
        LeaveGroup();
    }

    // A list: the subgroup named by the next key, with one numbered
    // subgroup per element. Loading empties the list first and stops at the
    // first number that is neither a subgroup nor an entry; storing deletes
    // the whole group first, so the numbering in the file is always dense.
    template <class R>
    void Member(std::vector<R>& list)
    {
        const wxString key = TakeName();
        if (!IsLoading())
            DeleteGroup(key);
        EnterGroup(key);
        orvCfgArrayMemberNameList numbers;
        NameScope scope(*this, numbers);
        if (IsLoading()) {
            list.clear();
            while (HasChild(numbers.GetNextName())) {
                R element;
                Member(element);
                list.push_back(element);
            }
        } else {
            for (R& element : list)
                Member(element);
        }
        LeaveGroup();
    }

private:
    // The key at the top of the name stack, then advances it.
    wxString TakeName();
    void EnterGroup(const wxString& key);
    void LeaveGroup();
    void DeleteGroup(const wxString& key);
    bool HasChild(const wxString& name) const;

    orvFileConfig& m_ini;
    Direction m_direction;
    std::vector<orvICfgMemberNameList*> m_names;
};

// A record's member-name list, pushed on the archive for the lifetime of
// the scope: the first line of every record's Serialize.
class orvCfgRecordScope {
public:
    orvCfgRecordScope(orvCfgArchive& ar, const wxChar* names) : m_names(names), m_scope(ar, m_names) {}

private:
    orvCfgMemberNameList m_names;  // declared first: built before the scope
    orvCfgArchive::NameScope m_scope;
};

// ---------------------------------------------------------------------------
// static part (static.ini)

struct orvCfgCommon {
    wxString drupalDir;
    wxString drupalLogsUrl;
    wxString phpmyadminDir;
    wxString drushDir;
    wxString binToolsDir;
    wxString installDir;
    wxString siteDir;
    wxString oqVer;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgHelp {
    wxString settingsStartup;
    wxString settingsPorts;
    wxString settingsLogs;
    wxString settingsConfigs;
    wxString settingsSites;
    wxString mainPage;
    wxString editSite;
    wxString importSite;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgApache {
    wxString name;
    wxString executablePath;
    wxString configPath;
    wxString configVhostsPath;
    wxString versionParam;
    wxString versionRegex;
    wxString accessLogPath;
    wxString errLogPath;
    wxString pidFile;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgMysql {
    wxString name;
    wxString executablePath;
    wxString clientExecutablePath;
    wxString mysqlDumpPath;
    wxString mysqlAdminPath;
    wxString configPath;
    wxString versionParam;
    wxString versionRegex;
    wxString errLogPath;
    wxString pidFile;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgSetupScript {
    wxString path;

    void Serialize(orvCfgArchive& ar);
};

// One PHP installation; id is also its folder below the install directory.
struct orvCfgPhp {
    wxString id;
    wxString executablePath;
    wxString cgiExecutablePath;
    wxString configPath;

    // Folder of executablePath (resp. configPath) made absolute against the
    // install directory of orvConfig::Get, without a trailing separator.
    wxString GetExeDir() const;
    wxString GetIniDir() const;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgPhpMyAdmin {
    wxString configPath;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgStatic {
    orvCfgCommon common;
    orvCfgHelp help;
    orvCfgApache apache;
    orvCfgMysql mysql;
    orvCfgSetupScript setupScript;
    std::vector<orvCfgPhp> php;  // in file order; no built-in entries
    orvCfgPhpMyAdmin phpMyAdmin;

    // Reads the file at path (which must exist) from its root group. Never
    // writes it. A file that cannot be read or is not UTF-8 throws
    // CCException "Cannot read file - " + path.
    void Load(const wxString& path);
    void Serialize(orvCfgArchive& ar);
};

// ---------------------------------------------------------------------------
// dynamic part (dynamic.ini)

struct orvCfgStartup {
    bool startStackOnPanelStart = true;
    bool stopStackOnPanelQuit = true;
    bool openSiteOnStartup = false;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgServices {
    int apachePort = 8082;
    int mysqlPort = 33066;
    int activePhp = 0;     // index into the static php list
    int isPhpFastCgi = 0;  // 0: module; otherwise FastCGI

    // The static php entry at activePhp (of orvConfig::Get); outside the
    // list: std::out_of_range.
    const orvCfgPhp& GetActivePhp() const;
    // The version text found for that entry; "[N/A]" when activePhp is
    // outside the detected versions.
    wxString GetActivePhpVersion() const;

    void Serialize(orvCfgArchive& ar);
};

struct orvCfgDlgDirs {
    wxString selImportedSiteCodebase;
    wxString selImportedSiteDbDump;

    void Serialize(orvCfgArchive& ar);
};

// phpNum of a site that follows services.activePhp.
const int ORV_PHP_NUM_ACTIVE = 10000;

struct orvSiteInfo {
    wxString host;  // the site's key: exact, case-sensitive
    wxString dbName;
    wxString drupalSiteDir;
    wxString urlPath;
    wxString codebaseDir;  // empty: the default codebase
    int phpNum = ORV_PHP_NUM_ACTIVE;

    void Serialize(orvCfgArchive& ar);
};

// The site list and the two remembered hosts. None of the operations saves;
// the caller does. Hosts are compared exactly; the first match counts.
//
// A site command changes the list on its worker thread while the window
// reads it to paint its rows, so every access takes the record's lock and
// hands out copies, never references into the list.
class orvCfgSites {
public:
    orvCfgSites() = default;
    orvCfgSites(const orvCfgSites& other);
    orvCfgSites& operator=(const orvCfgSites& other);

    // Replaces the record with site's host in place, or appends site.
    void SetSite(const orvSiteInfo& site);
    // Removes the record with that host, if any.
    void RemoveSite(const wxString& host);
    bool HasSite(const wxString& host) const;
    // A copy of the record with that host; CCException when there is none.
    orvSiteInfo GetSite(const wxString& host) const;
    // A copy of the record at index; outside the list: std::out_of_range.
    orvSiteInfo GetSiteAt(size_t index) const;
    // The same without throwing: false (and *site untouched) when index lies
    // outside the list, as it may once another thread has removed a site.
    bool FindSiteAt(size_t index, orvSiteInfo* site) const;
    size_t GetSiteCount() const;
    // The whole list, copied out or replaced at once.
    std::vector<orvSiteInfo> GetSites() const;
    void SetSites(const std::vector<orvSiteInfo>& sites);

    wxString GetLatestCreated() const;
    void SetLatestCreated(const wxString& host);
    wxString GetCurrent() const;
    void SetCurrent(const wxString& host);

    void Serialize(orvCfgArchive& ar);

private:
    mutable std::mutex m_lock;
    std::vector<orvSiteInfo> m_sites;
    wxString latestCreated;
    wxString current;
};

struct orvCfgDynamic {
    orvCfgStartup startup;
    orvCfgServices services;
    orvCfgDlgDirs dlgDirs;
    orvCfgSites sites;

    // Reads the file at path from its root group; fails as the static
    // part's Load does.
    void Load(const wxString& path);
    // Writes this part to dynamic.ini beside the executable, keeping every
    // group and key it does not name. A write that fails (a full disk, a
    // file that could not be read) throws CCException "Cannot write file - "
    // and the path; a value with a line break or another control character
    // throws too (orvFileConfig). Either way the file keeps its old
    // contents whole.
    void Save() const;
    // The same on an explicit file.
    void Save(const wxString& path) const;
    void Serialize(orvCfgArchive& ar);
};

// The version texts of the start-up probes; "[N/A]" where nothing was found.
struct orvCfgVersions {
    wxArrayString php;  // one per static php entry, in list order
    wxString apache;
    wxString mysql;
};

// The version text at index of a php version list; "[N/A]" for an index
// outside it (a negative one included).
wxString orvPhpVersionAt(const wxArrayString& versions, int index);

// ---------------------------------------------------------------------------
// the configuration

class orvConfig {
public:
    // Defaults, on static.ini and dynamic.ini beside the executable.
    orvConfig();
    // Defaults, on two explicit files.
    orvConfig(const wxString& staticPath, const wxString& dynamicPath);

    // The process-wide configuration. The first call installs one with the
    // defaults and loads it (Load); a failure propagates and leaves it
    // installed as far as it got. Later calls return it at once. No lock:
    // the first call is made on the user-interface thread at start-up.
    static orvConfig& Get();

    // Loads both files and runs the version probes: CCException
    // "Configuration file not found\n" + path when a file does not exist,
    // "Cannot read file - " + path when it cannot be read or decoded.
    //
    // A number of dynamic.ini that selects a PHP entry (activePhp, a site's
    // phpNum other than ORV_PHP_NUM_ACTIVE) outside the static php list
    // throws CCException naming the key and the value, before the probes.
    void Load();
    // The version probes alone (the last step of Load).
    void DetectVersions();

    const orvCfgStatic& GetStatic() const { return m_static; }
    orvCfgDynamic& GetDynamic() { return m_dynamic; }
    const orvCfgVersions& GetVersions() const { return m_versions; }
    const wxString& GetStaticPath() const { return m_staticPath; }
    const wxString& GetDynamicPath() const { return m_dynamicPath; }

    // Saves the dynamic part of the process-wide configuration (the
    // application does at exit); nothing when none is installed.
    static void SaveDynamic();

    // path made absolute against common.installDir (resp. common.siteDir):
    // an absolute path stays, a relative one is put after the base and a
    // separator; runs of separators collapse to one; "." and ".." stay;
    // nothing is checked on disk.
    wxString GetInstallPath(const wxString& path) const;
    wxString GetSitePath(const wxString& path) const;

    // The free "registry" group of dynamic.ini. Each call opens the file
    // afresh, so a value set is in the file at once.
    void SetRegistryValue(const wxString& key, const wxString& value) const;
    // CCException "'<key>' key not found" when there is no such entry.
    wxString GetRegistryValue(const wxString& key) const;
    // The value, or def when the entry is missing (def is not written).
    wxString GetRegistryValueOr(const wxString& key, const wxString& def) const;
    // Whether the group has an entry or a subgroup with that name.
    bool HasRegistryValue(const wxString& key) const;

private:
    // The PHP-selecting numbers of the dynamic part, against the static
    // php list (Load).
    void CheckPhpChoices() const;

    static orvAutoPtrBase<orvConfig> ms_config;

    orvCfgStatic m_static;
    orvCfgDynamic m_dynamic;
    orvCfgVersions m_versions;
    wxString m_staticPath;
    wxString m_dynamicPath;
};
