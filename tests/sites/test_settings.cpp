// Applying changed settings to a laid-out stack whose servers stay stopped:
// equality, what is written for each kind of change (whole files compared
// before and after, modification times included), the pattern edits on
// hand-made configuration files, a failure half-way, the virtual-hosts
// rewrite on a PHP change, the background command (directly and through
// the scheduler) and a missing site manager. The running servers are the
// subject of test_settings_servers.cpp.
#include "core/bg_command.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/db_mysql.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/settings.h"
#include "sites/site_mgr.h"
#include "support/settings_support.h"
#include "support/site_fixture.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>


using namespace orvtest;

namespace {

// Converts a wxString to UTF-8 bytes, so that paths and PHP entry ids can be joined to, and
// compared with, the byte strings that ReadBytes returns and the expected texts below use.
std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// Shared by every TEST_F here. The suite-wide setup lays out the stack once, adds a second site
// and snapshots every watched file. Each test then starts from that snapshot, so a test may
// overwrite or delete files and change the in-memory configuration without affecting the next one.
class Settings : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The shared stack is laid out before any path is read from orvConfig below.
        StackFixture::Shared();
        orvConfig& cfg = orvConfig::Get();
        const orvCfgCommon& common = cfg.GetStatic().common;
        // The site manager's connection object needs the client library,
        // as at start-up.
        orvDbMySQL::Init(cfg.GetInstallPath(cfg.GetStatic().php.at(0).id + wxT("/libmysql.so")));
        // The site manager works on the codebase under siteDir and on the virtual-hosts file at
        // Apache's configured path. Its database user is the one that DbUrl expects to find in
        // every settings.php.
        ms_siteMgr = new orvSiteManager(common.siteDir + wxT("/") + common.drupalDir,
                                        cfg.GetInstallPath(cfg.GetStatic().apache.configVhostsPath),
                                        wxT("drupaluser"), wxEmptyString);
        // A second site beside the default one, with a settings.php of its
        // own, so that "every settings.php" means more than one.
        orvSiteInfo b;
        b.host = wxT("b.test");
        b.dbName = wxT("b_db");
        b.drupalSiteDir = wxT("b.test");
        b.codebaseDir = common.siteDir;
        // The record is stored both in memory and in dynamic.ini, so Restore's reload of
        // dynamic.ini brings b.test back for every test.
        cfg.GetDynamic().sites.SetSite(b);
        cfg.GetDynamic().Save();
        wxMkdir(common.siteDir + wxT("/sites/b.test"));
        WriteBytes(SettingsPhp(wxT("b.test")), "<?php\n// The b.test site.\n");
        // The virtual hosts are rewritten before the snapshot is taken, so b.test's entry is
        // already part of the original bytes and is never counted as a change.
        ms_siteMgr->WriteVhostsFile();

        // ms_original is keyed by the same short names as AllFiles, and it is the only source that
        // Restore writes back from.
        for (const auto& file : AllFiles())
            ms_original[file.first] = ReadBytes(file.second);
        // The site manager is registered and the controller created last, so Apply finds both.
        // TearDownTestSuite undoes this in reverse, unregistering the manager before deleting it.
        orvSetSiteManager(ms_siteMgr);
        orvSingleton<orvSvcController>::Instance();
    }

    static void TearDownTestSuite()
    {
        // The scheduler goes first, because the commands it runs use the controller and the site
        // manager destroyed after it.
        orvSingleton<orvBgCommandScheduler>::Destroy();
        orvSingleton<orvSvcController>::Destroy();
        orvSetSiteManager(nullptr);
        delete ms_siteMgr;
        ms_siteMgr = nullptr;
    }

    void SetUp() override
    {
        // A file removed or rewritten by the previous test (e.g. a deleted php.ini) comes back
        // here, before the sink is attached.
        Restore();
        Controller()->SetEventSink(&m_sink);
    }

    void TearDown() override
    {
        // The sink is detached before it is drained and before the member is destroyed, so the
        // controller never holds a pointer to a dead sink.
        Controller()->SetEventSink(nullptr);
        // Nothing here ever starts a server: a rebuild of a stopped server
        // leaves it stopped.
        EXPECT_TRUE(m_sink.Take().empty());
        EXPECT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
        EXPECT_EQ(Controller()->GetSvcState(svcMySql), ssNotRunning);
    }

    // The files as laid out (plus b.test), and the configuration in memory
    // as dynamic.ini holds it.
    static void Restore()
    {
        // Writing the bytes back also recreates removed files and gives every file a new
        // modification time, which is why each test takes its own "before" stamps after SetUp.
        for (const auto& file : AllFiles())
            WriteBytes(file.second, ms_original[file.first]);
        orvCfgDynamic& dynamic = orvConfig::Get().GetDynamic();
        // Resetting to a default object before loading means a value set in memory by an earlier
        // test, but absent from the file, cannot survive into this one.
        dynamic = orvCfgDynamic();
        dynamic.Load(AllFiles().at("dynamic.ini"));
    }

    static orvSvcController* Controller() { return orvSingleton<orvSvcController>::Instance(); }
    static orvCfgDynamic& Dynamic() { return orvConfig::Get().GetDynamic(); }
    // A copy of the configuration in force. Later writes to Dynamic() do not alter it, which lets
    // tests keep "current" fixed while they change the live values.
    static CCSettings Live() { return CCSettings(Dynamic()); }
    // Reads dynamic.ini afresh into its own object, so checks on it show what reached the disk
    // rather than what sits in memory.
    static orvCfgDynamic Saved()
    {
        orvCfgDynamic saved;
        saved.Load(AllFiles().at("dynamic.ini"));
        return saved;
    }

    static wxString SettingsPhp(const wxString& host)
    {
        // The localhost site keeps its settings.php under sites/default, and any other host keeps
        // it under a folder of its own name. For example, "b.test" maps to
        // siteDir/sites/b.test/settings.php.
        const wxString dir = host == wxT("localhost") ? wxString(wxT("default")) : host;
        return orvConfig::Get().GetStatic().common.siteDir + wxT("/sites/") + dir + wxT("/settings.php");
    }
    // The configuration files, dynamic.ini and both sites' settings.php.
    static std::map<std::string, wxString> AllFiles()
    {
        // The keys are short names kept in std::map order, and the expected ChangedFiles lists
        // below are written in that alphabetical order ("dynamic.ini" < "httpd.conf" < "my.cnf" <
        // "php.ini/..." < "phpmyadmin" < "settings/...").
        std::map<std::string, wxString> files = SettingsFiles();
        files["settings/localhost"] = SettingsPhp(wxT("localhost"));
        files["settings/b.test"] = SettingsPhp(wxT("b.test"));
        return files;
    }
    static wxString File(const std::string& name) { return AllFiles().at(name); }
    static std::string PhpIniName(int index)
    {
        // The index selects an entry of the static PHP list, and at() throws on an index past its
        // end.
        return "php.ini/" + Utf8(orvConfig::Get().GetStatic().php.at(index).id);
    }
    static std::string Text(const std::string& name) { return ReadBytes(File(name)); }
    // This is a substring test: the part may sit anywhere in the text, not only as a whole line.
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    static std::string BaseUrl(const std::string& host, int port)
    {
        return "$base_url = 'http://" + host + ":" + std::to_string(port) + "';";
    }
    static std::string DbUrl(int port, const std::string& db)
    {
        return "$db_url = 'mysqli://drupaluser@127.0.0.1:" + std::to_string(port) + "/" + db + "';";
    }

    StatusSink m_sink;
    static orvSiteManager* ms_siteMgr;
    static std::map<std::string, std::string> ms_original;
};

// The statics are defined out of class. ms_original is filled once in SetUpTestSuite and only read
// afterwards.
orvSiteManager* Settings::ms_siteMgr = nullptr;
std::map<std::string, std::string> Settings::ms_original;

// Records the done events of the scheduler.
class DoneRecorder : public wxEvtHandler {
public:
    // Binding in the constructor means every done event reaching this handler is recorded. Tests
    // keep the recorder on the stack across PumpUntil, so it outlives the events sent to it.
    DoneRecorder() { Bind(orvEVT_BG_COMMAND_DONE, &DoneRecorder::OnDone, this); }

    struct Done {
        bool ok;
        wxString message;
        // Holding a shared_ptr keeps Done copyable inside the vector while still owning the cloned
        // command.
        std::shared_ptr<orvICommand> command;
    };
    std::vector<Done> m_done;

private:
    void OnDone(orvBgCommandDoneEvent& event)
    {
        // The event owns its clone: take a clone of our own.
        std::shared_ptr<orvICommand> copy(event.GetCommand() ? event.GetCommand()->Clone() : nullptr);
        m_done.push_back(Done{event.IsOk(), event.GetErrorMessage(), copy});
    }
};

}  // namespace

TEST(SettingsEquality, ComparesTheStartupFlagsAndServicesValuesOnly)
{
    // Each case changes one field of a default CCSettings and states whether the result must still
    // compare equal to an untouched default.
    struct Case {
        const char* what;
        std::function<void(CCSettings&)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"startStackOnPanelStart", [](CCSettings& s) { s.startup.startStackOnPanelStart ^= true; }, false},
        {"stopStackOnPanelQuit", [](CCSettings& s) { s.startup.stopStackOnPanelQuit ^= true; }, false},
        {"openSiteOnStartup", [](CCSettings& s) { s.startup.openSiteOnStartup ^= true; }, false},
        {"apachePort", [](CCSettings& s) { s.services.apachePort = 8083; }, false},
        {"mysqlPort", [](CCSettings& s) { s.services.mysqlPort = 3307; }, false},
        {"activePhp", [](CCSettings& s) { s.services.activePhp = 1; }, false},
        {"isPhpFastCgi", [](CCSettings& s) { s.services.isPhpFastCgi = 1; }, false},
        {"dialog folders", [](CCSettings& s) { s.dlgDirs.selImportedSiteDbDump = wxT("/x"); }, true},
        {"site list", [](CCSettings& s) {
             orvSiteInfo site;
             site.host = wxT("a.test");
             s.sites.SetSite(site);
             s.sites.SetCurrent(wxT("a.test"));
         }, true},
    };
    // Both operand orders are checked, so a comparison that looked at only one side's fields would
    // fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CCSettings base;
        CCSettings changed;
        c.change(changed);
        EXPECT_EQ(base == changed, c.equal);
        EXPECT_EQ(changed == base, c.equal);
    }
    // A copy of a dynamic configuration keeps every part of it.
    orvCfgDynamic dynamic;
    dynamic.services.mysqlPort = 3310;
    dynamic.dlgDirs.selImportedSiteCodebase = wxT("/code");
    const CCSettings copy(dynamic);
    EXPECT_EQ(copy.services.mysqlPort, 3310);
    EXPECT_EQ(copy.dlgDirs.selImportedSiteCodebase, wxT("/code"));
}

TEST_F(Settings, NothingChangedWritesNothing)
{
    const CCSettings current = Live();
    CCSettings wanted = current;
    // Only the folders and sites change, and equality ignores both, so Apply must treat the two
    // settings as the same.
    wanted.dlgDirs.selImportedSiteCodebase = wxT("/elsewhere");
    wanted.sites.SetSites({});
    wanted.sites.SetCurrent(wxT("gone.test"));

    const FileStamps before = StampAll(AllFiles(), true);
    LogRecorder capture;
    CCSettings::Apply(current, wanted);
    // Nothing is written and no port change is logged when the compared values match.
    EXPECT_TRUE(ChangedFiles(before, StampAll(AllFiles(), false)).empty());
    EXPECT_FALSE(capture.Contains(wxT("port changed")));
    // Apply takes neither the emptied site list nor the new folder from wanted: the live
    // configuration keeps both sites and its own codebase folder rather than "/elsewhere".
    EXPECT_EQ(Dynamic().sites.GetSiteCount(), 2u);
    EXPECT_EQ(Dynamic().dlgDirs.selImportedSiteCodebase, wxEmptyString);
}

TEST_F(Settings, OnlyStartupFlagsSaveDynamicIniAlone)
{
    const CCSettings current = Live();
    CCSettings wanted = current;
    // Only startup flags differ, so dynamic.ini alone is written. The ports and both sites read
    // back from it unchanged.
    wanted.startup.openSiteOnStartup = !current.startup.openSiteOnStartup;
    wanted.startup.stopStackOnPanelQuit = !current.startup.stopStackOnPanelQuit;

    const FileStamps before = StampAll(AllFiles(), true);
    CCSettings::Apply(current, wanted);
    EXPECT_EQ(ChangedFiles(before, StampAll(AllFiles(), false)), std::vector<std::string>{"dynamic.ini"});

    const orvCfgDynamic saved = Saved();
    EXPECT_EQ(saved.startup.startStackOnPanelStart, wanted.startup.startStackOnPanelStart);
    EXPECT_EQ(saved.startup.stopStackOnPanelQuit, wanted.startup.stopStackOnPanelQuit);
    EXPECT_EQ(saved.startup.openSiteOnStartup, wanted.startup.openSiteOnStartup);
    EXPECT_EQ(Dynamic().startup.openSiteOnStartup, wanted.startup.openSiteOnStartup);
    EXPECT_EQ(saved.services.apachePort, current.services.apachePort);
    EXPECT_EQ(saved.services.mysqlPort, current.services.mysqlPort);
    EXPECT_EQ(saved.sites.GetSiteCount(), 2u);
}

TEST_F(Settings, ApachePortRewritesTheListenAndServerNameLines)
{
    // The hand-made file mixes lines that must change (Listen and ServerName with the port,
    // indented with spaces or a tab, with several spaces before the port) with lines that must
    // not: a comment, a ServerName without a port, and other directives.
    WriteBytes(File("httpd.conf"),
               "# Listen 8082 in a comment stays\n"
               "ServerRoot \"/srv\"\n"
               "\n"
               "Listen 8082\n"
               "  Listen 8082\n"
               "\tListen   8082\n"
               "ServerName localhost:8082\n"
               "    ServerName www.example.test:8082\n"
               "ServerName example.test\n"
               "\n"
               "Include \"conf/other.conf\"\n");
    // Setting the live port to the file's 8082 before taking Live() makes 8082 the port in force,
    // so the log must read 8082 -> 8083.
    Dynamic().services.apachePort = 8082;
    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.apachePort = 8083;

    const FileStamps before = StampAll(AllFiles(), true);
    LogRecorder capture;
    CCSettings::Apply(current, wanted);

    // Each rewritten line loses its leading whitespace and gets a single space before the value.
    // The comment and the port-less ServerName stay byte for byte.
    EXPECT_EQ(Text("httpd.conf"),
              "# Listen 8082 in a comment stays\n"
              "ServerRoot \"/srv\"\n"
              "\n"
              "Listen 8083\n"
              "Listen 8083\n"
              "Listen 8083\n"
              "ServerName localhost:8083\n"
              "ServerName www.example.test:8083\n"
              "ServerName example.test\n"
              "\n"
              "Include \"conf/other.conf\"\n");
    // Both sites' settings.php are written too, because their base_url carries the Apache port.
    // The virtual hosts are not written.
    EXPECT_EQ(ChangedFiles(before, StampAll(AllFiles(), false)),
              (std::vector<std::string>{"dynamic.ini", "httpd.conf", "settings/b.test", "settings/localhost"}));
    for (const char* host : {"localhost", "b.test"}) {
        const std::string settings = ReadBytes(SettingsPhp(wxString::FromUTF8(host)));
        EXPECT_TRUE(Has(settings, BaseUrl(host, 8083))) << settings;
        EXPECT_FALSE(Has(settings, ":8082")) << settings;
    }
    EXPECT_EQ(Saved().services.apachePort, 8083);
    EXPECT_EQ(Dynamic().services.apachePort, 8083);
    // The change is logged once in all, not once for each file it touches.
    EXPECT_EQ(capture.Count(wxT("Apache port changed 8082 -> 8083")), 1);
}

TEST_F(Settings, MySqlPortRewritesThePortLinesOfEveryFile)
{
    // Port keys in both sections, written with any spacing, must change. report_port,
    // port-open-timeout and a commented line must not, even though they contain "port".
    WriteBytes(File("my.cnf"),
               "[client]\n"
               "port=33066\n"
               "socket=/run/x.sock\n"
               "\n"
               "[mysqld]\n"
               "\n"
               "port = 33066\n"
               "  port\t=\t33066 # was the default\n"
               "report_port=1\n"
               "# port=1 in a comment\n"
               "port-open-timeout=5\n");
    WriteBytes(File("phpmyadmin"),
               "<?php\n"
               "$cfg['Servers'][$i]['host'] = '127.0.0.1';\n"
               "$cfg['Servers'][$i]['port']='33066';\n"
               "$cfg['Servers'][$i]['port']   =   '33066'; // second server\n"
               "$cfg['Servers'][$i]['connect_type'] = 'tcp';\n");
    WriteBytes(File(PhpIniName(0)),
               "[MySQL]\n"
               "\n"
               "mysql.default_port = 33066 ; the old port\n"
               "mysqli.default_port = 3306\n");
    // The second php.ini has no mysql.default_port line, so the port edit has nothing to change in
    // it.
    WriteBytes(File(PhpIniName(1)), "[PHP]\nengine = On\n");
    // The live port is set to match the hand-made files, so 33066 is the old value being replaced
    // and the one the log reports.
    Dynamic().services.mysqlPort = 33066;
    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.mysqlPort = 3307;

    const FileStamps before = StampAll(AllFiles(), true);
    LogRecorder capture;
    CCSettings::Apply(current, wanted);

    // Rewritten my.cnf lines are normalised to "port=N" with no spaces, and a trailing comment
    // after the value is kept.
    EXPECT_EQ(Text("my.cnf"),
              "[client]\n"
              "port=3307\n"
              "socket=/run/x.sock\n"
              "\n"
              "[mysqld]\n"
              "\n"
              "port=3307\n"
              "port=3307 # was the default\n"
              "report_port=1\n"
              "# port=1 in a comment\n"
              "port-open-timeout=5\n");
    // The phpMyAdmin lines are normalised to " = 'N';", and the trailing comment after the
    // semicolon is kept.
    EXPECT_EQ(Text("phpmyadmin"),
              "<?php\n"
              "$cfg['Servers'][$i]['host'] = '127.0.0.1';\n"
              "$cfg['Servers'][$i]['port'] = '3307';\n"
              "$cfg['Servers'][$i]['port'] = '3307'; // second server\n"
              "$cfg['Servers'][$i]['connect_type'] = 'tcp';\n");
    // Only mysql.default_port is rewritten, and here its trailing comment is dropped. The
    // mysqli.default_port line is left as it was.
    EXPECT_EQ(Text(PhpIniName(0)),
              "[MySQL]\n"
              "\n"
              "mysql.default_port = 3307\n"
              "mysqli.default_port = 3306\n");
    // The php.ini without the line is not written at all (its time stays).
    EXPECT_EQ(ChangedFiles(before, StampAll(AllFiles(), false)),
              (std::vector<std::string>{"dynamic.ini", "my.cnf", PhpIniName(0), "phpmyadmin", "settings/b.test",
                                        "settings/localhost"}));
    // Each site's db_url pairs the new port with its own database name. b.test's file also gets a
    // 'port' => entry holding the same port.
    EXPECT_TRUE(Has(Text("settings/localhost"), DbUrl(3307, "drupal")));
    EXPECT_TRUE(Has(Text("settings/b.test"), DbUrl(3307, "b_db")));
    EXPECT_TRUE(Has(Text("settings/b.test"), "'port' => 3307 )));"));
    EXPECT_EQ(Saved().services.mysqlPort, 3307);
    EXPECT_EQ(capture.Count(wxT("MySQL port changed 33066 -> 3307")), 1);
}

TEST_F(Settings, BothPortsWithTheServersStoppedEditOnlyTheirLines)
{
    // Here the laid-out files are used as they are, and ChangedLines pins the edit to exactly the
    // lines that carry a port.
    const CCSettings current = Live();
    const int oldA = current.services.apachePort, oldM = current.services.mysqlPort;
    CCSettings wanted = current;
    // FreeTcpPort supplies both new ports, so nothing is listening on them when PortAccepts is
    // checked at the end.
    wanted.services.apachePort = FreeTcpPort();
    wanted.services.mysqlPort = FreeTcpPort();
    const std::string a = std::to_string(oldA), a2 = std::to_string(wanted.services.apachePort);
    const std::string m = std::to_string(oldM), m2 = std::to_string(wanted.services.mysqlPort);

    const FileStamps before = StampAll(AllFiles(), true);
    CCSettings::Apply(current, wanted);
    const FileStamps after = StampAll(AllFiles(), false);

    // The laid-out files: exactly the lines that name a port.
    EXPECT_EQ(ChangedLines(before.at("httpd.conf").bytes, after.at("httpd.conf").bytes),
              (std::vector<LinePair>{{"Listen " + a, "Listen " + a2},
                                     {"ServerName localhost:" + a, "ServerName localhost:" + a2}}));
    EXPECT_EQ(ChangedLines(before.at("my.cnf").bytes, after.at("my.cnf").bytes),
              (std::vector<LinePair>{{"port=" + m, "port=" + m2}, {"port=" + m, "port=" + m2}}));
    EXPECT_EQ(ChangedLines(before.at("phpmyadmin").bytes, after.at("phpmyadmin").bytes),
              (std::vector<LinePair>{{"$cfg['Servers'][$i]['port'] = '" + m + "';",
                                      "$cfg['Servers'][$i]['port'] = '" + m2 + "';"}}));
    // Both php.ini files of the layout carry a mysql.default_port line, and in each that line is
    // the only one that changes.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ChangedLines(before.at(PhpIniName(i)).bytes, after.at(PhpIniName(i)).bytes),
                  (std::vector<LinePair>{{"mysql.default_port = " + m, "mysql.default_port = " + m2}}))
            << PhpIniName(i);
    // The whole stamp is compared: a change of port leaves the virtual-hosts file untouched.
    EXPECT_EQ(before.at("vhosts"), after.at("vhosts"));

    const orvCfgDynamic saved = Saved();
    EXPECT_EQ(saved.services.apachePort, wanted.services.apachePort);
    EXPECT_EQ(saved.services.mysqlPort, wanted.services.mysqlPort);
    EXPECT_TRUE(Has(Text("settings/localhost"), BaseUrl("localhost", wanted.services.apachePort)));
    EXPECT_TRUE(Has(Text("settings/localhost"), DbUrl(wanted.services.mysqlPort, "drupal")));
    // Stopped servers pick the values up at their next start only.
    EXPECT_FALSE(PortAccepts(wanted.services.apachePort, 200));
    EXPECT_FALSE(PortAccepts(wanted.services.mysqlPort, 200));
}

TEST_F(Settings, AMissingPhpIniStopsTheMySqlStepAfterMyCnfAndPhpMyAdmin)
{
    const CCSettings current = Live();
    CCSettings wanted = current;
    // Every kind of change is asked for at once, so the outcome shows which steps ran before the
    // failure. Removing the first php.ini breaks the MySQL step part-way through.
    wanted.startup.openSiteOnStartup = !current.startup.openSiteOnStartup;
    wanted.services.apachePort = current.services.apachePort + 1;
    wanted.services.mysqlPort = current.services.mysqlPort + 1;
    wanted.services.activePhp = 1;
    wanted.services.isPhpFastCgi = 1;
    const wxString missing = File(PhpIniName(0));
    wxRemoveFile(missing);

    const FileStamps before = StampAll(AllFiles(), true);
    // ErrorOf turns the thrown error into its message, which carries the path and the system's
    // error text on a second line.
    EXPECT_EQ(ErrorOf([&] { CCSettings::Apply(current, wanted); }), wxT("Cannot read file - ") + missing + wxT("\nNo such file or directory"));
    const FileStamps after = StampAll(AllFiles(), false);

    // Done before the failure: the flags, the whole Apache step, and the
    // MySQL and phpMyAdmin files of the failing step.
    EXPECT_EQ(ChangedFiles(before, after),
              (std::vector<std::string>{"dynamic.ini", "httpd.conf", "my.cnf", "phpmyadmin", "settings/b.test",
                                        "settings/localhost"}));
    // my.cnf and phpMyAdmin got their full edits (two lines and one line), the same as on success,
    // even though the step as a whole failed.
    EXPECT_EQ(ChangedLines(before.at("my.cnf").bytes, after.at("my.cnf").bytes).size(), 2u);
    EXPECT_EQ(ChangedLines(before.at("phpmyadmin").bytes, after.at("phpmyadmin").bytes).size(), 1u);
    const orvCfgDynamic saved = Saved();
    EXPECT_EQ(saved.startup.openSiteOnStartup, wanted.startup.openSiteOnStartup);
    EXPECT_EQ(saved.services.apachePort, wanted.services.apachePort);
    EXPECT_TRUE(Has(Text("settings/localhost"), BaseUrl("localhost", wanted.services.apachePort)));
    // Not done: the MySQL port is not stored, settings.php keeps the old
    // database port, and the later steps did not run.
    for (const orvCfgDynamic* d : std::vector<const orvCfgDynamic*>{&saved, &Dynamic()}) {
        EXPECT_EQ(d->services.mysqlPort, current.services.mysqlPort);
        EXPECT_EQ(d->services.activePhp, current.services.activePhp);
        EXPECT_EQ(d->services.isPhpFastCgi, current.services.isPhpFastCgi);
    }
    EXPECT_TRUE(Has(Text("settings/localhost"), DbUrl(current.services.mysqlPort, "drupal")));
}

// A hand-edited record between two good ones: its database name holds
// settings.php's end marker, which its settings.php must not get. The new
// port still reaches the sites listed before and after it, the later steps
// still run, and the error the dialog shows (and the log) names that site
// and why.
TEST_F(Settings, ASiteWhoseSettingsPhpCannotTakeTheNewPortDoesNotStopTheOthers)
{
    const wxString siteDir = orvConfig::Get().GetStatic().common.siteDir;
    const wxString bad = wxT("bad.test"), third = wxT("c.test");
    // The bad.test record comes before c.test, so the port has to reach sites listed on both sides
    // of the failing one.
    for (const wxString& host : {bad, third}) {
        orvSiteInfo site;
        site.host = host;
        site.dbName = host == bad ? wxString(wxT("x//</@@OQCP_CONF@@>")) : wxString(wxT("c_db"));
        site.drupalSiteDir = host;
        site.codebaseDir = siteDir;
        Dynamic().sites.SetSite(site);
        ASSERT_TRUE(wxMkdir(siteDir + wxT("/sites/") + host));
        WriteBytes(SettingsPhp(host), "<?php\n");
    }
    // The destructor removes both site folders even when an ASSERT returns early. The records need
    // no cleanup, because the next SetUp reloads dynamic.ini.
    struct RemoveSites {
        wxString dir;
        ~RemoveSites()
        {
            for (const wxChar* host : {wxT("bad.test"), wxT("c.test")})
                wxFileName::Rmdir(dir + wxT("/sites/") + host, wxPATH_RMDIR_RECURSIVE);
        }
    } removeSites{siteDir};
    // Four sites show that both records were added as new sites rather than replacing an existing
    // one.
    ASSERT_EQ(Dynamic().sites.GetSiteCount(), 4u);  // localhost, b.test, bad.test, c.test

    const CCSettings current = Live();
    CCSettings wanted = current;
    wanted.services.mysqlPort = current.services.mysqlPort + 1;
    wanted.services.activePhp = 1;
    const int port = wanted.services.mysqlPort;

    LogRecorder capture;
    // The error still comes out of Apply although the PHP step after the port step ran, as the
    // saved activePhp below shows.
    const wxString error = ErrorOf([&] { CCSettings::Apply(current, wanted); });

    // The fixed head of the message names the site, the value refused and the file. The reason
    // after " - " is checked only by how it ends.
    const wxString head = wxT("The settings.php of site 'bad.test' was left as it was:\nCannot write 'x//</@@OQCP_CONF@@>' to '") +
                          SettingsPhp(bad) + wxT("' - ");
    EXPECT_TRUE(error.StartsWith(head)) << error;
    EXPECT_TRUE(error.EndsWith(wxT(" is not allowed there"))) << error;
    // The message has one newline, between the heading and the detail, so no other site added an
    // error of its own.
    EXPECT_EQ(error.Freq(wxT('\n')), 1u) << error;
    EXPECT_EQ(capture.Count(head), 1) << capture.Dump();

    EXPECT_TRUE(Has(Text("settings/localhost"), DbUrl(port, "drupal")));
    EXPECT_TRUE(Has(Text("settings/b.test"), DbUrl(port, "b_db")));
    EXPECT_TRUE(Has(ReadBytes(SettingsPhp(third)), DbUrl(port, "c_db")));
    // bad.test's file keeps exactly the bytes written above.
    EXPECT_EQ(ReadBytes(SettingsPhp(bad)), "<?php\n");
    // The steps after the port's went on.
    const orvCfgDynamic saved = Saved();
    EXPECT_EQ(saved.services.mysqlPort, port);
    EXPECT_EQ(saved.services.activePhp, 1);
}

TEST_F(Settings, PhpChangesRewriteTheVirtualHostsWhereTheyNameAnInterpreter)
{
    const orvConfig& cfg = orvConfig::Get();
    // Builds the exact FcgidWrapper line for one PHP entry's CGI executable, installed path
    // included, indented by two spaces.
    auto wrapperLine = [&](int index) {
        return "  FcgidWrapper \"" + Utf8(cfg.GetInstallPath(cfg.GetStatic().php.at(index).cgiExecutablePath)) +
               "\"\n";
    };
    struct Case {
        const char* what;
        int phpBefore, fastCgiBefore, phpAfter, fastCgiAfter;
        bool vhostsWritten;
        int wrapperOf;  // the entry the virtual hosts run, -1: no FastCGI lines
    };
    // The virtual hosts are written whenever FastCGI is on before or after the change. Switching
    // the entry while in module mode writes dynamic.ini alone.
    const std::vector<Case> cases = {
        {"entry alone, module mode", 0, 0, 1, 0, false, -1},
        {"entry alone, FastCGI mode", 0, 1, 1, 1, true, 1},
        {"mode on", 0, 0, 0, 1, true, 0},
        {"mode off", 1, 1, 1, 0, true, -1},
        {"entry and mode on", 0, 0, 1, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the snapshot, then writes the virtual hosts for its own starting
        // state, so the "before" stamps reflect that state.
        Restore();
        Dynamic().services.activePhp = c.phpBefore;
        Dynamic().services.isPhpFastCgi = c.fastCgiBefore;
        ms_siteMgr->WriteVhostsFile();
        const CCSettings current = Live();
        CCSettings wanted = current;
        wanted.services.activePhp = c.phpAfter;
        wanted.services.isPhpFastCgi = c.fastCgiAfter;

        const FileStamps before = StampAll(AllFiles(), true);
        CCSettings::Apply(current, wanted);
        std::vector<std::string> expected{"dynamic.ini"};
        if (c.vhostsWritten)
            expected.push_back("vhosts");
        EXPECT_EQ(ChangedFiles(before, StampAll(AllFiles(), false)), expected);

        const std::string vhosts = Text("vhosts");
        // Both sites run the active entry.
        for (int index = 0; index < 2; ++index) {
            // Each of the two sites carries one wrapper line, so the active entry is expected
            // twice and the other entry not at all. For example, in "entry alone, FastCGI mode"
            // wrapperOf is 1: entry 1 must be found 2 times and entry 0 found 0 times.
            const size_t n = index == c.wrapperOf ? 2 : 0;
            size_t found = 0;
            for (size_t at = vhosts.find(wrapperLine(index)); at != std::string::npos;
                 at = vhosts.find(wrapperLine(index), at + 1))
                ++found;
            EXPECT_EQ(found, n) << "entry " << index << "\n" << vhosts;
        }
        const orvCfgDynamic saved = Saved();
        EXPECT_EQ(saved.services.activePhp, c.phpAfter);
        EXPECT_EQ(saved.services.isPhpFastCgi, c.fastCgiAfter);
    }
}

TEST_F(Settings, TheCommandAppliesAgainstTheConfigurationInForceWhenItRuns)
{
    // Never dereferenced: the command only carries the dialog for the wait
    // box.
    wxWindow* const dialog = reinterpret_cast<wxWindow*>(static_cast<std::uintptr_t>(0x1000));
    CCSettings wanted = Live();
    wanted.services.apachePort = 8083;
    std::unique_ptr<orvCommandApplySettings> command(new orvCommandApplySettings(dialog, wanted));
    // The original is freed before the clone is used, so the clone must hold its own settings and
    // dialog pointer.
    std::unique_ptr<orvICommand> clone(command->Clone());
    command.reset();
    orvCommandApplySettings* copy = dynamic_cast<orvCommandApplySettings*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDialog(), dialog);
    EXPECT_TRUE(copy->GetSettings() == wanted);

    // Changed after the command was made: the apply starts from this.
    Dynamic().services.apachePort = 8090;
    LogRecorder capture;
    EXPECT_TRUE(copy->Run());
    EXPECT_EQ(capture.Count(wxT("Apache port changed 8090 -> 8083")), 1);
    EXPECT_EQ(Saved().services.apachePort, 8083);

    // A failure leaves Run as the exception.
    CCSettings again = Live();
    again.services.mysqlPort += 1;
    // This time the second entry's php.ini is removed. Run reports the failure by throwing, not by
    // returning false.
    wxRemoveFile(File(PhpIniName(1)));
    EXPECT_EQ(ErrorOf([&] { orvCommandApplySettings(dialog, again).Run(); }),
              wxT("Cannot read file - ") + File(PhpIniName(1)) + wxT("\nNo such file or directory"));
}

TEST_F(Settings, TheSchedulerReportsTheCommandsResultToItsTarget)
{
    DoneRecorder target;
    orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Instance();
    CCSettings first = Live();
    first.startup.openSiteOnStartup = !first.startup.openSiteOnStartup;
    first.services.isPhpFastCgi = 1;
    CCSettings second = first;
    second.services.mysqlPort += 1;
    const wxString missing = File(PhpIniName(0));
    wxRemoveFile(missing);

    // The second runs after the first has applied: it starts from the
    // first's values and fails on the missing php.ini.
    scheduler->AddCommand(new orvCommandApplySettings(nullptr, first), &target);
    scheduler->AddCommand(new orvCommandApplySettings(nullptr, second), &target);
    // Events are pumped until both done events have arrived, within the given limit.
    ASSERT_TRUE(PumpUntil([&] { return target.m_done.size() == 2; }, 30000));

    EXPECT_TRUE(target.m_done[0].ok);
    // The reported command is the recorder's own clone, and its settings still equal those queued.
    orvCommandApplySettings* done = dynamic_cast<orvCommandApplySettings*>(target.m_done[0].command.get());
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->GetSettings() == first);
    EXPECT_FALSE(target.m_done[1].ok);
    EXPECT_EQ(target.m_done[1].message, wxT("Cannot read file - ") + missing + wxT("\nNo such file or directory"));

    // The first command's flag and FastCGI values reached the disk. The second command's MySQL
    // port did not.
    const orvCfgDynamic saved = Saved();
    EXPECT_EQ(saved.startup.openSiteOnStartup, first.startup.openSiteOnStartup);
    EXPECT_EQ(saved.services.isPhpFastCgi, 1);
    EXPECT_EQ(saved.services.mysqlPort, first.services.mysqlPort);
    // With FastCGI now on, the rewritten virtual hosts carry FcgidWrapper lines.
    EXPECT_TRUE(Has(Text("vhosts"), "FcgidWrapper"));
}

// dynamic.ini cannot be written (the disk is full): the command fails with
// the write's error, which the dialog shows in its "Error" box, before any
// configuration file is edited; the file and the live configuration keep
// their old values whole.
TEST_F(Settings, ASaveThatCannotReachTheDiskIsTheCommandsError)
{
    DoneRecorder target;
    orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Instance();
    const CCSettings inForce = Live();
    CCSettings wanted = Live();
    wanted.startup.openSiteOnStartup = !wanted.startup.openSiteOnStartup;
    wanted.services.apachePort = 8083;
    const FileStamps before = StampAll(AllFiles(), true);
    {
        // The limit exists only inside this block, so it is lifted before the results are checked
        // and before TearDown runs.
        FullDisk full(16);
        scheduler->AddCommand(new orvCommandApplySettings(nullptr, wanted), &target);
        ASSERT_TRUE(PumpUntil([&] { return target.m_done.size() == 1; }, 30000));
    }
    EXPECT_FALSE(target.m_done[0].ok);
    EXPECT_EQ(target.m_done[0].message, wxT("Cannot write file - ") + File("dynamic.ini") + wxT("\nFile too large"));
    // No file changed at all: dynamic.ini is saved before any configuration file is edited, so its
    // failure stops everything.
    EXPECT_TRUE(ChangedFiles(before, StampAll(AllFiles(), false)).empty());
    EXPECT_NE(Saved().startup.openSiteOnStartup, wanted.startup.openSiteOnStartup);
    // Nor do the values in force change: the settings dialog's Cancel
    // after the error leaves the panel as it was.
    EXPECT_EQ(Live().startup.openSiteOnStartup, inForce.startup.openSiteOnStartup);
    // The whole configuration in force is compared, not just the flag that was changed.
    EXPECT_TRUE(Live() == inForce);
}

// A port whose save fails after the servers' files took it: the files get
// the port in force back, or the next start would put a server on a port
// the panel does not know of.
TEST_F(Settings, APortWhoseSaveFailsLeavesTheServersFilesAsTheyWere)
{
    // Ports of four digits, so that one more makes dynamic.ini a byte
    // longer.
    CCSettings fourDigits = Live();
    fourDigits.services.apachePort = 8082;
    fourDigits.services.mysqlPort = 3306;
    // The first Apply sets four-digit ports and must succeed without an error, giving the padding
    // below a known starting length.
    ASSERT_EQ(ErrorOf([&] { CCSettings::Apply(Live(), fourDigits); }), wxT(""));
    // dynamic.ini made longer than every other file: a limit at its length
    // lets every file be written as long as it is, dynamic.ini included,
    // and refuses a dynamic.ini whose port takes a digit more.
    size_t longest = 0;
    for (const auto& file : AllFiles())
        if (file.first != "dynamic.ini")
            longest = std::max(longest, ReadBytes(file.second).size());
    // For example, if the longest other file is 5000 bytes, the pad holds 13192 characters, so
    // dynamic.ini becomes longer than every other file and the limit taken from its length allows
    // each of them.
    orvConfig::Get().SetRegistryValue(wxT("pad"), wxString(wxT('x'), longest + 8192));
    const size_t length = ReadBytes(File("dynamic.ini")).size();
    ASSERT_GT(length, longest + 8192);
    const CCSettings inForce = Live();
    for (const bool apache : {true, false}) {
        SCOPED_TRACE(apache ? "Apache's port" : "MySQL's port");
        CCSettings wanted = inForce;
        (apache ? wanted.services.apachePort : wanted.services.mysqlPort) += 10000;
        // The bytes are read again on each pass, so the second pass is checked against what the
        // first one left behind.
        std::map<std::string, std::string> before;
        for (const auto& file : AllFiles())
            before[file.first] = ReadBytes(file.second);
        wxString error;
        {
            FullDisk full(length);
            error = ErrorOf([&] { CCSettings::Apply(inForce, wanted); });
        }
        EXPECT_EQ(error, wxT("Cannot write file - ") + File("dynamic.ini") + wxT("\nFile too large"));
        // Every file must be byte for byte as before, including the servers' files that took the
        // new port before the save failed.
        for (const auto& file : AllFiles())
            EXPECT_EQ(ReadBytes(file.second), before[file.first]) << file.first;
        EXPECT_TRUE(Live() == inForce);
    }
}

namespace {
// Holds one entry per assert report, with the condition and the message joined by " | ".
std::vector<std::string> g_asserts;
// Matches wxAssertHandler_t. The file, line and function arguments are ignored.
void RecordAssert(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg)
{
    g_asserts.push_back(Utf8(cond + wxT(" | ") + msg));
}
}  // namespace

TEST_F(Settings, WithoutASiteManagerNothingIsApplied)
{
    CCSettings wanted = Live();
    wanted.services.apachePort = 8083;
    wanted.startup.openSiteOnStartup = !wanted.startup.openSiteOnStartup;
    const FileStamps before = StampAll(AllFiles(), true);

    g_asserts.clear();
    // While this handler is installed, a wxASSERT is recorded instead of reported in the usual
    // way. The previous handler is put back right after Apply.
    wxAssertHandler_t previous = wxSetAssertHandler(RecordAssert);
    orvSetSiteManager(nullptr);
    const wxString error = ErrorOf([&] { CCSettings::Apply(Live(), wanted); });
    // The site manager is registered again at once, so later tests and TearDownTestSuite find it.
    orvSetSiteManager(ms_siteMgr);
    wxSetAssertHandler(previous);

    // Apply fails with the assert's condition as its error, and the handler saw that assert
    // exactly once.
    EXPECT_EQ(error, wxT("siteMgr != 0"));
    ASSERT_EQ(g_asserts.size(), 1u);
    EXPECT_NE(g_asserts[0].find("siteMgr != 0"), std::string::npos);
    // Neither the files nor the live configuration changed: the check runs before any step, the
    // startup flags included.
    EXPECT_TRUE(ChangedFiles(before, StampAll(AllFiles(), false)).empty());
    EXPECT_NE(Dynamic().services.apachePort, 8083);
    EXPECT_NE(Dynamic().startup.openSiteOnStartup, wanted.startup.openSiteOnStartup);
}
