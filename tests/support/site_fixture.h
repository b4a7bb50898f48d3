// A laid-out stack with its MariaDB server running, for the tests of site
// management and of the site commands.
//
// SiteStack takes the stack of the test program (StackFixture: laid out by
// scripts/make-stack.sh with its codebase, Apache and PHP configuration,
// setup script, MariaDB data folder holding the default site's database
// "drupal" and its administrator, static.ini and dynamic.ini beside the test
// program), starts the stack's own MariaDB server on its private loopback
// port, points the hosts file to a private folder (ORV_SYSTEM_ROOT), loads
// the MySQL client library and the configuration. Reset() brings the
// configuration, the files and the databases back to the laid-out state
// between tests.
//
// Checks of results go through the mariadb command-line client, not the
// program's own binding, so a fault there cannot hide behind the fixture.
#pragma once

#include "core/cfg.h"
#include "core/exception.h"
#include "sites/site_mgr.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>
#include <wx/log.h>
#include <wx/string.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

// Result of a program run to its end.
struct ProgramResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (a full path) with the given standard input and collects its
// output; tmpDir holds the temporary files of the exchange.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const wxString& tmpDir);

// Runs fn in a forked copy of the test program in which root has lost the
// rights to override file permissions (so a file or folder without a write
// bit is really not writable). Returns fn's result as the child's exit
// code, or -1 when the child did not exit normally. fn must not use
// GoogleTest assertions; it reports through its result and stderr.
int RunWithoutFileOverride(const std::function<int()>& fn);

// Every entry below dir by relative path: a file's bytes, "<dir>" for a
// folder. Empty when dir does not exist.
std::map<std::string, std::string> TreeContents(const wxString& dir);

// The address the hosts text maps host to (exact host name, the first
// line that names it), or "" when no line does.
std::string HostsAddress(const std::string& hostsText, const std::string& host);

// The message of the CCException that fn throws; "" when it throws nothing,
// "<not a CCException>" for any other exception.
template <class Fn>
wxString ErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const CCException& e) {
        return e.GetMessage();
    } catch (...) {
        return wxT("<not a CCException>");
    }
    return wxString();
}

class SiteStack {
public:
    // The stack of this test program, laid out and started on the first
    // call (make it from the main thread: the server dies with the process).
    // Throws std::runtime_error, on this and every later call, when the
    // stack cannot be made.
    static SiteStack& Shared();

    ~SiteStack();
    SiteStack(const SiteStack&) = delete;
    SiteStack& operator=(const SiteStack&) = delete;

    // common.installDir.
    const wxString& Dir() const { return m_stackDir; }
    // common.siteDir as stored.
    wxString SiteDir() const;
    // The site manager's constructor arguments as start-up composes them.
    wxString DefaultCodebaseDir() const;
    wxString VhostsPath() const;
    // The default codebase's sites folder.
    wxString SitesDir() const { return DefaultCodebaseDir() + wxT("/sites"); }
    // The private system root (ORV_SYSTEM_ROOT) and its hosts file.
    const wxString& SystemRoot() const { return m_systemRoot; }
    wxString HostsPath() const { return m_systemRoot + wxT("/etc/hosts"); }
    int MysqlPort() const { return m_mysqlPort; }
    int ApachePort() const { return m_apachePort; }
    // The default site's database.
    static const char* DefaultDbName() { return "drupal"; }
    // A scratch folder of the fixture's own (for extra codebases).
    const wxString& Scratch() const { return m_scratch; }

    // SQL as root over TCP; batch output (tab-separated rows, no names;
    // tabs, line feeds and backslashes in values escaped unless raw).
    // Throws std::runtime_error with the client's error text on failure.
    std::string RunSql(const std::string& sql, bool raw = false) const;
    // SQL as any account over TCP to 127.0.0.1 with an empty password.
    ProgramResult RunSqlAs(const std::string& user, const std::string& sql) const;
    bool HasDatabase(const std::string& name) const;
    // Every database other than the server's own schemas, sorted.
    std::vector<std::string> Databases() const;

    // Back to the laid-out state: hosts file and ORV_SYSTEM_ROOT, dynamic.ini
    // and the configuration in memory, the virtual-hosts file, the default
    // codebase's sites folder (entries added since are removed, the default
    // site's settings.php restored) and the databases (added ones dropped).
    void Reset();

    wxString DynamicIniPath() const;
    // dynamic.ini as a fresh load of the file sees it (what was saved).
    orvCfgDynamic SavedDynamic() const;

    // The site manager as start-up makes it on this stack.
    std::unique_ptr<orvSiteManager> NewSiteManager() const;
    // A new site's record as the site dialog fills it.
    orvSiteInfo NewSite(const wxString& host, const wxString& dbName) const;

    // Everything a site operation may touch, for "nothing changed" checks.
    struct State {
        // The saved site list, current and latest-created site, one line
        // each (the file's layout may change with a save, its content not).
        std::string savedSites;
        std::string hosts;
        std::string vhosts;
        std::map<std::string, std::string> sites;  // the default codebase's sites folder
        std::vector<std::string> databases;
        bool operator==(const State& o) const
        {
            return savedSites == o.savedSites && hosts == o.hosts && vhosts == o.vhosts && sites == o.sites &&
                   databases == o.databases;
        }
    };
    State Snapshot() const;
    // The saved site list as State holds it.
    std::string SavedSites() const;

private:
    SiteStack();
    void Prepare();
    void StartServer();
    void StopServer();
    std::vector<std::string> ClientArgs() const;

    TempDir m_dir;  // system root, scratch, exchange files of the client runs
    wxString m_stackDir;
    wxString m_systemRoot;
    wxString m_scratch;
    int m_mysqlPort = 0;
    int m_apachePort = 0;
    pid_t m_serverPid = 0;
    pid_t m_owner = 0;

    // The laid-out state that Reset restores.
    std::string m_dynamicIni;
    std::string m_hosts;
    std::string m_vhosts;
    std::string m_defaultSettings;
    wxArrayString m_siteEntries;
    std::vector<std::string> m_databases;
};

// Base of the site-management tests: the shared stack, reset before every
// test, and a fresh site manager.
class SiteStackTest : public testing::Test {
protected:
    static void SetUpTestSuite() { SiteStack::Shared(); }
    void SetUp() override
    {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
    }
    void TearDown() override { m_mgr.reset(); }

    static SiteStack& Stack() { return SiteStack::Shared(); }
    orvSiteManager& Mgr() { return *m_mgr; }
    static orvCfgDynamic& Dynamic() { return orvConfig::Get().GetDynamic(); }
    std::string Hosts() const { return ReadBytes(Stack().HostsPath()); }
    std::string Vhosts() const { return ReadBytes(Stack().VhostsPath()); }

    std::unique_ptr<orvSiteManager> m_mgr;
};

// Prints the differences of two states in a failure message.
::testing::AssertionResult SameState(const SiteStack::State& before, const SiteStack::State& after);

}  // namespace orvtest

// Lets GoogleTest print a wxString in a failure message.
inline void PrintTo(const wxString& s, std::ostream* os)
{
    *os << '"' << s.utf8_str() << '"';
}
