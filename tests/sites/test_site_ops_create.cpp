// Creating a site: every effect on the real files and the real database,
// the checks that refuse a creation before it changes anything, the
// rollback that leaves nothing behind when any effect fails, and what a
// failed setup script leaves for a delete to remove.
#include "core/utils.h"
#include "sites/site_commands.h"
#include "sites/site_mgr.h"
#include "support/name_swapper.h"
#include "support/site_cmd_support.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvtest;

namespace {

class CreateSite : public SiteStackTest {
protected:
    static orvSiteInfo WithUrlPath(orvSiteInfo site, const wxString& urlPath)
    {
        site.urlPath = urlPath;
        return site;
    }
    // Brings the virtual-hosts file and dynamic.ini in line with the list,
    // as any earlier site change would have left them: a rollback rewrites
    // both and must then find them as they were.
    void Settle()
    {
        Mgr().WriteVhostsFile();
        Dynamic().Save();
    }
    static wxString SiteFolder(const wxString& host) { return Stack().SiteDir() + wxT("/sites/") + host; }
    static std::string Resource(const wxString& name)
    {
        std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(name));
        std::string bytes;
        char buf[4096];
        while (in && in->Read(buf, sizeof(buf)).LastRead() > 0)
            bytes.append(buf, in->LastRead());
        return bytes;
    }
    // The part of a settings.php before the panel's banner.
    static std::string Head(const std::string& settings)
    {
        return settings.substr(0, settings.find("\n///////"));
    }
};

TEST_F(CreateSite, MakesTheRecordHostsLineFolderDatabaseSettingsAndVirtualHost)
{
    const orvSiteInfo site = Stack().NewSite(wxT("new.test"), wxT("new_db"));
    const std::string hostsBefore = Hosts();
    LogRecorder log;
    Mgr().CreateSite(site);

    EXPECT_TRUE(log.Contains(wxT("Create new site: host:new.test db:new_db")));
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    // Record appended and saved; latest-created follows, current does not.
    EXPECT_EQ(Stack().SavedSites(), "current=localhost\nlatestCreated=new.test\n"
                                    "localhost|drupal|default|||10000\n"
                                    "new.test|new_db|new.test||" + std::string(Stack().SiteDir().utf8_str()) +
                                        "|10000\n");

    const std::string hosts = Hosts();
    EXPECT_EQ(HostsAddress(hosts, "new.test"), "127.0.0.1");
    EXPECT_EQ(hosts.substr(0, hostsBefore.size()), hostsBefore);

    // Folder with files/, seeded from the default site's settings.php whose
    // section is then replaced by the new site's.
    EXPECT_TRUE(wxFileName::DirExists(SiteFolder(wxT("new.test")) + wxT("/files")));
    const std::string settings = ReadBytes(SiteFolder(wxT("new.test")) + wxT("/settings.php"));
    EXPECT_EQ(Head(settings), Head(ReadBytes(Stack().SitesDir() + wxT("/default/settings.php"))));
    const std::string port = std::to_string(Stack().MysqlPort());
    EXPECT_NE(settings.find("$base_url = 'http://new.test:" + std::to_string(Stack().ApachePort()) + "';\n"),
              std::string::npos);
    EXPECT_NE(settings.find("$db_url = 'mysqli://drupaluser@127.0.0.1:" + port + "/new_db';"), std::string::npos);
    EXPECT_NE(settings.find("    'database' => 'new_db',"), std::string::npos);
    EXPECT_EQ(settings.find("'database' => 'drupal'"), std::string::npos);

    // The database, reachable as the account settings.php names.
    const ProgramResult asSite = Stack().RunSqlAs("drupaluser", "CREATE TABLE new_db.t (x INT); SHOW TABLES FROM new_db;");
    EXPECT_EQ(asSite.exitCode, 0) << asSite.err;
    EXPECT_EQ(asSite.out, "t\n");

    const std::string vhosts = Vhosts();
    const size_t def = vhosts.find("  ServerName localhost\n");
    const size_t mine = vhosts.find("  ServerName new.test\n");
    ASSERT_NE(def, std::string::npos);
    ASSERT_NE(mine, std::string::npos);
    EXPECT_LT(def, mine);
    EXPECT_NE(vhosts.find("  DocumentRoot \"" + std::string(Stack().SiteDir().utf8_str()) + "\"\n", mine),
              std::string::npos);
}

TEST_F(CreateSite, SeedsSettingsFromTheCodebasesDefaultFolderOrTheTemplate)
{
    // Codebases of their own, one per kind of seed.
    const wxString root = Stack().Scratch() + wxT("/seeds");
    struct Case {
        const wxChar* codebase;
        const char* settings;          // default/settings.php, or null
        const char* defaultSettings;   // default/default.settings.php, or null
    } cases[] = {{wxT("both"), "<?php // site default\n", "<?php // template of codebase\n"},
                 {wxT("template-only"), nullptr, "<?php // template of codebase\n"},
                 {wxT("none"), nullptr, nullptr}};
    int n = 0;
    for (const Case& c : cases) {
        const wxString codebase = root + wxT("/") + c.codebase;
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/default"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        if (c.settings)
            WriteBytes(codebase + wxT("/sites/default/settings.php"), c.settings);
        if (c.defaultSettings)
            WriteBytes(codebase + wxT("/sites/default/default.settings.php"), c.defaultSettings);

        const wxString host = wxString::Format(wxT("seed%d.test"), ++n);
        orvSiteInfo site = Stack().NewSite(host, wxString::Format(wxT("seed%d_db"), n));
        site.codebaseDir = codebase;
        Mgr().CreateSite(site);

        std::string expected = c.settings ? c.settings : c.defaultSettings ? c.defaultSettings : "";
        if (expected.empty()) {
            // The embedded template, whose empty $databases line the
            // section's update then comments out.
            expected = Resource(wxT("default.settings.php"));
            const size_t line = expected.find("\n$databases = array();\n");
            ASSERT_NE(line, std::string::npos);
            expected.insert(line + 1, "//");
        }
        const std::string written = ReadBytes(codebase + wxT("/sites/") + host + wxT("/settings.php"));
        EXPECT_EQ(written.substr(0, expected.size()), expected) << c.codebase;
        EXPECT_NE(written.find("//<@@OQCP_CONF@@>\n$base_url = 'http://" + std::string(host.utf8_str())),
                  std::string::npos)
            << c.codebase;
        EXPECT_TRUE(wxFileName::DirExists(codebase + wxT("/sites/") + host + wxT("/files"))) << c.codebase;
    }
}

TEST_F(CreateSite, AnEmptyCodebaseMeansTheDefaultCodebase)
{
    orvSiteInfo site = Stack().NewSite(wxT("plain.test"), wxT("plain_db"));
    site.codebaseDir.clear();
    Mgr().CreateSite(site);
    EXPECT_TRUE(wxFileName::FileExists(Stack().DefaultCodebaseDir() + wxT("/sites/plain.test/settings.php")));
    EXPECT_NE(Vhosts().find("  DocumentRoot \"" + std::string(Stack().SiteDir().utf8_str()) + "\"\n"),
              std::string::npos);
}

TEST_F(CreateSite, AMissingHostsFileIsCreated)
{
    const wxString root = Stack().Scratch() + wxT("/fresh-root");
    ASSERT_TRUE(wxFileName::Mkdir(root + wxT("/etc"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxSetEnv(wxT("ORV_SYSTEM_ROOT"), root);
    // Whatever the umask, the new file is readable by all and writable by
    // root alone.
    const mode_t umaskBefore = umask(0);
    Mgr().CreateSite(Stack().NewSite(wxT("fresh.test"), wxT("fresh_db")));
    umask(umaskBefore);
    const std::string hosts = ReadBytes(root + wxT("/etc/hosts"));
    EXPECT_EQ(HostsAddress(hosts, "fresh.test"), "127.0.0.1");
    struct stat st;
    ASSERT_EQ(stat((root + wxT("/etc/hosts")).fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Checks that fail leave everything as it was, an existing site of the
// same host included.
TEST_F(CreateSite, FailedChecksChangeNothing)
{
    const wxString sites = Stack().SiteDir() + wxT("/sites");
    const wxString noRoot = Stack().Scratch() + wxT("/no-root");
    const wxString vhostsAway = Stack().VhostsPath() + wxT(".away");

    struct Case {
        const char* what;
        orvSiteInfo site;
        std::function<void()> arrange;
        wxString message;  // a prefix when it ends with "*"
    } cases[] = {
        {"reserved host", Stack().NewSite(wxT("localhost"), wxT("x_db")), [] {},
         wxT("'localhost' site name is reserved")},
        {"listed host", Stack().NewSite(wxT("dup.test"), wxT("other_db")), [] {},
         wxT("Site already exists: 'dup.test'")},
        {"URL path that would break settings.php and the virtual hosts",
         WithUrlPath(Stack().NewSite(wxT("u.test"), wxT("u_db")), wxT("shop'; system('id');//")), [] {},
         wxT("Invalid URL path - 'shop'; system('id');//'\n*")},
        {"hosts file cannot be created", Stack().NewSite(wxT("a.test"), wxT("a_db")),
         [&] { wxSetEnv(wxT("ORV_SYSTEM_ROOT"), noRoot); },
         wxT("Could not create hosts file.\n'") + noRoot + wxT("/etc/hosts'")},
        {"no virtual-hosts file", Stack().NewSite(wxT("b.test"), wxT("b_db")),
         [&] { wxRenameFile(Stack().VhostsPath(), vhostsAway); },
         wxT("Apache virtual hosts configuration file doesn't exist or is not writable - '") + Stack().VhostsPath() +
             wxT("'")},
        {"folder exists", Stack().NewSite(wxT("taken.test"), wxT("c_db")),
         [&] { wxMkdir(sites + wxT("/taken.test")); },
         wxT("Folder already exists - '") + sites + wxT("/taken.test'")},
        {"file of that name", Stack().NewSite(wxT("file.test"), wxT("d_db")),
         [&] { WriteBytes(sites + wxT("/file.test"), "x"); },
         wxT("Folder already exists - '") + sites + wxT("/file.test'")},
        {"database exists", Stack().NewSite(wxT("e.test"), wxT("taken_db")),
         [] { Stack().RunSql("CREATE DATABASE taken_db"); }, wxT("Database already exists - 'taken_db'")},
        {"server down", Stack().NewSite(wxT("f.test"), wxT("f_db")),
         [] { Dynamic().services.mysqlPort = Stack().ApachePort(); }, wxT("MySQL Error:*")},
    };
    for (Case& c : cases) {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        Mgr().CreateSite(Stack().NewSite(wxT("dup.test"), wxT("dup_db")));
        c.arrange();
        const SiteStack::State before = Stack().Snapshot();
        const wxString message = ErrorOf([&] { Mgr().CreateSite(c.site); });
        if (c.message.EndsWith(wxT("*")))
            EXPECT_TRUE(message.StartsWith(c.message.BeforeLast(wxT('*')))) << c.what << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.what;
        EXPECT_TRUE(SameState(before, Stack().Snapshot())) << c.what;
        EXPECT_FALSE(Mgr().GetDb().IsConnected()) << c.what;
    }
}

// Write access as the system grants it: root without its override rights.
TEST_F(CreateSite, FailedWriteChecksChangeNothing)
{
    struct Case {
        const char* what;
        wxString path;
        int mode;
        wxString message;
    } cases[] = {
        {"hosts file", Stack().HostsPath(), 0444,
         wxT("hosts file is not writable.\n'") + Stack().HostsPath() + wxT("'")},
        {"virtual-hosts file", Stack().VhostsPath(), 0444,
         wxT("Apache virtual hosts configuration file doesn't exist or is not writable - '") + Stack().VhostsPath() +
             wxT("'")},
        {"sites folder", Stack().SitesDir(), 0555,
         wxT("'") + Stack().SiteDir() + wxT("/sites' is not writable")},
    };
    for (const Case& c : cases) {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        ASSERT_EQ(chmod(c.path.fn_str(), c.mode), 0) << c.what;
        const SiteStack::State before = Stack().Snapshot();
        const int rc = RunWithoutFileOverride([&] {
            const wxString message = ErrorOf([&] { Mgr().CreateSite(Stack().NewSite(wxT("w.test"), wxT("w_db"))); });
            fprintf(stderr, "%s: %s\n", c.what, static_cast<const char*>(message.utf8_str()));
            return message == c.message ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_TRUE(SameState(before, Stack().Snapshot())) << c.what;
        chmod(c.path.fn_str(), c.mode == 0555 ? 0755 : 0644);
    }
}

// dynamic.ini cannot take the new record (a full disk): the creation fails
// with the write's error before anything is made, and the record is not
// left in the list for a later save to write.
TEST_F(CreateSite, ARecordThatCannotBeSavedIsNotKept)
{
    Stack().Reset();
    m_mgr = Stack().NewSiteManager();
    Settle();
    const SiteStack::State before = Stack().Snapshot();
    wxString message;
    {
        FullDisk full(16);
        message = ErrorOf([&] { Mgr().CreateSite(Stack().NewSite(wxT("full.test"), wxT("full_db"))); });
    }
    EXPECT_TRUE(message.StartsWith(wxT("Cannot write file - "))) << message;
    EXPECT_FALSE(Mgr().SiteExists(wxT("full.test")));
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_FALSE(wxFileName::Exists(SiteFolder(wxT("full.test"))));
}

// Each effect in turn fails after the record was stored: the creation is
// undone completely and the first error is reported, logged only once.
TEST_F(CreateSite, AFailingEffectIsRolledBackCompletely)
{
    const wxString longHost = wxString(wxT('a'), 300) + wxT(".test");
    struct Case {
        const char* what;
        orvSiteInfo site;
        std::function<void()> arrange;
        std::function<void()> undo;
        wxString message;  // a prefix when it ends with "*"
        int logged;        // times the message is logged
    } cases[] = {
        {"hosts line (host outside ISO-8859-1)", Stack().NewSite(wxT("\u0109.test"), wxT("h_db")), [] {}, [] {},
         wxT("conversion failed"), 1},
        {"site folder (name too long)", Stack().NewSite(longHost, wxT("long_db")), [] {}, [] {},
         wxT("Cannot create directory - '") + Stack().SiteDir() + wxT("/sites/") + longHost +
             wxT("'\nFile name too long"), 1},
        {"site folder (host is no plain folder name)", Stack().NewSite(wxT("sub/dir.test"), wxT("sub_db")), [] {},
         [] {}, wxT("Cannot create directory - '") + Stack().SiteDir() + wxT("/sites/sub/dir.test'"), 1},
        {"GRANT refused by the server", Stack().NewSite(wxT("grant.test"), wxT("grant_db")),
         [] { Stack().RunSql("INSTALL SONAME 'simple_password_check'"); },
         [] { Stack().RunSql("UNINSTALL SONAME 'simple_password_check'"); }, wxT("MySQL Error:*"), 1},
        {"settings.php (database name outside ISO-8859-1)", Stack().NewSite(wxT("set.test"), wxT("db_\u0109")),
         [] {}, [] {}, wxT("conversion failed"), 1},
        {"virtual-hosts file (another site's PHP entry is gone)", Stack().NewSite(wxT("vh.test"), wxT("vh_db")),
         [] {
             orvSiteInfo bad = Stack().NewSite(wxT("bad.test"), wxT("bad_db"));
             bad.phpNum = 7;
             Dynamic().sites.SetSite(bad);
             Dynamic().services.isPhpFastCgi = 1;
         },
         // The rollback's own rewrite of the file fails the same way, after
         // the record is gone.
         [] {}, wxT("PHP entry 7 of site 'bad.test' not found"), 2},
    };
    for (Case& c : cases) {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        Mgr().SetCurrentSite(wxT("localhost"));
        Mgr().SetLatestCreatedSite(wxT("localhost"));
        c.arrange();
        // The last case cannot write the virtual-hosts file at all.
        if (Dynamic().services.isPhpFastCgi == 0)
            Settle();
        Dynamic().Save();
        const SiteStack::State before = Stack().Snapshot();

        LogRecorder log;
        wxString message;
        try {
            Mgr().CreateSite(c.site);
        } catch (const CCException& e) {
            message = e.GetMessage();
        }
        c.undo();
        if (c.message.EndsWith(wxT("*")))
            EXPECT_TRUE(message.StartsWith(c.message.BeforeLast(wxT('*')))) << c.what << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.what;
        EXPECT_TRUE(SameState(before, Stack().Snapshot())) << c.what;
        EXPECT_FALSE(wxFileName::Exists(Stack().SiteDir() + wxT("/sites/") + c.site.host)) << c.what;
        EXPECT_FALSE(Mgr().GetDb().IsConnected()) << c.what;
        // Logged where it arose, not again when it was passed on.
        int logged = 0;
        for (const auto& record : log.Records())
            logged += record.second.StartsWith(wxT("Exception: ")) && record.second.EndsWith(wxT("] ") + message) ? 1 : 0;
        EXPECT_EQ(logged, c.logged) << c.what;
    }
}

// The rollback takes back only what the creation did to the hosts file: a
// line of the host that was there before (the user's own, with its own
// address or comment) stays as it was.
TEST_F(CreateSite, ARolledBackCreationLeavesTheHostsLinesThatWereThere)
{
    const std::string others = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
    const std::string lines[] = {
        "127.0.0.1       grant.test",          // already as the creation wants it
        "10.0.0.9\tgrant.test",               // another address: replaced by the creation
        "10.0.0.9 grant.test  # office vpn",  // with a comment: the creation adds its own line
        "",                                   // none: the creation's own line goes again
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        WriteBytes(Stack().HostsPath(), others + line + (line.empty() ? "" : "\n"));
        Settle();
        const SiteStack::State before = Stack().Snapshot();

        // The server refuses the GRANT's empty password, after the hosts
        // line, the folder and the database were made.
        Stack().RunSql("INSTALL SONAME 'simple_password_check'");
        const wxString message = ErrorOf([&] { Mgr().CreateSite(Stack().NewSite(wxT("grant.test"), wxT("grant_db"))); });
        Stack().RunSql("UNINSTALL SONAME 'simple_password_check'");

        EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
        EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    }
}

// A codebase of another user (nobody), whose sites folder also holds a
// folder of root's (another site's, with its settings.php). While root
// creates a site there, over and over, and each creation fails late (the
// server refuses the GRANT) and is rolled back, nobody swaps that folder
// with whatever is at the new site's name, over and over (renameat2 with
// RENAME_EXCHANGE): the moment root has made its new folder, the other one
// may stand at its name when root opens it, seeds it, gives its files
// folder to the web server or rolls it back. Root's steps go into the
// folder the creation made or nowhere: the other folder gets no files
// folder, and the rollback never removes anything of it.
TEST_F(CreateSite, AFolderPutAtTheNewSitesNameIsNeverTakenForTheCreationsOwn)
{
    const int kRounds = 150;
    const wxString codebase = Stack().Scratch() + wxT("/swapped");
    const wxString sites = codebase + wxT("/sites");
    ASSERT_TRUE(wxFileName::Mkdir(sites + wxT("/default"), 0755, wxPATH_MKDIR_FULL));
    WriteBytes(sites + wxT("/default/settings.php"), "<?php // seed\n");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + std::string(codebase.fn_str()) + "'").c_str()), 0);
    const wxString victim = sites + wxT("/other.test");
    ASSERT_TRUE(wxMkdir(victim, 0755));
    WriteBytes(victim + wxT("/settings.php"), "<?php // root's other site\n");
    WriteBytes(victim + wxT("/keep"), "keep");
    struct stat victimSt;
    ASSERT_EQ(stat(victim.fn_str(), &victimSt), 0);
    const std::string home(victim.fn_str());

    Settle();
    Stack().RunSql("INSTALL SONAME 'simple_password_check'");
    int windows = 0;  // rounds in which the swap met root's new folder
    std::vector<std::string> names;
    for (int i = 0; i < kRounds; ++i) {
        orvSiteInfo site = Stack().NewSite(wxString::Format(wxT("new%d.test"), i), wxString::Format(wxT("new%d_db"), i));
        site.codebaseDir = codebase;
        names.push_back(std::string((sites + wxT("/") + site.host).fn_str()));
        NameSwapper swapper({{names.back(), home}}, 65534, 65534, 4);
        // Refused or rolled back, as the race goes; what counts is what
        // happened to the other folder.
        ErrorOf([&] { Mgr().CreateSite(site); });
        windows += swapper.Swaps() > 0 ? 1 : 0;
        EXPECT_TRUE(swapper.Stop()) << "the swapper could not run as nobody";
    }
    Stack().RunSql("UNINSTALL SONAME 'simple_password_check'");
    EXPECT_GT(windows, 0);

    // Left at a new site's name by the last swap: back home.
    struct stat st;
    if (stat(home.c_str(), &st) != 0 || st.st_ino != victimSt.st_ino) {
        for (const std::string& name : names) {
            if (stat(name.c_str(), &st) == 0 && st.st_ino == victimSt.st_ino) {
                ASSERT_EQ(renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, home.c_str(), RENAME_EXCHANGE), 0);
            }
        }
    }
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, victimSt.st_ino);
    EXPECT_EQ(ReadBytes(victim + wxT("/keep")), "keep");
    EXPECT_EQ(ReadBytes(victim + wxT("/settings.php")), "<?php // root's other site\n");
    EXPECT_FALSE(wxFileName::Exists(victim + wxT("/files"), wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));
}

// The creation command with a setup script that stops half-way: it has
// written a file into the new site's files folder, then fails. The site
// stays as the creation made it (listed, with its hosts line, virtual host,
// folder and database) and the script's error is the message; Delete, as
// the Sites list runs it, then removes every part of it.
class CreateSiteCommand : public sitecmd::SiteCommandTest {};

TEST_F(CreateSiteCommand, WhatAFailedSetupScriptLeavesIsListedAndDeleteRemovesIt)
{
    orvConfig& cfg = orvConfig::Get();
    const wxString script = cfg.GetInstallPath(cfg.GetStatic().setupScript.path);
    struct PutBack {
        wxString path;
        std::string bytes;
        ~PutBack() { WriteBytes(path, bytes); }
    } putBack{script, ReadBytes(script)};
    ASSERT_FALSE(putBack.bytes.empty());
    const wxString host = wxT("half.test");
    const wxString folder = Stack().SiteDir() + wxT("/sites/") + host;
    WriteBytes(script, "<?php\nfile_put_contents('" + std::string(folder.utf8_str()) +
                           "/files/half.txt', 'half');\nfwrite(STDERR, 'stopped half-way');\nexit(1);\n");
    const wxString message = ErrorOf(
        [&] { orvCommandCreateSite(Stack().NewSite(host, wxT("half_db")), Details(host), nullptr).Run(); });
    EXPECT_EQ(message, wxT("Web install failed.\nScript stderr contents: stopped half-way"));
    EXPECT_TRUE(Mgr().SiteExists(host));
    EXPECT_NE(Stack().SavedSites().find("half.test|half_db|"), std::string::npos);
    EXPECT_EQ(HostsAddress(Hosts(), "half.test"), "127.0.0.1");
    EXPECT_NE(Vhosts().find("ServerName half.test\n"), std::string::npos);
    EXPECT_TRUE(FileExists(folder + wxT("/settings.php")));
    EXPECT_EQ(ReadBytes(folder + wxT("/files/half.txt")), "half");
    EXPECT_TRUE(Stack().HasDatabase("half_db"));

    Mgr().DeleteSite(host);
    EXPECT_FALSE(Mgr().SiteExists(host));
    EXPECT_EQ(Stack().SavedSites().find("half.test|"), std::string::npos);
    EXPECT_EQ(HostsAddress(Hosts(), "half.test"), "");
    EXPECT_EQ(Vhosts().find("half.test"), std::string::npos);
    EXPECT_FALSE(wxFileName::Exists(folder, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));
    EXPECT_FALSE(Stack().HasDatabase("half_db"));
}

}  // namespace
