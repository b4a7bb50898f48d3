// The generated site files against the stack's real Apache: a stack laid
// out by scripts/make-stack.sh in a private folder on free loopback ports,
// its static.ini and dynamic.ini beside this program. The site manager
// writes the site folders, settings.php, sites.php and the virtual-hosts
// file; Apache's configuration test must accept them in module and in
// FastCGI mode, and a started Apache must serve each site's PHP page from
// the right codebase, site folder and PHP entry when asked by host name
// (Host header to 127.0.0.1; the hosts file is not touched).
#include "core/cfg.h"
#include "core/db_mysql.h"
#include "core/exception.h"
#include "core/utils.h"
#include "sites/site_mgr.h"
#include "support/impexp_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using orvtest::ExeDir;
using orvtest::ReadBytes;
using orvtest::TempDir;

namespace {

std::string Std(const wxString& s)
{
    return std::string(s.utf8_str());
}

wxString SourceDir()
{
    const char* env = std::getenv("ORV_SOURCE_DIR");
    if (env && *env)
        return wxString::FromUTF8(env);
    // Run by hand: the repository that holds this file.
    wxFileName f(wxString::FromUTF8(__FILE__));
    f.RemoveLastDir();
    f.RemoveLastDir();
    return f.GetPath();
}

// Two free loopback ports, held together while chosen so that they differ.
bool FreePorts(int* a, int* b)
{
    int socks[2] = {-1, -1};
    int ports[2] = {0, 0};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        socks[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ok = socks[i] >= 0 && bind(socks[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
             getsockname(socks[i], reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        ports[i] = ntohs(addr.sin_port);
    }
    for (int s : socks)
        if (s >= 0)
            close(s);
    *a = ports[0];
    *b = ports[1];
    return ok;
}

// Runs argv to its end; its output in *output, and the exit code, or -1
// when it did not exit normally.
int RunToEnd(const std::vector<std::string>& argv, std::string* output, const wxString& outFile)
{
    const pid_t pid = orvtest::SpawnProgram(argv, Std(outFile));
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    if (output)
        *output = ReadBytes(outFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasLine(const std::string& text, const std::string& line)
{
    size_t pos = 0;
    while ((pos = text.find(line, pos)) != std::string::npos) {
        const bool startOk = pos == 0 || text[pos - 1] == '\n';
        const size_t end = pos + line.size();
        const bool endOk = end == text.size() || text[end] == '\n' || text[end] == '\r';
        if (startOk && endOk)
            return true;
        pos = end;
    }
    return false;
}

// A stack laid out once for this program; the site manager over it.
struct Stack {
    TempDir dir;
    wxString stackDir;
    int apachePort = 0;
    int mysqlPort = 0;
    std::string failure;  // why the layout failed; empty when it worked
    std::unique_ptr<orvSiteManager> mgr;

    Stack()
    {
        stackDir = dir.File(wxT("stack"));
        if (!FreePorts(&apachePort, &mysqlPort)) {
            failure = "no free ports";
            return;
        }
        std::string log;
        const int rc = RunToEnd({"/bin/bash", Std(SourceDir() + wxT("/scripts/make-stack.sh")), "--dir", Std(stackDir),
                            "--program-dir", Std(ExeDir()), "--apache-port", std::to_string(apachePort),
                            "--mysql-port", std::to_string(mysqlPort)},
                           &log, dir.File(wxT("make-stack.log")));
        if (rc != 0) {
            failure = "make-stack.sh failed:\n" + log;
            return;
        }
        orvConfig& cfg = orvConfig::Get();
        const orvCfgStatic& st = cfg.GetStatic();
        // As at start-up: the client library of the first PHP entry.
        orvDbMySQL::Init(cfg.GetInstallPath(st.php.at(0).id + wxT("/libmysql.so")));
        mgr.reset(new orvSiteManager(st.common.siteDir + wxT("/") + st.common.drupalDir,
                                     st.common.installDir + wxT("/") + st.apache.configVhostsPath,
                                     wxT("drupaluser"), wxString()));
    }
};

Stack* g_stack = nullptr;

class StackEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (!g_stack)
            g_stack = new Stack();
    }
    void TearDown() override
    {
        delete g_stack;
        g_stack = nullptr;
    }
};

const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new StackEnvironment);

// A started apache2 with the panel's command line; the whole process tree
// is killed when the object goes, so a failed check leaves nothing behind.
class Apache {
public:
    explicit Apache(const std::vector<std::string>& defines)
    {
        orvConfig& cfg = orvConfig::Get();
        const orvCfgStatic& st = cfg.GetStatic();
        // A killed server leaves its FastCGI sockets folder behind.
        CCUtil::RmDir(g_stack->stackDir + wxT("/apache/run/fcgid"));

        std::vector<std::string> argv{Std(cfg.GetInstallPath(st.apache.executablePath))};
        for (const std::string& d : defines) {
            argv.push_back("-D");
            argv.push_back(d);
        }
        argv.push_back("-f");
        argv.push_back(Std(cfg.GetInstallPath(st.apache.configPath)));
        argv.push_back("-D");
        argv.push_back("NO_DETACH");
        m_pid = orvtest::SpawnProgram(argv, Std(g_stack->dir.File(wxT("apache.out"))));
    }

    ~Apache()
    {
        if (m_pid > 0) {
            CCUtil::KillProcessTree(m_pid);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    Apache(const Apache&) = delete;
    Apache& operator=(const Apache&) = delete;

    // Listening on the port and still running.
    bool WaitReady()
    {
        if (m_pid <= 0 || !CCUtil::WaitPortOpen(g_stack->apachePort, 20))
            return false;
        int status = 0;
        return waitpid(m_pid, &status, WNOHANG) == 0;
    }

    static std::string Diagnostics()
    {
        const orvCfgStatic& st = orvConfig::Get().GetStatic();
        return ReadBytes(g_stack->dir.File(wxT("apache.out"))) +
               ReadBytes(orvConfig::Get().GetInstallPath(st.apache.errLogPath));
    }

private:
    pid_t m_pid = -1;
};

class SiteFilesApacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_stack != nullptr);
        ASSERT_EQ(g_stack->failure, "");
        orvConfig& cfg = orvConfig::Get();
        const orvCfgCommon& common = cfg.GetStatic().common;
        m_siteDir = common.siteDir;
        m_php0 = cfg.GetStatic().php.at(0);
        m_php1 = cfg.GetStatic().php.at(1);
        m_otherCodebase = g_stack->stackDir + wxT("/www2");

        // A second codebase of the newer layout (the stack's stand-in).
        if (!wxFileName::DirExists(m_otherCodebase)) {
            ASSERT_TRUE(CCUtil::CopyDir(SourceDir() + wxT("/stack/codebase"), m_otherCodebase));
            ASSERT_TRUE(wxFileName::Mkdir(m_otherCodebase + wxT("/sites/default"), 0755, wxPATH_MKDIR_FULL));
        }

        orvSiteInfo def;
        def.host = wxT("localhost");
        def.dbName = wxT("drupal");
        def.drupalSiteDir = wxT("default");
        orvSiteInfo alpha;
        alpha.host = wxT("alpha.test");
        alpha.dbName = wxT("alpha");
        alpha.drupalSiteDir = alpha.host;
        alpha.urlPath = wxT("my.blog");
        alpha.codebaseDir = m_siteDir;
        alpha.phpNum = 0;
        orvSiteInfo beta;
        beta.host = wxT("beta.test");
        beta.dbName = wxT("beta");
        beta.drupalSiteDir = beta.host;
        beta.codebaseDir = m_otherCodebase;
        cfg.GetDynamic().sites.SetSites({def, alpha, beta});
        cfg.GetDynamic().services.activePhp = 0;
        cfg.GetDynamic().services.isPhpFastCgi = 0;

        // The site folders and their files, as a creation makes them.
        orvSiteManager& mgr = *g_stack->mgr;
        for (const orvSiteInfo& s : {alpha, beta}) {
            const wxString folder = s.codebaseDir + wxT("/sites/") + s.host;
            if (!wxFileName::DirExists(folder))
                mgr.CreateSiteDir(s);
        }
        mgr.UpdateAllSettingsFiles();
        mgr.UpdateSitesPhp(alpha.host);
        mgr.UpdateSitesPhp(beta.host);
    }

    // apache2 -t with the given defines: exit code and output.
    int ConfigTest(const std::vector<std::string>& defines, std::string* out)
    {
        orvConfig& cfg = orvConfig::Get();
        std::vector<std::string> argv{Std(cfg.GetInstallPath(cfg.GetStatic().apache.executablePath)), "-t"};
        for (const std::string& d : defines) {
            argv.push_back("-D");
            argv.push_back(d);
        }
        argv.push_back("-f");
        argv.push_back(Std(cfg.GetInstallPath(cfg.GetStatic().apache.configPath)));
        return RunToEnd(argv, out, g_stack->dir.File(wxT("apache-t.out")));
    }

    std::string Page(const std::string& host, const std::string& path)
    {
        return orvtest::HttpGetHost(g_stack->apachePort, host, path);
    }

    wxString m_siteDir;
    wxString m_otherCodebase;
    orvCfgPhp m_php0;
    orvCfgPhp m_php1;
};

TEST_F(SiteFilesApacheTest, ConfigurationTestAcceptsTheVirtualHostsFile)
{
    const std::string id0 = Std(m_php0.id);
    const std::string id1 = Std(m_php1.id);
    std::string out;

    g_stack->mgr->WriteVhostsFile();
    EXPECT_EQ(ConfigTest({id0}, &out), 0) << out;
    EXPECT_NE(out.find("Syntax OK"), std::string::npos) << out;

    orvConfig::Get().GetDynamic().services.isPhpFastCgi = 1;
    g_stack->mgr->WriteVhostsFile();
    EXPECT_EQ(ConfigTest({id1, "php_fcgi"}, &out), 0) << out;
    EXPECT_NE(out.find("Syntax OK"), std::string::npos) << out;

    // The check reads our file: the FastCGI lines are unknown to an Apache
    // started without mod_fcgid.
    EXPECT_NE(ConfigTest({id0}, &out), 0) << out;
    EXPECT_NE(out.find("FcgidInitialEnv"), std::string::npos) << out;
}

TEST_F(SiteFilesApacheTest, ApacheServesEachSiteByHostName)
{
    const wxString port = wxString::Format(wxT("%d"), g_stack->apachePort);
    struct Mode {
        const char* name;
        int fastCgi;
        int activePhp;
        std::vector<std::string> defines;
        std::string sapi;
        // php.ini of the default site (follows the active entry), of
        // alpha.test (entry 0) and of beta.test (follows the active entry).
        wxString iniDefault, iniAlpha, iniBeta;
    } modes[] = {
        {"module", 0, 0, {Std(m_php0.id)}, "apache2handler", m_php0.configPath, m_php0.configPath,
         m_php0.configPath},
        {"FastCGI", 1, 1, {Std(m_php1.id), "php_fcgi"}, "cgi-fcgi", m_php1.configPath, m_php0.configPath,
         m_php1.configPath},
    };

    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        orvConfig::Get().GetDynamic().services.isPhpFastCgi = m.fastCgi;
        orvConfig::Get().GetDynamic().services.activePhp = m.activePhp;
        g_stack->mgr->WriteVhostsFile();

        Apache apache(m.defines);
        ASSERT_TRUE(apache.WaitReady()) << Apache::Diagnostics();
        const auto ini = [](const wxString& rel) {
            return "php.ini: " + Std(orvConfig::Get().GetInstallPath(rel));
        };

        std::string page = Page("localhost", "/");
        EXPECT_TRUE(HasLine(page, "Site folder: sites/default")) << page;
        EXPECT_TRUE(HasLine(page, Std(wxT("Base URL: http://localhost:") + port))) << page;
        EXPECT_TRUE(HasLine(page, "SAPI: " + m.sapi)) << page;
        EXPECT_TRUE(HasLine(page, ini(m.iniDefault))) << page;

        // Served below its URL path, by the rewrite rules of its block.
        for (const char* path : {"/my.blog", "/my.blog/", "/my.blog/node/1"}) {
            page = Page("alpha.test", path);
            EXPECT_TRUE(HasLine(page, "Host: alpha.test")) << path << "\n" << page;
            EXPECT_TRUE(HasLine(page, std::string("Path: ") + path)) << page;
            EXPECT_TRUE(HasLine(page, "Site folder: sites/alpha.test")) << page;
            EXPECT_TRUE(HasLine(page, Std(wxT("Base URL: http://alpha.test:") + port + wxT("/my.blog")))) << page;
            EXPECT_TRUE(HasLine(page, "SAPI: " + m.sapi)) << page;
            EXPECT_TRUE(HasLine(page, ini(m.iniAlpha))) << page;
        }

        // From the other codebase: its site folder exists only there.
        page = Page("beta.test", "/");
        EXPECT_TRUE(HasLine(page, "Site folder: sites/beta.test")) << page;
        EXPECT_TRUE(HasLine(page, Std(wxT("Base URL: http://beta.test:") + port))) << page;
        EXPECT_TRUE(HasLine(page, ini(m.iniBeta))) << page;
    }
}

}  // namespace
