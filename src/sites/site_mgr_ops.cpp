// orvSiteManager: the composite site operations. Each one runs its checks
// first, in a fixed order, and then its effects, each of which takes effect
// at once. A creation or an import that fails after its record was stored
// is undone; rename, URL path, PHP and delete leave what they did in place.
#include "sites/site_mgr.h"

#include "core/exception.h"
#include "core/utils.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "sites/site_import_info.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

const wxChar* const kSep = wxT("/");

orvCfgSites& Sites()
{
    return orvConfig::Get().GetDynamic().sites;
}

wxString SiteFolder(const wxString& codebase, const wxString& name)
{
    return codebase + kSep + wxT("sites") + kSep + name;
}

[[noreturn]] void Fail(const wxChar* file, int line, const wxString& message)
{
    throw CCSiteMgrException(file, line, message);
}

}  // namespace

// --- create ------------------------------------------------------------------

void orvSiteManager::CreateSite(const orvSiteInfo& site)
{
    RunWithRollBack(site.host, [&](Progress* progress) { DoCreateSite(site, progress); });
}

void orvSiteManager::DoCreateSite(const orvSiteInfo& site, Progress* progress)
{
    wxLogMessage(wxT("Create new site: host:%s db:%s"), site.host, site.dbName);

    if (site.host == DefaultHost)
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("'%s' site name is reserved"), DefaultHost));
    if (SiteExists(site.host))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Site already exists: '%s'"), site.host));
    CheckUrlPath(site.urlPath);
    CheckHostsFile();
    CheckVhostsFile();
    const wxString codebase = GetSiteDirCodebase(site);
    const wxString siteDir = SiteFolder(codebase, site.host);
    // Only for the message: the folder is made by orvNewFolder, which
    // refuses a name that is there by then.
    if (wxFileName::FileExists(siteDir) || wxFileName::DirExists(siteDir))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Folder already exists - '%s'"), siteDir));
    const wxString sitesDir = codebase + kSep + wxT("sites");
    if (!IsDirWritable(sitesDir))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("'%s' is not writable"), sitesDir));
    orvDbConnGuard guard(*this);
    if (DatabaseExists(site.dbName))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Database already exists - '%s'"), site.dbName));
    CheckSiteFileValues(site);

    StoreRecord(site, progress);
    // The folder was absent at the check: any folder found from here on is
    // this call's.
    progress->ownsSiteDir = true;

    AddHostsEntry(site.host, progress);
    CreateSiteDir(site);
    CreateDatabase(site.dbName);
    UpdateSettingsFile(site.host);
    WriteVhostsFile();
    SetLatestCreatedSite(site.host);
}

// --- import ------------------------------------------------------------------

void orvSiteManager::ImportSite(const orvSiteImportInfo& info)
{
    RunWithRollBack(info.host, [&](Progress* progress) { DoImportSite(info, progress); });
}

void orvSiteManager::DoImportSite(const orvSiteImportInfo& info, Progress* progress)
{
    const bool sameDir = info.oldSiteDir == info.host;
    const wxString sitesDir = info.codebaseDir + kSep + wxT("sites");
    const wxString oldDir = sitesDir + kSep + info.oldSiteDir;
    const wxString newDir = sitesDir + kSep + info.host;

    if (SiteExists(info.host))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Site already exists: '%s'"), info.host));
    CheckUrlPath(info.urlPath);
    CheckHostsFile();
    CheckVhostsFile();
    // Only for the message: what is read from the folder is read through
    // the folder walk (platform/safe_files.h, folder_trees.h).
    if (!wxFileName::DirExists(oldDir))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Imported site folder not found - '%s'"), oldDir));
    if (!IsDirWritable(sitesDir))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("'%s' is not writable"), sitesDir));
    orvDbConnGuard guard(*this);
    if (DatabaseExists(info.dbName))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Database already exists - '%s'"), info.dbName));

    orvSiteInfo site;
    site.host = info.host;
    site.dbName = info.dbName;
    site.drupalSiteDir = info.host;
    site.urlPath = info.urlPath;
    site.codebaseDir = info.codebaseDir;
    site.phpNum = ORV_PHP_NUM_ACTIVE;
    CheckSiteFileValues(site);
    StoreRecord(site, progress);

    const wxString target = newDir + kSep + wxT("settings.php");
    if (sameDir) {
        // The site's own settings.php stays; only its marked section
        // changes. The template goes in only where there is nothing at the
        // name, never over what appeared there meanwhile.
        const int err = orvCreateFile(target, 0644, DefaultSettingsBytes());
        if (err != 0 && err != EEXIST)
            Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot create '%s'"), target));
    } else {
        // One level, through the parent's descriptor; a folder that is
        // there already is not ours to take. The seed goes into the very
        // folder made here, whatever the codebase's owner does meanwhile to
        // the name.
        orvNewFolder folder;
        if (!IsPlainFolderName(info.host) || folder.Create(newDir) != 0)
            Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot create '%s'"), newDir));
        progress->ownsSiteDir = true;
        SeedSettingsFile(folder, newDir, oldDir);
    }

    AddHostsEntry(info.host, progress);
    CreateDatabase(info.dbName);
    UpdateSettingsFile(info.host);
    UpdateSitesPhp(info.host);
    WriteVhostsFile();
}

// --- rollback ----------------------------------------------------------------

void orvSiteManager::RunWithRollBack(const wxString& host, const std::function<void(Progress*)>& body)
{
    Progress progress;
    try {
        body(&progress);
    } catch (const CCException& e) {
        RollBack(host, progress);
        // A copy: the error was logged where it arose.
        throw CCException(e);
    } catch (...) {
        // Whatever failed, a half-made site is not left behind.
        RollBack(host, progress);
        throw;
    }
}

void orvSiteManager::StoreRecord(const orvSiteInfo& site, Progress* progress)
{
    Sites().SetSite(site);
    try {
        SaveDynamic();
    } catch (...) {
        Sites().RemoveSite(site.host);
        throw;
    }
    progress->recordStored = true;
}

void orvSiteManager::RollBack(const wxString& host, const Progress& progress)
{
    // Failed in its checks: nothing was stored, and a listed site of the
    // same host is not this call's to touch.
    if (!progress.recordStored)
        return;
    // The undo stops at its own first failure and keeps quiet about it: the
    // caller reports the error that started it. What stays behind is still
    // listed, so a later delete can finish the job.
    try {
        // No folder, nothing to delete: the folder step would refuse a host
        // that is no plain folder name, and stop the undo before the
        // database and the record.
        const wxString folder = SiteFolder(GetSiteDirCodebase(Sites().GetSite(host)), host);
        UndoHostsEntry(host, progress);
        // The removal itself goes through descriptors (orvRemoveTree).
        DoDeleteSite(host, progress.ownsSiteDir && wxFileName::DirExists(folder), false);
    } catch (...) {
    }
}

void orvSiteManager::AddHostsEntry(const wxString& host, Progress* progress)
{
    const wxString path = CCUtil::GetHostsFilePath();
    const wxString before = CCUtil::ReadTextFile(path, wxConvISO8859_1);
    const bool hadEntry = CCUtil::FindHostsEntry(path, host, nullptr);
    AddHostsEntry(host);
    progress->hostsBefore = before;
    progress->hostsHadEntry = hadEntry;
    progress->hostsAfter = CCUtil::ReadTextFile(path, wxConvISO8859_1);
    progress->hostsAdded = true;
}

void orvSiteManager::UndoHostsEntry(const wxString& host, const Progress& progress)
{
    if (!progress.hostsAdded || progress.hostsAfter == progress.hostsBefore)
        return;
    const wxString path = CCUtil::GetHostsFilePath();
    // As the call left it: the old text goes back whole, a line of the
    // host that was there before (with its own address and comment)
    // included. Changed by somebody else since: only a line the call
    // added can be told apart, and only that goes.
    if (wxFileName::FileExists(path) && CCUtil::ReadTextFile(path, wxConvISO8859_1) == progress.hostsAfter)
        CCUtil::WriteTextFile(path, progress.hostsBefore, wxConvISO8859_1);
    else if (!progress.hostsHadEntry)
        RemoveHostsEntry(host);
}

// --- rename, URL path, PHP -----------------------------------------------------

void orvSiteManager::RenameSite(const wxString& oldHost, const wxString& newHost)
{
    if (oldHost == newHost)
        return;

    orvSiteInfo site;
    GetSiteByHost(oldHost, &site);
    if (oldHost == DefaultHost)
        Fail(__TFILE__, __LINE__, wxT("Cannot edit default site"));
    if (SiteExists(newHost))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Site already exists - '%s'"), newHost));
    const wxString codebase = GetSiteDirCodebase(site);
    const wxString oldPath = SiteFolder(codebase, oldHost);
    const wxString newPath = SiteFolder(codebase, newHost);
    // Refused before anything changes, as a creation and a delete refuse
    // it: a host such as "../x" would move the site folder out of the
    // sites folder.
    if (!IsPlainFolderName(newHost))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot rename\n%s\nto\n%s"), oldPath, newPath));
    CheckHostsFile();

    RemoveHostsEntry(oldHost);
    AddHostsEntry(newHost);

    // rename(2) would put a folder in the place of an empty one: anything
    // already at the new path fails the move.
    bool moved = false;
    if (!wxFileName::Exists(newPath, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW)) {
        wxLogNull noLog;
        moved = wxRenameFile(oldPath, newPath, false);
    }
    if (!moved)
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot rename\n%s\nto\n%s"), oldPath, newPath));

    orvCfgSites& sites = Sites();
    orvSiteInfo renamed = sites.GetSite(oldHost);
    sites.RemoveSite(oldHost);
    renamed.host = newHost;
    renamed.drupalSiteDir = newHost;
    sites.SetSite(renamed);
    SaveDynamic();

    if (GetCurrentSite() == oldHost)
        SetCurrentSite(newHost);
    UpdateSettingsFile(newHost);
    WriteVhostsFile();
    // The stored value itself: GetLatestCreatedSite would already have reset
    // it, the old host being gone from the list.
    if (sites.GetLatestCreated() == oldHost)
        SetLatestCreatedSite(newHost);
}

void orvSiteManager::SetSiteUrlPath(const wxString& host, const wxString& urlPath)
{
    if (host == DefaultHost)
        Fail(__TFILE__, __LINE__, wxT("Cannot edit default site"));

    orvSiteInfo site;
    GetSiteByHost(host, &site);
    CheckUrlPath(urlPath);
    site.urlPath = urlPath;
    Sites().SetSite(site);
    SaveDynamic();

    UpdateSettingsFile(host);
    WriteVhostsFile();
}

void orvSiteManager::SetSitePhp(const wxString& host, int phpNum)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    site.phpNum = phpNum;
    Sites().SetSite(site);
    SaveDynamic();
    WriteVhostsFile();
}

// --- delete ------------------------------------------------------------------

void orvSiteManager::DeleteSite(const wxString& host)
{
    DoDeleteSite(host, true, true);
}

void orvSiteManager::DoDeleteSite(const wxString& host, bool deleteSiteDir, bool removeHostsEntry)
{
    if (host == DefaultHost)
        Fail(__TFILE__, __LINE__, wxT("Cannot delete default site"));
    if (!SiteExists(host))
        Fail(__TFILE__, __LINE__, wxString::Format(wxT("Trying to delete unknown host - '%s'"), host));

    orvSiteInfo site;
    GetSiteByHost(host, &site);
    if (removeHostsEntry)
        RemoveHostsEntry(host);
    if (deleteSiteDir)
        DeleteSiteDir(host);

    orvDbConnGuard guard(*this);
    DropDatabase(site.dbName);
    if (GetCurrentSite() == host)
        SetCurrentSite(DefaultHost);
    Sites().RemoveSite(host);
    SaveDynamic();
    WriteVhostsFile();
}
