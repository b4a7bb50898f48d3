/*
 * Implements the site-command test helpers: whole-line text checks, import requests filled as the
 * import dialog fills them, and the fixtures around SiteStackTest. SetUp registers a fresh site
 * manager only after the base setup has made it. TearDown stops Apache and unregisters the manager
 * before the base teardown runs. SiteWindowTest adds the display check and creates and destroys
 * the process-wide singletons per suite.
 */
#include "support/site_cmd_support.h"

#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "core/common.h"
#include "sites/app_site_mgr.h"
#include "sites/site_import.h"
#include "support/ui_wait.h"

#include <cstdlib>

namespace orvtest {
namespace sitecmd {

std::string U8(const wxString& s)
{
    return std::string(s.utf8_str());
}

bool HasLine(const std::string& text, const std::string& line)
{
    size_t pos = 0;
    while ((pos = text.find(line, pos)) != std::string::npos) {
        const size_t end = pos + line.size();
        // The match counts only when it starts a line and ends at the text's end, a line feed or a
        // carriage return, so text with CRLF line ends also matches.
        if ((pos == 0 || text[pos - 1] == '\n') &&
            (end == text.size() || text[end] == '\n' || text[end] == '\r'))
            return true;
        // The search resumes past a rejected hit. For example, "ab" in "xab\nab" is first found at
        // 1 and rejected, then found at 4 and accepted.
        pos = end;
    }
    return false;
}

orvSiteImportInfo ImportInfo(int option, const wxString& codebase, const wxString& oldDir, const wxString& host,
                             const wxString& db)
{
    orvSiteImportInfo info;
    info.codebaseDir = codebase;
    info.oldSiteDir = oldDir;
    info.dbOption = option;
    info.host = host;
    info.dbName = db;
    return info;
}

wxString RunImportCommand(const orvSiteImportInfo& info)
{
    orvCommandSiteImport cmd(info, 0);
    return ErrorOf([&] { EXPECT_TRUE(cmd.Run()); });
}

orvSiteWInfo SiteCommandTest::Details(const wxString& host)
{
    orvSiteWInfo w;
    w.host = host;
    w.siteName = wxString::FromUTF8("Café ☕");
    w.username = wxT("admin");
    w.password = wxString::FromUTF8("S3cr3t-Pässwörd");
    w.email = wxT("admin@") + host;
    w.customDetails = true;
    return w;
}

void SiteCommandTest::TearDownTestSuite()
{
    orvSingleton<orvSvcController>::Destroy();
}

void SiteCommandTest::SetUp()
{
    SiteStackTest::SetUp();
    orvSetSiteManager(m_mgr.get());
}

void SiteCommandTest::TearDown()
{
    // Peek avoids creating the controller in a teardown when no test used it.
    if (orvSingleton<orvSvcController>::Peek() && Controller()->GetSvcState(svcApache) != ssNotRunning)
        Controller()->StopSvc(svcApache);
    orvSetSiteManager(nullptr);
    SiteStackTest::TearDown();
}

pid_t SiteCommandTest::StartApache()
{
    Controller()->StartSvc(svcApache);
    // Returns 0 when the controller does not report Apache as running, or when the port does not
    // accept a connection within 2000 ms.
    if (Controller()->GetSvcState(svcApache) != ssRunning || !PortAccepts(Stack().ApachePort(), 2000))
        return 0;
    return ApachePid();
}

pid_t SiteCommandTest::ApachePid()
{
    orvConfig& cfg = orvConfig::Get();
    const std::string text = ReadBytes(cfg.GetInstallPath(cfg.GetStatic().apache.pidFile));
    // atoi turns an empty or missing pid file into 0.
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

void SiteWindowTest::SetUpTestSuite()
{
    // The shared stack, and with it the layout and MariaDB, exists before the singletons that use
    // it.
    SiteStack::Shared();
    orvSingleton<orvBgWaitMsg>::Instance();
    orvSingleton<orvSvcController>::Instance();
}

void SiteWindowTest::TearDownTestSuite()
{
    // The scheduler's worker ends before the toolkit's clean-up, which
    // would otherwise wait for it.
    orvSingleton<orvBgCommandScheduler>::Destroy();
    SiteCommandTest::TearDownTestSuite();
    orvSingleton<orvBgWaitMsg>::Destroy();
}

void SiteWindowTest::SetUp()
{
    // The skip comes before the base SetUp, so no site manager is registered for a skipped test.
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display";
    SiteCommandTest::SetUp();
}

}  // namespace sitecmd
}  // namespace orvtest
