// The site dialog's plain decisions as tables: host composition and split,
// the names derived from a site name, the address preview, the PHP choice
// and the checks of OK in their order with their messages. The real dialog
// is driven in test_site_dlg_window.cpp.
#include "support/site_fixture.h"
#include "ui/sites/site_dlg.h"
#include "ui/sites/site_dlg_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

// The text the dialog puts in both password fields while the custom details are off; GoodNewSite
// hands it over as password and confirmation, so the checks see what the dialog itself would pass
// on.
const wxString kMask = wxT("**********");

// ---------------------------------------------------------------------------
// host composition and split

TEST(SiteDlgHost, ComposeAndSplit)
{
    // Each row expects the subdomain and the server joined by one dot, with the dot dropped when
    // either side is empty: "shop" and "" give "shop", and "" and "" give "".
    struct Row {
        const wxChar* subdomain;
        const wxChar* server;
        const wxChar* host;
    } const rows[] = {
        {wxT("shop"), wxT("localhost"), wxT("shop.localhost")},
        {wxT(""), wxT("localhost"), wxT("localhost")},
        {wxT("shop"), wxT(""), wxT("shop")},
        {wxT("a.b"), wxT("c"), wxT("a.b.c")},
        {wxT(""), wxT(""), wxT("")},
    };
    // The inputs are streamed after the expectation so a failing row names its own case.
    for (const Row& r : rows)
        EXPECT_EQ(orvSiteDlgComposeHost(r.subdomain, r.server), r.host) << r.subdomain << " + " << r.server;

    // The split at the last dot; what the host does not name keeps the
    // caller's value ("keep").
    struct Split {
        // Both outputs start as "keep" before each split, so a "keep" in a row means ParseHostName
        // left that output as the caller had it.
        const wxChar* host;
        const wxChar* server;
        const wxChar* subdomain;
    } const splits[] = {
        {wxT("a.b.c"), wxT("c"), wxT("a.b")},
        {wxT("shop.localhost"), wxT("localhost"), wxT("shop")},
        {wxT("localhost"), wxT("localhost"), wxT("keep")},
        {wxT("example."), wxT("keep"), wxT("example")},
        {wxT(".com"), wxT("com"), wxT("")},
        {wxT(""), wxT(""), wxT("keep")},
    };
    // Traced: "a.b.c" splits at its last dot into subdomain "a.b" and server "c"; "localhost" has
    // no dot and sets only the server; "example." has nothing after the dot and sets only the
    // subdomain; ".com" gives an empty subdomain; "" empties the server and leaves the subdomain.
    for (const Split& s : splits) {
        // Reset for every row so no output carries over from the row before.
        wxString server = wxT("keep");
        wxString subdomain = wxT("keep");
        orvSiteDlg::ParseHostName(s.host, &server, &subdomain);
        EXPECT_EQ(server, s.server) << s.host;
        EXPECT_EQ(subdomain, s.subdomain) << s.host;
    }

    // A composed host splits back into its parts.
    wxString server;
    wxString subdomain;
    // The server "c" holds no dot, which a split at the last dot needs to give back the same two
    // parts it was composed from.
    orvSiteDlg::ParseHostName(orvSiteDlgComposeHost(wxT("a.b"), wxT("c")), &server, &subdomain);
    EXPECT_EQ(subdomain, wxT("a.b"));
    EXPECT_EQ(server, wxT("c"));
}

TEST(SiteDlgHost, DerivedNameAddressAndPath)
{
    // The derived name is the lower-cased run of letters, digits and underscores from the start up
    // to the first other character: "Shop 2" gives "shop", "under_score-dash" gives "under_score",
    // and " Shop" gives "" because a blank comes first.
    struct Row {
        const wxChar* siteName;
        const wxChar* derived;
    } const rows[] = {
        {wxT("Shop 2"), wxT("shop")},
        {wxT("My Site 2"), wxT("my")},
        {wxT(" Shop"), wxT("")},
        {wxT("under_score-dash"), wxT("under_score")},
        {wxT("MiXeD123"), wxT("mixed123")},
        {wxT(""), wxT("")},
    };
    for (const Row& r : rows) {
        // The output starts as "unchanged", so the rows expecting "" prove the function writes an
        // empty name instead of leaving the output alone; every row, the empty site name included,
        // must return true.
        wxString derived = wxT("unchanged");
        EXPECT_TRUE(orvSiteDlgDeriveName(r.siteName, &derived)) << r.siteName;
        EXPECT_EQ(derived, r.derived) << r.siteName;
    }

    EXPECT_EQ(orvSiteDlgSiteUrl(wxT("shop.localhost"), 8082, wxT("")), wxT("http://shop.localhost:8082/"));
    EXPECT_EQ(orvSiteDlgSiteUrl(wxT("localhost"), 81, wxT("blog")), wxT("http://localhost:81/blog"));

    // With the flag true the path is the site folder joined with the Drupal folder; with it false
    // the site's codebaseDir is used, and an empty codebaseDir falls back to the same join.
    orvCfgCommon common;
    common.siteDir = wxT("/srv/sites");
    common.drupalDir = wxT("drupal");
    orvSiteInfo site;
    site.codebaseDir = wxT("/srv/other");
    EXPECT_EQ(orvSiteDlgSitePath(site, true, common), wxT("/srv/sites/drupal"));
    EXPECT_EQ(orvSiteDlgSitePath(site, false, common), wxT("/srv/other"));
    site.codebaseDir.clear();
    EXPECT_EQ(orvSiteDlgSitePath(site, false, common), wxT("/srv/sites/drupal"));
    // The laid-out stack's Drupal folder is the site folder itself.
    for (const wxChar* drupalDir : {wxT("."), wxT("./"), wxT("")}) {
        common.drupalDir = drupalDir;
        EXPECT_EQ(orvSiteDlgSitePath(site, true, common), wxT("/srv/sites")) << drupalDir;
    }
    // The Drupal folder is normalized before the join: "." drops out and "drupal/.." cancels,
    // leaving "d7".
    common.drupalDir = wxT("./drupal/../d7");
    EXPECT_EQ(orvSiteDlgSitePath(site, true, common), wxT("/srv/sites/d7"));
}

TEST(SiteDlgHost, PhpItemsAndSelection)
{
    wxArrayString versions;
    versions.Add(wxT("8.2.7"));
    versions.Add(wxT("8.1.2"));
    // With active version "8.1.2", two probed versions and a count of 3, the list is a Default
    // item labelled with the active version and carrying ORV_PHP_NUM_ACTIVE, then one item per
    // entry 0 to 2; entry 2 has no probed version, so four items in all.
    const std::vector<orvSiteDlgPhpItem> items = orvSiteDlgPhpItems(wxT("8.1.2"), versions, 3);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].label, wxT("Default (8.1.2)"));
    EXPECT_EQ(items[0].phpNum, ORV_PHP_NUM_ACTIVE);
    EXPECT_EQ(items[1].label, wxT("8.2.7"));
    EXPECT_EQ(items[1].phpNum, 0);
    EXPECT_EQ(items[2].phpNum, 1);
    EXPECT_EQ(items[3].label, wxT("[N/A]"));  // an entry without a probed version

    // With 2 entries, ORV_PHP_NUM_ACTIVE maps to item 0 and entry n to item n + 1; any number
    // outside 0 and 1, such as 2, -1 or 7, falls back to item 0, the Default item.
    struct Row {
        int phpNum;
        int selection;
    } const rows[] = {{ORV_PHP_NUM_ACTIVE, 0}, {0, 1}, {1, 2}, {2, 0}, {-1, 0}, {7, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(orvSiteDlgPhpSelection(r.phpNum, 2), r.selection) << r.phpNum;
}

// ---------------------------------------------------------------------------
// the checks in their order

// The site manager's answers from two sets, with the questions recorded.
struct FakeSiteMgr {
    // The names the checks take as existing; std::set compares exactly, so letter case counts,
    // which the "Taken.localhost" row relies on.
    std::set<wxString> hosts{wxT("localhost"), wxT("taken.localhost")};
    std::set<wxString> databases{wxT("drupal"), wxT("taken")};
    // One line per query in call order, prefixed "site " or "db ", so a test can tell which
    // queries ran and that none ran after a failing check.
    std::vector<std::string> asked;

    // The lambdas capture this, so the returned queries stay usable only while this FakeSiteMgr
    // lives; each row builds its own.
    orvSiteDlgQueries Queries()
    {
        orvSiteDlgQueries q;
        q.siteExists = [this](const wxString& h) {
            asked.push_back("site " + std::string(h.utf8_str()));
            return hosts.count(h) > 0;
        };
        q.databaseExists = [this](const wxString& d) {
            asked.push_back("db " + std::string(d.utf8_str()));
            return databases.count(d) > 0;
        };
        return q;
    }
};

// A new site that passes every check.
orvSiteDlgInput GoodNewSite()
{
    // The custom details keep their default, which the rows marked "custom details off" show is
    // off, so user name and password come from the proposed account and the mask.
    orvSiteDlgInput in;
    in.isNew = true;
    in.host = wxT("shop.localhost");
    in.dbName = wxT("shop");
    in.siteName = wxT("Shop");
    in.username = wxT("admin");
    in.password = kMask;
    in.confirmation = kMask;
    return in;
}

TEST(SiteDlgChecks, FirstFailingCheckSuppliesTheMessage)
{
    // The change is a std::function so a row can alter any number of fields before the check runs.
    struct Row {
        const char* what;
        std::function<void(orvSiteDlgInput&)> change;
        const wxChar* message;
    } const rows[] = {
        {"acceptable", [](orvSiteDlgInput&) {}, wxT("")},
        {"reserved host, module mode", [](orvSiteDlgInput& in) { in.host = wxT("localhost"); },
         wxT("localhost host name is reserved")},
        {"reserved host before an empty site name",
         [](orvSiteDlgInput& in) {
             // Both the host and the site name are broken, so the reserved-host message proves the
             // host is checked first.
             in.host = wxT("localhost");
             in.siteName.clear();
         },
         wxT("localhost host name is reserved")},
        {"localhost in FastCGI mode: the default site exists",
         [](orvSiteDlgInput& in) {
             // With FastCGI "localhost" is not reserved; it then fails as an existing site because
             // FakeSiteMgr lists "localhost".
             in.host = wxT("localhost");
             in.isPhpFastCgi = true;
         },
         wxT("Site with this host name already exists - 'localhost'")},
        {"empty host", [](orvSiteDlgInput& in) { in.host.clear(); }, wxT("Invalid host name - ''")},
        {"blank in host", [](orvSiteDlgInput& in) { in.host = wxT("my shop.localhost"); },
         wxT("Invalid host name - 'my shop.localhost'")},
        {"host ending with a dot", [](orvSiteDlgInput& in) { in.host = wxT("shop."); },
         wxT("Invalid host name - 'shop.'")},
        {"listed host", [](orvSiteDlgInput& in) { in.host = wxT("taken.localhost"); },
         wxT("Site with this host name already exists - 'taken.localhost'")},
        {"hosts compare with letter case", [](orvSiteDlgInput& in) { in.host = wxT("Taken.localhost"); }, wxT("")},
        {"empty database name", [](orvSiteDlgInput& in) { in.dbName.clear(); }, wxT("Invalid database name")},
        {"blank in database name", [](orvSiteDlgInput& in) { in.dbName = wxT("my db"); },
         wxT("Invalid database name")},
        {"quote in database name", [](orvSiteDlgInput& in) { in.dbName = wxT("a'b"); },
         wxT("Invalid database name")},
        {"line end after database name", [](orvSiteDlgInput& in) { in.dbName = wxT("ab\n"); },
         wxT("Invalid database name")},
        // A tool that gets the name on its command line would read a
        // leading dash as an option.
        {"long option as database name", [](orvSiteDlgInput& in) { in.dbName = wxT("--skip-sandbox"); },
         wxT("Invalid database name")},
        {"short option as database name", [](orvSiteDlgInput& in) { in.dbName = wxT("-f"); },
         wxT("Invalid database name")},
        {"dash alone as database name", [](orvSiteDlgInput& in) { in.dbName = wxT("-"); },
         wxT("Invalid database name")},
        {"dash and underscore pass", [](orvSiteDlgInput& in) { in.dbName = wxT("my-db_2"); }, wxT("")},
        {"empty database name before empty site name",
         [](orvSiteDlgInput& in) {
             // The database message wins over the empty site name, so the database checks run
             // before the site name check.
             in.dbName.clear();
             in.siteName.clear();
         },
         wxT("Invalid database name")},
        {"existing database", [](orvSiteDlgInput& in) { in.dbName = wxT("drupal"); },
         wxT("Database alreay exists - 'drupal'")},
        {"empty site name", [](orvSiteDlgInput& in) { in.siteName.clear(); }, wxT("Site name is empty")},
        {"empty user name, custom details off", [](orvSiteDlgInput& in) { in.username.clear(); },
         wxT("Username is empty")},
        {"user name of blanks", [](orvSiteDlgInput& in) { in.username = wxT("   "); }, wxT("Username is empty")},
        {"user name of a tab and a line end", [](orvSiteDlgInput& in) { in.username = wxT("\t\n"); },
         wxT("Username is empty")},
        {"user name with blanks inside passes", [](orvSiteDlgInput& in) { in.username = wxT(" a b "); }, wxT("")},
        {"passwords differ, custom details off: not checked",
         [](orvSiteDlgInput& in) { in.password = wxT("a"); }, wxT("")},
        {"passwords differ",
         [](orvSiteDlgInput& in) {
             // Turning the custom details on is what makes the password checks run; "secret" and
             // "Secret" differ only in case, so the comparison keeps letter case.
             in.customDetails = true;
             in.password = wxT("secret");
             in.confirmation = wxT("Secret");
         },
         wxT("Passwords don't match")},
        {"empty and typed confirmation: mismatch first",
         [](orvSiteDlgInput& in) {
             // With one side empty and the other typed, the mismatch is reported before the
             // emptiness.
             in.customDetails = true;
             in.password.clear();
             in.confirmation = wxT("x");
         },
         wxT("Passwords don't match")},
        {"both empty",
         [](orvSiteDlgInput& in) {
             // Two empty fields match, so they get past the mismatch check and fail as incorrect.
             in.customDetails = true;
             in.password.clear();
             in.confirmation.clear();
         },
         wxT("Password is incorrect")},
        {"only blanks",
         [](orvSiteDlgInput& in) {
             // A password of blanks and tabs counts as empty, as the user name does with blanks, a
             // tab or a line end.
             in.customDetails = true;
             in.password = wxT(" \t ");
             in.confirmation = wxT(" \t ");
         },
         wxT("Password is incorrect")},
        {"custom password", [](orvSiteDlgInput& in) {
             // Blanks inside and around other characters are kept and pass.
             in.customDetails = true;
             in.password = wxT(" p w ");
             in.confirmation = wxT(" p w ");
         },
         wxT("")},
        {"URL path with segments", [](orvSiteDlgInput& in) { in.urlPath = wxT("shop/drupal-7.x_"); }, wxT("")},
        {"URL path with a quote", [](orvSiteDlgInput& in) { in.urlPath = wxT("a';phpinfo();'"); },
         wxT("Invalid URL path - 'a';phpinfo();''")},
        {"URL path with a blank", [](orvSiteDlgInput& in) { in.urlPath = wxT("my shop"); },
         wxT("Invalid URL path - 'my shop'")},
        {"URL path with a line break", [](orvSiteDlgInput& in) { in.urlPath = wxT("a\nRewriteRule"); },
         wxT("Invalid URL path - 'a\nRewriteRule'")},
        {"URL path with a leading slash", [](orvSiteDlgInput& in) { in.urlPath = wxT("/shop"); },
         wxT("Invalid URL path - '/shop'")},
        {"URL path with an empty segment", [](orvSiteDlgInput& in) { in.urlPath = wxT("a//b"); },
         wxT("Invalid URL path - 'a//b'")},
        {"URL path checked after the site checks",
         [](orvSiteDlgInput& in) {
             // The site name message wins, which shows the URL path is checked after the site
             // checks.
             in.urlPath = wxT("a b");
             in.siteName.clear();
         },
         wxT("Site name is empty")},
    };
    for (const Row& r : rows) {
        // Each row starts from a fresh good site and a fresh manager, so neither a change nor a
        // recorded question leaks into the next row.
        orvSiteDlgInput in = GoodNewSite();
        r.change(in);
        FakeSiteMgr mgr;
        // The expected text is wrapped in a wxString so the strings are compared, not a pointer.
        EXPECT_EQ(orvSiteDlgCheck(in, mgr.Queries()), wxString(r.message)) << r.what;
    }
}

TEST(SiteDlgChecks, EditModeChecksOnlyTheHostAndPath)
{
    FakeSiteMgr mgr;
    // isNew keeps its default, which makes this an edit, and only the host is set.
    orvSiteDlgInput in;
    // Edit mode asks no existence query, so a listed host is accepted.
    in.host = wxT("taken.localhost");  // renaming onto a listed host passes here
    EXPECT_EQ(orvSiteDlgCheck(in, mgr.Queries()), wxT(""));
    // The reserved-host rule still holds in edit mode without FastCGI.
    in.host = wxT("localhost");
    EXPECT_EQ(orvSiteDlgCheck(in, mgr.Queries()), wxT("localhost host name is reserved"));
    in.isPhpFastCgi = true;  // the default site, opened for its PHP entry
    EXPECT_EQ(orvSiteDlgCheck(in, mgr.Queries()), wxT(""));
    // Host syntax is still checked in edit mode; the database, site name and account checks do not
    // run.
    in.host = wxT("bad_host-.x");
    EXPECT_EQ(orvSiteDlgCheck(in, mgr.Queries()), wxT("Invalid host name - 'bad_host-.x'"));
    // The streamed front() runs only when the expectation fails, that is only when asked is not
    // empty.
    EXPECT_TRUE(mgr.asked.empty()) << mgr.asked.front();
}

TEST(SiteDlgChecks, LaterChecksAskNothingAfterAFailure)
{
    FakeSiteMgr mgr;
    orvSiteDlgInput in = GoodNewSite();
    // The listed host fails, so asked holds the site query alone and the database query is never
    // made.
    in.host = wxT("taken.localhost");
    orvSiteDlgCheck(in, mgr.Queries());
    EXPECT_EQ(mgr.asked, std::vector<std::string>({"site taken.localhost"}));

    mgr.asked.clear();
    in = GoodNewSite();
    // The site query ran, but the malformed database name fails before any database query is made.
    in.dbName = wxT("bad name");
    orvSiteDlgCheck(in, mgr.Queries());
    EXPECT_EQ(mgr.asked, std::vector<std::string>({"site shop.localhost"}));

    // A failing query is not taken for an answer.
    orvSiteDlgQueries failing = mgr.Queries();
    failing.databaseExists = [](const wxString&) -> bool {
        // The exception from the query passes out of orvSiteDlgCheck instead of being read as a
        // yes or no; the expectation reads its text "no server" rather than a check message.
        throw CCException(__TFILE__, __LINE__, wxT("no server"));
    };
    EXPECT_EQ(ErrorOf([&] { orvSiteDlgCheck(GoodNewSite(), failing); }), wxT("no server"));
}

}  // namespace
