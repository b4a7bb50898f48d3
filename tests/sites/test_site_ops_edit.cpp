// Changing and deleting a site: rename, URL path, PHP entry and delete,
// each checked on the saved list, the hosts file, the site folder,
// settings.php, the virtual-hosts file and the database; and what a delete
// leaves done when it fails part-way (it is not undone; a failed rename is,
// see test_site_rename.cpp).
#include "sites/site_mgr.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

using namespace orvtest;

namespace {

// Fixture for editing sites. Each test starts with two sites made through the manager, saved after
// the default site in the order localhost, a.test, b.test. Helpers read back the saved list, the
// virtual-hosts file and settings.php.
class EditSite : public SiteStackTest {
protected:
    void SetUp() override
    {
        SiteStackTest::SetUp();
        Mgr().CreateSite(Stack().NewSite(wxT("a.test"), wxT("a_db")));
        Mgr().CreateSite(Stack().NewSite(wxT("b.test"), wxT("b_db")));
        // A file in the site's files folder shows later whether the folder's contents moved with
        // it on rename.
        WriteBytes(Folder(wxT("a.test")) + wxT("/files/upload.txt"), "uploaded");
    }
    static wxString Folder(const wxString& host) { return Stack().SiteDir() + wxT("/sites/") + host; }
    static std::vector<wxString> SavedHosts()
    {
        std::vector<wxString> hosts;
        for (const orvSiteInfo& s : Stack().SavedDynamic().sites.GetSites())
            hosts.push_back(s.host);
        return hosts;
    }
    static orvSiteInfo Saved(const wxString& host) { return Stack().SavedDynamic().sites.GetSite(host); }
    // The ServerName lines of the virtual-hosts file, in order.
    std::vector<std::string> VhostNames() const
    {
        std::vector<std::string> names;
        const std::string text = Vhosts();
        const std::string key = "  ServerName ";
        // The next search starts one past the match, so each ServerName line is found once. If a
        // name has no newline after it, find gives npos and substr takes the rest of the text.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const size_t start = at + key.size();
            // The name runs from just after the key to the end of its line, so "  ServerName
            // b.test\n" gives "b.test".
            names.push_back(text.substr(start, text.find('\n', start) - start));
        }
        return names;
    }
    static std::string Settings(const wxString& host) { return ReadBytes(Folder(host) + wxT("/settings.php")); }
    static std::string BaseUrl(const std::string& host, const std::string& path = std::string())
    {
        return "$base_url = 'http://" + host + ":" + std::to_string(Stack().ApachePort()) + path + "';";
    }
    static void ExpectError(const wxString& expected, const std::function<void()>& op, const char* what)
    {
        // A refused operation must leave every file and the database as they were. The snapshot
        // taken before the call is compared with one taken after.
        const SiteStack::State before = Stack().Snapshot();
        EXPECT_EQ(ErrorOf(op), expected) << what;
        EXPECT_TRUE(SameState(before, Stack().Snapshot())) << what;
    }
};

TEST_F(EditSite, RenameMovesTheSiteToItsNewHost)
{
    Mgr().SetCurrentSite(wxT("a.test"));
    Mgr().SetLatestCreatedSite(wxT("a.test"));
    Mgr().RenameSite(wxT("a.test"), wxT("z.test"));

    // Stored anew: at the end of the list and of the virtual-hosts file.
    EXPECT_EQ(SavedHosts(), (std::vector<wxString>{wxT("localhost"), wxT("b.test"), wxT("z.test")}));
    EXPECT_EQ(VhostNames(), (std::vector<std::string>{"localhost", "b.test", "z.test"}));
    const orvSiteInfo z = Saved(wxT("z.test"));
    // The settings folder name follows the new host, while the database and codebase keep their
    // old values.
    EXPECT_EQ(z.drupalSiteDir, wxT("z.test"));
    EXPECT_EQ(z.dbName, wxT("a_db"));
    EXPECT_EQ(z.codebaseDir, Stack().SiteDir());

    EXPECT_FALSE(wxFileName::Exists(Folder(wxT("a.test"))));
    EXPECT_EQ(ReadBytes(Folder(wxT("z.test")) + wxT("/files/upload.txt")), "uploaded");
    const std::string settings = Settings(wxT("z.test"));
    EXPECT_NE(settings.find(BaseUrl("z.test")), std::string::npos);
    // No trace of the old host may remain in settings.php, not just the new base URL added.
    EXPECT_EQ(settings.find("a.test"), std::string::npos);

    EXPECT_EQ(HostsAddress(Hosts(), "a.test"), "");
    EXPECT_EQ(HostsAddress(Hosts(), "z.test"), "127.0.0.1");
    // A rename keeps the database under its old name; only the host and folder change.
    EXPECT_TRUE(Stack().HasDatabase("a_db"));

    const orvCfgDynamic saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.sites.GetCurrent(), wxT("z.test"));
    EXPECT_EQ(saved.sites.GetLatestCreated(), wxT("z.test"));
}

TEST_F(EditSite, RenameLeavesTheCurrentAndLatestSiteOfOthersAlone)
{
    Mgr().SetCurrentSite(wxT("b.test"));
    Mgr().SetLatestCreatedSite(wxT("b.test"));
    Mgr().RenameSite(wxT("a.test"), wxT("z.test"));
    EXPECT_EQ(Stack().SavedDynamic().sites.GetCurrent(), wxT("b.test"));
    EXPECT_EQ(Stack().SavedDynamic().sites.GetLatestCreated(), wxT("b.test"));
}

TEST_F(EditSite, RenameRefusalsChangeNothing)
{
    // Renaming a site to its own host is no error. An empty message and an unchanged snapshot mean
    // nothing was done.
    ExpectError(wxString(), [&] { Mgr().RenameSite(wxT("a.test"), wxT("a.test")); }, "same host");
    ExpectError(wxT("Cannot edit default site"), [&] { Mgr().RenameSite(wxT("localhost"), wxT("z.test")); },
                "default site");
    ExpectError(wxT("Site with host 'nope.test' not found"), [&] { Mgr().RenameSite(wxT("nope.test"), wxT("z.test")); },
                "unknown host");
    ExpectError(wxT("Site already exists - 'b.test'"), [&] { Mgr().RenameSite(wxT("a.test"), wxT("b.test")); },
                "listed host");
    // A host that is no single folder name would move the site folder out
    // of the sites folder, or onto it.
    for (const wxString bad : {wxT("../escaped"), wxT("sub/dir.test"), wxT(".."), wxT(".")}) {
        // The message joins the sites folder and the bad host as given. For "../escaped" the
        // target reads SiteDir + "/sites/../escaped".
        ExpectError(wxT("Cannot rename\n") + Folder(wxT("a.test")) + wxT("\nto\n") + Folder(bad),
                    [&] { Mgr().RenameSite(wxT("a.test"), bad); }, "no plain folder name");
        // Checked after each bad name, so a refusal that still moved the folder out of the sites
        // folder would be caught at once.
        EXPECT_FALSE(wxFileName::Exists(Stack().SiteDir() + wxT("/escaped"), wxFILE_EXISTS_ANY));
    }
    const wxString noRoot = Stack().Scratch() + wxT("/no-root");
    // Pointing ORV_SYSTEM_ROOT at a folder that does not exist makes the hosts file unwritable, as
    // the expected message shows. The rename then fails at that step and must change nothing.
    wxSetEnv(wxT("ORV_SYSTEM_ROOT"), noRoot);
    ExpectError(wxT("Could not create hosts file.\n'") + noRoot + wxT("/etc/hosts'"),
                [&] { Mgr().RenameSite(wxT("a.test"), wxT("z.test")); }, "hosts file");
}

TEST_F(EditSite, UrlPathRewritesSettingsAndVirtualHostInPlace)
{
    Mgr().SetSiteUrlPath(wxT("a.test"), wxT("my.site"));
    EXPECT_EQ(SavedHosts(), (std::vector<wxString>{wxT("localhost"), wxT("a.test"), wxT("b.test")}));
    EXPECT_EQ(Saved(wxT("a.test")).urlPath, wxT("my.site"));
    EXPECT_NE(Settings(wxT("a.test")).find(BaseUrl("a.test", "/my.site")), std::string::npos);
    const std::string vhosts = Vhosts();
    EXPECT_NE(vhosts.find("  ServerName a.test\n"), std::string::npos);
    EXPECT_NE(vhosts.find("  RewriteEngine On\n  RewriteOptions Inherit\n"
                          "  RewriteRule ^/my\\.site(/?)$ /index.php\n  RewriteRule ^/my\\.site(/.*)$ $1\n"
                          "</VirtualHost>\n"),
              std::string::npos);

    // The whole sequence runs again for an unchanged path: a section edited
    // by hand is written anew.
    const std::string edited = Settings(wxT("a.test"));
    const size_t at = edited.find(BaseUrl("a.test", "/my.site"));
    // Replaces only the base URL line with a hand-made value, keeping the rest of the file byte
    // for byte.
    WriteBytes(Folder(wxT("a.test")) + wxT("/settings.php"), edited.substr(0, at) + "$base_url = 'x';" +
                                                                   edited.substr(at + BaseUrl("a.test", "/my.site").size()));
    Mgr().SetSiteUrlPath(wxT("a.test"), wxT("my.site"));
    // The file must match the version from before the hand edit, so the section was written again
    // and not skipped.
    EXPECT_EQ(Settings(wxT("a.test")), edited);

    // An empty path is allowed. It brings back the plain base URL and removes every rewrite rule
    // from the virtual hosts.
    Mgr().SetSiteUrlPath(wxT("a.test"), wxString());
    EXPECT_NE(Settings(wxT("a.test")).find(BaseUrl("a.test")), std::string::npos);
    EXPECT_EQ(Vhosts().find("RewriteRule"), std::string::npos);
}

TEST_F(EditSite, UrlPathRefusals)
{
    ExpectError(wxT("Cannot edit default site"), [&] { Mgr().SetSiteUrlPath(wxT("localhost"), wxT("x")); },
                "default site");
    ExpectError(wxT("Site with host 'nope.test' not found"), [&] { Mgr().SetSiteUrlPath(wxT("nope.test"), wxT("x")); },
                "unknown host");

    // What would end the PHP string of settings.php or break Apache's
    // rewrite rule (and so every site): refused before anything is written.
    const wchar_t* const bad[] = {L"my shop", L"it's", L"say\"hi\"", L"$HOME", L"a\\b", L"/lead", L"trail/",
                                  L"a//b", L"..", L"a/./b", L"a/../b", L"(x)", L"a?b", L"a#b", L"a%20b",
                                  L"caf\u00e9", L"x\ny", L"a b/c", L"shop;", L"a*", L"a+b", L"[x]"};
    for (const wchar_t* path : bad) {
        const wxString p(path);
        // Every bad path gets the same message with the path quoted. The UTF-8 path is passed as
        // the failure note so a failing case can be told apart.
        ExpectError(wxT("Invalid URL path - '") + p +
                        wxT("'\nUse letters, digits, '-', '_' and '.', with a single '/' between parts and none at the "
                            "start or end."),
                    [&] { Mgr().SetSiteUrlPath(wxT("a.test"), p); }, p.utf8_str());
    }
}

TEST(UrlPath, ValidPathsAreTheOnesTheFilesTakeAsTheyAre)
{
    // The empty path is valid and stands for a site served at the root of its host.
    for (const wchar_t* good : {L"", L"shop", L"my.site", L"v1/blog", L"a-b_c.d/e-f", L"UPPER/lower.9"})
        EXPECT_TRUE(orvSiteManager::IsValidUrlPath(good)) << wxString(good).utf8_str();
    for (const wchar_t* bad : {L" ", L"/", L"a/", L"/a", L"a//b", L".", L"..", L"a/..", L"a b", L"a'b", L"a\\b",
                               L"a$b", L"\u00e9", L"a\tb"})
        EXPECT_FALSE(orvSiteManager::IsValidUrlPath(bad)) << wxString(bad).utf8_str();
}

TEST_F(EditSite, PhpChangeRewritesTheVirtualHostsAndIsAllowedForTheDefaultSite)
{
    // FastCGI is switched on so that each virtual host carries an FcgidWrapper line naming its PHP
    // entry's executable.
    Dynamic().services.isPhpFastCgi = 1;
    const std::vector<orvCfgPhp>& php = orvConfig::Get().GetStatic().php;
    // Entry 1 is used below, so at least two PHP entries must be configured.
    ASSERT_GE(php.size(), 2u);
    const std::string secondWrapper =
        "  FcgidWrapper \"" + std::string(orvConfig::Get().GetInstallPath(php[1].cgiExecutablePath).utf8_str()) + "\"\n";

    Mgr().SetSitePhp(wxT("a.test"), 1);
    EXPECT_EQ(SavedHosts(), (std::vector<wxString>{wxT("localhost"), wxT("a.test"), wxT("b.test")}));
    EXPECT_EQ(Saved(wxT("a.test")).phpNum, 1);
    std::string vhosts = Vhosts();
    const size_t aBlock = vhosts.find("  ServerName a.test\n");
    const size_t bBlock = vhosts.find("  ServerName b.test\n");
    ASSERT_NE(aBlock, std::string::npos);
    const size_t wrapper = vhosts.find(secondWrapper);
    // The wrapper must lie after a.test's ServerName and before b.test's, that is, inside a.test's
    // block.
    EXPECT_TRUE(wrapper > aBlock && wrapper < bBlock) << vhosts;
    // b.test keeps its own entry; no second-entry wrapper appears from its block on.
    EXPECT_EQ(vhosts.find(secondWrapper, bBlock), std::string::npos);

    // Unlike rename and URL path, a PHP change is not refused for the default site.
    Mgr().SetSitePhp(wxT("localhost"), 1);
    EXPECT_EQ(Saved(wxT("localhost")).phpNum, 1);
    vhosts = Vhosts();
    // The default site's block comes before a.test's, so its wrapper is found first.
    EXPECT_LT(vhosts.find(secondWrapper), vhosts.find("  ServerName a.test\n"));

    // Only an unknown host is refused for a PHP change.
    EXPECT_EQ(ErrorOf([&] { Mgr().SetSitePhp(wxT("nope.test"), 0); }), wxT("Site with host 'nope.test' not found"));
}

TEST_F(EditSite, DeleteRemovesEverythingOfTheSite)
{
    Mgr().SetCurrentSite(wxT("a.test"));
    Mgr().SetLatestCreatedSite(wxT("a.test"));
    Mgr().DeleteSite(wxT("a.test"));
    // A delete leaves the database connection closed.
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    EXPECT_EQ(SavedHosts(), (std::vector<wxString>{wxT("localhost"), wxT("b.test")}));
    EXPECT_EQ(VhostNames(), (std::vector<std::string>{"localhost", "b.test"}));
    EXPECT_FALSE(wxFileName::Exists(Folder(wxT("a.test"))));
    EXPECT_EQ(HostsAddress(Hosts(), "a.test"), "");
    EXPECT_EQ(HostsAddress(Hosts(), "b.test"), "127.0.0.1");
    EXPECT_FALSE(Stack().HasDatabase("a_db"));
    EXPECT_TRUE(Stack().HasDatabase("b_db"));

    // The current site falls back at once; the latest-created site only
    // when it is read.
    const orvCfgDynamic saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.sites.GetCurrent(), wxT("localhost"));
    EXPECT_EQ(saved.sites.GetLatestCreated(), wxT("a.test"));
    EXPECT_EQ(Mgr().GetLatestCreatedSite(), wxT("localhost"));
}

TEST_F(EditSite, DeleteRefusalsChangeNothing)
{
    ExpectError(wxT("Cannot delete default site"), [&] { Mgr().DeleteSite(wxT("localhost")); }, "default site");
    ExpectError(wxT("Trying to delete unknown host - 'nope.test'"), [&] { Mgr().DeleteSite(wxT("nope.test")); },
                "unknown host");
    // Hosts are matched with case, so "A.test" is unknown even though "a.test" is listed.
    ExpectError(wxT("Trying to delete unknown host - 'A.test'"), [&] { Mgr().DeleteSite(wxT("A.test")); },
                "other case");
}

TEST_F(EditSite, DeleteWithTheServerDownStopsAfterTheFolder)
{
    Mgr().SetCurrentSite(wxT("a.test"));
    // With MySQL pointed at the Apache port, the database step of the delete fails.
    Dynamic().services.mysqlPort = Stack().ApachePort();
    const std::string savedSites = Stack().SavedSites();

    const wxString message = ErrorOf([&] { Mgr().DeleteSite(wxT("a.test")); });
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
    // The hosts line and the site folder were already removed before the database step failed, and
    // they are not put back.
    EXPECT_EQ(HostsAddress(Hosts(), "a.test"), "");
    EXPECT_FALSE(wxFileName::Exists(Folder(wxT("a.test"))));
    // Still listed (and current), its database untouched.
    EXPECT_EQ(Stack().SavedSites(), savedSites);
    EXPECT_TRUE(Stack().HasDatabase("a_db"));
}

}  // namespace
