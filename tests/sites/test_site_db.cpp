// The site databases: the connection and its guard, the exact name test,
// creation with the grant to the site account, drop, the empty-database
// test, the administrator's password and account of the latest-created
// site. Against the stack's own MariaDB server; every statement the site
// manager sends is read back from its "Run SQL: " log lines.
#include "sites/site_mgr.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

using namespace orvtest;

namespace {

// Prefix the site manager puts before each SQL statement it logs; Statements matches on it and
// strips it.
const wxChar* const kRunSql = wxT("Run SQL: ");

// The statements sent while log recorded, in order.
std::vector<wxString> Statements(LogRecorder& log)
{
    // Keeps only the records whose text starts with the prefix, in the order recorded, with the
    // prefix cut off; every other log record is skipped.
    std::vector<wxString> sent;
    for (const auto& record : log.Records())
        if (record.second.StartsWith(kRunSql))
            sent.push_back(record.second.Mid(wxStrlen(kRunSql)));
    return sent;
}

// The fixture adds helpers that list a site, build a users table in its database, point the MySQL
// port at a closed port and read the users back.
class SiteDb : public SiteStackTest {
protected:
    // A listed site whose database has a users table with these rows
    // (uid, name, pass, mail).
    void SiteWithUsers(const wxString& host, const std::string& db, const std::string& rows)
    {
        // The site is listed first, then its database and users table are made; the INSERT is
        // added only for non-empty rows, so "" gives an empty users table.
        ListSite(host, db);
        Stack().RunSql("CREATE DATABASE `" + db + "`; CREATE TABLE `" + db +
                       "`.users (uid INT PRIMARY KEY, name VARCHAR(60), pass VARCHAR(128), mail VARCHAR(254));" +
                       (rows.empty() ? "" : " INSERT INTO `" + db + "`.users VALUES " + rows + ";"));
    }
    // Adds the host only to the dynamic site list; no database is made, so a test can list a site
    // whose database is missing.
    static void ListSite(const wxString& host, const std::string& db)
    {
        Dynamic().sites.SetSite(Stack().NewSite(host, wxString::FromUTF8(db.c_str())));
    }
    // Later connects read this setting and fail, which is how the tests model a MariaDB server
    // that is not running.
    static void CloseMysqlPort() { Dynamic().services.mysqlPort = UnusedLoopbackPort(); }
    // Apache is never started in this fixture, so its port is free and refuses connections.
    static int UnusedLoopbackPort()
    {
        // The Apache port of the stack: nobody listens there in these tests.
        return Stack().ApachePort();
    }
    // One line per row, fields separated by tabs, in uid order, as the expected text in
    // SetUserPasswordWritesTheHashUnchanged shows.
    std::string Users(const std::string& db) const
    {
        return Stack().RunSql("SELECT uid, name, pass, mail FROM `" + db + "`.users ORDER BY uid");
    }
};

// The port is read on each connect: after CloseMysqlPort the same manager reports the server down
// and its connect throws.
TEST_F(SiteDb, ConnectionUsesTheConfiguredPortAtTheTimeOfTheCall)
{
    EXPECT_TRUE(Mgr().IsDbServerRunning());
    Mgr().ConnectDb();
    EXPECT_TRUE(Mgr().GetDb().IsConnected());
    Mgr().DisconnectDb();
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    CloseMysqlPort();
    EXPECT_FALSE(Mgr().IsDbServerRunning());
    try {
        Mgr().ConnectDb();
        FAIL() << "connected to a closed port";
    } catch (const CCDBException& e) {
        EXPECT_TRUE(e.GetMessage().StartsWith(wxT("MySQL Error:"))) << e.GetMessage();
    }
    // A failed connect leaves the connection marked closed.
    EXPECT_FALSE(Mgr().GetDb().IsConnected());
}

// Only the outermost guard disconnects: inner guards, including those inside manager calls such as
// DatabaseExists, leave the shared connection open.
TEST_F(SiteDb, TheOutermostGuardOpensAndClosesTheConnection)
{
    {
        orvDbConnGuard outer(Mgr());
        EXPECT_TRUE(Mgr().GetDb().IsConnected());
        {
            orvDbConnGuard inner(Mgr());
        }
        EXPECT_TRUE(Mgr().GetDb().IsConnected());
        // An operation with a guard of its own nests the same way.
        Mgr().DatabaseExists(wxT("drupal"));
        EXPECT_TRUE(Mgr().GetDb().IsConnected());
    }
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    // The guard is destroyed while the exception unwinds, so the connection is closed even when a
    // statement fails inside its scope.
    try {
        orvDbConnGuard guard(Mgr());
        Mgr().GetDb().Execute(wxT("SELECT * FROM no_such_table_anywhere"));
    } catch (const CCDBException&) {
    }
    EXPECT_FALSE(Mgr().GetDb().IsConnected());
}

// DatabaseExists sends a LIKE pattern, yet it must match only the exact name, including case,
// backslash and quote.
TEST_F(SiteDb, DatabaseExistsMatchesTheNameExactly)
{
    Stack().RunSql("CREATE DATABASE site_a; CREATE DATABASE siteXb; CREATE DATABASE pct_100; CREATE DATABASE "
                   "Case_db; CREATE DATABASE `back\\slash`; CREATE DATABASE `it's`;");
    struct Case {
        const wxChar* name;
        bool exists;
    } cases[] = {
        {wxT("site_a"), true},
        {wxT("site_b"), false},  // "_" is no wildcard: siteXb is another database
        {wxT("pct%"), false},    // nor is "%"
        {wxT("pct_100"), true},
        {wxT("case_db"), false},
        {wxT("Case_db"), true},
        {wxT("back\\slash"), true},
        {wxT("backslash"), false},
        {wxT("it's"), true},
        {wxT("drupal"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mgr().DatabaseExists(c.name), c.exists) << c.name;
    // Without a guard held, each call opens and closes its own connection.
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    LogRecorder log;
    Mgr().DatabaseExists(wxT("a_b%c"));
    // "_" and "%" are each prefixed with a backslash, and that backslash is doubled inside the SQL
    // string literal: "a_b%c" becomes a\\_b\\%c in the statement, written with four backslashes in
    // C++.
    EXPECT_EQ(Statements(log), std::vector<wxString>{wxT("SHOW DATABASES LIKE 'a\\\\_b\\\\%c'")});
}

// The caller holds the guard; CreateDatabase sends the three statements in this order and nothing
// else.
TEST_F(SiteDb, CreateDatabaseGrantsItToTheSiteAccount)
{
    LogRecorder log;
    {
        orvDbConnGuard guard(Mgr());
        Mgr().CreateDatabase(wxT("new_site"));
    }
    EXPECT_EQ(Statements(log), (std::vector<wxString>{
                                   wxT("CREATE DATABASE `new_site`"),
                                   wxT("GRANT ALL PRIVILEGES ON `new_site`.* TO `drupaluser`@'localhost' "
                                       "IDENTIFIED BY ''"),
                                   wxT("FLUSH PRIVILEGES"),
                               }));

    // The account a site's settings.php names: drupaluser, no password,
    // TCP to 127.0.0.1.
    const ProgramResult asSite = Stack().RunSqlAs(
        "drupaluser", "CREATE TABLE new_site.t (x INT); INSERT INTO new_site.t VALUES (7); SELECT x FROM new_site.t;");
    EXPECT_EQ(asSite.exitCode, 0) << asSite.err;
    EXPECT_EQ(asSite.out, "7\n");
    // ... and the grant is what lets it in.
    Stack().RunSql("CREATE DATABASE not_granted");
    // The same account is refused on a database without the grant.
    EXPECT_NE(Stack().RunSqlAs("drupaluser", "CREATE TABLE not_granted.t (x INT);").exitCode, 0);
}

// Each backquote in a name is doubled inside the identifier, so "victim`" creates and drops its
// own database and never the database victim.
TEST_F(SiteDb, BackquotesInANameStayInsideTheIdentifier)
{
    Stack().RunSql("CREATE DATABASE victim");
    for (const char* name : {"odd`name", "victim`", "tail``"}) {
        const wxString wxName = wxString::FromUTF8(name);
        {
            orvDbConnGuard guard(Mgr());
            Mgr().CreateDatabase(wxName);
        }
        EXPECT_TRUE(Stack().HasDatabase(name)) << name;
        EXPECT_TRUE(Mgr().DatabaseExists(wxName)) << name;
        {
            orvDbConnGuard guard(Mgr());
            Mgr().DropDatabase(wxName);
        }
        EXPECT_FALSE(Stack().HasDatabase(name)) << name;
        EXPECT_TRUE(Stack().HasDatabase("victim")) << name;
    }
}

// CreateDatabase does not undo the CREATE when the GRANT after it throws; the database stays
// behind.
TEST_F(SiteDb, AFailingGrantLeavesTheCreatedDatabase)
{
    // The password policy refuses the empty password of the GRANT only.
    Stack().RunSql("INSTALL SONAME 'simple_password_check'");
    wxString message;
    {
        orvDbConnGuard guard(Mgr());
        try {
            Mgr().CreateDatabase(wxT("grant_fails"));
        } catch (const CCDBException& e) {
            message = e.GetMessage();
        }
    }
    // The policy is removed right after the attempt, so it affects only this CreateDatabase.
    Stack().RunSql("UNINSTALL SONAME 'simple_password_check'");
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
    EXPECT_NE(message.find(wxT("policy")), wxString::npos) << message;
    EXPECT_TRUE(Stack().HasDatabase("grant_fails"));
}

// DropDatabase checks existence with the escaped LIKE first and sends DROP only when the name is
// found.
TEST_F(SiteDb, DropDatabaseDropsOnlyWhatExists)
{
    Stack().RunSql("CREATE DATABASE drop_me; CREATE DATABASE dropXme");
    {
        LogRecorder log;
        orvDbConnGuard guard(Mgr());
        Mgr().DropDatabase(wxT("drop_me"));
        EXPECT_EQ(Statements(log), (std::vector<wxString>{wxT("SHOW DATABASES LIKE 'drop\\\\_me'"),
                                                          wxT("DROP DATABASE `drop_me`")}));
    }
    EXPECT_FALSE(Stack().HasDatabase("drop_me"));

    LogRecorder log;
    {
        orvDbConnGuard guard(Mgr());
        Mgr().DropDatabase(wxT("no_such_db"));
        // A pattern would have found dropXme for "drop_me".
        Mgr().DropDatabase(wxT("drop_me"));
    }
    // Neither call sends a DROP: no_such_db never existed and drop_me is already gone, while
    // dropXme, which an unescaped pattern would match, is untouched.
    EXPECT_EQ(Statements(log), (std::vector<wxString>{wxT("SHOW DATABASES LIKE 'no\\\\_such\\\\_db'"),
                                                      wxT("SHOW DATABASES LIKE 'drop\\\\_me'")}));
    EXPECT_TRUE(Stack().HasDatabase("dropXme"));
}

// True only for a listed host whose database exists and has no tables; the host lookup is
// case-sensitive, so "Empty.test" gives false.
TEST_F(SiteDb, SiteDatabaseIsEmptyOnlyWhenItExistsWithoutTables)
{
    ListSite(wxT("empty.test"), "empty_db");
    ListSite(wxT("full.test"), "full_db");
    ListSite(wxT("nodb.test"), "gone_db");
    Stack().RunSql("CREATE DATABASE empty_db; CREATE DATABASE full_db; CREATE TABLE full_db.t (x INT);");

    struct Case {
        const wxChar* host;
        bool empty;
    } cases[] = {{wxT("empty.test"), true},
                 {wxT("full.test"), false},
                 {wxT("nodb.test"), false},
                 {wxT("unlisted.test"), false},
                 {wxT("Empty.test"), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Mgr().IsSiteDbEmpty(c.host), c.empty) << c.host;
        // Each call closes its connection again.
        EXPECT_FALSE(Mgr().GetDb().IsConnected()) << c.host;
    }

    LogRecorder log;
    EXPECT_TRUE(Mgr().IsSiteDbEmpty(wxT("empty.test")));
    // Existence check, then USE, then SHOW TABLES, all on one connection.
    EXPECT_EQ(Statements(log), (std::vector<wxString>{wxT("SHOW DATABASES LIKE 'empty\\\\_db'"),
                                                      wxT("USE `empty_db`"), wxT("SHOW TABLES")}));

    // With the port closed nothing is even tried.
    CloseMysqlPort();
    LogRecorder closed;
    EXPECT_FALSE(Mgr().IsSiteDbEmpty(wxT("empty.test")));
    EXPECT_EQ(closed.Count(wxT("mysql connect")), 0);
    EXPECT_TRUE(Statements(closed).empty());
}

// A hash holding a single quote, a backslash and a double quote must be stored byte for byte.
TEST_F(SiteDb, SetUserPasswordWritesTheHashUnchanged)
{
    SiteWithUsers(wxT("pw.test"), "pw_db", "(1,'admin','old1','a@x'),(2,'editor','old2','e@x')");
    const wxString hash = wxT("$S$D'quoted\\back\"slash");

    LogRecorder log;
    Mgr().SetUserPassword(wxT("pw.test"), 2, hash, true);
    // Batch output from the mysql client escapes a backslash as two, so the one stored backslash
    // shows as "\\\\" here.
    EXPECT_EQ(Users("pw_db"), "1\tadmin\told1\ta@x\n"
                              "2\teditor\t$S$D'quoted\\\\back\"slash\te@x\n");
    EXPECT_EQ(Statements(log),
              (std::vector<wxString>{wxT("USE `pw_db`"),
                                     wxT("UPDATE users SET pass='$S$D\\'quoted\\\\back\\\"slash' WHERE uid=2")}));
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    // An unlisted host is refused with this message before any statement is sent.
    EXPECT_EQ(ErrorOf([&] { Mgr().SetUserPassword(wxT("unlisted.test"), 1, hash, true); }),
              wxT("Site with host 'unlisted.test' not found"));
}

// Only username, password and email are filled from uid 1 of the latest site's database; host,
// siteName and customDetails keep their values.
TEST_F(SiteDb, LatestCreatedAccountComesFromItsDatabaseOrTheDefaultSite)
{
    SiteWithUsers(wxT("latest.test"), "latest_db", "(1,'boss','$S$hash','boss@x'),(2,'other','p2','o@x')");
    Mgr().SetLatestCreatedSite(wxT("latest.test"));

    orvSiteWInfo info;
    info.host = wxT("kept.test");
    info.siteName = wxT("Kept");
    info.customDetails = true;
    LogRecorder log;
    Mgr().GetLatestCreatedSiteWInfo(&info);
    EXPECT_EQ(info.username, wxT("boss"));
    EXPECT_EQ(info.password, wxT("$S$hash"));
    EXPECT_EQ(info.email, wxT("boss@x"));
    EXPECT_EQ(info.host, wxT("kept.test"));
    EXPECT_EQ(info.siteName, wxT("Kept"));
    EXPECT_TRUE(info.customDetails);
    EXPECT_EQ(Statements(log), (std::vector<wxString>{wxT("SHOW DATABASES LIKE 'latest\\\\_db'"),
                                                      wxT("USE `latest_db`"),
                                                      wxT("SELECT name, pass, mail FROM users WHERE uid=1")}));
    EXPECT_FALSE(Mgr().GetDb().IsConnected());

    // The default site's administrator, as the stack's setup made it.
    const std::string admin = Stack().RunSql("SELECT name, pass, mail FROM drupal.users WHERE uid=1");
    ASSERT_FALSE(admin.empty());
    // Joins the three fields with tabs and a newline, the shape of the RunSql row read above, so
    // both sides can be compared directly.
    const auto fromDefault = [&](const char* why) {
        orvSiteWInfo def;
        Mgr().GetLatestCreatedSiteWInfo(&def);
        EXPECT_EQ(std::string((def.username + wxT("\t") + def.password + wxT("\t") + def.email + wxT("\n")).utf8_str()),
                  admin)
            << why;
    };
    // A dropped database, and then an unlisted latest site, both yield the default site's
    // administrator.
    Stack().RunSql("DROP DATABASE latest_db");
    fromDefault("database gone");
    Mgr().SetLatestCreatedSite(wxT("unlisted.test"));
    fromDefault("site gone");
}

// A latest-created site whose administrator cannot be read (a setup script
// that failed before it made user 1 or the users table) gives way to the
// default site, and the log says why; only a default site that cannot be
// read fails.
TEST_F(SiteDb, LatestCreatedAccountFallsBackToTheDefaultSiteWhenItCannotBeRead)
{
    const std::string admin = Stack().RunSql("SELECT name, pass, mail FROM drupal.users WHERE uid=1");
    ASSERT_FALSE(admin.empty());
    SiteWithUsers(wxT("nouser.test"), "nouser_db", "(2,'other','p2','o@x')");
    ListSite(wxT("notable.test"), "notable_db");
    Stack().RunSql("CREATE DATABASE notable_db");
    ListSite(wxT("nodb.test"), "nodb_db");
    const struct {
        const wxChar* host;
        const wxChar* why;
    } cases[] = {
        {wxT("nouser.test"), wxT("User with uid=1 not found")},
        {wxT("notable.test"), wxT("MySQL Error:Table 'notable_db.users' doesn't exist")},
        {wxT("nodb.test"), wxT("its database 'nodb_db' does not exist")},
    };
    // For each unreadable case the default site's row is returned, a message names the host and
    // the reason, and the connection ends closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(wxString(c.host).utf8_str()));
        Mgr().SetLatestCreatedSite(c.host);
        LogRecorder log;
        orvSiteWInfo info;
        Mgr().GetLatestCreatedSiteWInfo(&info);
        const wxString row = info.username + wxT("\t") + info.password + wxT("\t") + info.email + wxT("\n");
        EXPECT_EQ(std::string(row.utf8_str()), admin);
        EXPECT_TRUE(log.Has(wxLOG_Message, wxString::Format(wxT("The administrator of the latest created site '%s' ")
                                                                wxT("cannot be read (%s): the details of the default ")
                                                                wxT("site's administrator are taken instead"),
                                                            c.host, c.why)))
            << log.Dump();
        EXPECT_FALSE(Mgr().GetDb().IsConnected());
    }

    // The default site itself cannot be read: that is the failure.
    Stack().RunSql("RENAME TABLE drupal.users TO drupal.users_away");
    orvSiteWInfo info;
    wxString error;
    try {
        Mgr().GetLatestCreatedSiteWInfo(&info);
    } catch (const CCDBException& e) {
        error = e.GetMessage();
    }
    Stack().RunSql("RENAME TABLE drupal.users_away TO drupal.users");
    EXPECT_EQ(error, wxT("MySQL Error:Table 'drupal.users' doesn't exist"));
    EXPECT_FALSE(Mgr().GetDb().IsConnected());
    // The exception leaves info unfilled: username stays empty.
    EXPECT_TRUE(info.username.empty());
}

}  // namespace
