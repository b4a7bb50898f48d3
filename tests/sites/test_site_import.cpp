// The site import command against the real stack: the stack's MariaDB and
// Apache (through the service controller), the mysql client and dump tool,
// and a second private MariaDB as the server a database is copied from.
// Each import is followed to its ends: the rows in the new database, the
// site answering through Apache under its new host, the subfolders copied,
// the browser asked to open the installer; and the failures with the state
// they leave.
#include "core/common.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_export.h"
#include "sites/site_import.h"
#include "support/desktop_user.h"
#include "support/impexp_support.h"
#include "support/mariadb_server.h"
#include "support/site_cmd_support.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

wxString Wx(const std::string& s)
{
    return wxString::FromUTF8(s.c_str());
}

// A value as an SQL string literal.
std::string SqlText(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// A name as an SQL identifier.
std::string SqlName(const std::string& s)
{
    std::string quoted = "`";
    for (char c : s)
        quoted += c == '`' ? std::string("``") : std::string(1, c);
    return quoted + "`";
}

const char* const kDump =
    "CREATE TABLE users (uid INT PRIMARY KEY, name VARCHAR(60));\n"
    "INSERT INTO users VALUES (0,''),(1,'admin'),(2,'editor');\n"
    "CREATE TABLE variable (name VARCHAR(128) PRIMARY KEY, value TEXT);\n"
    "INSERT INTO variable VALUES ('site_name','Imported from dump');\n";

// Names and a password that a shell would take apart in every way it can.
const char* const kOddUser = "o'brien \"x\" $HOME `id`; |&& y";
const char* const kOddPassword = "pa ss'\"$PATH`id`;|&&!\\end";
const char* const kOddSourceDb = "old 'db' \"q\" $x `y`; |&& z";
const char* const kOddTargetDb = "new $db; |&& `x` \"q\"";

class ImportCommand : public SiteStackTest {
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        // The other server, started from the main thread (it lives as long
        // as the thread that started it).
        MariaDbServer::Shared();
    }
    static void TearDownTestSuite()
    {
        if (orvSvcController* svc = orvSingleton<orvSvcController>::Peek()) {
            if (svc->GetSvcState(svcApache) != ssNotRunning)
                svc->StopSvc(svcApache);
        }
        orvSingleton<orvSvcController>::Destroy();
    }
    void SetUp() override
    {
        SiteStackTest::SetUp();
        orvSetSiteManager(m_mgr.get());
    }
    void TearDown() override
    {
        orvSetSiteManager(nullptr);
        SiteStackTest::TearDown();
    }

    static orvSvcController* Svc() { return orvSingleton<orvSvcController>::Instance(); }
    static MariaDbServer& Other() { return MariaDbServer::Shared(); }

    static void StopApache()
    {
        if (Svc()->GetSvcState(svcApache) != ssNotRunning)
            Svc()->StopSvc(svcApache);
        ASSERT_EQ(Svc()->GetSvcState(svcApache), ssNotRunning);
    }
    static std::string ApachePid() { return ReadBytes(StackFixture::Shared().ApachePidFile()); }

    static wxString Codebase() { return Stack().DefaultCodebaseDir(); }
    static wxString SiteFolder(const wxString& name) { return Stack().SitesDir() + wxT("/") + name; }

    // A site folder in the default codebase, as a Drupal site leaves it:
    // settings.php and a file directly in it, public files and a module in
    // subfolders, a hidden folder.
    static void MakeOldSite(const wxString& name)
    {
        const wxString dir = SiteFolder(name);
        ASSERT_TRUE(wxFileName::Mkdir(dir + wxT("/files"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        wxFileName::Mkdir(dir + wxT("/modules/custom"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        wxFileName::Mkdir(dir + wxT("/.hidden"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        WriteBytes(dir + wxT("/settings.php"), "<?php\n$custom = 'kept';\n");
        WriteBytes(dir + wxT("/notes.txt"), "notes");
        WriteBytes(dir + wxT("/files/picture.txt"), "picture");
        WriteBytes(dir + wxT("/modules/custom/x.module"), "<?php // x\n");
        WriteBytes(dir + wxT("/.hidden/secret.txt"), "secret");
    }

    static orvSiteImportInfo Info(int option, const wxString& oldDir, const wxString& host, const wxString& db)
    {
        return sitecmd::ImportInfo(option, Codebase(), oldDir, host, db);
    }
    static wxString RunImport(const orvSiteImportInfo& info) { return sitecmd::RunImportCommand(info); }

    static std::string Page(const std::string& host, const std::string& path = "/")
    {
        return HttpGetHost(Stack().ApachePort(), host, path);
    }

    // The process layer's log line of the shell command of a copy.
    static wxString ShellLine(LogRecorder& log)
    {
        for (const auto& r : log.Records())
            if (r.second.StartsWith(wxT("CCUtil::ExecEx() cmd:exec\narg: ")))
                return r.second.AfterFirst(wxT('\n')).BeforeFirst(wxT('\n'));
        return wxString();
    }
    // The dump tool's words in that line.
    static wxString DumpWords(const wxString& line)
    {
        const wxString start = wxT("{ { ");
        const wxString end = wxT(" ; echo $? >&3; }");
        const int from = line.Find(start);
        const int to = line.Find(end);
        return from == wxNOT_FOUND || to == wxNOT_FOUND ? wxString() : line.Mid(from + start.length(), to - from - start.length());
    }

    // What a failed import leaves: the site registered with its database,
    // Apache not started, no subfolder copied.
    void ExpectLeftAfterFailure(const wxString& host, const std::string& db)
    {
        EXPECT_TRUE(m_mgr->SiteExists(host));
        EXPECT_NE(Stack().SavedSites().find(Utf8(host) + "|" + db + "|"), std::string::npos);
        EXPECT_TRUE(Stack().HasDatabase(db));
        EXPECT_EQ(Svc()->GetSvcState(svcApache), ssNotRunning);
        EXPECT_TRUE(wxFileName::FileExists(SiteFolder(host) + wxT("/settings.php")));
        EXPECT_FALSE(wxFileName::Exists(SiteFolder(host) + wxT("/files")));
    }
};

// The database of the source server for the copies: one table with odd
// values, under the given name.
void MakeSourceDb(MariaDbServer& server, const std::string& db)
{
    server.RunSql("DROP DATABASE IF EXISTS " + SqlName(db) + "; CREATE DATABASE " + SqlName(db) + "; USE " +
                  SqlName(db) +
                  "; CREATE TABLE users (uid INT PRIMARY KEY, name VARCHAR(60));"
                  " INSERT INTO users VALUES (0,''),(1,'admin'),(7," +
                  SqlText("it's \"odd\" $x `y`; |&&") + ");");
}

const char* const kUsersQuery = "SELECT uid, name FROM users ORDER BY uid";

}  // namespace

TEST_F(ImportCommand, FromADumpFileIntoANewFolderStartsAStoppedApache)
{
    MakeOldSite(wxT("old.site"));
    const wxString dump = Stack().Scratch() + wxT("/site dump.sql");
    WriteBytes(dump, kDump);
    StopApache();

    orvSiteImportInfo info = Info(0, wxT("old.site"), wxT("new.test"), wxT("new_db"));
    info.dumpFile = dump;
    LogRecorder log;
    EXPECT_EQ(RunImport(info), wxT(""));

    EXPECT_EQ(Stack().RunSql(std::string("USE new_db; ") + kUsersQuery), "0\t\n1\tadmin\n2\teditor\n");
    // Apache was started (forced) with the new site's virtual host, and the
    // site answers from its new folder with its loaded database.
    EXPECT_EQ(Svc()->GetSvcState(svcApache), ssRunning);
    const std::string page = Page("new.test");
    EXPECT_NE(page.find("Site folder: sites/new.test\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Database: OK new_db (users: 2)\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Site name: Imported from dump\n"), std::string::npos) << page;

    // Subfolders copied; files directly in the old folder and hidden
    // folders not; the old folder untouched.
    const auto tree = TreeContents(SiteFolder(wxT("new.test")));
    EXPECT_EQ(tree.count("files/picture.txt") ? tree.at("files/picture.txt") : "<missing>", "picture");
    EXPECT_EQ(tree.count("modules/custom/x.module") ? tree.at("modules/custom/x.module") : "<missing>",
              "<?php // x\n");
    EXPECT_EQ(tree.count("notes.txt"), 0u);
    EXPECT_EQ(tree.count(".hidden"), 0u);
    EXPECT_EQ(ReadBytes(SiteFolder(wxT("old.site")) + wxT("/notes.txt")), "notes");

    EXPECT_EQ(log.Count(wxT("Importing site. codebase: '") + Codebase() + wxT("' db:'new_db' dump:'") + dump +
                        wxT("' host:'new.test' urlpath:'' ")),
              1)
        << log.Dump();
    EXPECT_FALSE(log.Contains(wxT("Open URL in browser")));
}

namespace {

// Whether the current user can make a file in the folder and write to an
// existing file.
bool CanWriteIn(const std::string& dir, const std::string& existing)
{
    const std::string made = dir + "/made-by-the-web-server.txt";
    FILE* f = fopen(made.c_str(), "w");
    if (!f || fputs("x", f) < 0 || fclose(f) != 0)
        return false;
    if (existing.empty())
        return true;
    f = fopen(existing.c_str(), "a");
    return f && fputs("more", f) >= 0 && fclose(f) == 0;
}

}  // namespace

// Drupal writes its uploads and caches into the site's files folder as the
// web server's user, as it does for a new site: whatever folder the import
// leaves the site with, that user can write there.
TEST_F(ImportCommand, TheImportedFilesFolderIsWritableByTheWebServersUser)
{
    const wxString dump = Stack().Scratch() + wxT("/files dump.sql");
    WriteBytes(dump, kDump);
    struct Case {
        const char* what;
        wxString oldDir, host;
        bool hasFiles;
    } cases[] = {
        {"copied into a new folder", wxT("old.site"), wxT("copied.test"), true},
        {"its own folder, without a files folder", wxT("own.test"), wxT("own.test"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldSite(c.oldDir);
        // As another user's site leaves them: folders and files only their
        // owner may write to.
        const wxString oldFiles = SiteFolder(c.oldDir) + wxT("/files");
        ASSERT_TRUE(wxFileName::Mkdir(oldFiles + wxT("/styles/thumb"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        for (const wxString& d : {oldFiles, oldFiles + wxT("/styles"), oldFiles + wxT("/styles/thumb")})
            ASSERT_EQ(chmod(d.fn_str(), 0755), 0);
        ASSERT_EQ(chmod((oldFiles + wxT("/picture.txt")).fn_str(), 0644), 0);
        if (!c.hasFiles) {
            ASSERT_TRUE(wxFileName::Rmdir(oldFiles, wxPATH_RMDIR_RECURSIVE));
        }

        orvSiteImportInfo info = Info(0, c.oldDir, c.host, wxString(c.host).BeforeFirst(wxT('.')) + wxT("_db"));
        info.dumpFile = dump;
        ASSERT_EQ(RunImport(info), wxT(""));

        const std::string files = Utf8(SiteFolder(c.host) + wxT("/files"));
        const std::string picture = c.hasFiles ? files + "/picture.txt" : std::string();
        EXPECT_EQ(RunAsUser("www-data", [&] { return CanWriteIn(files, picture); }), 0);
        if (c.hasFiles) {
            EXPECT_EQ(RunAsUser("www-data", [&] { return CanWriteIn(files + "/styles/thumb", std::string()); }), 0);
        }
    }
}

// Who acts, and so who owns what the import makes: the one user who can
// change where the codebase lies; root only in the stack's own codebase,
// where the files folder goes to the web server's user. Two users on the
// way refuse the import before anything is made there.
TEST_F(ImportCommand, WhatTheImportMakesBelongsToWhoeverCanChangeWhereTheCodebaseLies)
{
    const wxString dump = Stack().Scratch() + wxT("/owners dump.sql");
    WriteBytes(dump, kDump);
    const uid_t web = getpwnam("www-data")->pw_uid;
    const uid_t nobody = 65534;
    const auto makeCodebase = [](const wxString& codebase, const char* owner) {
        wxFileName::Rmdir(codebase, wxPATH_RMDIR_RECURSIVE);
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/old.site/files/styles"), 0755, wxPATH_MKDIR_FULL));
        WriteBytes(codebase + wxT("/sites/old.site/settings.php"), "<?php\n$custom = 'kept';\n");
        WriteBytes(codebase + wxT("/sites/old.site/files/picture.txt"), "picture");
        ASSERT_EQ(std::system(("chown -R " + std::string(owner) + " '" + Utf8(codebase) + "'").c_str()), 0);
    };
    const wxString theirs = Stack().Scratch() + wxT("/nobody codebase");
    makeCodebase(theirs, "nobody:nogroup");
    const wxString above = Stack().Scratch() + wxT("/daemon folder");
    wxFileName::Rmdir(above, wxPATH_RMDIR_RECURSIVE);
    ASSERT_EQ(mkdir(above.fn_str(), 0755), 0);
    ASSERT_EQ(chown(above.fn_str(), 1, 1), 0);
    makeCodebase(above + wxT("/code"), "nobody:nogroup");
    MakeOldSite(wxT("own.old"));
    // A user made as a desktop installer makes one, their own group listed
    // first with the largest id; the web server passes through their home.
    DesktopUser desktop(0755);
    ASSERT_TRUE(desktop.Ok()) << desktop.Error();
    const wxString desktops = Wx(desktop.Home()) + wxT("/codebase");
    makeCodebase(desktops, (std::to_string(desktop.Uid()) + ":" + std::to_string(desktop.Gid())).c_str());

    struct Case {
        const char* what;
        wxString codebase, oldDir, host;
        uid_t siteOwner, filesOwner;
        bool refused;
    } cases[] = {
        {"nobody's codebase", theirs, wxT("old.site"), wxT("theirs.test"), nobody, nobody, false},
        {"a desktop user's codebase in their home", desktops, wxT("old.site"), wxT("desktop.test"), desktop.Uid(),
         desktop.Uid(), false},
        {"the stack's own codebase", Codebase(), wxT("own.old"), wxT("own.test"), 0, web, false},
        {"nobody's codebase in daemon's folder", above + wxT("/code"), wxT("old.site"), wxT("two.test"), 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvSiteImportInfo info =
            sitecmd::ImportInfo(0, c.codebase, c.oldDir, c.host, wxString(c.host).BeforeFirst(wxT('.')) + wxT("_db"));
        info.dumpFile = dump;
        const wxString message = RunImport(info);
        const wxString site = c.codebase + wxT("/sites/") + c.host;
        if (c.refused) {
            EXPECT_NE(message.Find(wxT("lies in a folder of daemon")), wxNOT_FOUND) << Utf8(message);
            EXPECT_FALSE(wxFileName::Exists(site, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));
            EXPECT_FALSE(m_mgr->SiteExists(c.host));
            continue;
        }
        ASSERT_EQ(message, wxT(""));
        struct stat st {};
        ASSERT_EQ(lstat(site.fn_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.siteOwner);
        ASSERT_EQ(lstat((site + wxT("/settings.php")).fn_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.siteOwner);
        for (const wxString& files : {site + wxT("/files"), site + wxT("/files/picture.txt")}) {
            ASSERT_EQ(lstat(files.fn_str(), &st), 0) << Utf8(files);
            EXPECT_EQ(st.st_uid, c.filesOwner) << Utf8(files);
        }
        // Either way the web server writes in the files folder.
        EXPECT_EQ(RunAsUser("www-data", [&] { return CanWriteIn(Utf8(site + wxT("/files")), std::string()); }), 0);
        if (c.siteOwner != 0) {
            // Nothing in their codebase is root's.
            const ProgramResult roots = RunProgram({"/usr/bin/find", Utf8(c.codebase), "-user", "0"}, std::string(),
                                                   Stack().Scratch());
            EXPECT_EQ(roots.out, "");
        }
    }
}

TEST_F(ImportCommand, FromAGzipDumpIntoItsOwnFolderRestartsApache)
{
    MakeOldSite(wxT("same.test"));
    const wxString plain = Stack().Scratch() + wxT("/gz dump.sql");
    WriteBytes(plain, kDump);
    // A real gzip file, made by gzip.
    const ProgramResult gz = RunProgram({"/bin/gzip", "-c", Utf8(plain)}, std::string(), Stack().Scratch());
    ASSERT_EQ(gz.exitCode, 0) << gz.err;
    const wxString dump = Stack().Scratch() + wxT("/gz dump.sql.gz");
    WriteBytes(dump, gz.out);

    Svc()->StartSvc(svcApache);
    ASSERT_EQ(Svc()->GetSvcState(svcApache), ssRunning);
    const std::string pidBefore = ApachePid();
    const auto treeBefore = TreeContents(SiteFolder(wxT("same.test")));

    orvSiteImportInfo info = Info(0, wxT("same.test"), wxT("same.test"), wxT("same_db"));
    info.dumpFile = dump;
    EXPECT_EQ(RunImport(info), wxT(""));

    EXPECT_EQ(Stack().RunSql(std::string("USE same_db; ") + kUsersQuery), "0\t\n1\tadmin\n2\teditor\n");
    EXPECT_EQ(Svc()->GetSvcState(svcApache), ssRunning);
    EXPECT_NE(ApachePid(), pidBefore);
    const std::string page = Page("same.test");
    EXPECT_NE(page.find("Site folder: sites/same.test\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Database: OK same_db (users: 2)\n"), std::string::npos) << page;

    // Its own folder: nothing copied, only settings.php gained its section.
    auto treeAfter = TreeContents(SiteFolder(wxT("same.test")));
    EXPECT_NE(treeAfter["settings.php"], treeBefore.at("settings.php"));
    treeAfter.erase("settings.php");
    auto expected = treeBefore;
    expected.erase("settings.php");
    EXPECT_EQ(treeAfter, expected);
}

TEST_F(ImportCommand, WithANewEmptyDatabaseOpensTheInstaller)
{
    MakeOldSite(wxT("old.site"));
    // A browser stand-in first on PATH, so nothing real opens.
    const wxString bin = Stack().Scratch() + wxT("/browser-bin");
    wxMkdir(bin);
    WriteRecorder(bin + wxT("/xdg-open"), Stack().Scratch() + wxT("/browser"));
    wxString path;
    wxGetEnv(wxT("PATH"), &path);
    ScopedEnv pathGuard(wxT("PATH"), bin + wxT(":") + path);
    StopApache();

    orvSiteImportInfo info = Info(1, wxT("old.site"), wxT("empty.test"), wxT("empty_db"));
    info.urlPath = wxT("shop");
    LogRecorder log;
    EXPECT_EQ(RunImport(info), wxT(""));

    EXPECT_TRUE(Stack().HasDatabase("empty_db"));
    EXPECT_EQ(Stack().RunSql("SHOW TABLES FROM empty_db"), "");
    EXPECT_EQ(Svc()->GetSvcState(svcApache), ssRunning);
    const std::string page = Page("empty.test", "/shop");
    EXPECT_NE(page.find("Database: OK empty_db (not installed)\n"), std::string::npos) << page;
    EXPECT_EQ(ReadBytes(SiteFolder(wxT("empty.test")) + wxT("/files/picture.txt")), "picture");

    const wxString url = wxString::Format(wxT("http://empty.test:%d/shop/install.php"), Stack().ApachePort());
    EXPECT_EQ(log.Count(wxT("Importing site (new db). codebase: '") + Codebase() +
                        wxT("' db:'empty_db' host:'empty.test' urlpath:'shop' ")),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count(wxT("Open URL in browser:'") + url + wxT("'")), 1) << log.Dump();
    // Without a desktop handler for web addresses the toolkit falls back to
    // xdg-open, the stand-in.
    const wxString opened = Stack().Scratch() + wxT("/browser.args");
    if (PumpUntil([&] { return FileExists(opened); }, 3000))
        EXPECT_EQ(ReadBytes(opened), Utf8(url) + "\n");
    else
        ADD_FAILURE() << "xdg-open was not started";
}

TEST_F(ImportCommand, CopiesFromAnotherServerWithNamesAndPasswordsAShellWouldSplit)
{
    // An account and a database whose names and password hold spaces,
    // quotes and every shell operator; none of them may reach a shell
    // unquoted, or the copy fails (or runs something else).
    MakeSourceDb(Other(), kOddSourceDb);
    for (const char* from : {"localhost", "127.0.0.1"}) {
        const std::string account = SqlText(kOddUser) + "@" + SqlText(from);
        Other().RunSql("CREATE OR REPLACE USER " + account + " IDENTIFIED BY " + SqlText(kOddPassword) +
                       "; GRANT ALL ON " + SqlName(kOddSourceDb) + ".* TO " + account + ";");
    }
    MakeOldSite(wxT("old.site"));
    StopApache();

    orvSiteImportInfo info = Info(2, wxT("old.site"), wxT("copy.test"), Wx(kOddTargetDb));
    info.oldDbName = Wx(kOddSourceDb);
    info.server = wxT("127.0.0.1");
    info.port = Other().Port();
    info.user = Wx(kOddUser);
    info.password = Wx(kOddPassword);
    LogRecorder log;
    EXPECT_EQ(RunImport(info), wxT(""));

    const std::string copied = Stack().RunSql("USE " + SqlName(kOddTargetDb) + "; " + kUsersQuery);
    EXPECT_EQ(copied, Other().RunSql("USE " + SqlName(kOddSourceDb) + "; " + kUsersQuery));
    EXPECT_NE(copied.find("it's \"odd\" $x `y`; |&&"), std::string::npos) << copied;
    EXPECT_EQ(Svc()->GetSvcState(svcApache), ssRunning);
    EXPECT_EQ(ReadBytes(SiteFolder(wxT("copy.test")) + wxT("/files/picture.txt")), "picture");

    EXPECT_EQ(log.Count(wxString::Format(wxT("Importing site. codebase: '%s' oldDb:'%s' Host:'127.0.0.1:%d' "
                                             "newDb:'%s' host:'copy.test' urlpath:'' "),
                                         Codebase(), Wx(kOddSourceDb), Other().Port(), Wx(kOddTargetDb))),
              1)
        << log.Dump();
    // The password reached the dump tool through an option file (its first
    // argument), not on the line, and the file is gone.
    const wxString line = ShellLine(log);
    ASSERT_FALSE(line.empty()) << log.Dump();
    const wxString words = DumpWords(line);
    const wxString optionArg = wxT("'/usr/bin/mariadb-dump' '--defaults-extra-file=");
    ASSERT_TRUE(words.StartsWith(optionArg)) << words;
    const wxString optionFile = words.Mid(optionArg.length()).BeforeFirst(wxT('\''));
    EXPECT_TRUE(optionFile.EndsWith(wxT("/source.cnf"))) << optionFile;
    EXPECT_FALSE(wxFileName::Exists(wxFileName(optionFile).GetPath(), wxFILE_EXISTS_ANY));
    EXPECT_EQ(words.Mid(optionArg.length() + optionFile.length()),
              wxString::Format(wxT("' '--protocol=tcp' '--host=127.0.0.1' "
                                   "'-P%d' '--user=o'\\''brien \"x\" $HOME `id`; |&& y' "
                                   "'--' 'old '\\''db'\\'' \"q\" $x `y`; |&& z'"),
                               Other().Port()));
    EXPECT_FALSE(log.Contains(wxT("pa ss")));
}

namespace {

// Points the configuration's mysql client and dump tool at other programs
// for one scope.
class ScopedMysqlTools {
public:
    ScopedMysqlTools(const wxString& client, const wxString& dump)
        : m_mysql(const_cast<orvCfgMysql&>(orvConfig::Get().GetStatic().mysql)), m_saved(m_mysql)
    {
        m_mysql.clientExecutablePath = client;
        m_mysql.mysqlDumpPath = dump;
    }
    ~ScopedMysqlTools() { m_mysql = m_saved; }

private:
    orvCfgMysql& m_mysql;
    orvCfgMysql m_saved;
};

// A stand-in that records its arguments, its environment and the command
// line of the process that started it (the shell of the copy), keeps what
// an option file named by its first argument held and how it was
// protected, then runs the real tool.
void WriteToolRecorder(const wxString& path, const wxString& record, const wxString& realTool)
{
    const std::string r = "'" + Utf8(record) + "'";
    WriteScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + r + ".args\n" + "env > " + r +
                          ".env\n" + "tr '\\0' '\\n' < /proc/$PPID/cmdline > " + r + ".parent\n" +
                          "f=\"${1#--defaults-extra-file=}\"\n" + "if [ \"$f\" != \"$1\" ]; then\n" +
                          "  stat -c '%a %U' \"$f\" \"$(dirname \"$f\")\" > " + r + ".modes\n" +
                          "  my_print_defaults --defaults-extra-file=\"$f\" client > " + r + ".options\n" +
                          "fi\n" + "exec '" + Utf8(realTool) + "' \"$@\"\n");
}

}  // namespace

// The source database's name is the dump tool's operand, and the name of a
// database on another server is whatever that server's owner chose. One
// the tool would read as an option ("--result-file=PATH" has it write its
// output there, as root) is copied as the name it is.
TEST_F(ImportCommand, ASourceDatabaseNamedLikeAnOptionIsCopiedAsAName)
{
    // (A database name has at most 64 characters.)
    const wxString proof = Stack().Scratch() + wxT("/w");
    const std::string source = "--result-file=" + Utf8(proof);
    MakeSourceDb(Other(), source);
    MakeOldSite(wxT("old.site"));

    orvSiteImportInfo info = Info(2, wxT("old.site"), wxT("named.test"), wxT("named_db"));
    info.oldDbName = Wx(source);
    info.socket = Other().SocketPath();
    info.user = wxT("root");
    EXPECT_EQ(RunImport(info), wxT(""));

    EXPECT_FALSE(FileExists(proof));
    EXPECT_EQ(Stack().RunSql(std::string("USE named_db; ") + kUsersQuery),
              Other().RunSql("USE " + SqlName(source) + "; " + kUsersQuery));
}

TEST_F(ImportCommand, NoCommandLineOrEnvironmentOfTheToolsHoldsThePassword)
{
    // Whoever lists the machine's processes sees every command line (and
    // a child's environment may end up in a log): the source password must
    // be in neither, in no form a reader could turn back into it.
    const std::string password = "S3cr\xC3\xA9t pa'ss\"w$rd\\x";
    MakeSourceDb(Other(), "src_secret");
    for (const char* from : {"localhost", "127.0.0.1"}) {
        const std::string account = std::string("'keeper'@") + SqlText(from);
        Other().RunSql("CREATE OR REPLACE USER " + account + " IDENTIFIED BY " + SqlText(password) +
                       "; GRANT ALL ON src_secret.* TO " + account + ";");
    }
    MakeOldSite(wxT("old.site"));

    const wxString dir = Stack().Scratch();
    orvConfig& cfg = orvConfig::Get();
    const orvCfgMysql& mysql = cfg.GetStatic().mysql;
    WriteToolRecorder(dir + wxT("/client"), dir + wxT("/client"), cfg.GetInstallPath(mysql.clientExecutablePath));
    WriteToolRecorder(dir + wxT("/dump"), dir + wxT("/dump"), cfg.GetInstallPath(mysql.mysqlDumpPath));
    ScopedMysqlTools tools(dir + wxT("/client"), dir + wxT("/dump"));

    orvSiteImportInfo info = Info(2, wxT("old.site"), wxT("secret.test"), wxT("secret_db"));
    info.oldDbName = wxT("src_secret");
    info.server = wxT("127.0.0.1");
    info.port = Other().Port();
    info.user = wxT("keeper");
    info.password = Wx(password);
    LogRecorder log;
    EXPECT_EQ(RunImport(info), wxT(""));
    EXPECT_EQ(Stack().RunSql(std::string("USE secret_db; ") + kUsersQuery),
              Other().RunSql(std::string("USE src_secret; ") + kUsersQuery));

    const wxString plain = Wx(password);
    const wxString shellQuoted = orvShellQuote(plain);
    const std::vector<std::string> forms = {
        password,
        Utf8(CCUtil::Base64Encode(password.data(), static_cast<int>(password.size()))),
        Utf8(shellQuoted.Mid(1, shellQuoted.length() - 2)),
        "S3cr\xC3\xA9t pa'ss\\\"w$rd\\\\x",  // as an option file's value
        "S3cr",
    };
    for (const char* tool : {"client", "dump"}) {
        for (const char* what : {".args", ".env", ".parent"}) {
            const std::string recorded = ReadBytes(dir + wxT("/") + tool + what);
            ASSERT_FALSE(recorded.empty()) << tool << what;
            for (const std::string& form : forms)
                EXPECT_EQ(recorded.find(form), std::string::npos) << tool << what << " holds " << form;
        }
    }
    // The dump tool found it in a file only root could read, in a folder
    // only root could enter; file and folder are gone now.
    const std::vector<std::string> args = FileLines(dir + wxT("/dump.args"));
    ASSERT_FALSE(args.empty());
    ASSERT_EQ(args[0].rfind("--defaults-extra-file=", 0), 0u) << args[0];
    EXPECT_EQ(FileLines(dir + wxT("/dump.modes")), (std::vector<std::string>{"600 root", "700 root"}));
    EXPECT_EQ(ReadBytes(dir + wxT("/dump.options")), "--password=" + password + "\n");
    EXPECT_FALSE(wxFileName::Exists(wxFileName(Wx(args[0].substr(22))).GetPath(), wxFILE_EXISTS_ANY));
    EXPECT_FALSE(FileExists(dir + wxT("/client.modes")));
    EXPECT_FALSE(log.Contains(wxT("S3cr"))) << log.Dump();
}

TEST_F(ImportCommand, CopiesThroughASocketAndIgnoresHostAndPort)
{
    MakeSourceDb(Other(), "src_plain");
    MakeOldSite(wxT("sock.test"));

    orvSiteImportInfo info = Info(2, wxT("sock.test"), wxT("sock.test"), wxT("sock_db"));
    info.oldDbName = wxT("src_plain");
    info.socket = Other().SocketPath();
    info.server = wxT("no-such-host.invalid");
    info.port = 1;
    info.user = wxT("root");
    LogRecorder log;
    EXPECT_EQ(RunImport(info), wxT(""));

    EXPECT_EQ(Stack().RunSql(std::string("USE sock_db; ") + kUsersQuery),
              Other().RunSql(std::string("USE src_plain; ") + kUsersQuery));
    // No host or port option; no password option for an empty password.
    EXPECT_EQ(DumpWords(ShellLine(log)), wxT("'/usr/bin/mariadb-dump' '--protocol=socket' '--socket=") +
                                             Other().SocketPath() + wxT("' '--user=root' '--' 'src_plain'"));
    EXPECT_EQ(log.Count(wxT("Importing site. codebase: '") + Codebase() + wxT("' oldDb:'src_plain' ") +
                        Other().SocketPath() + wxT(" newDb:'sock_db' host:'sock.test' urlpath:'' ")),
              1)
        << log.Dump();
}

TEST_F(ImportCommand, AFailedDumpIsAFailedImport)
{
    // The client loads the empty output of a dump tool that failed and
    // succeeds; the import must still fail with the dump tool's complaint.
    MakeSourceDb(Other(), "src_plain");
    Other().RunSql("CREATE OR REPLACE USER 'reader'@'localhost' IDENTIFIED BY 'right';"
                   " CREATE OR REPLACE USER 'reader'@'127.0.0.1' IDENTIFIED BY 'right';"
                   " GRANT ALL ON src_plain.* TO 'reader'@'localhost', 'reader'@'127.0.0.1';");
    MakeOldSite(wxT("old.site"));
    StopApache();

    orvSiteImportInfo info = Info(2, wxT("old.site"), wxT("denied.test"), wxT("denied_db"));
    info.oldDbName = wxT("src_plain");
    info.server = wxT("127.0.0.1");
    info.port = Other().Port();
    info.user = wxT("reader");
    info.password = wxT("wrong");
    const wxString message = RunImport(info);
    EXPECT_TRUE(message.StartsWith(wxT("MySQL import failed.\nSTDERR:"))) << message;
    EXPECT_TRUE(message.Contains(wxT("Access denied for user 'reader'"))) << message;
    ExpectLeftAfterFailure(wxT("denied.test"), "denied_db");
    EXPECT_EQ(Stack().RunSql("SHOW TABLES FROM denied_db"), "");

    // With nothing but the database name the dump tool gets no source
    // option but the protocol.
    orvSiteImportInfo bare = Info(2, wxT("old.site"), wxT("bare.test"), wxT("bare_db"));
    bare.oldDbName = wxT("src_plain");
    LogRecorder log;
    // Whatever answers on the default port (normally nothing), it has no
    // such database for root without a password.
    EXPECT_TRUE(RunImport(bare).StartsWith(wxT("MySQL import failed.\nSTDERR:")));
    EXPECT_EQ(DumpWords(ShellLine(log)), wxT("'/usr/bin/mariadb-dump' '--protocol=tcp' '--' 'src_plain'"));
}

TEST_F(ImportCommand, FailuresOfTheDumpFileLeaveTheSiteWithoutRestartOrCopy)
{
    const wxString dir = Stack().Scratch();
    WriteBytes(dir + wxT("/upper.SQL"), kDump);
    WriteBytes(dir + wxT("/bad.sql"), "CREATE TABLE t1 (a INT);\nINSERT INTO t1 VALUES (1);\nTHIS IS NOT SQL;\n");
    // A gzip file whose data is whole but whose checksum is wrong: the
    // client gets every statement and succeeds, yet the file is damaged.
    const ProgramResult gz = RunProgram({"/bin/gzip", "-c"}, kDump, dir);
    ASSERT_EQ(gz.exitCode, 0);
    std::string damaged = gz.out;
    damaged[damaged.size() - 8] = static_cast<char>(damaged[damaged.size() - 8] ^ 0x55);
    WriteBytes(dir + wxT("/damaged.gz"), damaged);
    MakeOldSite(wxT("old.site"));
    StopApache();

    struct Case {
        const char* host;
        const char* db;
        wxString dump;
        wxString message;  // the whole message, or its start ending in ':'
    } cases[] = {
        {"upper.test", "upper_db", dir + wxT("/upper.SQL"), wxT("Unsupported file type - '.SQL'")},
        {"missing.test", "missing_db", dir + wxT("/missing.sql"),
         wxT("Cannot read - '") + dir + wxT("/missing.sql'\nNo such file or directory")},
        {"bad.test", "bad_db", dir + wxT("/bad.sql"), wxT("MySQL import failed.\nSTDERR:")},
        {"damaged.test", "damaged_db", dir + wxT("/damaged.gz"), wxT("Cannot read - '") + dir + wxT("/damaged.gz'")},
    };
    wxString badMessage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        orvSiteImportInfo info = Info(0, wxT("old.site"), c.host, c.db);
        info.dumpFile = c.dump;
        const wxString message = RunImport(info);
        if (c.message.EndsWith(wxT(":")))
            EXPECT_TRUE(message.StartsWith(c.message)) << message;
        else
            EXPECT_EQ(message, c.message);
        ExpectLeftAfterFailure(c.host, c.db);
        if (c.dump.EndsWith(wxT("/bad.sql")))
            badMessage = message;
    }
    // The client's own complaint, after what it loaded before the error.
    EXPECT_TRUE(badMessage.Contains(wxT("ERROR 1064"))) << badMessage;
    EXPECT_EQ(Stack().RunSql("SELECT a FROM bad_db.t1"), "1\n");
}

TEST_F(ImportCommand, AFailedRegistrationDoesNothingElse)
{
    MakeOldSite(wxT("old.site"));
    StopApache();
    const SiteStack::State before = Stack().Snapshot();

    orvSiteImportInfo info = Info(0, wxT("old.site"), wxT("localhost"), wxT("other_db"));
    info.dumpFile = Stack().Scratch() + wxT("/never-read.sql");
    EXPECT_EQ(RunImport(info), wxT("Site already exists: 'localhost'"));
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_EQ(Svc()->GetSvcState(svcApache), ssNotRunning);
}
