// Opening a site and phpMyAdmin in the browser, against the real site
// databases: the address rules (URL path, installer of an empty database),
// the current site for an empty host, and an unknown host. The browser is a
// stand-in xdg-open first on PATH that only records the address it is given,
// so the test sees the address both in the log line and at the browser.
#include "core/cfg.h"
#include "sites/site_browser.h"
#include "support/site_cmd_support.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace orvtest;
using namespace orvtest::sitecmd;

namespace {

class BrowserCmd : public SiteCommandTest {
protected:
    static void SetUpTestSuite()
    {
        SiteCommandTest::SetUpTestSuite();
        ms_dir = new TempDir;
        const wxString fake = ms_dir->File(wxT("xdg-open"));
        WriteBytes(fake, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + U8(OpenedFile()) + "'\n");
        chmod(fake.utf8_str(), 0755);
        wxGetEnv(wxT("PATH"), &ms_path);
        wxSetEnv(wxT("PATH"), ms_dir->Path() + wxT(":") + ms_path);
    }
    static void TearDownTestSuite()
    {
        wxSetEnv(wxT("PATH"), ms_path);
        delete ms_dir;
        ms_dir = nullptr;
        SiteCommandTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SiteCommandTest::SetUp();
        WriteBytes(OpenedFile(), "");
    }

    static wxString OpenedFile() { return ms_dir->File(wxT("opened.txt")); }
    // The addresses the browser received, one per line, once count of them
    // have arrived (the browser is started without waiting for it).
    static std::string Opened(size_t count)
    {
        PumpUntil(
            [&] {
                const std::string text = ReadBytes(OpenedFile());
                return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
            },
            10000);
        return ReadBytes(OpenedFile());
    }
    static wxString Port() { return wxString::Format(wxT("%d"), Stack().ApachePort()); }

    void CreateSite(const wxString& host, const wxString& urlPath, bool withTable)
    {
        orvSiteInfo site = Stack().NewSite(host, host.BeforeFirst(wxT('.')) + wxT("_db"));
        site.urlPath = urlPath;
        Mgr().CreateSite(site);
        if (withTable)
            Stack().RunSql("CREATE TABLE " + U8(site.dbName) + ".t (x INT)");
    }

    static TempDir* ms_dir;
    static wxString ms_path;
};

TempDir* BrowserCmd::ms_dir = nullptr;
wxString BrowserCmd::ms_path;

}  // namespace

TEST_F(BrowserCmd, TheAddressFollowsUrlPathAndAnEmptyDatabaseGetsTheInstaller)
{
    CreateSite(wxT("e.test"), wxString(), false);
    CreateSite(wxT("w.test"), wxT("blog"), false);
    CreateSite(wxT("t.test"), wxT("blog"), true);
    const struct {
        const wxChar* host;
        wxString url;
    } cases[] = {
        // The default site's database holds its tables.
        {wxT("localhost"), wxT("http://localhost:") + Port() + wxT("/")},
        {wxT("e.test"), wxT("http://e.test:") + Port() + wxT("/install.php")},
        {wxT("w.test"), wxT("http://w.test:") + Port() + wxT("/blog/install.php")},
        {wxT("t.test"), wxT("http://t.test:") + Port() + wxT("/blog")},
    };
    std::string expected;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.host));
        LogRecorder log;
        // Run through a copy, as the scheduler does with a queued one.
        const std::unique_ptr<orvICommand> copy(orvOpenMySiteCommand(c.host).Clone());
        EXPECT_TRUE(copy->Run());
        EXPECT_EQ(log.Count(wxT("Open URL in browser:'") + c.url + wxT("'")), 1) << log.Dump();
        expected += U8(c.url) + "\n";
        EXPECT_EQ(Opened(++n), expected);
    }
}

TEST_F(BrowserCmd, AnEmptyHostOpensTheCurrentSite)
{
    CreateSite(wxT("cur.test"), wxT("shop"), true);
    Mgr().SetCurrentSite(wxT("cur.test"));
    EXPECT_TRUE(orvOpenMySiteCommand(wxString()).Run());
    Mgr().SetCurrentSite(wxT("localhost"));
    EXPECT_TRUE(orvOpenMySiteCommand(wxString()).Run());
    EXPECT_EQ(Opened(2), "http://cur.test:" + U8(Port()) + "/shop\nhttp://localhost:" + U8(Port()) + "/\n");
}

TEST_F(BrowserCmd, AnUnknownHostFailsAndOpensNothing)
{
    LogRecorder log;
    EXPECT_EQ(ErrorOf([] { orvOpenMySiteCommand(wxT("nope.test")).Run(); }),
              wxT("Site with host 'nope.test' not found"));
    EXPECT_EQ(log.Count(wxT("Open URL in browser")), 0);
    // A later address is the only one the browser ever got.
    OpenPhpMyAdmin();
    EXPECT_EQ(Opened(1), "http://localhost:" + U8(Port()) + "/" +
                             U8(orvConfig::Get().GetStatic().common.phpmyadminDir) + "\n");
}
