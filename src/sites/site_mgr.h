// orvSiteManager: the local Drupal sites and every side effect of a change.
//
// The site list, the current site and the latest-created site live in the
// dynamic configuration; the site manager adds the rules of a site record,
// the queries the windows and commands use, and the side effects of a
// change: the site databases, the generated files (virtual hosts,
// settings.php, sites.php), the hosts-file lines and the site folders, and
// the composite operations create, import, rename, URL path, PHP and delete.
// One instance, owned by the application; used by one thread at a time.
#pragma once

#include "core/cfg.h"
#include "core/db_mysql.h"
#include "core/exception.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>

struct orvSiteImportInfo;

// Install parameters of a new site (filled by the site dialog).
struct orvSiteWInfo {
    wxString host;
    wxString siteName;
    wxString username;
    // Plain password, or the stored hash of the latest-created site's
    // administrator when customDetails is false.
    wxString password;
    wxString email;
    bool customDetails = false;
};

class orvNewFolder;

class orvSiteManager {
public:
    orvSiteManager(const wxString& defaultCodebaseDir, const wxString& vhostsPath,
                   const wxString& dbUser, const wxString& dbPassword);
    ~orvSiteManager();

    orvSiteManager(const orvSiteManager&) = delete;
    orvSiteManager& operator=(const orvSiteManager&) = delete;

    // --- site list queries and the current/latest-created site ----------
    int GetSiteCount() const;
    void GetSite(int num, orvSiteInfo* si) const;
    // The same for readers on another thread than the one running a site
    // command: false when num no longer names a site, the list having
    // shrunk since they counted it.
    bool FindSite(int num, orvSiteInfo* si) const;
    void GetSiteByHost(const wxString& host, orvSiteInfo* si) const;
    bool SiteExists(const wxString& host) const;
    wxString GetCurrentSite() const;
    void SetCurrentSite(const wxString& host);
    wxString GetLatestCreatedSite();
    void SetLatestCreatedSite(const wxString& host);
    static void UtlScanSites(const wxString& codebaseDir, wxArrayString* res);
    bool IsCoreCodebase(const orvSiteInfo& site) const;
    // The codebase folder that holds the site's folder.
    wxString GetSiteDirCodebase(const orvSiteInfo& site) const;

    // --- site databases ------------------------------------------------
    void ConnectDb();
    void DisconnectDb();
    bool IsDbServerRunning() const;
    bool DatabaseExists(const wxString& name);
    void CreateDatabase(const wxString& name);
    void DropDatabase(const wxString& name);
    bool IsSiteDbEmpty(const wxString& host);
    void SetUserPassword(const wxString& host, int uid, const wxString& hash, bool isHash);
    // The administrator (name, stored hash, mail) of the latest created
    // site into info; the default site's when the latest one's cannot be
    // read, for whatever reason (logged).
    void GetLatestCreatedSiteWInfo(orvSiteWInfo* info);
    orvDbMySQL& GetDb() { return m_db; }

    // --- generated site files ------------------------------------------
    void WriteVhostsFile();
    void UpdateSettingsFile(const wxString& host);
    // UpdateSettingsFile for every listed site that has the file. One that
    // fails does not stop the others: a CCSiteMgrException naming each
    // failed site and its reason follows once all have been tried.
    void UpdateAllSettingsFiles();
    void UpdateSitesPhp(const wxString& host);
    static void InsertConfSection(wxString& text, const wxString& section);
    wxString MakeConfSection(const orvSiteInfo& site) const;
    void WriteDefaultSettingsFile(const wxString& path);
    // Puts settings.php into folder, which the call has just made at dir: a
    // copy of fromDir's settings.php, else of its default.settings.php,
    // else the template. The copy is root's with mode 0644, never its
    // source's mode. Throws CCSiteMgrException naming the files.
    void SeedSettingsFile(const orvNewFolder& folder, const wxString& dir, const wxString& fromDir);
    static std::string DefaultSettingsBytes();
    void AddHostsEntry(const wxString& host);
    void RemoveHostsEntry(const wxString& host);
    // Makes the site's folder with its files folder (given to the web
    // server as MakeFilesDirWritable does) and its settings.php, each
    // through the descriptor of the folder just made, which folder keeps.
    void CreateSiteDir(const orvSiteInfo& site, orvNewFolder* folder);
    void CreateSiteDir(const orvSiteInfo& site);
    void DeleteSiteDir(const wxString& host);
    // Makes a site's files folder (made when missing, one level) and every
    // folder and file in it the web server's user's, which is not the
    // panel's: Drupal writes its uploads and caches there. The owner of the
    // codebase (the folder of <codebase>/sites/<site>/files) keeps the same
    // rights through an access control list; nothing becomes writable by
    // everybody (see platform/folder_trees.h). A files folder that is a
    // link is left as it is. Throws CCSiteMgrException naming the folder
    // that could not be made or changed.
    static void MakeFilesDirWritable(const wxString& filesDir);
    // The same for the files folder of the site host, as after the setup
    // script, which runs as root, has written there.
    void MakeSiteFilesDirWritable(const wxString& host);

    // --- composite site operations -------------------------------------
    void CreateSite(const orvSiteInfo& site);
    // The site folder made for the import, when it made one, goes to
    // *siteDir (when given).
    void ImportSite(const orvSiteImportInfo& info, std::unique_ptr<orvNewFolder>* siteDir = nullptr);
    void RenameSite(const wxString& oldHost, const wxString& newHost);
    void SetSiteUrlPath(const wxString& host, const wxString& urlPath);
    void SetSitePhp(const wxString& host, int phpNum);
    void DeleteSite(const wxString& host);

    // Host of the default site.
    static const wxChar* const DefaultHost;

    // Whether a URL path goes into the virtual hosts (a rewrite pattern)
    // and settings.php (a quoted PHP string) as it is: empty, or parts of
    // ASCII letters, digits, "-", "_" and "." (a part is not "." or ".."
    // alone) with a single "/" between them and none at either end.
    static bool IsValidUrlPath(const wxString& urlPath);
    // CCSiteMgrException "Invalid URL path - '%s'" with what is allowed, for
    // a path that IsValidUrlPath refuses.
    static void CheckUrlPath(const wxString& urlPath);

private:
    // Shared checks.
    void CheckHostsFile();
    void CheckVhostsFile();
    // Throws on a value of site that the virtual-hosts file or settings.php
    // cannot hold as it is (see CCUtil::CheckConfValue).
    void CheckSiteFileValues(const orvSiteInfo& site) const;
    static bool IsDirWritable(const wxString& path);
    static bool IsFileWritable(const wxString& path);
    // A site folder's name must be one name in its sites folder: a host
    // read from a hand-edited dynamic.ini (or typed where nothing checked
    // it) could otherwise make the folder operations reach the sites
    // folder itself or climb out of it.
    static bool IsPlainFolderName(const wxString& name);

    // Codebase folders of a site with an empty codebaseDir (three uses;
    // the folder operations' one is public).
    wxString GetSettingsCodebase(const orvSiteInfo& site) const;     // settings.php, sites.php
    wxString GetSettingsPath(const orvSiteInfo& site) const;
    // The site's marked section put into its settings.php, read and
    // written through one walk to its folder. With skipMissing, a site
    // without the file is left alone: false.
    bool RewriteSettingsFile(const orvSiteInfo& site, bool skipMissing);

    // What a creation or an import has done so far, for its rollback.
    struct Progress {
        bool recordStored = false;  // the record is in the list
        // The site folder this call made; only that very folder is
        // removed by the rollback.
        std::unique_ptr<orvNewFolder> siteDir;
        // The hosts file before and after the call mapped the host, when
        // it did; a line that was there before is not the call's to take.
        bool hostsAdded = false;
        bool hostsHadEntry = false;
        wxString hostsBefore;
        wxString hostsAfter;
    };
    // Lists the record and saves the list; a save that fails takes the
    // record out again, so that nothing later saves a site that was never
    // made.
    void StoreRecord(const orvSiteInfo& site, Progress* progress);
    void DoCreateSite(const orvSiteInfo& site, Progress* progress);
    void DoImportSite(const orvSiteImportInfo& info, Progress* progress);
    // Runs the body of a creation or an import; when it fails, undoes it
    // and passes the failure on.
    void RunWithRollBack(const wxString& host, const std::function<void(Progress*)>& body);
    // Undoes a failed creation or import: the steps of a delete, the site
    // folder only when the call made it. Throws nothing.
    void RollBack(const wxString& host, const Progress& progress);
    // AddHostsEntry, noting in progress what the hosts file held before.
    void AddHostsEntry(const wxString& host, Progress* progress);
    // Puts the hosts file back as it was before AddHostsEntry with progress.
    void UndoHostsEntry(const wxString& host, const Progress& progress);
    // What a rename has changed so far, for its undo.
    struct RenameProgress {
        wxString oldHost;
        wxString newHost;
        wxString codebase;  // of the site folder
        wxString sitesDir;
        // The hosts file before the rename and as the rename last wrote it.
        wxString hostsBefore;
        wxString hostsAfter;
        bool oldHadEntry = false;
        bool newHadEntry = false;
        bool folderMoved = false;  // and not moved back
        bool recordChanged = false;  // the list in memory, sitesBefore its old state
        bool recordSaved = false;    // ... and dynamic.ini
        orvCfgSites sitesBefore;
        bool settingsWritten = false;
        wxString settingsPath;     // under the new host's folder
        wxString oldSettingsPath;  // the same file once the folder is back
        wxString settingsBefore;
    };
    // The effects of RenameSite, noted in progress as each is done.
    void DoRenameSite(const orvSiteInfo& site, RenameProgress* progress);
    // The list's record of oldHost becomes newHost's, and so do the current
    // and the latest-created site when they name it; nothing is saved.
    void RenameRecord(const wxString& oldHost, const wxString& newHost);
    // Puts back what a failed rename changed. The site folder goes back
    // first; only then do settings.php, the list (and dynamic.ini) and the
    // hosts lines follow it, each tried on its own. A folder that cannot go
    // back keeps the site renamed instead (KeepRename). Returns what could
    // not be done, one text each: for the folder, where it stays and why.
    // Throws nothing.
    wxArrayString UndoRename(RenameProgress* progress);
    // Brings the list (saved), settings.php and the virtual hosts to the
    // new name as far as they go, for a site folder that stays there; the
    // errors go into left. Returns what of it stays at the old name, for
    // the message: dynamic.ini not written, settings.php not rewritten.
    wxString KeepRename(const RenameProgress& progress, wxArrayString* left);
    // The steps of DeleteSite; the site folder is deleted only with
    // deleteSiteDir, the host's hosts lines only with removeHostsEntry.
    void DoDeleteSite(const wxString& host, bool deleteSiteDir, bool removeHostsEntry);

    // Database names and the site account in statements.
    static wxString QuoteIdentifier(const wxString& name);
    wxString LikePattern(const wxString& name);
    // User 1 of the database (connected): name, stored hash and mail.
    void ReadAdministrator(const wxString& dbName, orvSiteWInfo* info);

    static void SaveDynamic();

    wxString m_defaultCodebaseDir;
    wxString m_vhostsPath;
    wxString m_dbUser;
    wxString m_dbPassword;
    orvDbMySQL m_db;
    wxString m_sitesDir;

    friend class orvDbConnGuard;
};

// Opens the site manager's connection for a scope when it is not open yet,
// and closes it at the end of the scope only when it opened it. Guards nest.
class orvDbConnGuard {
public:
    explicit orvDbConnGuard(orvSiteManager& siteMgr);
    ~orvDbConnGuard();
    orvDbConnGuard(const orvDbConnGuard&) = delete;
    orvDbConnGuard& operator=(const orvDbConnGuard&) = delete;

private:
    orvSiteManager& m_siteMgr;
    bool m_ownsConnection;
};
