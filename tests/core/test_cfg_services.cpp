// Configuration services on explicit files: absolute paths, the site-list
// operations, the "registry" group and the version probes against the
// real PHP, Apache and MariaDB programs.
#include "core/cfg.h"
#include "core/exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/utils.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

// A configuration whose static part comes from the given text.
struct ConfigOnFiles {
    explicit ConfigOnFiles(const std::string& staticText)
        : staticPath(dir.File(wxT("static.ini"))), dynamicPath(dir.File(wxT("dynamic.ini"))),
          config(staticPath, dynamicPath)
    {
        WriteBytes(staticPath, staticText);
        WriteBytes(dynamicPath, "[services]\r\napachePort=9000\r\n");
        config.Load();
    }

    TempDir dir;
    wxString staticPath;
    wxString dynamicPath;
    orvConfig config;
};

orvSiteInfo Site(const wxChar* host, const wxChar* db)
{
    orvSiteInfo s;
    s.host = host;
    s.dbName = db;
    s.drupalSiteDir = host;
    return s;
}

wxString Hosts(const orvCfgSites& sites)
{
    wxString list;
    for (size_t i = 0; i < sites.GetSiteCount(); ++i)
        list << sites.GetSiteAt(i).host << wxT(":") << sites.GetSiteAt(i).dbName << wxT(" ");
    return list.Trim();
}

}  // namespace

TEST(CfgPaths, InstallAndSitePathsAreJoinedAndCollapsedButNotNormalised)
{
    ConfigOnFiles f("[common]\ninstallDir=/opt/stack\nsiteDir=/srv//sites/\n");
    const struct {
        const wxChar* in;
        const wxChar* out;
    } cases[] = {
        {wxT("/x/y"), wxT("/x/y")},
        {wxT("//server/share/y"), wxT("/server/share/y")},
        {wxT("y"), wxT("/opt/stack/y")},
        {wxT("sub/dir/y"), wxT("/opt/stack/sub/dir/y")},
        {wxT(""), wxT("/opt/stack/")},
        {wxT("a//b///c/"), wxT("/opt/stack/a/b/c/")},
        {wxT("./A/../B"), wxT("/opt/stack/./A/../B")},
        {wxT("php\\php"), wxT("/opt/stack/php\\php")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.config.GetInstallPath(c.in), wxString(c.out)) << c.in;
    EXPECT_EQ(f.config.GetSitePath(wxT("drupal")), wxT("/srv/sites/drupal"));
    EXPECT_EQ(f.config.GetSitePath(wxT("/abs/x")), wxT("/abs/x"));

    // A relative base stays relative: nothing is completed against the
    // current folder.
    ConfigOnFiles rel("[common]\ninstallDir=stack\n");
    EXPECT_EQ(rel.config.GetInstallPath(wxT("php/php")), wxT("stack/php/php"));
}

TEST(CfgSites, SetSiteKeepsThePositionOrAppendsAndLookupsAreExact)
{
    orvCfgSites sites;
    sites.SetSite(Site(wxT("a.localhost"), wxT("a")));
    sites.SetSite(Site(wxT("b.localhost"), wxT("b")));
    sites.SetSite(Site(wxT("c.localhost"), wxT("c")));
    sites.SetSite(Site(wxT("b.localhost"), wxT("b2")));
    EXPECT_EQ(Hosts(sites), wxT("a.localhost:a b.localhost:b2 c.localhost:c"));
    sites.SetSite(Site(wxT("B.localhost"), wxT("B")));
    EXPECT_EQ(Hosts(sites), wxT("a.localhost:a b.localhost:b2 c.localhost:c B.localhost:B"));

    EXPECT_TRUE(sites.HasSite(wxT("B.localhost")));
    EXPECT_FALSE(sites.HasSite(wxT("A.localhost")));
    EXPECT_EQ(sites.GetSite(wxT("b.localhost")).dbName, wxT("b2"));
    EXPECT_EQ(sites.GetSite(wxT("B.localhost")).dbName, wxT("B"));

    sites.RemoveSite(wxT("A.LOCALHOST"));  // no such host: nothing happens
    sites.RemoveSite(wxT("a.localhost"));
    EXPECT_EQ(Hosts(sites), wxT("b.localhost:b2 c.localhost:c B.localhost:B"));
    EXPECT_EQ(sites.GetSiteCount(), 3u);

    // The first match in list order counts when a host occurs twice.
    std::vector<orvSiteInfo> twice = sites.GetSites();
    twice.push_back(Site(wxT("c.localhost"), wxT("second")));
    sites.SetSites(twice);
    EXPECT_EQ(sites.GetSite(wxT("c.localhost")).dbName, wxT("c"));
    sites.SetSite(Site(wxT("c.localhost"), wxT("c2")));
    EXPECT_EQ(Hosts(sites), wxT("b.localhost:b2 c.localhost:c2 B.localhost:B c.localhost:second"));

    // Records are copies: changing one does not change the list.
    orvSiteInfo copy = sites.GetSiteAt(0);
    copy.dbName = wxT("changed");
    EXPECT_EQ(sites.GetSiteAt(0).dbName, wxT("b2"));

    try {
        sites.GetSite(wxT("x.localhost"));
        ADD_FAILURE() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Site with host 'x.localhost' not found"));
    }
    EXPECT_THROW(sites.GetSiteAt(4), std::out_of_range);
    EXPECT_THROW(sites.GetSiteAt(static_cast<size_t>(-1)), std::out_of_range);
}

// A site command adds and removes sites on its worker thread while the
// window reads the list to paint it: every record a reader gets is whole,
// and an index past the shrunken end is reported, not thrown or read.
TEST(CfgSites, ReadersOnAnotherThreadSeeWholeRecordsWhileTheListChanges)
{
    orvCfgSites sites;
    std::atomic<bool> done(false);
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        for (int i = 0; i < 3000 && !stop; ++i) {
            // Hosts long enough to live on the heap, so a torn copy shows.
            const wxString host = wxString::Format(wxT("site-number-%05d-with-a-long-name.localhost"), i);
            orvSiteInfo site = Site(host, wxT(""));
            site.dbName = host + wxT("_db");
            sites.SetSite(site);
            sites.SetCurrent(host);
            sites.SetLatestCreated(host);
            if (i % 3 != 0)
                sites.RemoveSite(sites.GetSiteAt(0).host);
        }
        done = true;
    });
    // A failed assertion returns early: the writer is stopped and joined.
    struct Join {
        std::thread& thread;
        std::atomic<bool>& stop;
        ~Join()
        {
            stop = true;
            thread.join();
        }
    } join{writer, stop};

    int whole = 0;
    int pastTheEnd = 0;
    bool last = false;
    do {
        last = done;
        const size_t count = sites.GetSiteCount();
        for (size_t i = 0; i <= count; ++i) {
            orvSiteInfo site;
            if (!sites.FindSiteAt(i, &site)) {
                ++pastTheEnd;
                continue;
            }
            ASSERT_EQ(site.dbName, site.host + wxT("_db"));
            ASSERT_EQ(site.drupalSiteDir, site.host);
            ++whole;
        }
        const wxString current = sites.GetCurrent();
        ASSERT_TRUE(current.empty() || current.EndsWith(wxT("-with-a-long-name.localhost"))) << current;
        const orvCfgSites copy(sites);
        for (const orvSiteInfo& site : copy.GetSites())
            ASSERT_EQ(site.dbName, site.host + wxT("_db"));
    } while (!last);
    EXPECT_GT(whole, 0);
    EXPECT_GT(pastTheEnd, 0);
    EXPECT_EQ(sites.GetSiteCount(), 1000u);
}

TEST(CfgRegistry, ValuesGoToTheFileAtOnceAndMissingKeysAreReported)
{
    ConfigOnFiles f("[common]\n");
    const orvConfig& cfg = f.config;
    // Has, GetOr and Get of missing keys leave the file as it is.
    const std::string before = ReadBytes(f.dynamicPath);
    EXPECT_FALSE(cfg.HasRegistryValue(wxT("exportSiteEnv")));
    EXPECT_EQ(cfg.GetRegistryValueOr(wxT("exportSiteEnv"), wxT("dev")), wxT("dev"));
    try {
        cfg.GetRegistryValue(wxT("exportSiteUsername"));
        ADD_FAILURE() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("'exportSiteUsername' key not found"));
    }
    EXPECT_EQ(ReadBytes(f.dynamicPath), before);

    cfg.SetRegistryValue(wxT("exportSiteEnv"), wxT("live"));
    cfg.SetRegistryValue(wxT("exportSitePKFile"), wxT(""));
    const std::string text = ReadBytes(f.dynamicPath);
    EXPECT_NE(text.find("[registry]\r\nexportSiteEnv=live\r\nexportSitePKFile=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("apachePort=9000"), std::string::npos) << text;
    EXPECT_EQ(cfg.GetRegistryValue(wxT("exportSiteEnv")), wxT("live"));
    EXPECT_EQ(cfg.GetRegistryValueOr(wxT("exportSiteEnv"), wxT("dev")), wxT("live"));
    EXPECT_TRUE(cfg.HasRegistryValue(wxT("exportSitePKFile")));  // empty value, still there
    EXPECT_EQ(cfg.GetRegistryValue(wxT("exportSitePKFile")), wxT(""));

    // A subgroup of that name counts too; keys of other groups do not.
    WriteBytes(f.dynamicPath, "[services]\r\nexportSiteEnv=x\r\n[registry/sub]\r\nk=v\r\n"
                              "[registry]\r\nexportSiteFileDlgDir=$ORVT_REG_DIR/out\r\n");
    wxSetEnv(wxT("ORVT_REG_DIR"), wxT("/home/u"));
    EXPECT_TRUE(cfg.HasRegistryValue(wxT("sub")));
    EXPECT_FALSE(cfg.HasRegistryValue(wxT("exportSiteEnv")));
    // dynamic.ini's values read as written: no environment in them.
    EXPECT_EQ(cfg.GetRegistryValue(wxT("exportSiteFileDlgDir")), wxT("$ORVT_REG_DIR/out"));
}

TEST(CfgProbes, VersionTextsOfTheRealProgramsAndNotAvailableWithoutRunning)
{
    TempDir stack;
    // A PHP entry relative to the install directory, as the stack lays it out.
    ASSERT_TRUE(wxMkdir(stack.File(wxT("php8_2"))));
    ASSERT_EQ(symlink("/usr/bin/php", stack.File(wxT("php8_2/php")).fn_str()), 0);
    const std::string staticText = std::string("[common]\ninstallDir=") + stack.Path().ToStdString() +
                                   "\n"
                                   "[php/0]\nid=php8_2\nexecutablePath=php8_2/php\n"
                                   "[php/1]\nid=gone\nexecutablePath=nophp_here/php\n"
                                   "[php/2]\nid=quiet\nexecutablePath=/bin/true\n"
                                   "[apache]\nexecutablePath=/usr/sbin/apache2\nversionParam=-v\n"
                                   "versionRegex=Apache/([\\d\\.]+)\n"
                                   "[mysql]\nexecutablePath=/usr/sbin/mariadbd\nversionParam=--version\n"
                                   "versionRegex=Ver\\s+([\\d\\.]+)\n";
    wxLogBuffer* log = new wxLogBuffer();
    wxLog* prev = wxLog::SetActiveTarget(log);
    ConfigOnFiles f(staticText);  // Load runs the probes
    const wxString logText = log->GetBuffer();
    delete wxLog::SetActiveTarget(prev);

    const orvCfgVersions& v = f.config.GetVersions();
    wxRegEx version(wxT("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    ASSERT_EQ(v.php.size(), 3u);
    EXPECT_TRUE(version.Matches(v.php[0])) << v.php[0];
    EXPECT_TRUE(v.php[0].StartsWith(wxT("8."))) << v.php[0];
    EXPECT_EQ(v.php[1], wxT("[N/A]"));
    EXPECT_EQ(v.php[2], wxT("[N/A]"));  // ran, printed nothing
    EXPECT_TRUE(version.Matches(v.apache)) << v.apache;
    EXPECT_TRUE(version.Matches(v.mysql)) << v.mysql;

    // The missing program was never started; the others were.
    EXPECT_FALSE(logText.Contains(wxT("nophp_here"))) << logText;
    EXPECT_TRUE(logText.Contains(stack.File(wxT("php8_2/php")))) << logText;
    EXPECT_TRUE(logText.Contains(wxT("/bin/true"))) << logText;

    // Probing again starts from scratch instead of appending.
    f.config.DetectVersions();
    EXPECT_EQ(f.config.GetVersions().php.size(), 3u);
}

TEST(CfgLoad, MissingFilesAreReportedWithTheirFullPath)
{
    TempDir dir;
    orvConfig cfg(dir.File(wxT("static.ini")), dir.File(wxT("dynamic.ini")));
    try {
        cfg.Load();
        ADD_FAILURE() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Configuration file not found\n") + dir.File(wxT("static.ini")));
    }
    // A folder in place of dynamic.ini is no file either; static.ini was
    // read before the check.
    WriteBytes(dir.File(wxT("static.ini")), "[common]\noqVer=7\n");
    ASSERT_TRUE(wxMkdir(dir.File(wxT("dynamic.ini"))));
    try {
        cfg.Load();
        ADD_FAILURE() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Configuration file not found\n") + dir.File(wxT("dynamic.ini")));
    }
    EXPECT_EQ(cfg.GetStatic().common.oqVer, wxT("7"));
}

TEST(CfgLoad, NumbersThatSelectAPhpEntryMustNameOne)
{
    const std::string twoEntries = "[php/0]\r\nid=a\r\n[php/1]\r\nid=b\r\n";
    struct Case {
        const char* name;
        std::string staticText;
        std::string dynamicText;
        wxString error;  // the message after the file's path; empty: loads
    };
    const Case cases[] = {
        {"the last entry", twoEntries, "[services]\r\nactivePhp=1\r\n", wxEmptyString},
        {"one past the list", twoEntries, "[services]\r\nactivePhp=2\r\n",
         wxT("[services] activePhp=2 names no PHP version of static.ini (0 to 1)")},
        {"below the list", twoEntries, "[services]\r\nactivePhp=-1\r\n",
         wxT("[services] activePhp=-1 names no PHP version of static.ini (0 to 1)")},
        {"sites following the active entry or naming one", twoEntries,
         "[sites/m_sites/0]\r\nhost=a.test\r\nphpNum=10000\r\n[sites/m_sites/1]\r\nhost=b.test\r\nphpNum=1\r\n",
         wxEmptyString},
        {"a site naming none", twoEntries,
         "[sites/m_sites/0]\r\nhost=a.test\r\nphpNum=0\r\n[sites/m_sites/1]\r\nhost=b.test\r\nphpNum=2\r\n",
         wxT("[sites/m_sites/1] phpNum=2 names no PHP version of static.ini (0 to 1)")},
        // Nothing to select from: start-up itself reports the empty list.
        {"no PHP entry at all", "[common]\r\noqVer=1\r\n", "[services]\r\nactivePhp=5\r\n", wxEmptyString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBytes(dir.File(wxT("static.ini")), c.staticText);
        WriteBytes(dir.File(wxT("dynamic.ini")), c.dynamicText);
        orvConfig cfg(dir.File(wxT("static.ini")), dir.File(wxT("dynamic.ini")));
        wxString error;
        try {
            cfg.Load();
        } catch (const CCException& e) {
            error = e.GetMessage();
        }
        if (c.error.empty())
            EXPECT_EQ(error, wxEmptyString);
        else
            EXPECT_EQ(error, wxT("Invalid value in ") + dir.File(wxT("dynamic.ini")) + wxT(": ") + c.error);
    }
}
