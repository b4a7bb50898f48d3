// What the import dialog decides without a window, against real servers:
// the checks of OK in their order (the stack's own MariaDB answers for the
// new database and the site list, a second private MariaDB is the source
// server), the database list of a source server, the record handed to the
// import command, the rows each database source shows, and the remembered
// dialog folders in dynamic.ini.
#include "core/cfg.h"
#include "core/exception.h"
#include "sites/site_mgr.h"
#include "support/impexp_support.h"
#include "support/mariadb_server.h"
#include "support/site_fixture.h"
#include "support/test_support.h"
#include "ui/sites/import_site_logic.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <functional>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

// The account on the source server, and a password with characters that
// would need quoting anywhere it could be written.
const char* const kUser = "imp_user";
// The password mixes a blank, both quote kinds, '$' and ';'. Any path that passed it on unquoted
// would change it. The log checks further down search the records for it verbatim.
const char* const kPassword = "Pw 'x\" $y;z";
// The same password written as a SQL string literal for CREATE USER, with each inner quote escaped
// by a backslash. It must be changed together with kPassword, or the account's password will
// differ from the one the forms send.
const char* const kPasswordSql = "'Pw \\'x\\\" $y;z'";

// The suite set-up prepares the source server once. GoodForm and ServerForm then give every test a
// starting form that passes every check.
class ImportLogic : public SiteStackTest
{
protected:
    // Runs once before the suite's tests. IF NOT EXISTS and CREATE OR REPLACE let it run again
    // against a source server that an earlier suite already prepared.
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        MariaDbServer& other = MariaDbServer::Shared();
        // The source: one database the account may read, and one whose
        // name a LIKE pattern "imp_src" would match as well.
        other.RunSql(
            "CREATE DATABASE IF NOT EXISTS imp_src; CREATE DATABASE IF NOT EXISTS impXsrc; "
            "CREATE DATABASE IF NOT EXISTS imp_other;");
        for (const char* from : {"localhost", "127.0.0.1"}) {
            // Builds text such as 'imp_user'@'localhost'. kUser holds no quote, so it needs no
            // escaping.
            const std::string account = std::string("'") + kUser + "'@'" + from + "'";
            // Grants cover imp_src and impXsrc only. imp_other stays invisible to the account,
            // which the database-list test relies on.
            other.RunSql("CREATE OR REPLACE USER " + account + " IDENTIFIED BY " + kPasswordSql +
                         "; GRANT ALL ON imp_src.* TO " + account + "; GRANT ALL ON impXsrc.* TO " +
                         account + ";");
        }
    }

    // The same shared instance as in the suite set-up. Its port is read anew at each use.
    static MariaDbServer& Other() { return MariaDbServer::Shared(); }

    // Input that passes every check: a new empty database for the default
    // codebase's default site under a new host.
    static orvImportForm GoodForm()
    {
        orvImportForm form;
        form.sitePath = Stack().DefaultCodebaseDir();
        form.subsite = wxT("default");
        // With the new-database option the dump file and source server fields are not examined, as
        // the rows of the check test show.
        form.dbOption = orvImportDbNew;
        // imp_new must not exist on the stack's server. The check test ends by confirming it still
        // does not.
        form.newDbName = wxT("imp_new");
        form.server = wxT("localhost");
        // Together with "localhost" this composes "imported.localhost", which is neither reserved
        // nor listed.
        form.subdomain = wxT("imported");
        return form;
    }

    // GoodForm copying imp_src from the source server.
    static orvImportForm ServerForm()
    {
        orvImportForm form = GoodForm();
        form.dbOption = orvImportDbFromServer;
        form.sourceHost = wxT("127.0.0.1");
        // The port goes in as text, as the dialog's field holds it. It must pass the strict port
        // parse.
        form.sourcePort = wxString::Format(wxT("%d"), Other().Port());
        form.user = wxString::FromUTF8(kUser);
        form.password = wxString::FromUTF8(kPassword);
        // imp_src exists and is granted, so the existence check passes.
        form.oldDbName = wxT("imp_src");
        return form;
    }
};

// Host composition joins subdomain and server with a dot when both are set. Otherwise it takes
// whichever is non-empty, and gives an empty host when both are empty.
TEST(ImportForm, HostAddressAndPortTexts)
{
    struct Host {
        const wxChar* subdomain;
        const wxChar* server;
        const wxChar* host;
    } const hosts[] = {
        {wxT("shop"), wxT("localhost"), wxT("shop.localhost")},
        {wxT(""), wxT("localhost"), wxT("localhost")},
        {wxT("example.com"), wxT(""), wxT("example.com")},
        {wxT(""), wxT(""), wxT("")},
    };
    for (const Host& h : hosts)
        EXPECT_EQ(orvSiteDlgComposeHost(h.subdomain, h.server), h.host)
            << h.subdomain << " + " << h.server;

    // The URL is scheme, host, port and path. An empty path leaves just the trailing slash.
    EXPECT_EQ(orvSiteDlgSiteUrl(wxT("shop.localhost"), 8082, wxT("")),
              wxT("http://shop.localhost:8082/"));
    // The path goes in as it stands: '&' and "%d" are neither expanded nor escaped.
    EXPECT_EQ(orvSiteDlgSiteUrl(wxT("a"), 81, wxT("x&y/%d")), wxT("http://a:81/x&y/%d"));

    // Two readings of one text. leading is the number the leading digits make, so "33o6" gives 33,
    // "3306 " gives 3306 and "65536" stays 65536, while a leading blank or sign gives 0. valid
    // demands that the whole text be digits within 0..65535.
    struct Port {
        const wxChar* text;
        int leading; // what OK stores
        bool valid;  // what "Get list" and the server check accept
        int port;
    } const ports[] = {
        {wxT("3306"), 3306, true, 3306},
        {wxT("33o6"), 33, false, 0},
        {wxT(""), 0, false, 0},
        {wxT("o3306"), 0, false, 0},
        {wxT(" 3306"), 0, false, 0},
        {wxT("-1"), 0, false, 0},
        {wxT("65535"), 65535, true, 65535},
        {wxT("65536"), 65536, false, 0},
        {wxT("0"), 0, true, 0},
        {wxT("3306 "), 3306, false, 0},
    };
    for (const Port& p : ports) {
        EXPECT_EQ(orvImportLeadingNumber(p.text), p.leading) << p.text;
        // -7 is a sentinel: a text that fails the parse must leave the out parameter untouched.
        int port = -7;
        EXPECT_EQ(orvImportParsePort(p.text, &port), p.valid) << p.text;
        EXPECT_EQ(port, p.valid ? p.port : -7) << p.text;
    }
    // Digits beyond any port do not overflow.
    EXPECT_GT(orvImportLeadingNumber(wxT("99999999999999999999")), 0);
}

// Rows outside the database range are shown for every option. Inside the range, the dump option
// shows only row 9, the new-database option shows none, and the server option shows all but row 9.
TEST(ImportForm, RowsShownByTheDatabaseSource)
{
    // Rows 0 to 19 are tried whatever the range constants hold, so rows on both sides of the range
    // are covered.
    for (int row = 0; row <= 19; ++row) {
        const bool dbRow = row >= ORV_IMPORT_FIRST_DB_ROW && row <= ORV_IMPORT_LAST_DB_ROW;
        EXPECT_EQ(orvImportDbRowShown(orvImportDbDump, row), !dbRow || row == 9) << row;
        EXPECT_EQ(orvImportDbRowShown(orvImportDbNew, row), !dbRow) << row;
        EXPECT_EQ(orvImportDbRowShown(orvImportDbFromServer, row), !dbRow || row != 9) << row;
    }
}

// Most fields are copied as they stand. dbOption becomes its number (dump 0, server 2), the port
// is the leading number of its text, the host is composed, and the old database name is kept only
// with the server option.
TEST(ImportForm, TheRecordHandedToTheImport)
{
    orvImportForm form;
    form.sitePath = wxT("/srv/code");
    form.subsite = wxT("example.com");
    form.dbOption = orvImportDbDump;
    form.dumpFile = wxT("/tmp/d.sql");
    form.oldDbName = wxT("listed");
    form.sourceHost = wxT("db.example");
    form.sourcePort = wxT("33o6");
    form.user = wxT("u");
    form.password = wxT("p");
    form.newDbName = wxT("newdb");
    form.server = wxT("localhost");
    form.subdomain = wxT("shop");
    form.urlPath = wxT("drupal");

    orvSiteImportInfo info = orvImportInfoFromForm(form);
    EXPECT_EQ(info.codebaseDir, wxT("/srv/code"));
    EXPECT_EQ(info.oldSiteDir, wxT("example.com"));
    EXPECT_EQ(info.dbOption, 0);
    EXPECT_EQ(info.dumpFile, wxT("/tmp/d.sql"));
    EXPECT_EQ(info.dbName, wxT("newdb"));
    EXPECT_EQ(info.oldDbName, wxT("")); // only with the server option
    // The form has no socket, so the record's socket stays empty.
    EXPECT_EQ(info.socket, wxT(""));
    EXPECT_EQ(info.server, wxT("db.example"));
    EXPECT_EQ(info.port, 33);
    EXPECT_EQ(info.user, wxT("u"));
    EXPECT_EQ(info.password, wxT("p"));
    EXPECT_EQ(info.host, wxT("shop.localhost"));
    EXPECT_EQ(info.urlPath, wxT("drupal"));
    // Host "shop.localhost" differs from the site folder "example.com", so no settings.php is
    // rewritten.
    EXPECT_FALSE(orvImportOverwritesSettings(info));

    form.dbOption = orvImportDbFromServer;
    form.sourcePort = wxT("");
    form.server = wxT("");
    // An empty server with subdomain "example.com" composes the host "example.com", equal to the
    // old site folder.
    form.subdomain = wxT("example.com");
    info = orvImportInfoFromForm(form);
    EXPECT_EQ(info.dbOption, 2);
    EXPECT_EQ(info.oldDbName, wxT("listed"));
    EXPECT_EQ(info.dumpFile, wxT("/tmp/d.sql")); // whatever the option
    EXPECT_EQ(info.port, 0);
    EXPECT_EQ(info.host, wxT("example.com"));
    // The site keeps its folder, whose settings.php the import rewrites.
    EXPECT_TRUE(orvImportOverwritesSettings(info));
    // The question is built from codebaseDir, "/sites/", oldSiteDir and "/settings.php". A blank
    // comes before '?' and the text ends with a line end.
    EXPECT_EQ(orvImportOverwriteQuestion(info),
              wxT("Do you want to overwrite\n/srv/code/sites/example.com/settings.php ?\n"));

    // The comparison is exact.
    info.host = wxT("Example.com");
    // A host differing from the folder only in letter case does not count as the same site.
    EXPECT_FALSE(orvImportOverwritesSettings(info));
}

// Each row changes GoodForm in one way and expects the first failing check's message. Rows that
// break two things at once pin down the order: codebase, then dump file or source server, then new
// name, its existence, host, listing and URL path.
TEST_F(ImportLogic, FirstFailingCheckSuppliesTheMessage)
{
    // A listed site other than the default one.
    orvSiteInfo taken = Stack().NewSite(wxT("taken.localhost"), wxT("taken_db"));
    // Listing a second site gives the listed-host rows a "taken.localhost" to collide with.
    Dynamic().sites.SetSite(taken);

    TempDir files;
    // The dump files hold only a comment. The dialog checks that the path names a file; the rows
    // below show that a ".mysql" or upper-case ".SQL" extension passes too.
    WriteBytes(files.File(wxT("site.mysql")), "-- dump\n");
    WriteBytes(files.File(wxT("SITE.SQL")), "-- dump\n");
    // A free TCP port gives a source address where nothing listens, for the unreachable-server
    // row.
    const wxString unreachable = wxString::Format(wxT("%d"), FreeTcpPort());

    struct Row {
        const char* what;
        std::function<void(orvImportForm&)> change;
        wxString message;
        // For these messages only the start is compared, because the database client's own text
        // follows it.
        bool prefixOnly; // the database layer's own text follows
    };
    const std::vector<Row> rows = {
        {"acceptable", [](orvImportForm&) {}, wxT(""), false},
        {"empty codebase", [](orvImportForm& f) { f.sitePath.clear(); },
         wxT("Codebase path is empty"), false},
        {"empty codebase before a bad database name",
         [](orvImportForm& f) {
             f.sitePath.clear();
             f.newDbName = wxT("a b");
         },
         wxT("Codebase path is empty"), false},
        {"dump option, no dump file", [](orvImportForm& f) { f.dbOption = orvImportDbDump; },
         wxT("Dump file is not specified or its path is incorrect "), false},
        {"dump option, a folder",
         [&](orvImportForm& f) {
             // A folder as dump path fails with the same message as a missing file, trailing blank
             // included.
             f.dbOption = orvImportDbDump;
             f.dumpFile = files.Path();
         },
         wxT("Dump file is not specified or its path is incorrect "), false},
        {"dump option, .mysql file passes the dialog",
         [&](orvImportForm& f) {
             f.dbOption = orvImportDbDump;
             f.dumpFile = files.File(wxT("site.mysql"));
         },
         wxT(""), false},
        {"dump option, upper-case extension passes the dialog",
         [&](orvImportForm& f) {
             f.dbOption = orvImportDbDump;
             f.dumpFile = files.File(wxT("SITE.SQL"));
         },
         wxT(""), false},
        {"new database option: dump file and source not examined",
         [](orvImportForm& f) {
             // Under the new-database option a missing dump file and a non-numeric port both pass,
             // since neither is looked at.
             f.dumpFile = wxT("/no/such/file.sql");
             f.sourcePort = wxT("33o6");
         },
         wxT(""), false},
        {"server option: acceptable", [](orvImportForm& f) { f = ServerForm(); }, wxT(""), false},
        {"server option: port not a number",
         [](orvImportForm& f) {
             f = ServerForm();
             f.sourcePort = wxT("33o6");
         },
         wxT("Invalid port - '33o6'"), false},
        {"server option: unreachable server before an empty database name",
         [&](orvImportForm& f) {
             // The failed connection is reported before the empty old name. The server is
             // contacted before the name is examined.
             f = ServerForm();
             f.sourcePort = unreachable;
             f.oldDbName.clear();
         },
         wxT("MySQL Error:"), true},
        {"server option: wrong password",
         [](orvImportForm& f) {
             // The server's own "Access denied" text follows the "MySQL Error:" prefix.
             f = ServerForm();
             f.password = wxT("wrong");
         },
         wxT("MySQL Error:Access denied"), true},
        {"server option: empty database name",
         [](orvImportForm& f) {
             f = ServerForm();
             f.oldDbName.clear();
         },
         wxT("Old database name is empty"), false},
        {"server option: no such database",
         [](orvImportForm& f) {
             f = ServerForm();
             f.oldDbName = wxT("nosuch");
         },
         wxT("Database does not exist - 'nosuch'"), false},
        {"server option: another letter case is another database",
         [](orvImportForm& f) {
             // The old database name is matched with its letter case, so "IMP_SRC" is not found.
             f = ServerForm();
             f.oldDbName = wxT("IMP_SRC");
         },
         wxT("Database does not exist - 'IMP_SRC'"), false},
        {"server option: '_' is no wildcard (impXsrc exists, imp_xsrc does not)",
         [](orvImportForm& f) {
             f = ServerForm();
             f.oldDbName = wxT("imp_xsrc");
         },
         wxT("Database does not exist - 'imp_xsrc'"), false},
        {"server option: the source is checked before the new name",
         [](orvImportForm& f) {
             // The source's "does not exist" wins over the bad new name, so source checks run
             // first.
             f = ServerForm();
             f.oldDbName = wxT("nosuch");
             f.newDbName = wxT("a b");
         },
         wxT("Database does not exist - 'nosuch'"), false},
        {"new database name with a blank", [](orvImportForm& f) { f.newDbName = wxT("my site"); },
         wxT("Invalid new database name"), false},
        {"empty new database name", [](orvImportForm& f) { f.newDbName.clear(); },
         wxT("Invalid new database name"), false},
        {"new database name with a quote", [](orvImportForm& f) { f.newDbName = wxT("a'b"); },
         wxT("Invalid new database name"), false},
        {"new database name with a line end", [](orvImportForm& f) { f.newDbName = wxT("ab\n"); },
         wxT("Invalid new database name"), false},
        {"new database name read as an option", [](orvImportForm& f) { f.newDbName = wxT("--skip-sandbox"); },
         wxT("Invalid new database name"), false},
        {"new database name read as a short option", [](orvImportForm& f) { f.newDbName = wxT("-f"); },
         wxT("Invalid new database name"), false},
        {"new database name with dash and underscore",
         [](orvImportForm& f) { f.newDbName = wxT("a-b_c9"); }, wxT(""), false},
        {"existing database", [](orvImportForm& f) { f.newDbName = wxT("drupal"); },
         wxT("Database alreay exists - 'drupal'"), false},
        {"existing database before the reserved host",
         [](orvImportForm& f) {
             // "drupal" already exists on the stack's server. Its existence is reported before the
             // empty subdomain's reserved host.
             f.newDbName = wxT("drupal");
             f.subdomain.clear();
         },
         wxT("Database alreay exists - 'drupal'"), false},
        {"reserved host", [](orvImportForm& f) { f.subdomain.clear(); },
         wxT("localhost domain name is reserved"), false},
        {"empty host",
         [](orvImportForm& f) {
             // Clearing only the subdomain gives the reserved "localhost". Clearing both gives the
             // empty host, which is invalid.
             f.subdomain.clear();
             f.server.clear();
         },
         wxT("Invalid host name - ''"), false},
        {"host with a blank", [](orvImportForm& f) { f.subdomain = wxT("my shop"); },
         wxT("Invalid host name - 'my shop.localhost'"), false},
        {"host with a slash", [](orvImportForm& f) { f.subdomain = wxT("../x"); },
         wxT("Invalid host name - '../x.localhost'"), false},
        {"listed host", [](orvImportForm& f) { f.subdomain = wxT("taken"); },
         wxT("Site with this host name already exists - 'taken.localhost'"), false},
        {"listed host in another letter case is free",
         [](orvImportForm& f) { f.subdomain = wxT("Taken"); }, wxT(""), false},
        {"URL path with a blank", [](orvImportForm& f) { f.urlPath = wxT("my path"); },
         wxT("Invalid URL path - 'my path'"), false},
        {"URL path with a line break", [](orvImportForm& f) { f.urlPath = wxT("a\nRewriteRule"); },
         wxT("Invalid URL path - 'a\nRewriteRule'"), false},
        {"URL path with a leading slash", [](orvImportForm& f) { f.urlPath = wxT("/shop"); },
         wxT("Invalid URL path - '/shop'"), false},
        {"URL path of parts", [](orvImportForm& f) { f.urlPath = wxT("a/b-c_d.e"); }, wxT(""), false},
        {"listed host before a bad URL path",
         [](orvImportForm& f) {
             // The listed host is reported before the URL path is examined.
             f.subdomain = wxT("taken");
             f.urlPath = wxT("a b");
         },
         wxT("Site with this host name already exists - 'taken.localhost'"), false},
        {"codebase that would end the virtual host's DocumentRoot line",
         [](orvImportForm& f) { f.sitePath = wxT("/srv/co\nCustomLog \"|/bin/sh -c id\" common"); },
         wxT("Codebase path must not hold a line break or another control character, '\"', '<', '>' or '\\' - "
             "'/srv/co\\nCustomLog \"|/bin/sh -c id\" common'"),
         false},
        {"codebase with a quote before a bad database name",
         [](orvImportForm& f) {
             // The codebase character check runs before the database name. In this message the
             // path appears as it stands, while the line break in the row above is shown as "\n".
             f.sitePath = wxT("/srv/co\"de");
             f.newDbName = wxT("a b");
         },
         wxT("Codebase path must not hold a line break or another control character, '\"', '<', '>' or '\\' - "
             "'/srv/co\"de'"),
         false},
        {"codebase with '>'", [](orvImportForm& f) { f.sitePath = wxT("/srv/co>de"); },
         wxT("Codebase path must not hold"), true},
    };
    // Each row starts from a fresh GoodForm, so one row's changes never carry into the next.
    for (const Row& r : rows) {
        orvImportForm form = GoodForm();
        r.change(form);
        // The result is the message of the first failing check, or empty when every check passes.
        // Mgr() answers for the stack's databases and site list.
        const wxString message = orvCheckImportForm(form, Mgr());
        if (r.prefixOnly)
            EXPECT_TRUE(message.StartsWith(r.message)) << r.what << ": " << message;
        else
            EXPECT_EQ(message, r.message) << r.what;
    }
    // Checking changed nothing.
    EXPECT_FALSE(Stack().HasDatabase("imp_new"));
}

// This manager is built with its own connection settings. The port it reaches is the one in
// Dynamic() at the time of the check.
TEST_F(ImportLogic, ALocalServerThatFailsIsReportedNotTakenForAnAnswer)
{
    // The site manager's connection goes to a port where nothing listens.
    orvSiteManager mgr(Stack().DefaultCodebaseDir(), Stack().VhostsPath(), wxT("drupaluser"),
                       wxT(""));
    // The port is swapped for one where nothing listens, and restored straight after the single
    // call so later tests reach the stack's server again.
    const int saved = Dynamic().services.mysqlPort;
    Dynamic().services.mysqlPort = FreeTcpPort();
    const wxString message = orvCheckImportForm(GoodForm(), mgr);
    Dynamic().services.mysqlPort = saved;
    // A failed connection must yield a MySQL error, not an empty text, which would read as every
    // check passing.
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
}

// Run connects with the given host, port and account and fills the list. On failure it throws,
// which ErrorOf catches below.
TEST_F(ImportLogic, DatabaseListOfTheSourceServer)
{
    orvGetDbListCommand cmd(wxT("127.0.0.1"), Other().Port(), wxString::FromUTF8(kUser),
                            wxString::FromUTF8(kPassword));
    // Records log lines from here on, for the password and connect checks at the end.
    LogRecorder log;
    ASSERT_TRUE(cmd.Run());
    // What the account may see (the server may add its public "test"), in
    // the server's order: by name.
    const wxArrayString expected = cmd.GetDbList();
    // information_schema is listed to any account. imp_other is not granted and mysql is not
    // visible to this account.
    for (const wxChar* name : {wxT("imp_src"), wxT("impXsrc"), wxT("information_schema")})
        EXPECT_NE(expected.Index(name), wxNOT_FOUND) << name;
    for (const wxChar* name : {wxT("imp_other"), wxT("mysql")})
        EXPECT_EQ(expected.Index(name), wxNOT_FOUND) << name;
    // The list must already be in name order, so it equals a sorted copy of itself.
    wxArrayString sorted = expected;
    sorted.Sort();
    EXPECT_EQ(expected, sorted);

    // A second run starts from an empty list.
    ASSERT_TRUE(cmd.Run());
    // Equal lists after a second run show that Run replaces the earlier list rather than appending
    // to it.
    EXPECT_EQ(cmd.GetDbList(), expected);

    // "localhost" is reached over TCP like any other host.
    orvGetDbListCommand byName(wxT("localhost"), Other().Port(), wxString::FromUTF8(kUser),
                               wxString::FromUTF8(kPassword));
    // "localhost" reaches the private server at the given port, so the name is not turned into a
    // local socket connection.
    ASSERT_TRUE(byName.Run());
    EXPECT_EQ(byName.GetDbList(), expected);

    orvGetDbListCommand wrong(wxT("127.0.0.1"), Other().Port(), wxString::FromUTF8(kUser),
                              wxT("wrong"));
    const wxString error = ErrorOf([&] { wrong.Run(); });
    EXPECT_TRUE(error.StartsWith(wxT("MySQL Error:Access denied"))) << error;
    // A failed run leaves the list empty.
    EXPECT_TRUE(wrong.GetDbList().empty());

    // The password reached the server and nothing else.
    for (const auto& record : log.Records())
        EXPECT_EQ(record.second.Find(wxString::FromUTF8(kPassword)), wxNOT_FOUND) << record.second;
    // The connect line names host, port and user. The loop above shows the password appears
    // nowhere.
    EXPECT_TRUE(log.Contains(wxString::Format(wxT("mysql connect. host:127.0.0.1 port:%d user:%s"),
                                              Other().Port(), kUser)))
        << log.Dump();
}

// Runs only the server-option checks, reporting through errMsg.
TEST_F(ImportLogic, ServerCheckKeepsThePasswordOutOfTheLog)
{
    LogRecorder log;
    // "stale" must be replaced by an empty text on success, so the caller never sees an old
    // message.
    wxString errMsg = wxT("stale");
    EXPECT_TRUE(orvCheckLiveDbImportParams(ServerForm(), &errMsg));
    EXPECT_EQ(errMsg, wxT(""));
    orvImportForm form = ServerForm();
    // A quote in the name shows it is sent as an escaped literal; the log line checked below
    // carries it.
    form.oldDbName = wxT("no'such");
    EXPECT_FALSE(orvCheckLiveDbImportParams(form, &errMsg));
    EXPECT_EQ(errMsg, wxT("Database does not exist - 'no'such'"));
    for (const auto& record : log.Records())
        EXPECT_EQ(record.second.Find(wxString::FromUTF8(kPassword)), wxNOT_FOUND) << record.second;
    // The statement ran with the name as a literal.
    EXPECT_TRUE(log.Contains(wxT("Run SQL: SHOW DATABASES LIKE 'no\\'such'"))) << log.Dump();
}

// --- remembered folders ----------------------------------------------------------

TEST(ImportFolders, DocumentsFolderOfAHome)
{
    // The documents folder is taken from an existing folder named in .config/user-dirs.dirs,
    // otherwise from an existing "Documents", otherwise it is the home itself.
    TempDir home;
    // Nothing there: the home folder itself.
    EXPECT_EQ(orvImportDocumentsDirOf(home.Path()), home.Path());
    // The usual folder.
    ASSERT_TRUE(wxMkdir(home.File(wxT("Documents"))));
    EXPECT_EQ(orvImportDocumentsDirOf(home.Path()), home.File(wxT("Documents")));
    // The desktop's own (translated) name wins.
    ASSERT_TRUE(wxFileName::Mkdir(home.File(wxT(".config")), 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxMkdir(home.File(wxT("Dokumente"))));
    // "$HOME" is read as the given home. The file's last line has no line end, and it is still
    // read.
    WriteBytes(home.File(wxT(".config/user-dirs.dirs")),
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
    EXPECT_EQ(orvImportDocumentsDirOf(home.Path()), home.File(wxT("Dokumente")));
    // An absolute folder.
    TempDir elsewhere;
    // An absolute path in the entry is taken as it stands.
    WriteBytes(home.File(wxT(".config/user-dirs.dirs")),
               "XDG_DOCUMENTS_DIR=\"" + std::string(elsewhere.Path().utf8_str()) + "\"\n");
    EXPECT_EQ(orvImportDocumentsDirOf(home.Path()), elsewhere.Path());
    // A named folder that does not exist: the home folder.
    WriteBytes(home.File(wxT(".config/user-dirs.dirs")), "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
    // "Documents" still exists here, yet a named folder that is missing gives the home itself, not
    // "Documents".
    EXPECT_EQ(orvImportDocumentsDirOf(home.Path()), home.Path());
}

TEST(ImportFolders, TheDesktopUsersDocumentsNotRoots)
{
    TempDir rootHome;
    ASSERT_TRUE(wxMkdir(rootHome.File(wxT("Documents"))));
    // Root's HOME has a "Documents" folder, so any answer taken from HOME would show up in the
    // result.
    ScopedEnv home(wxT("HOME"), rootHome.Path());
    {
        // Started through sudo by "nobody" (home /nonexistent): never the
        // HOME the panel runs with.
        ScopedEnv sudoUid(wxT("SUDO_UID"), wxT("65534"));
        // Per these expectations, SUDO_UID 65534 leads to that user's home "/nonexistent". It has
        // no documents folder, so the home itself is returned.
        ScopedEnv sudoGid(wxT("SUDO_GID"), wxT("65534"));
        ScopedEnv pkexec(wxT("PKEXEC_UID"), wxT(""), true);
        EXPECT_EQ(orvImportDesktopDocumentsDir(), wxT("/nonexistent"));
    }
    {
        ScopedEnv sudoUid(wxT("SUDO_UID"), wxT(""), true);
        // PKEXEC_UID alone leads to the same user as SUDO_UID does.
        ScopedEnv pkexec(wxT("PKEXEC_UID"), wxT("65534"));
        EXPECT_EQ(orvImportDesktopDocumentsDir(), wxT("/nonexistent"));
    }
    {
        // Root at the desktop itself.
        ScopedEnv sudoUid(wxT("SUDO_UID"), wxT(""), true);
        // With neither variable set, HOME's "Documents" is used.
        ScopedEnv pkexec(wxT("PKEXEC_UID"), wxT(""), true);
        EXPECT_EQ(orvImportDesktopDocumentsDir(), rootHome.File(wxT("Documents")));
    }
}

TEST_F(ImportLogic, RememberedFoldersAreSavedAndTheCodebaseIsScanned)
{
    TempDir home;
    ScopedEnv homeEnv(wxT("HOME"), home.Path());
    ScopedEnv sudoUid(wxT("SUDO_UID"), wxT(""), true);
    ScopedEnv pkexec(wxT("PKEXEC_UID"), wxT(""), true);
    // With the remembered folders reset, the codebase start folder falls back to the documents
    // folder of HOME. This home has no "Documents", so it is the home itself.
    Dynamic().dlgDirs = orvCfgDlgDirs();
    EXPECT_EQ(orvImportCodebaseStartDir(), home.Path());

    TempDir code;
    // Remembering the codebase folder sets the dump folder too, and both reach dynamic.ini, which
    // SavedDynamic reads back.
    orvImportRememberCodebaseDir(code.Path());
    EXPECT_EQ(orvImportCodebaseStartDir(), code.Path());
    orvCfgDynamic saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, code.Path());
    EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, code.Path());

    // Remembering the dump folder changes only the dump folder.
    orvImportRememberDumpDir(home.Path());
    saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, code.Path());
    EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, home.Path());

    // A disk too full to save them: both are still remembered for the run
    // and nothing is thrown into the chooser's handler; the file keeps the
    // folders saved before.
    TempDir other;
    {
        // The saves fail while the disk is full, yet both calls return normally and keep the new
        // folders in memory.
        FullDisk full(16);
        EXPECT_NO_THROW(orvImportRememberCodebaseDir(other.Path()));
        EXPECT_NO_THROW(orvImportRememberDumpDir(other.Path()));
    }
    EXPECT_EQ(orvImportCodebaseStartDir(), other.Path());
    EXPECT_EQ(Dynamic().dlgDirs.selImportedSiteDbDump, other.Path());
    // The file still holds the folders from the last save that succeeded.
    saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, code.Path());
    EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, home.Path());

    // No sites folder at all.
    EXPECT_EQ(ErrorOf([&] { orvImportScanCodebase(code.Path()); }),
              wxT("Sites directory not found - '") + code.Path() + wxT("/sites'"));
    // Only folders that are no sites.
    for (const wxChar* name : {wxT("all"), wxT("CVS"), wxT(".svn"), wxT(".hidden")})
        ASSERT_TRUE(wxFileName::Mkdir(code.File(wxT("sites/")) + name, 0755, wxPATH_MKDIR_FULL));
    // sites.php is a file and "all", "CVS", ".svn" and ".hidden" are skipped, so this codebase has
    // no sites.
    WriteBytes(code.File(wxT("sites/sites.php")), "<?php\n");
    EXPECT_EQ(ErrorOf([&] { orvImportScanCodebase(code.Path()); }),
              wxT("'") + code.Path() +
                  wxT("' - doesn't appear to be a Drupal root folder. No sites found"));
    ASSERT_TRUE(wxMkdir(code.File(wxT("sites/default"))));
    ASSERT_TRUE(wxMkdir(code.File(wxT("sites/example.com"))));
    // The scan's order is not relied on; the result is sorted before comparing.
    wxArrayString sites = orvImportScanCodebase(code.Path());
    sites.Sort();
    wxArrayString expected;
    expected.Add(wxT("default"));
    expected.Add(wxT("example.com"));
    EXPECT_EQ(sites, expected);
}

}  // namespace
