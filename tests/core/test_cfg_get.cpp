// orvConfig::Get: the process-wide configuration loaded once from the
// static.ini and dynamic.ini beside the executable (here: beside this test
// program), what a failed first load leaves installed, and the services
// that work on the loaded configuration.
#include "core/cfg.h"
#include "core/exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/regex.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using orvtest::ExeDir;
using orvtest::FileExists;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

wxString StaticIni()
{
    return ExeDir() + wxT("/static.ini");
}

wxString DynamicIni()
{
    return ExeDir() + wxT("/dynamic.ini");
}

void RemoveIniFiles()
{
    wxRemoveFile(StaticIni());
    wxRemoveFile(DynamicIni());
}

// The child of a death test reports through its exit code and standard
// error.
int ChildReport(bool ok, const wxString& what)
{
    fprintf(stderr, "%s\n", static_cast<const char*>(what.utf8_str()));
    return ok ? 0 : 1;
}

// Makes the first Get of a fresh process, which must fail with the given
// message; installed(cfg) then checks what the failed Get left installed,
// as a second Get returns it.
template <class Check>
void ExpectFirstGetFailsWith(const wxString& message, Check installed)
{
    EXPECT_EXIT(
        {
            try {
                orvConfig::Get();
                _exit(ChildReport(false, wxT("no exception")));
            } catch (const CCException& e) {
                const bool ok = e.GetMessage() == message && installed(orvConfig::Get());
                _exit(ChildReport(ok, e.GetMessage()));
            }
        },
        testing::ExitedWithCode(0), std::string(message.BeforeFirst(wxT('\n')).utf8_str()));
}

template <class Check>
void ExpectFirstGetFails(const wxString& missing, Check installed)
{
    ExpectFirstGetFailsWith(wxT("Configuration file not found\n") + missing, installed);
}

}  // namespace

// Death tests run first and in a fresh copy of the program, so each one
// makes the very first Get of its process.
class CfgGetDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        RemoveIniFiles();
    }
    void TearDown() override { RemoveIniFiles(); }
};

TEST_F(CfgGetDeathTest, AMissingDynamicIniFailsAfterTheStaticPartAndWritesNothing)
{
    const std::string staticText = "[common]\r\noqVer=3.0\r\n[php/0]\r\nexecutablePath=/usr/bin/php\r\n";
    WriteBytes(StaticIni(), staticText);
    // Installed as far as it got: the static part, the dynamic defaults, no
    // version probed yet.
    ExpectFirstGetFails(DynamicIni(), [](orvConfig& cfg) {
        return cfg.GetStatic().common.oqVer == wxT("3.0") && cfg.GetStatic().php.size() == 1 &&
               cfg.GetDynamic().services.apachePort == 8082 && cfg.GetVersions().php.empty();
    });
    EXPECT_EQ(ReadBytes(StaticIni()), staticText);
    EXPECT_FALSE(FileExists(DynamicIni()));
}

TEST_F(CfgGetDeathTest, AMissingStaticIniFailsFirstAndLeavesTheDefaults)
{
    WriteBytes(DynamicIni(), "[services]\r\napachePort=9000\r\n");
    ExpectFirstGetFails(StaticIni(), [](orvConfig& cfg) {
        return cfg.GetStatic().common.oqVer.empty() && cfg.GetDynamic().services.apachePort == 8082 &&
               cfg.GetDynamic().startup.startStackOnPanelStart;
    });
}

// A file that is there but not UTF-8 (saved by an editor in Latin-1) is
// reported as a file that cannot be read, by name, before anything is
// taken from it.
TEST_F(CfgGetDeathTest, AConfigurationFileThatIsNotUtf8CannotBeRead)
{
    const std::string latin1Static = "[common]\r\noqVer=3.0\r\nsiteDir=/srv/caf\xE9\r\n"
                                     "[php/0]\r\nexecutablePath=/usr/bin/php\r\n";
    WriteBytes(StaticIni(), latin1Static);
    WriteBytes(DynamicIni(), "[services]\r\napachePort=9000\r\n");
    ExpectFirstGetFailsWith(wxT("Cannot read file - ") + StaticIni(), [](orvConfig& cfg) {
        return cfg.GetStatic().php.empty() && cfg.GetDynamic().services.apachePort == 8082;
    });
    EXPECT_EQ(ReadBytes(StaticIni()), latin1Static);

    const std::string latin1Dynamic = "[sites/m_sites/0]\r\nhost=caf\xE9.test\r\n";
    WriteBytes(StaticIni(), "[common]\r\noqVer=3.0\r\n");
    WriteBytes(DynamicIni(), latin1Dynamic);
    ExpectFirstGetFailsWith(wxT("Cannot read file - ") + DynamicIni(), [](orvConfig& cfg) {
        return cfg.GetStatic().common.oqVer == wxT("3.0") && cfg.GetDynamic().sites.GetSiteCount() == 0;
    });
    EXPECT_EQ(ReadBytes(DynamicIni()), latin1Dynamic);
}

// One successful first Get for the rest of the program.
class CfgGet : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_stack.reset(new TempDir());
        wxMkdir(ms_stack->File(wxT("php8_2")));
        if (symlink("/usr/bin/php", ms_stack->File(wxT("php8_2/php")).fn_str()) != 0)
            perror("symlink");
        ms_static = std::string("[common]\r\ninstallDir=") + ms_stack->Path().ToStdString() +
                    "\r\noqVer=2.5\r\nsiteDir=/srv/sites\r\n"
                    "[php/0]\r\nid=php8_2\r\nexecutablePath=php8_2/php\r\nconfigPath=php8_2/php.ini\r\n"
                    "[php/1]\r\nid=system\r\nexecutablePath=/usr/bin/php\r\nconfigPath=/etc/php/8.2/cli/php.ini\r\n"
                    "[apache]\r\nexecutablePath=/usr/sbin/apache2\r\nversionParam=-v\r\n"
                    "versionRegex=Apache/([\\d\\.]+)\r\n"
                    "[mysql]\r\nexecutablePath=/usr/sbin/mariadbd\r\nversionParam=--version\r\n"
                    "versionRegex=Ver\\s+([\\d\\.]+)\r\n";
        WriteBytes(StaticIni(), ms_static);
        WriteBytes(DynamicIni(), "[services]\r\nactivePhp=1\r\napachePort=9000\r\n"
                                 "[registry]\r\nexportSiteEnv=test\r\n");
        try {
            orvConfig::Get();
            ms_loaded = true;
        } catch (const CCException& e) {
            fprintf(stderr, "Get failed: %s\n", static_cast<const char*>(e.GetMessage().utf8_str()));
        }
    }
    static void TearDownTestSuite()
    {
        RemoveIniFiles();
        ms_stack.reset();
    }
    void SetUp() override { ASSERT_TRUE(ms_loaded); }

    static std::unique_ptr<TempDir> ms_stack;
    static std::string ms_static;
    static bool ms_loaded;
};

std::unique_ptr<TempDir> CfgGet::ms_stack;
std::string CfgGet::ms_static;
bool CfgGet::ms_loaded = false;

TEST_F(CfgGet, LoadsBothFilesOnceAndProbesEveryProgram)
{
    orvConfig& cfg = orvConfig::Get();
    EXPECT_EQ(&cfg, &orvConfig::Get());
    EXPECT_EQ(cfg.GetStatic().common.oqVer, wxT("2.5"));
    EXPECT_EQ(cfg.GetDynamic().services.apachePort, 9000);
    EXPECT_EQ(cfg.GetDynamic().services.mysqlPort, 33066);

    wxRegEx version(wxT("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    const orvCfgVersions& v = cfg.GetVersions();
    ASSERT_EQ(v.php.size(), 2u);
    EXPECT_TRUE(version.Matches(v.php[0])) << v.php[0];
    EXPECT_EQ(v.php[1], v.php[0]);  // the same interpreter under two entries
    EXPECT_TRUE(version.Matches(v.apache)) << v.apache;
    EXPECT_TRUE(version.Matches(v.mysql)) << v.mysql;

    // Later changes to the files do not reload anything.
    WriteBytes(DynamicIni(), "[services]\r\napachePort=1\r\n[registry]\r\nexportSiteEnv=test\r\n");
    EXPECT_EQ(orvConfig::Get().GetDynamic().services.apachePort, 9000);
}

TEST_F(CfgGet, ActivePhpEntryItsVersionAndThePhpFolders)
{
    orvConfig& cfg = orvConfig::Get();
    orvCfgServices& services = cfg.GetDynamic().services;
    EXPECT_EQ(services.GetActivePhp().id, wxT("system"));
    EXPECT_EQ(services.GetActivePhpVersion(), cfg.GetVersions().php[1]);

    const std::vector<orvCfgPhp>& php = cfg.GetStatic().php;
    EXPECT_EQ(php[0].GetExeDir(), ms_stack->Path() + wxT("/php8_2"));
    EXPECT_EQ(php[0].GetIniDir(), ms_stack->Path() + wxT("/php8_2"));
    EXPECT_EQ(php[1].GetExeDir(), wxT("/usr/bin"));
    EXPECT_EQ(php[1].GetIniDir(), wxT("/etc/php/8.2/cli"));

    const int saved = services.activePhp;
    for (int outside : {2, -1, 10000}) {
        services.activePhp = outside;
        EXPECT_THROW(services.GetActivePhp(), std::out_of_range) << outside;
        EXPECT_EQ(services.GetActivePhpVersion(), wxT("[N/A]")) << outside;
    }
    services.activePhp = saved;
}

TEST_F(CfgGet, SavesGoToTheDynamicIniBesideTheProgramAndNeverToStaticIni)
{
    orvConfig& cfg = orvConfig::Get();
    EXPECT_EQ(cfg.GetRegistryValue(wxT("exportSiteEnv")), wxT("test"));

    cfg.GetDynamic().services.mysqlPort = 3307;
    orvConfig::SaveDynamic();
    std::string text = ReadBytes(DynamicIni());
    EXPECT_NE(text.find("mysqlPort=3307\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[registry]\r\nexportSiteEnv=test\r\n"), std::string::npos) << text;

    cfg.GetDynamic().sites.SetCurrent(wxT("a.localhost"));
    cfg.GetDynamic().Save();
    text = ReadBytes(DynamicIni());
    EXPECT_NE(text.find("current=a.localhost\r\n"), std::string::npos) << text;

    cfg.SetRegistryValue(wxT("exportSiteUsername"), wxT("joe"));
    EXPECT_NE(ReadBytes(DynamicIni()).find("exportSiteUsername=joe\r\n"), std::string::npos);

    EXPECT_EQ(ReadBytes(StaticIni()), ms_static);
}
