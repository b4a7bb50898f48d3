// Shared pieces of the site-command tests: the site commands run against
// SiteStack with the test's site manager registered as the application's,
// and the stack's web server driven through the service controller, as the
// commands themselves drive it.
//
// A created or renamed site is asked for by its host name with a Host
// header to 127.0.0.1 (the hosts file is never consulted).
#pragma once

#include "core/common.h"
#include "server/svcctl.h"
#include "sites/site_import_info.h"
#include "support/impexp_support.h"
#include "support/site_fixture.h"

#include <string>
#include <sys/types.h>

namespace orvtest {
// Apart from the other helpers' names in orvtest (some are alike).
namespace sitecmd {

// True when text has line as a whole line.
bool HasLine(const std::string& text, const std::string& line);

// wxString as UTF-8 bytes.
std::string U8(const wxString& s);

// An import as the import dialog fills it: option 0 loads a dump file, 1
// makes an empty database, 2 copies from another server.
orvSiteImportInfo ImportInfo(int option, const wxString& codebase, const wxString& oldDir, const wxString& host,
                             const wxString& db);
// Runs the import command as the scheduler would; "" or the failure message.
wxString RunImportCommand(const orvSiteImportInfo& info);

// SiteStackTest with the fresh site manager registered as the
// application's (orvGetSiteManager) and the web server stopped after every
// test. The service controller lives for the whole test program; it adopts
// the fixture's MariaDB, which it never stops.
class SiteCommandTest : public SiteStackTest {
protected:
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static orvSvcController* Controller() { return orvSingleton<orvSvcController>::Instance(); }
    // Starts the web server through the controller and returns its process
    // id (from its pid file); 0 when it did not come up.
    static pid_t StartApache();
    // The id in the web server's pid file; 0 when there is none.
    static pid_t ApachePid();
    static std::string Get(const wxString& host, const std::string& path)
    {
        return HttpGetHost(Stack().ApachePort(), U8(host), path);
    }
    // A new site's details as the site dialog gives them when the user
    // types their own: a site name and a password beyond ASCII, the
    // administrator "admin" at host.
    static orvSiteWInfo Details(const wxString& host);
};

// SiteCommandTest for the windows that run site commands: skipped without
// a display; the wait box and the service controller are made on this
// thread, as the application makes them at start-up, and the scheduler,
// the controller and the wait box end with the suite.
class SiteWindowTest : public SiteCommandTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
};

}  // namespace sitecmd
}  // namespace orvtest
