// orvSiteManager's construction, site-list queries, current and
// latest-created site, the scan of a codebase's site folders and the
// Drupal-core test, on a laid-out stack.
#include "sites/site_mgr.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <sys/stat.h>

using namespace orvtest;

namespace {

// Fixture helpers that put site records straight into the configuration and lay out folder trees,
// so each test shapes the stack it then queries.
class SiteMgr : public SiteStackTest {
protected:
    // Puts records straight into the configuration, as a loaded dynamic.ini
    // would hold them.
    static void List(std::initializer_list<orvSiteInfo> sites)
    {
        // SetSite is called in the order given, and the list keeps that order after the stack's
        // own localhost record, as the index loop in the list test shows.
        for (const orvSiteInfo& site : sites)
            Dynamic().sites.SetSite(site);
    }
    // Record derives the other fields from the host, e.g. "b.test" gives dbName "b.test_db" and
    // drupalSiteDir "b.test"; an empty codebase is the default codebase.
    static orvSiteInfo Record(const wxString& host, const wxString& codebase = wxString())
    {
        orvSiteInfo site;
        site.host = host;
        site.dbName = host + wxT("_db");
        site.drupalSiteDir = host;
        site.codebaseDir = codebase;
        return site;
    }
    static void MakeDirs(const wxString& root, std::initializer_list<const wxChar*> dirs)
    {
        for (const wxChar* dir : dirs)
            ASSERT_TRUE(wxFileName::Mkdir(root + wxT("/") + dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) << dir;
    }
};

TEST_F(SiteMgr, ConstructionNamesTheSitesFolderOfTheDefaultCodebase)
{
    LogRecorder log;
    // The log line expected below is the first argument with "/sites" appended.
    orvSiteManager mgr(Stack().DefaultCodebaseDir(), Stack().VhostsPath(), wxT("drupaluser"), wxT(""));
    EXPECT_TRUE(log.Contains(wxT("orvSiteManager created. Sites dir: ") + Stack().DefaultCodebaseDir() + wxT("/sites")));
    // Not connected: the connection is opened only by an operation.
    EXPECT_FALSE(mgr.GetDb().IsConnected());
}

TEST_F(SiteMgr, ConstructionWithoutASitesFolderFailsWithAPlainCCException)
{
    // As start-up composes it: siteDir, "/", drupalDir, then "/sites".
    const wxString codebase = Stack().Scratch() + wxT("/nosites/.");
    ASSERT_TRUE(wxFileName::Mkdir(Stack().Scratch() + wxT("/nosites"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The derived CCSiteMgrException handler comes first, so reaching the second handler shows the
    // failure was a plain CCException.
    try {
        orvSiteManager mgr(codebase, Stack().VhostsPath(), wxT("drupaluser"), wxT(""));
        FAIL() << "no exception";
    } catch (const CCSiteMgrException&) {
        FAIL() << "the constructor's failure is a plain CCException";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Sites directory not found - '") + codebase + wxT("/sites'"));
    }
}

TEST_F(SiteMgr, ListQueriesReadTheConfigurationInOrderAndCompareHostsExactly)
{
    List({Record(wxT("example.com")), Record(wxT("b.test"))});
    // Three: the stack's own localhost record plus the two listed above.
    ASSERT_EQ(Mgr().GetSiteCount(), 3);

    const wxChar* const expected[] = {wxT("localhost"), wxT("example.com"), wxT("b.test")};
    for (int i = 0; i < 3; ++i) {
        orvSiteInfo si;
        Mgr().GetSite(i, &si);
        EXPECT_EQ(si.host, expected[i]) << i;
    }
    orvSiteInfo def;
    Mgr().GetSite(0, &def);
    EXPECT_EQ(def.drupalSiteDir, wxT("default"));
    EXPECT_EQ(def.dbName, wxT("drupal"));

    orvSiteInfo si;
    Mgr().GetSiteByHost(wxT("b.test"), &si);
    EXPECT_EQ(si.dbName, wxT("b.test_db"));

    EXPECT_TRUE(Mgr().SiteExists(wxT("example.com")));
    // Host comparison is exact: a case change or a trailing space does not match.
    EXPECT_FALSE(Mgr().SiteExists(wxT("Example.com")));
    EXPECT_FALSE(Mgr().SiteExists(wxT("example.com ")));
    EXPECT_EQ(ErrorOf([&] { Mgr().GetSiteByHost(wxT("Example.com"), &si); }),
              wxT("Site with host 'Example.com' not found"));
}

TEST_F(SiteMgr, CurrentSiteIsStoredAsGivenAndDefaultsToLocalhost)
{
    // An empty stored current site reads back as localhost.
    Dynamic().sites.SetCurrent(wxString());
    EXPECT_EQ(Mgr().GetCurrentSite(), wxT("localhost"));

    // No check against the list, and saved at once.
    Mgr().SetCurrentSite(wxT("unlisted.test"));
    EXPECT_EQ(Mgr().GetCurrentSite(), wxT("unlisted.test"));
    EXPECT_EQ(Stack().SavedDynamic().sites.GetCurrent(), wxT("unlisted.test"));
}

TEST_F(SiteMgr, LatestCreatedSiteFallsBackToLocalhostAndSavesTheFallback)
{
    List({Record(wxT("a.test"))});
    Mgr().SetLatestCreatedSite(wxT("a.test"));
    EXPECT_EQ(Stack().SavedDynamic().sites.GetLatestCreated(), wxT("a.test"));
    EXPECT_EQ(Mgr().GetLatestCreatedSite(), wxT("a.test"));

    // Each stored value fails an exact match against the list ("A.test" is not "a.test"), so the
    // getter falls back to localhost.
    struct Case {
        const wxChar* stored;
        const char* why;
    } cases[] = {{wxT("gone.test"), "no longer listed"}, {wxT(""), "nothing stored"}, {wxT("A.test"), "other case"}};
    for (const Case& c : cases) {
        Dynamic().sites.SetLatestCreated(c.stored);
        // Saving the stored value first means the check against the saved file below can only pass
        // if the getter itself wrote the fallback.
        Dynamic().Save();
        EXPECT_EQ(Mgr().GetLatestCreatedSite(), wxT("localhost")) << c.why;
        EXPECT_EQ(Stack().SavedDynamic().sites.GetLatestCreated(), wxT("localhost")) << c.why;
    }
}

TEST_F(SiteMgr, ScanListsVisibleSiteFoldersOnly)
{
    const wxString codebase = Stack().Scratch() + wxT("/scan");
    // The expected result keeps "cvs" and "All" but drops "CVS", "all" and the dot folders, so the
    // exclusions match exact names; sites.php is skipped because it is a file.
    MakeDirs(codebase, {wxT("sites/all"), wxT("sites/default"), wxT("sites/example.com"), wxT("sites/CVS"),
                        wxT("sites/cvs"), wxT("sites/.svn"), wxT("sites/.hidden"), wxT("sites/All")});
    WriteBytes(codebase + wxT("/sites/sites.php"), "<?php\n");

    wxArrayString res;
    // The stale entry must not survive, so the scan clears the array before filling it.
    res.Add(wxT("stale entry"));
    orvSiteManager::UtlScanSites(codebase, &res);
    std::vector<wxString> names(res.begin(), res.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<wxString>{wxT("All"), wxT("cvs"), wxT("default"), wxT("example.com")}));
}

TEST_F(SiteMgr, ScanFailsForAMissingOrUnreadableSitesFolder)
{
    wxArrayString res;
    const wxString missing = Stack().Scratch() + wxT("/nowhere");
    EXPECT_EQ(ErrorOf([&] { orvSiteManager::UtlScanSites(missing, &res); }),
              wxT("Sites directory not found - '") + missing + wxT("/sites'"));

    const wxString codebase = Stack().Scratch() + wxT("/locked");
    MakeDirs(codebase, {wxT("sites/default")});
    // Mode 0 makes the folder unreadable; the scan runs inside RunWithoutFileOverride so that the
    // permission is actually enforced.
    ASSERT_EQ(chmod((codebase + wxT("/sites")).fn_str(), 0), 0);
    const wxString expected = wxT("Cannot open site directory - '") + codebase + wxT("/sites'");
    const int rc = RunWithoutFileOverride([&] {
        wxArrayString found;
        const wxString message = ErrorOf([&] { orvSiteManager::UtlScanSites(codebase, &found); });
        // Only the return code leaves the callback, so the message goes to stderr for diagnosis
        // when the comparison fails.
        fprintf(stderr, "message: %s\n", static_cast<const char*>(message.utf8_str()));
        return message == expected ? 0 : 1;
    });
    // The mode is restored before the expectation, so the folder can be cleaned up even when the
    // check fails.
    chmod((codebase + wxT("/sites")).fn_str(), 0755);
    EXPECT_EQ(rc, 0);
}

TEST_F(SiteMgr, CoreCodebaseNeedsTheBootstrapFile)
{
    const wxString root = Stack().Scratch() + wxT("/core-test");
    // "dirnamed" holds a folder called bootstrap.inc, so the test needs a regular file. "d7" has
    // includes/bootstrap.inc but no core/ folder, so it is not core either.
    MakeDirs(root, {wxT("plain/core/includes"), wxT("dirnamed/core/includes/bootstrap.inc"), wxT("d8/core/includes"),
                    wxT("d7/includes")});
    WriteBytes(root + wxT("/d8/core/includes/bootstrap.inc"), "<?php\n");
    WriteBytes(root + wxT("/d7/includes/bootstrap.inc"), "<?php\n");

    struct Case {
        const wxChar* codebase;
        bool core;
    } cases[] = {{wxT("plain"), false}, {wxT("dirnamed"), false}, {wxT("d8"), true}, {wxT("d7"), false}};
    for (const Case& c : cases)
        EXPECT_EQ(Mgr().IsCoreCodebase(Record(wxT("x.test"), root + wxT("/") + c.codebase)), c.core) << c.codebase;

    // An empty codebaseDir means common.drupalDir made absolute against
    // common.siteDir: the stack's own codebase, which has the newer layout.
    EXPECT_TRUE(Mgr().IsCoreCodebase(Record(wxT("x.test"))));
    // The stack's bootstrap file is renamed away only for the one call, then restored before the
    // expectation, so later tests find the stack intact.
    ASSERT_TRUE(wxRenameFile(Stack().SiteDir() + wxT("/core/includes/bootstrap.inc"),
                             Stack().SiteDir() + wxT("/core/includes/bootstrap.off")));
    const bool withoutFile = Mgr().IsCoreCodebase(Record(wxT("x.test")));
    wxRenameFile(Stack().SiteDir() + wxT("/core/includes/bootstrap.off"),
                 Stack().SiteDir() + wxT("/core/includes/bootstrap.inc"));
    EXPECT_FALSE(withoutFile);
}

}  // namespace
