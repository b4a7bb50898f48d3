// The MySQL client binding against Debian's client library and a private
// MariaDB server.
#include "core/db_mysql.h"
#include "core/exception.h"
#include "platform/descriptors.h"
#include "support/mariadb_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/dynlib.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using orvtest::MariaDbServer;
using orvtest::TempDir;

namespace {

// The binding's sixteen names in the order the table resolves them.
const char* const kApiNames[] = {
    "mysql_real_connect", "mysql_close",         "mysql_options",           "mysql_init",
    "mysql_select_db",    "mysql_query",         "mysql_store_result",      "mysql_field_count",
    "mysql_num_fields",   "mysql_fetch_row",     "mysql_fetch_lengths",     "mysql_free_result",
    "mysql_set_character_set", "mysql_real_escape_string", "mysql_errno", "mysql_error",
};

// Returns the first readable path among the usual multiarch locations, or an empty string when
// none exists; LinkedLibrary turns the empty result into an exception.
std::string ClientLibrary()
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/libmariadb.so.3",
                             "/usr/lib/aarch64-linux-gnu/libmariadb.so.3",
                             "/usr/lib64/libmariadb.so.3", "/usr/lib/libmariadb.so.3"}) {
        if (access(path, R_OK) == 0)
            return path;
    }
    return std::string();
}

// A folder with "libmysql.so" linked to the client library, as the stack
// lays it out. Lives for the whole test program.
wxString LinkedLibrary()
{
    // Function statics live until the process exits, so the folder and its link outlast every
    // test; an empty link means it has not been made yet in this process.
    static TempDir dir;
    static wxString link;
    if (link.empty()) {
        std::string target = ClientLibrary();
        if (target.empty())
            throw std::runtime_error("libmariadb.so.3 not found");
        wxString path = dir.File(wxT("libmysql.so"));
        // symlink fails if the name already exists; link is set only after success, so this runs
        // at most once per process.
        if (symlink(target.c_str(), path.utf8_str()) != 0)
            throw std::runtime_error("cannot link libmysql.so");
        link = path;
    }
    return link;
}

// Returns the process-wide table; as SecondInitReturnsTheFirstTableAndLoadsNothing shows, later
// calls hand back the first one whatever path they get.
orvMysqlAPI* LoadApi()
{
    return orvDbMySQL::Init(LinkedLibrary());
}

// Compiles a shared library that exports exactly the given functions.
wxString BuildStubLibrary(const TempDir& dir, const std::vector<std::string>& names)
{
    // Each name becomes an empty function, so the symbol exists and the loader can resolve it;
    // only its presence matters to the import checks.
    std::string source;
    for (const std::string& name : names)
        source += "void " + name + "(void) {}\n";
    const std::string src(dir.File(wxT("stub.c")).utf8_str());
    const std::string lib(dir.File(wxT("libstub.so")).utf8_str());
    orvtest::WriteBytes(dir.File(wxT("stub.c")), source);
    // Paths are single-quoted for the shell; gcc must be on the PATH, and a nonzero exit status
    // becomes an exception.
    const std::string cmd = "gcc -shared -fPIC -o '" + lib + "' '" + src + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("gcc failed: " + cmd);
    return wxString::FromUTF8(lib.c_str());
}

// The first n names of the table.
std::vector<std::string> FirstNames(size_t n)
{
    // n may be at most 16; FirstNames(10) ends at mysql_fetch_row, which makes mysql_fetch_lengths
    // the first name missing.
    return std::vector<std::string>(kApiNames, kApiNames + n);
}

// The message of the CCDBException that f throws.
wxString DbError(const std::function<void()>& f)
{
    // Only CCDBException is caught; any other exception escapes and fails the test. The fallback
    // string makes a missing throw show up in the comparison.
    try {
        f();
    } catch (const CCDBException& e) {
        return e.GetMessage();
    }
    return wxT("<nothing thrown>");
}

// Decodes the literal as UTF-8 whatever the locale, so the non-ASCII literals below mean the same
// characters on every machine.
wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Run in a fresh child process (the table is built once per process): a
// failing Init stores nothing, logs its attempt and throws; a following
// Init with the real library then loads it. Prints "RESULT:OK" or what
// went wrong, for EXPECT_EXIT to match.
void InitFailsThenLoads(const wxString& badPath, const wxString& expectedMessage)
{
    // Failures are collected rather than asserted, because the child reports through stderr alone.
    // The inner block ends the recorder before printing.
    wxString problems;
    {
        orvtest::LogRecorder log;
        wxString message = DbError([&] { orvDbMySQL::Init(badPath); });
        if (message != expectedMessage)
            problems << wxT("message '") << message << wxT("'; ");
        // The load line shows that Init did attempt to load the bad path before it threw.
        if (!log.Has(wxLOG_Message, wxT("Load mysql dll:") + badPath))
            problems << wxT("no load line for the bad path; ");

        orvMysqlAPI* api = nullptr;
        try {
            // If the failed Init had stored a table, this call would return it without loading,
            // and the load-line check below would fail.
            api = orvMysqlAPI::Init(LinkedLibrary());
        } catch (const CCException& e) {
            problems << wxT("second Init threw '") << e.GetMessage() << wxT("'; ");
        }
        // Get must return the very pointer the successful Init gave.
        if (!api || orvMysqlAPI::Get() != api)
            problems << wxT("no table after the second Init; ");
        if (!log.Has(wxLOG_Message, wxT("Load mysql dll:") + LinkedLibrary()))
            problems << wxT("no load line for the real library; ");
        if (!problems.empty())
            problems << wxT("log:\n") << log.Dump();
    }
    // The exit code is always 0, so the text is the verdict; EXPECT_EXIT matches "RESULT:OK"
    // against this stderr output.
    std::fprintf(stderr, "RESULT:%s\n",
                 problems.empty() ? "OK" : static_cast<const char*>(problems.utf8_str()));
    std::fflush(stderr);
    // exit, not _exit: the static folders of this process go with it.
    std::exit(0);
}

}  // namespace

// --- loading the library ----------------------------------------------------

TEST(MysqlApiInit, MissingLibraryThrowsAndStoresNoTable)
{
    // The threadsafe style runs the test binary again for this one test, so the child starts
    // without the table that other tests in the parent have already built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const wxString missing = wxT("/nonexistent/orv/libmysql.so");
    // The expected message is the fixed prefix followed by the path exactly as it was passed.
    EXPECT_EXIT(InitFailsThenLoads(missing, wxT("Cannot load dll: ") + missing),
                testing::ExitedWithCode(0), "RESULT:OK");
}

TEST(MysqlApiInit, LibraryWithoutAFunctionThrowsAndStoresNoTable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child builds its own copy (a threadsafe death test runs the test
    // again from the start) in a folder that its exit removes.
    static TempDir dir;
    // Ten names stop at mysql_fetch_row, so the import of the eleventh, mysql_fetch_lengths, is
    // the one that fails.
    wxString stub = BuildStubLibrary(dir, FirstNames(10));
    EXPECT_EXIT(InitFailsThenLoads(stub, wxT("Cannot import function - 'mysql_fetch_lengths'")),
                testing::ExitedWithCode(0), "RESULT:OK");
}

TEST(MysqlApiInit, SecondInitReturnsTheFirstTableAndLoadsNothing)
{
    orvMysqlAPI* api = LoadApi();
    ASSERT_NE(api, nullptr);
    orvtest::LogRecorder log;
    // Both entry points return the table that already exists, and the zero count below shows the
    // nonexistent path was never tried.
    EXPECT_EQ(orvMysqlAPI::Init(wxT("/nonexistent/libmysql.so")), api);
    EXPECT_EQ(orvDbMySQL::Init(wxT("/nonexistent/libmysql.so")), api);
    EXPECT_EQ(orvMysqlAPI::Get(), api);
    EXPECT_EQ(log.Count(wxT("Load mysql dll:")), 0) << log.Dump();
}

TEST(MysqlApiInit, EachEntryHoldsTheFunctionOfItsName)
{
    LoadApi();
    wxDynamicLibrary lib(LinkedLibrary(), wxDL_NOW);
    ASSERT_TRUE(lib.IsLoaded());
    // A separate table built from this test's own handle; the constructor resolves each name in
    // that library.
    orvMysqlAPI api(lib);
    // In the order of kApiNames.
    const void* const entries[] = {
        reinterpret_cast<void*>(api.mysql_real_connect),
        reinterpret_cast<void*>(api.mysql_close),
        reinterpret_cast<void*>(api.mysql_options),
        reinterpret_cast<void*>(api.mysql_init),
        reinterpret_cast<void*>(api.mysql_select_db),
        reinterpret_cast<void*>(api.mysql_query),
        reinterpret_cast<void*>(api.mysql_store_result),
        reinterpret_cast<void*>(api.mysql_field_count),
        reinterpret_cast<void*>(api.mysql_num_fields),
        reinterpret_cast<void*>(api.mysql_fetch_row),
        reinterpret_cast<void*>(api.mysql_fetch_lengths),
        reinterpret_cast<void*>(api.mysql_free_result),
        reinterpret_cast<void*>(api.mysql_set_character_set),
        reinterpret_cast<void*>(api.mysql_real_escape_string),
        reinterpret_cast<void*>(api.mysql_errno),
        reinterpret_cast<void*>(api.mysql_error),
    };
    // Adding a name to kApiNames without a matching entry here stops the build.
    static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(kApiNames) / sizeof(kApiNames[0]),
                  "one entry per name");
    for (size_t i = 0; i < sizeof(kApiNames) / sizeof(kApiNames[0]); ++i) {
        // The same name looked up in the same library; equal pointers show that no two entries are
        // swapped or shifted.
        void* expected = lib.RawGetSymbol(kApiNames[i]);
        EXPECT_NE(expected, nullptr) << kApiNames[i];
        EXPECT_EQ(entries[i], expected) << kApiNames[i];
    }
}

TEST(MysqlApiInit, ConstructorNamesTheFirstMissingFunction)
{
    struct Case {
        std::vector<std::string> stubExports;  // a stub library built with these
        const char* library;                   // or an existing library
        const char* expected;
    };
    // libz exports none of the names, so the first one in table order, mysql_real_connect, is
    // reported.
    const Case cases[] = {
        {FirstNames(15), nullptr, "Cannot import function - 'mysql_error'"},
        // The last six are missing: the first of them is named.
        {FirstNames(10), nullptr, "Cannot import function - 'mysql_fetch_lengths'"},
        {{}, "libz.so.1", "Cannot import function - 'mysql_real_connect'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A bare library name is found through the dynamic loader's search path; otherwise a fresh
        // stub is built in this case's own folder.
        wxString path = c.library ? wxString(c.library) : BuildStubLibrary(dir, c.stubExports);
        SCOPED_TRACE(path);
        wxDynamicLibrary lib(path, wxDL_NOW);
        ASSERT_TRUE(lib.IsLoaded());
        // Building the table is what throws, so the message comes from the constructor itself.
        EXPECT_EQ(DbError([&] { orvMysqlAPI api(lib); }), wxString(c.expected));
    }
}

// --- connecting ---------------------------------------------------------------

class MysqlConnect : public testing::Test {
protected:
    void SetUp() override { LoadApi(); }
    // Every test in the fixture uses the one shared server instance and its port and socket.
    MariaDbServer& m_server = MariaDbServer::Shared();
};

// The client's own address as the server sees it: "host:port" over TCP,
// "localhost" through the socket file.
wxString ClientHost(orvDbMySQL& db)
{
    // Reads the first column of the first row; EXPECT_TRUE records a failure when the query
    // returns no row.
    wxString host;
    EXPECT_TRUE(db.FetchOne(
        wxT("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()"), &host));
    return host;
}

TEST_F(MysqlConnect, HostFormAlwaysUsesTcp)
{
    // "localhost" and the library's default host would mean the Unix socket
    // without the protocol option.
    for (const wxString host : {wxT("127.0.0.1"), wxT("localhost"), wxT("")}) {
        SCOPED_TRACE(host);
        orvtest::LogRecorder log;
        orvDbMySQL db;
        EXPECT_FALSE(db.IsConnected());
        db.Connect(host, m_server.Port(), wxT("root"), wxT(""));
        EXPECT_TRUE(db.IsConnected());
        // The log line carries host, port and user, but not the password.
        EXPECT_TRUE(
            log.Has(wxLOG_Message, wxString::Format(wxT("mysql connect. host:%s port:%d user:root"),
                                                    host, m_server.Port())))
            << log.Dump();
        // A port after the host shows TCP was used, even for "localhost" and for the empty host.
        EXPECT_TRUE(ClientHost(db).StartsWith(wxT("localhost:"))) << ClientHost(db);
        wxString charset;
        db.FetchOne(wxT("SELECT @@character_set_client"), &charset);
        // "utf8" as the binding sets it, not the library's own utf8mb4.
        EXPECT_TRUE(charset == wxT("utf8mb3") || charset == wxT("utf8")) << charset;
    }
}

TEST_F(MysqlConnect, SocketFormUsesTheSocketFile)
{
    orvtest::LogRecorder log;
    orvDbMySQL db;
    // The socket form takes no host or port: only the socket path, the user and the password.
    db.Connect(m_server.SocketPath(), wxT("root"), wxT(""));
    EXPECT_TRUE(db.IsConnected());
    EXPECT_TRUE(log.Has(wxLOG_Message, wxT("mysql connect. socketfile:") + m_server.SocketPath() +
                                           wxT(" user:root")))
        << log.Dump();
    // Exactly "localhost", with no port, means the socket file carried the connection.
    EXPECT_EQ(ClientHost(db), wxT("localhost"));
}

TEST_F(MysqlConnect, FailuresThrowTheLibraryTextAndNeverLogThePassword)
{
    // IF NOT EXISTS lets the statement run again against a server that already has this user.
    m_server.RunSql("CREATE USER IF NOT EXISTS 'orv_pw'@'localhost' IDENTIFIED BY 'Right-pw1';");
    TempDir dir;
    orvtest::LogRecorder log;
    orvDbMySQL db;

    wxString message = DbError(
        [&] { db.Connect(wxT("127.0.0.1"), m_server.Port(), wxT("orv_pw"), wxT("Wrong-pw2")); });
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:Access denied for user 'orv_pw'@'localhost'")))
        << message;
    EXPECT_FALSE(db.IsConnected());
    // One log line for the error: the exception's own.
    EXPECT_EQ(log.Count(wxT("Access denied")), 1) << log.Dump();

    // The socket path lies in an empty folder, so no file is there to connect through.
    message = DbError([&] { db.Connect(dir.File(wxT("none.sock")), wxT("root"), wxT("")); });
    EXPECT_TRUE(
        message.StartsWith(wxT("MySQL Error:Can't connect to local server through socket '") +
                           dir.File(wxT("none.sock"))))
        << message;
    EXPECT_FALSE(db.IsConnected());
    // After a failed Connect, statements are refused before they reach the library.
    EXPECT_EQ(DbError([&] { db.Query(wxT("SELECT 1")); }),
              wxT("Not connected to the MySQL server"));

    // The object that failed connects afterwards.
    db.Connect(wxT("127.0.0.1"), m_server.Port(), wxT("orv_pw"), wxT("Right-pw1"));
    EXPECT_TRUE(db.IsConnected());
    // The two passwords end in "pw1" and "pw2"; neither fragment may appear in any record.
    EXPECT_EQ(log.Count(wxT("pw1")) + log.Count(wxT("pw2")), 0) << log.Dump();
}

TEST_F(MysqlConnect, CloseIsHarmlessWhenRepeatedOrWithNothingOpen)
{
    orvDbMySQL never;
    never.Close();
    never.Close();
    EXPECT_FALSE(never.IsConnected());
    // Without a connection the library would be handed an unusable handle.
    const wxString notConnected = wxT("Not connected to the MySQL server");
    EXPECT_EQ(DbError([&] { never.Execute(wxT("SELECT 1")); }), notConnected);
    EXPECT_EQ(DbError([&] { never.EscapeString(wxT("'")); }), notConnected);

    orvDbMySQL db;
    db.Connect(wxT("127.0.0.1"), m_server.Port(), wxT("root"), wxT(""));
    // The two-row result is left pending and unread, so Close has something to release.
    db.Query(wxT("SELECT 1 UNION ALL SELECT 2"));
    db.Close();
    EXPECT_FALSE(db.IsConnected());
    db.Close();
    wxArrayString row;
    // Close released the pending result too.
    EXPECT_EQ(DbError([&] { db.FetchRow(&row); }), wxT("No query data to fetch from"));
    EXPECT_EQ(DbError([&] { db.FetchOne(wxT("SELECT 1")); }), notConnected);

    // The same object that was closed connects again and runs a statement.
    db.Connect(wxT("127.0.0.1"), m_server.Port(), wxT("root"), wxT(""));
    EXPECT_TRUE(db.FetchOne(wxT("SELECT 1")));
}

TEST_F(MysqlConnect, APeerThatNeverAnswersFailsWithinTheConnectTimeout)
{
    // Listens, so the kernel completes every connection, and never sends
    // the greeting a server owes.
    orvFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.IsOpen());
    // Zero-initialising leaves port 0, so bind lets the kernel pick a free port, and getsockname
    // reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The connection waits in the backlog and is never accepted or written to, so the client sits
    // waiting for data.
    ASSERT_EQ(listen(listener.Get(), 4), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

    orvDbMySQL db;
    const auto start = std::chrono::steady_clock::now();
    const wxString message =
        DbError([&] { db.Connect(wxT("127.0.0.1"), ntohs(addr.sin_port), wxT("root"), wxT("")); });
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
    EXPECT_FALSE(db.IsConnected());
    // The 10 s connect timeout, not a hang.
    EXPECT_GE(tookMs, 9000);
    // The upper bound leaves room above the timeout for a slow machine while still catching a
    // hang.
    EXPECT_LT(tookMs, 15000);
}

// --- statements -----------------------------------------------------------------

class MysqlStatements : public testing::Test {
protected:
    // Runs once for the suite; dropping the database first clears tables left by an earlier run.
    // Row 2 has a NULL name and row 3 a non-ASCII one.
    static void SetUpTestSuite()
    {
        LoadApi();
        MariaDbServer::Shared().RunSql(
            "DROP DATABASE IF EXISTS orv_binding;"
            "CREATE DATABASE orv_binding CHARACTER SET utf8;"
            "CREATE TABLE orv_binding.people (id INT PRIMARY KEY, name VARCHAR(50));"
            "INSERT INTO orv_binding.people VALUES (1, 'Ann'), (2, NULL), (3, 'Zoë');");
    }
    void SetUp() override
    {
        // Each test gets a fresh fixture and so a fresh connection; USE lets the statements name
        // tables without the database.
        m_db.Connect(wxT("127.0.0.1"), MariaDbServer::Shared().Port(), wxT("root"), wxT(""));
        m_db.Execute(wxT("USE orv_binding"));
    }
    // A value read by another client, to check what a statement did.
    std::string ServerValue(const std::string& sql) { return MariaDbServer::Shared().RunSql(sql); }

    orvDbMySQL m_db;
    wxArrayString m_row;
};

TEST_F(MysqlStatements, DataChangingStatementsLeaveNoResult)
{
    // Dropped at the end by the Query below; if the test stops earlier, the next suite setup drops
    // the whole database.
    m_db.Execute(wxT("CREATE TABLE changes (id INT)"));
    m_db.Execute(wxT("INSERT INTO changes VALUES (1), (2)"));
    // RunSql returns the other client's output text, with a newline after each row.
    EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM orv_binding.changes"), "2\n");
    EXPECT_EQ(DbError([&] { m_db.FetchRow(&m_row); }), wxT("No query data to fetch from"));

    // The statement runs; only then is the missing result set an error.
    EXPECT_EQ(DbError([&] { m_db.FetchOne(wxT("INSERT INTO changes VALUES (3)")); }),
              wxT("Query returned no data"));
    EXPECT_EQ(DbError([&] { m_db.FetchOneRow(wxT("DELETE FROM changes WHERE id = 1"), &m_row); }),
              wxT("Query returned no data"));
    // Ids 2 and 3 remain, which shows that both statements ran before the missing result set was
    // reported.
    EXPECT_EQ(ServerValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM orv_binding.changes"), "2,3\n");

    // A Query without a result set leaves nothing pending, and no error.
    m_db.Query(wxT("DROP TABLE changes"));
    EXPECT_EQ(DbError([&] { m_db.FetchRow(&m_row); }), wxT("No query data to fetch from"));
}

TEST_F(MysqlStatements, QueryRowsToTheEndAndBeyond)
{
    m_db.Query(wxT("SELECT id, name FROM people ORDER BY id"));
    std::vector<std::vector<wxString>> rows;
    while (m_db.FetchRow(&m_row))
        rows.push_back(std::vector<wxString>(m_row.begin(), m_row.end()));
    // The NULL name reads as an empty string.
    const std::vector<std::vector<wxString>> expected = {
        {wxT("1"), wxT("Ann")}, {wxT("2"), wxT("")}, {wxT("3"), U("Zoë")}};
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(m_row.empty());
    // Still pending: the end is reported again, not an error.
    m_row.Add(wxT("stale"));
    // At the end, FetchRow also empties the array, so a stale value never survives.
    EXPECT_FALSE(m_db.FetchRow(&m_row));
    EXPECT_TRUE(m_row.empty());

    // With the result freed, nothing is pending any more, and FetchRow reports that as an error.
    m_db.FreeResult();
    EXPECT_EQ(DbError([&] { m_db.FetchRow(&m_row); }), wxT("No query data to fetch from"));
}

TEST_F(MysqlStatements, OtherStatementsLeaveThePendingResultAlone)
{
    m_db.Query(wxT("SELECT id FROM people ORDER BY id"));
    ASSERT_TRUE(m_db.FetchRow(&m_row));
    EXPECT_EQ(m_row[0], wxT("1"));

    wxString value;
    // Execute, FetchOne and FetchOneRow leave the pending result where it was, so the next
    // FetchRow returns row 2.
    m_db.Execute(wxT("SELECT 42"));
    m_db.Execute(wxT("DO 1"));
    EXPECT_TRUE(m_db.FetchOne(wxT("SELECT 7"), &value));
    EXPECT_TRUE(m_db.FetchOneRow(wxT("SELECT 8, 9"), &m_row));
    ASSERT_TRUE(m_db.FetchRow(&m_row));
    EXPECT_EQ(m_row[0], wxT("2"));

    // A new Query replaces it.
    m_db.Query(wxT("SELECT 'other'"));
    ASSERT_TRUE(m_db.FetchRow(&m_row));
    EXPECT_EQ(m_row[0], wxT("other"));
    EXPECT_FALSE(m_db.FetchRow(&m_row));
}

TEST_F(MysqlStatements, FetchOneAndFetchOneRow)
{
    struct Case {
        const char* sql;
        bool found;
        wxString first;  // after FetchOne, starting from "unchanged"
        std::vector<wxString> row;  // after FetchOneRow, starting from {"unchanged"}
    };
    // The DESC case shows that only the first row is taken; the id 99 case leaves both outputs
    // untouched; SELECT NULL counts as found, with an empty value.
    const Case cases[] = {
        {"SELECT name, id FROM people WHERE id = 1", true, wxT("Ann"), {wxT("Ann"), wxT("1")}},
        {"SELECT name, id FROM people WHERE id = 2", true, wxT(""), {wxT(""), wxT("2")}},
        {"SELECT name, id FROM people ORDER BY id DESC", true, U("Zoë"), {U("Zoë"), wxT("3")}},
        {"SELECT name FROM people WHERE id = 99", false, wxT("unchanged"), {wxT("unchanged")}},
        {"SELECT NULL", true, wxT(""), {wxT("")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        wxString value = wxT("unchanged");
        EXPECT_EQ(m_db.FetchOne(U(c.sql), &value), c.found);
        EXPECT_EQ(value, c.first);
        // The overload without an output still reports whether a row came back.
        EXPECT_EQ(m_db.FetchOne(U(c.sql)), c.found);

        wxArrayString row;
        row.Add(wxT("unchanged"));
        EXPECT_EQ(m_db.FetchOneRow(U(c.sql), &row), c.found);
        EXPECT_EQ(std::vector<wxString>(row.begin(), row.end()), c.row);
    }
}

TEST_F(MysqlStatements, ValuesWithNulBytesAndNonAsciiAreReadWhole)
{
    // "a", NUL, "ü€中", "z": six characters, nine bytes of UTF-8.
    wxString expected = wxT("a");
    // The embedded NUL sits at index 1; a reading that stopped at the first NUL would give a
    // length of 1.
    expected += wxUniChar(0);
    expected += U("ü€中z");
    ASSERT_EQ(expected.length(), 6u);
    // CHAR(0 USING utf8) makes the NUL byte on the server, so the SQL text itself holds none.
    const wxString sql = U("SELECT CONCAT('a', CHAR(0 USING utf8), 'ü€中', 'z')");

    wxString value;
    ASSERT_TRUE(m_db.FetchOne(sql, &value));
    EXPECT_EQ(value.length(), 6u);
    EXPECT_EQ(value, expected);

    ASSERT_TRUE(m_db.FetchOneRow(sql, &m_row));
    EXPECT_EQ(m_row[0], expected);

    // Query followed by FetchRow is the third read path, checked against the same value.
    m_db.Query(sql);
    ASSERT_TRUE(m_db.FetchRow(&m_row));
    EXPECT_EQ(m_row[0], expected);
}

TEST_F(MysqlStatements, EscapeStringGivesTheLibraryForm)
{
    wxString nul;
    nul += wxUniChar(0);
    const std::pair<wxString, wxString> cases[] = {
        {wxT("O'Brien"), wxT("O\\'Brien")},
        {wxT("C:\\dir"), wxT("C:\\\\dir")},
        {wxT("line\nend"), wxT("line\\nend")},
        {wxT("cr\r"), wxT("cr\\r")},
        {wxT("say \"hi\""), wxT("say \\\"hi\\\"")},
        {nul, wxT("\\0")},
        {U("Zoë €"), U("Zoë €")},
        {wxT(""), wxT("")},
    };
    wxString all;
    for (const auto& c : cases) {
        EXPECT_EQ(m_db.EscapeString(c.first), c.second) << c.first;
        // All cases are joined into one string, which is escaped and read back in one statement.
        all += c.first;
    }
    // Escaped text inside a literal comes back as it was.
    wxString value;
    // If escaping missed any character, the literal would break or come back changed.
    ASSERT_TRUE(m_db.FetchOne(wxT("SELECT '") + m_db.EscapeString(all) + wxT("'"), &value));
    EXPECT_EQ(value, all);
}

TEST_F(MysqlStatements, ServerErrorsCarryTheServerText)
{
    orvtest::LogRecorder log;
    // The misspelt keyword causes a syntax error on the server.
    wxString syntax = DbError([&] { m_db.Execute(wxT("SELEC 1")); });
    EXPECT_TRUE(syntax.StartsWith(wxT("MySQL Error:You have an error in your SQL syntax")))
        << syntax;

    const wxString missing = wxT("MySQL Error:Table 'orv_binding.no_such' doesn't exist");
    EXPECT_EQ(DbError([&] { m_db.Query(wxT("SELECT * FROM no_such")); }), missing);
    EXPECT_EQ(DbError([&] { m_db.FetchOne(wxT("SELECT * FROM no_such")); }), missing);
    EXPECT_EQ(DbError([&] { m_db.FetchOneRow(wxT("SELECT * FROM no_such"), &m_row); }), missing);
    // The table name in the server's message is decoded as UTF-8, so the ü comes back intact.
    EXPECT_EQ(DbError([&] { m_db.FetchOne(U("SELECT * FROM `no_such_ü`")); }),
              U("MySQL Error:Table 'orv_binding.no_such_ü' doesn't exist"));
    // Each error is logged once, by the exception.
    EXPECT_EQ(log.Count(wxT("MySQL Error:")), 5) << log.Dump();

    // The connection stays usable.
    wxString value;
    // The count of 3 matches the rows inserted during suite setup.
    EXPECT_TRUE(m_db.FetchOne(wxT("SELECT COUNT(*) FROM people"), &value));
    EXPECT_EQ(value, wxT("3"));
}

TEST_F(MysqlStatements, TheServerCannotHaveALocalFileSent)
{
    // Whatever server answers may ask the client for a file of its choice;
    // the client refuses, and nothing of the file arrives.
    TempDir dir;
    const wxString secret = dir.File(wxT("secret.txt"));
    orvtest::WriteBytes(secret, "9\tSecret\n");
    m_db.Execute(wxT("CREATE TABLE IF NOT EXISTS leaked (id INT, name VARCHAR(50))"));
    // The server would read the file through the client; the statement must fail instead.
    const wxString message = DbError(
        [&] { m_db.Execute(wxT("LOAD DATA LOCAL INFILE '") + secret + wxT("' INTO TABLE leaked")); });
    EXPECT_TRUE(message.StartsWith(wxT("MySQL Error:"))) << message;
    // Another client sees an empty table, so no row of the file arrived.
    EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM orv_binding.leaked;"), "0\n");
    m_db.Execute(wxT("DROP TABLE leaked"));
}

TEST_F(MysqlStatements, StatementsAreLoggedOnlyAtInfoLevelWithVerboseOn)
{
    struct Case {
        // Log level and verbose flag given to the recorder, and whether the statement line is
        // expected.
        wxLogLevel level;
        bool verbose;
        bool logged;
    };
    const Case cases[] = {
        {wxLOG_Info, true, true},
        {wxLOG_Info, false, false},
        {wxLOG_Message, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " verbose " << c.verbose);
        // The statement line appears only when the level admits info messages and verbose is on.
        orvtest::LogRecorder log(c.level, c.verbose);
        m_db.FetchOne(wxT("SELECT 'logged?'"));
        EXPECT_EQ(log.Has(wxLOG_Info, wxT("Run SQL: SELECT 'logged?'")), c.logged) << log.Dump();
        // One record at most: nothing else is logged for a successful statement.
        EXPECT_EQ(log.Records().size(), c.logged ? 1u : 0u) << log.Dump();
    }
}
