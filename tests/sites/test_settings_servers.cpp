// Applying changed settings to the running servers of a laid-out stack,
// through the real service controller: a new Apache port, a new MySQL port,
// a new PHP entry in FastCGI mode, and all of them at once. Each test
// checks the lines edited in the configuration files, the status events of
// the reconfigurations, the ports (old one closed, new one open) and what
// the servers then serve: the stack's front page over the new Apache port
// reads the refreshed settings.php and logs in to the database on its port.
#include "core/cfg.h"
#include "core/common.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/settings.h"
#include "sites/site_mgr.h"
#include "support/settings_support.h"
#include "support/site_fixture.h"
#include "support/stack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

Statuses Reconfigured(orvSvcId id)
{
    // The old object's stop, then the new object's start; the new object's
    // first 'notR' is made while it is built and not published.
    return {{id, ssStopping}, {id, ssNotRunning}, {id, ssStarting}, {id, ssRunning}};
}

Statuses Concat(std::vector<Statuses> parts)
{
    Statuses all;
    for (const Statuses& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class SettingsServers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        ms_original = ReadAll(SettingsFiles());
        // Adopts the stack's running MariaDB.
        orvSingleton<orvSvcController>::Instance();
    }

    static void TearDownTestSuite() { orvSingleton<orvSvcController>::Destroy(); }

    void SetUp() override
    {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        orvSetSiteManager(m_mgr.get());
        Controller()->SetEventSink(&m_sink);
        ASSERT_EQ(Controller()->GetSvcState(svcMySql), ssRunning);
        ASSERT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
    }

    // Back to the layout: Apache stopped, the files and the settings as laid
    // out, MariaDB running on its own port (what Reset needs).
    void TearDown() override
    {
        Controller()->SetEventSink(nullptr);
        RestoreLaidOutServers(ms_original);
        orvSetSiteManager(nullptr);
        m_mgr.reset();
    }

    static SiteStack& Stack() { return SiteStack::Shared(); }
    static orvSvcController* Controller() { return orvSingleton<orvSvcController>::Instance(); }
    static orvCfgDynamic& Dynamic() { return orvConfig::Get().GetDynamic(); }
    static CCSettings Live() { return CCSettings(Dynamic()); }
    static wxString File(const std::string& name) { return SettingsFiles().at(name); }
    static std::string PhpId(int index) { return Utf8(orvConfig::Get().GetStatic().php.at(index).id); }
    static std::string PhpIniName(int index) { return "php.ini/" + PhpId(index); }
    static std::string PhpIniPath(int index) { return Utf8(Stack().Dir()) + "/" + PhpId(index) + "/php.ini"; }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // The lines of a file that changed since the layout.
    static std::vector<LinePair> Edits(const std::string& name)
    {
        return ChangedLines(ms_original.at(name), ReadBytes(File(name)));
    }
    static std::vector<std::string> FilesChangedSinceLayout()
    {
        std::vector<std::string> changed;
        for (const auto& file : SettingsFiles())
            if (ReadBytes(file.second) != ms_original.at(file.first))
                changed.push_back(file.first);
        return changed;
    }
    static std::vector<LinePair> ApacheEdits(int from, int to)
    {
        const std::string a = std::to_string(from), b = std::to_string(to);
        return {{"Listen " + a, "Listen " + b}, {"ServerName localhost:" + a, "ServerName localhost:" + b}};
    }
    static void ExpectMySqlEdits(int from, int to)
    {
        const std::string a = std::to_string(from), b = std::to_string(to);
        EXPECT_EQ(Edits("my.cnf"), (std::vector<LinePair>{{"port=" + a, "port=" + b}, {"port=" + a, "port=" + b}}));
        EXPECT_EQ(Edits("phpmyadmin"), (std::vector<LinePair>{{"$cfg['Servers'][$i]['port'] = '" + a + "';",
                                                               "$cfg['Servers'][$i]['port'] = '" + b + "';"}}));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Edits(PhpIniName(i)),
                      (std::vector<LinePair>{{"mysql.default_port = " + a, "mysql.default_port = " + b}}));
    }

    // The site account logs in over TCP on the port, as a site does.
    std::string LoginOn(int port) const
    {
        return RunProgram({"/usr/bin/mariadb", "--no-defaults", "--protocol=tcp", "--host=127.0.0.1",
                           "--port=" + std::to_string(port), "--connect-timeout=5", "-udrupaluser", "-N", "-B"},
                          "SELECT COUNT(*) FROM drupal.users WHERE uid = 1", Stack().Scratch())
            .out;
    }

    // The stack's front page: the base URL from the default site's
    // settings.php, the PHP that runs it, and its database login.
    static std::string FrontPage(int apachePort) { return HttpGet(apachePort, "/index.php"); }

    StatusSink m_sink;
    std::unique_ptr<orvSiteManager> m_mgr;
    static FileBytes ms_original;
};

FileBytes SettingsServers::ms_original;

}  // namespace

TEST_F(SettingsServers, ANewApachePortMovesTheRunningWebServer)
{
    Controller()->StartSvc(svcApache);
    m_sink.Take();
    const int oldPort = Stack().ApachePort();
    ASSERT_TRUE(Has(FrontPage(oldPort), "Database: OK drupal"));

    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.apachePort = FreeTcpPort();
    const int newPort = wanted.services.apachePort;
    CCSettings::Apply(current, wanted);

    EXPECT_EQ(m_sink.Take(), Reconfigured(svcApache));
    EXPECT_EQ(FilesChangedSinceLayout(), (std::vector<std::string>{"dynamic.ini", "httpd.conf"}));
    EXPECT_EQ(Edits("httpd.conf"), ApacheEdits(oldPort, newPort));
    EXPECT_EQ(Stack().SavedDynamic().services.apachePort, newPort);

    EXPECT_TRUE(WaitPortState(oldPort, false, 5000));
    const std::string page = FrontPage(newPort);
    EXPECT_TRUE(Has(page, "Base URL: http://localhost:" + std::to_string(newPort) + "\n")) << page;
    EXPECT_TRUE(Has(page, "Database: OK drupal (users: 1)")) << page;
    EXPECT_EQ(Controller()->GetSvcState(svcMySql), ssRunning);
}

// The server is stopped through its administration tool on the port it
// listens on, although my.cnf names the new one by then: a clean shutdown
// in its own error log, no kill.
TEST_F(SettingsServers, ANewMySqlPortMovesTheDatabaseServerAndLeavesAStoppedApacheStopped)
{
    const int oldPort = Stack().MysqlPort();
    ASSERT_EQ(LoginOn(oldPort), "1\n");
    const wxString errorLog = orvConfig::Get().GetInstallPath(orvConfig::Get().GetStatic().mysql.errLogPath);
    const size_t shutdownsBefore = CountOf(ReadBytes(errorLog), "mariadbd: Shutdown complete");
    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.mysqlPort = FreeTcpPort();
    const int newPort = wanted.services.mysqlPort;
    LogRecorder capture;
    CCSettings::Apply(current, wanted);

    EXPECT_EQ(CountOf(ReadBytes(errorLog), "mariadbd: Shutdown complete"), shutdownsBefore + 1) << ReadBytes(errorLog);
    EXPECT_FALSE(capture.Contains(wxT("error running mysqladmin"))) << capture.Dump();
    EXPECT_TRUE(capture.Contains(wxString::Format(wxT(" --port=%d "), oldPort))) << capture.Dump();
    EXPECT_EQ(m_sink.Take(), Reconfigured(svcMySql));
    EXPECT_EQ(FilesChangedSinceLayout(), (std::vector<std::string>{"dynamic.ini", "my.cnf", PhpIniName(0),
                                                                   PhpIniName(1), "phpmyadmin"}));
    ExpectMySqlEdits(oldPort, newPort);
    EXPECT_EQ(Stack().SavedDynamic().services.mysqlPort, newPort);
    EXPECT_TRUE(WaitPortState(oldPort, false, 5000));
    EXPECT_EQ(LoginOn(newPort), "1\n");

    // Apache was stopped and stays so; started now, its sites reach the
    // database through their refreshed settings.php.
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
    EXPECT_FALSE(PortAccepts(Stack().ApachePort(), 200));
    Controller()->StartSvc(svcApache);
    const std::string page = FrontPage(Stack().ApachePort());
    EXPECT_TRUE(Has(page, "Database: OK drupal (users: 1)")) << page;
}

TEST_F(SettingsServers, EverythingAtOnceReconfiguresApacheThreeTimesAndMySqlOnceBetween)
{
    Controller()->StartSvc(svcApache);
    m_sink.Take();
    const int oldApache = Stack().ApachePort(), oldMySql = Stack().MysqlPort();
    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.apachePort = FreeTcpPort();
    wanted.services.mysqlPort = FreeTcpPort();
    wanted.services.activePhp = 1;
    wanted.services.isPhpFastCgi = 1;
    LogRecorder capture;
    CCSettings::Apply(current, wanted);

    EXPECT_EQ(m_sink.Take(), Concat({Reconfigured(svcApache), Reconfigured(svcMySql), Reconfigured(svcApache),
                                     Reconfigured(svcApache)}));
    EXPECT_EQ(capture.Count(wxString::Format(wxT("Apache port changed %d -> %d"), oldApache,
                                             wanted.services.apachePort)),
              1);
    EXPECT_EQ(capture.Count(wxString::Format(wxT("MySQL port changed %d -> %d"), oldMySql,
                                             wanted.services.mysqlPort)),
              1);
    EXPECT_EQ(Edits("httpd.conf"), ApacheEdits(oldApache, wanted.services.apachePort));
    ExpectMySqlEdits(oldMySql, wanted.services.mysqlPort);

    const orvCfgServices saved = Stack().SavedDynamic().services;
    EXPECT_EQ(saved.apachePort, wanted.services.apachePort);
    EXPECT_EQ(saved.mysqlPort, wanted.services.mysqlPort);
    EXPECT_EQ(saved.activePhp, 1);
    EXPECT_EQ(saved.isPhpFastCgi, 1);

    // The last build runs PHP entry 1 over FastCGI on the new ports.
    const pid_t apache = std::atoi(ReadBytes(Stack().Dir() + wxT("/apache/logs/httpd.pid")).c_str());
    const std::vector<std::string> args = ProcessArgs(apache);
    EXPECT_NE(std::find(args.begin(), args.end(), PhpId(1)), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "php_fcgi"), args.end());
    EXPECT_TRUE(WaitPortState(oldApache, false, 5000));
    EXPECT_TRUE(WaitPortState(oldMySql, false, 5000));
    const std::string page = FrontPage(wanted.services.apachePort);
    EXPECT_TRUE(Has(page, "SAPI: cgi-fcgi\n")) << page;
    EXPECT_TRUE(Has(page, "php.ini: " + PhpIniPath(1) + "\n")) << page;
    EXPECT_TRUE(Has(page, "Base URL: http://localhost:" + std::to_string(wanted.services.apachePort) + "\n"))
        << page;
    EXPECT_TRUE(Has(page, "Database: OK drupal (users: 1)")) << page;
}

TEST_F(SettingsServers, ANewPhpEntryInFastCgiModeReachesEverySiteOfTheActiveEntry)
{
    Dynamic().services.isPhpFastCgi = 1;
    Dynamic().Save();
    m_mgr->WriteVhostsFile();
    Controller()->ReconfigureSvc(svcApache, true);
    m_sink.Take();
    ASSERT_TRUE(Has(FrontPage(Stack().ApachePort()), "php.ini: " + PhpIniPath(0) + "\n"));

    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.activePhp = 1;
    CCSettings::Apply(current, wanted);

    EXPECT_EQ(m_sink.Take(), Reconfigured(svcApache));
    // The default site's virtual host names the new entry's interpreter:
    // its requests run with that entry's php.ini.
    const std::string vhosts = ReadBytes(File("vhosts"));
    EXPECT_TRUE(Has(vhosts, "  FcgidInitialEnv PHPRC \"" + Utf8(Stack().Dir()) + "/" + PhpId(1) + "\"\n")) << vhosts;
    EXPECT_FALSE(Has(vhosts, "/" + PhpId(0) + "/")) << vhosts;
    const std::string page = FrontPage(Stack().ApachePort());
    EXPECT_TRUE(Has(page, "php.ini: " + PhpIniPath(1) + "\n")) << page;
    EXPECT_TRUE(Has(page, "SAPI: cgi-fcgi\n")) << page;
    // No configuration file is edited for a PHP change.
    EXPECT_EQ(FilesChangedSinceLayout(), (std::vector<std::string>{"dynamic.ini", "vhosts"}));
}

// phpMyAdmin, served by the stack's Apache, reads the stack's own
// configuration file, the one a MySQL port change rewrites: root logs in
// through the login form and sees the sites' databases before the change
// and, with the server on its new port, after it.
TEST_F(SettingsServers, PhpMyAdminLogsInAndListsTheSiteDatabasesAfterAMySqlPortChange)
{
    Controller()->StartSvc(svcApache);
    m_sink.Take();
    Stack().RunSql("CREATE DATABASE `pma_site`");
    const int apachePort = Stack().ApachePort();
    const auto listed = [](const std::string& list, const std::string& db) {
        return Has("\n" + list, "\n" + db + "\n");
    };
    std::string list;
    ASSERT_TRUE(StackFixture::Shared().PhpMyAdminDatabases(apachePort, "", &list)) << list;
    EXPECT_TRUE(listed(list, "drupal") && listed(list, "pma_site")) << list;
    // The list came from a real login: a wrong password gets none.
    EXPECT_FALSE(StackFixture::Shared().PhpMyAdminDatabases(apachePort, "wrong", &list)) << list;

    const int oldPort = Stack().MysqlPort();
    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.mysqlPort = FreeTcpPort();
    CCSettings::Apply(current, wanted);
    EXPECT_EQ(m_sink.Take(), Reconfigured(svcMySql));
    ASSERT_TRUE(WaitPortState(oldPort, false, 5000));

    ASSERT_TRUE(StackFixture::Shared().PhpMyAdminDatabases(apachePort, "", &list)) << list;
    EXPECT_TRUE(listed(list, "drupal") && listed(list, "pma_site")) << list;
}
