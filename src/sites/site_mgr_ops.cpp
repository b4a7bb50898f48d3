// orvSiteManager: the composite site operations. Each one runs its checks
// first, in a fixed order, and then its effects, each of which takes effect
// at once. A creation or an import that fails after its record was stored
// is undone, and so is a rename that fails after its first change, as far
// as its site folder can go back; URL path, PHP and delete leave what they
// did in place.
#include "sites/site_mgr.h"

#include "core/exception.h"
#include "core/utils.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "sites/site_import_info.h"

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <functional>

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

// A site folder that cannot move from the old host's name to the new one;
// err, unless 0 (a name refused as such), gives the reason: a refusal's
// own, or the system's.
[[noreturn]] void FailFolderMove(const wxString& codebase, const wxString& oldHost, const wxString& newHost, int err)
{
    const wxString message = wxString::Format(wxT("Cannot rename\n%s\nto\n%s"), SiteFolder(codebase, oldHost),
                                              SiteFolder(codebase, newHost));
    Fail(__TFILE__, __LINE__, err == 0 ? message : message + wxT("\n") + orvFailureReason(err));
}

// Runs one step of an undo on its own: a step that fails does not keep the
// others from their turn. Its error goes into left.
void TryStep(const std::function<void()>& step, wxArrayString* left)
{
    try {
        step();
    } catch (const CCException& e) {
        left->Add(e.GetMessage());
    } catch (...) {
        left->Add(wxT("Unknown error"));
    }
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

    AddHostsEntry(site.host, progress);
    // Absent at the check, but the codebase's owner may put a folder at the
    // name since: only the folder made here is the call's.
    progress->siteDir.reset(new orvNewFolder);
    CreateSiteDir(site, progress->siteDir.get());
    CreateDatabase(site.dbName);
    UpdateSettingsFile(site.host);
    WriteVhostsFile();
    SetLatestCreatedSite(site.host);
}

// --- import ------------------------------------------------------------------

void orvSiteManager::ImportSite(const orvSiteImportInfo& info, std::unique_ptr<orvNewFolder>* siteDir)
{
    RunWithRollBack(info.host, [&](Progress* progress) {
        DoImportSite(info, progress);
        if (siteDir)
            *siteDir = std::move(progress->siteDir);
    });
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
            Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot create '%s'\n%s"), target, orvFailureReason(err)));
    } else {
        // One level, through the parent's descriptor; a folder that is
        // there already is not ours to take. The seed goes into the very
        // folder made here, whatever the codebase's owner does meanwhile to
        // the name.
        progress->siteDir.reset(new orvNewFolder);
        if (!IsPlainFolderName(info.host))
            Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot create '%s'"), newDir));
        const int made = progress->siteDir->Create(newDir);
        if (made != 0)
            Fail(__TFILE__, __LINE__, wxString::Format(wxT("Cannot create '%s'\n%s"), newDir, orvFailureReason(made)));
        SeedSettingsFile(*progress->siteDir, newDir, oldDir);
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
        const wxString folder = SiteFolder(GetSiteDirCodebase(Sites().GetSite(host)), host);
        UndoHostsEntry(host, progress);
        // The folder the call made, when it still stands at its name: a
        // folder the codebase's owner put there, or moved there from beside
        // it, is not the call's to remove. A made folder has a plain name.
        if (progress.siteDir && progress.siteDir->IsOpen())
            progress.siteDir->RemoveFrom(folder);
        DoDeleteSite(host, false, false);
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
    const wxString sitesDir = codebase + kSep + wxT("sites");
    // Refused before anything changes, as a creation and a delete refuse
    // it: a host such as "../x" would move the site folder out of the
    // sites folder.
    if (!IsPlainFolderName(newHost))
        FailFolderMove(codebase, oldHost, newHost, 0);
    CheckHostsFile();
    // Whether the folder can move is known before the hosts file changes:
    // a name already there (a folder, a file, a link), a missing site
    // folder, a sites folder that cannot be written or that is a link
    // where other users can write.
    const int err = orvCheckRenameInFolder(sitesDir, oldHost, newHost);
    if (err != 0)
        FailFolderMove(codebase, oldHost, newHost, err);

    RenameProgress progress;
    progress.oldHost = oldHost;
    progress.newHost = newHost;
    progress.sitesDir = sitesDir;
    progress.codebase = codebase;
    try {
        DoRenameSite(site, &progress);
    } catch (const CCException& e) {
        // A site half renamed answers under neither name: what was done
        // goes back, and the first error is passed on with what the undo
        // could not put back.
        const wxArrayString left = UndoRename(&progress);
        wxString message = e.GetMessage();
        // A file of the site folder is named where the error met it, at
        // the new name; the folder is back at the old one now.
        if (!progress.folderMoved && !progress.settingsPath.empty())
            message.Replace(progress.settingsPath, progress.oldSettingsPath);
        for (const wxString& line : left)
            if (!message.Contains(line))
                message += wxT("\n") + line;
        if (message == e.GetMessage())
            throw;
        throw CCSiteMgrException(__TFILE__, __LINE__, message);
    } catch (...) {
        for (const wxString& line : UndoRename(&progress))
            wxLogError(wxT("Rename of '%s' to '%s' not undone: %s"), oldHost, newHost, line);
        throw;
    }
}

void orvSiteManager::RenameRecord(const wxString& oldHost, const wxString& newHost)
{
    // The record, the current and the latest-created site change together.
    orvCfgSites& sites = Sites();
    orvSiteInfo renamed = sites.GetSite(oldHost);
    sites.RemoveSite(oldHost);
    renamed.host = newHost;
    renamed.drupalSiteDir = newHost;
    sites.SetSite(renamed);
    if (GetCurrentSite() == oldHost)
        sites.SetCurrent(newHost);
    // The stored value itself: GetLatestCreatedSite would already have reset
    // it, the old host being gone from the list.
    if (sites.GetLatestCreated() == oldHost)
        sites.SetLatestCreated(newHost);
}

void orvSiteManager::DoRenameSite(const orvSiteInfo& site, RenameProgress* progress)
{
    const wxString& oldHost = progress->oldHost;
    const wxString& newHost = progress->newHost;
    const wxString hostsPath = CCUtil::GetHostsFilePath();
    progress->hostsBefore = CCUtil::ReadTextFile(hostsPath, wxConvISO8859_1);
    progress->hostsAfter = progress->hostsBefore;
    progress->oldHadEntry = CCUtil::FindHostsEntry(hostsPath, oldHost, nullptr);
    progress->newHadEntry = CCUtil::FindHostsEntry(hostsPath, newHost, nullptr);
    RemoveHostsEntry(oldHost);
    progress->hostsAfter = CCUtil::ReadTextFile(hostsPath, wxConvISO8859_1);
    AddHostsEntry(newHost);
    progress->hostsAfter = CCUtil::ReadTextFile(hostsPath, wxConvISO8859_1);

    // From the sites folder's descriptor, so that a link the codebase's
    // owner put in place of the sites folder or at the new name since the
    // check is neither followed nor replaced.
    const int err = orvRenameInFolder(progress->sitesDir, oldHost, newHost);
    if (err != 0)
        FailFolderMove(GetSiteDirCodebase(site), oldHost, newHost, err);
    progress->folderMoved = true;

    // Saved once for the three changes.
    progress->sitesBefore = Sites();
    progress->recordChanged = true;
    RenameRecord(oldHost, newHost);
    SaveDynamic();
    progress->recordSaved = true;

    // settings.php in the moved folder, and where it is again should the
    // folder go back.
    progress->settingsPath = GetSettingsPath(Sites().GetSite(newHost));
    orvSiteInfo before = site;
    before.drupalSiteDir = oldHost;
    progress->oldSettingsPath = GetSettingsPath(before);
    progress->settingsBefore = CCUtil::ReadTextFile(progress->settingsPath, wxConvISO8859_1);
    UpdateSettingsFile(newHost);
    progress->settingsWritten = true;
    WriteVhostsFile();
}

wxArrayString orvSiteManager::UndoRename(RenameProgress* progress)
{
    wxArrayString left;

    // The folder first: the list, dynamic.ini and settings.php follow it
    // only once it is back. A folder that cannot go back (its old name
    // taken meanwhile) keeps the site renamed, so that what the list names
    // is what is on the disk.
    if (progress->folderMoved) {
        const int err = orvRenameInFolder(progress->sitesDir, progress->newHost, progress->oldHost);
        if (err != 0) {
            const wxString newDir = SiteFolder(progress->codebase, progress->newHost);
            const wxString oldDir = SiteFolder(progress->codebase, progress->oldHost);
            wxString where =
                wxString::Format(wxT("The site folder stays at %s: %s"), newDir, orvFailureReason(err));
            if (err == EEXIST || err == ENOTEMPTY)
                where += wxString::Format(wxT("; %s is taken"), oldDir);
            const wxString old = KeepRename(*progress, &left);
            left.Insert(where + wxString::Format(wxT(". The site stays listed as '%s'"), progress->newHost) + old +
                            wxT("."),
                        0);
            return left;
        }
        progress->folderMoved = false;
    }

    if (progress->settingsWritten)
        TryStep([&] { CCUtil::WriteTextFile(progress->oldSettingsPath, progress->settingsBefore, wxConvISO8859_1); },
                &left);
    if (progress->recordChanged)
        TryStep(
            [&] {
                // In place again, not appended: the list keeps its order.
                Sites() = progress->sitesBefore;
                if (progress->recordSaved)
                    SaveDynamic();
            },
            &left);
    if (progress->hostsAfter != progress->hostsBefore)
        TryStep(
            [&] {
                // As the rename left it: the old text goes back whole, with
                // the old host's own line. Changed by somebody else since:
                // only the two hosts' lines are put right.
                const wxString path = CCUtil::GetHostsFilePath();
                if (CCUtil::ReadTextFile(path, wxConvISO8859_1) == progress->hostsAfter) {
                    CCUtil::WriteTextFile(path, progress->hostsBefore, wxConvISO8859_1);
                    return;
                }
                if (!progress->newHadEntry)
                    RemoveHostsEntry(progress->newHost);
                if (progress->oldHadEntry)
                    AddHostsEntry(progress->oldHost);
            },
            &left);
    return left;
}

wxString orvSiteManager::KeepRename(const RenameProgress& progress, wxArrayString* left)
{
    // The hosts line of the new host stays; the list, dynamic.ini,
    // settings.php and the virtual hosts are brought to the new name as
    // far as they go.
    bool saved = progress.recordSaved;
    TryStep(
        [&] {
            if (!progress.recordChanged)
                RenameRecord(progress.oldHost, progress.newHost);
            if (!saved) {
                SaveDynamic();
                saved = true;
            }
        },
        left);
    bool settingsWritten = progress.settingsWritten;
    if (!settingsWritten)
        TryStep(
            [&] {
                UpdateSettingsFile(progress.newHost);
                settingsWritten = true;
            },
            left);
    TryStep([&] { WriteVhostsFile(); }, left);

    wxString old;
    if (!saved)
        old += wxString::Format(wxT("; dynamic.ini, which could not be written, lists it as '%s' until the "
                                    "settings are saved again"),
                                progress.oldHost);
    // A settings.php that could not be read says so in its own error.
    if (!settingsWritten &&
        wxFileName::FileExists(SiteFolder(progress.codebase, progress.newHost) + kSep + wxT("settings.php")))
        old += wxString::Format(wxT("; its settings.php still gives the address of '%s'"), progress.oldHost);
    return old;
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
