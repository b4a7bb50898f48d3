// Editing and deleting a site through their commands against the real
// stack: what changes on disk, in the site list and the databases, and when
// the web server (driven through the service controller) is restarted —
// only when something changed and it runs; never for a delete. A restart is
// seen as a new process id and as the new virtual hosts answering.
#include "core/bg_command.h"
#include "sites/site_commands.h"
#include "support/desktop_user.h"
#include "support/site_cmd_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvtest;
using namespace orvtest::sitecmd;

namespace {

class EditSiteCmd : public SiteCommandTest {
protected:
    // A site made by the site manager, as after its creation command.
    orvSiteInfo Created(const wxString& host, const wxString& dbName)
    {
        const orvSiteInfo site = Stack().NewSite(host, dbName);
        Mgr().CreateSite(site);
        return site;
    }
    static orvSiteInfo Saved(const wxString& host) { return Stack().SavedDynamic().sites.GetSite(host); }
    static bool SavedHas(const wxString& host) { return Stack().SavedDynamic().sites.HasSite(host); }
};

// Keeps a copy of the command of every done event.
class CopySink : public wxEvtHandler {
public:
    CopySink() { Bind(orvEVT_BG_COMMAND_DONE, &CopySink::OnDone, this); }
    int m_count = 0;
    bool m_ok = false;
    std::unique_ptr<orvICommand> m_copy;

private:
    void OnDone(orvBgCommandDoneEvent& event)
    {
        ++m_count;
        m_ok = event.IsOk();
        m_copy.reset(event.GetCommand() ? event.GetCommand()->Clone() : nullptr);
    }
};

}  // namespace

TEST_F(EditSiteCmd, RenameAndUrlPathAreAppliedAndARunningApacheServesThem)
{
    orvSiteInfo edited = Created(wxT("ed.test"), wxT("ed_db"));
    const pid_t before = StartApache();
    ASSERT_NE(before, 0);
    edited.host = wxT("ed2.test");
    edited.urlPath = wxT("shop");

    LogRecorder log;
    // Run through a copy, as the scheduler's done event would carry one.
    const std::unique_ptr<orvICommand> copy(orvCommandEditSite(wxT("ed.test"), edited, 0).Clone());
    EXPECT_TRUE(copy->Run());

    EXPECT_FALSE(SavedHas(wxT("ed.test")));
    const orvSiteInfo saved = Saved(wxT("ed2.test"));
    EXPECT_EQ(saved.urlPath, wxT("shop"));
    EXPECT_EQ(saved.dbName, wxT("ed_db"));
    EXPECT_TRUE(wxFileName::DirExists(Stack().SitesDir() + wxT("/ed2.test")));

    EXPECT_EQ(log.Count(wxT("orvSvcController::RestartSvc() SvcId:0 CurSt:run ")), 1);
    EXPECT_NE(ApachePid(), before);
    const std::string page = Get(wxT("ed2.test"), "/shop/");
    EXPECT_TRUE(HasLine(page, "Site folder: sites/ed2.test")) << page;
    EXPECT_TRUE(HasLine(page, "Path: /shop/")) << page;
}

TEST_F(EditSiteCmd, AnEditThatChangesNothingTouchesNothing)
{
    orvSiteInfo edited = Created(wxT("same.test"), wxT("same_db"));
    const pid_t apache = StartApache();
    ASSERT_NE(apache, 0);
    // Fields the edit does not look at.
    edited.dbName = wxT("other_db");
    edited.drupalSiteDir = wxT("elsewhere");
    edited.codebaseDir = wxT("/nowhere");

    const SiteStack::State before = Stack().Snapshot();
    LogRecorder log;
    EXPECT_TRUE(orvCommandEditSite(wxT("same.test"), edited, 0).Run());
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_EQ(log.Count(wxT("RestartSvc")), 0);
    EXPECT_EQ(ApachePid(), apache);
}

TEST_F(EditSiteCmd, ARefusedUrlPathStopsTheEditBeforeTheRename)
{
    orvSiteInfo edited = Created(wxT("keep.test"), wxT("keep_db"));
    edited.host = wxT("moved.test");
    edited.urlPath = wxT("my shop");

    const SiteStack::State before = Stack().Snapshot();
    const wxString message = ErrorOf([&] { orvCommandEditSite(wxT("keep.test"), edited, 0).Run(); });
    EXPECT_TRUE(message.StartsWith(wxT("Invalid URL path - 'my shop'\n"))) << message;
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
}

TEST_F(EditSiteCmd, AChangeWhileApacheIsStoppedStartsNothing)
{
    orvSiteInfo edited = Created(wxT("php.test"), wxT("php_db"));
    edited.phpNum = 1;
    LogRecorder log;
    EXPECT_TRUE(orvCommandEditSite(wxT("php.test"), edited, 0).Run());
    EXPECT_EQ(Saved(wxT("php.test")).phpNum, 1);
    EXPECT_EQ(log.Count(wxT("RestartSvc")), 0);
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
    EXPECT_FALSE(PortAccepts(Stack().ApachePort()));
}

TEST_F(EditSiteCmd, TheDefaultSiteKeepsHostAndUrlPathButTakesItsPhpChoice)
{
    const pid_t apache = StartApache();
    ASSERT_NE(apache, 0);
    orvSiteInfo edited = Saved(wxT("localhost"));
    edited.host = wxT("other.test");
    edited.urlPath = wxT("x");

    const SiteStack::State before = Stack().Snapshot();
    EXPECT_TRUE(orvCommandEditSite(wxT("localhost"), edited, 0).Run());
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_EQ(ApachePid(), apache);

    // With a PHP change as well, that change alone is applied, to the
    // default site under its own host, and Apache restarts.
    edited.phpNum = 1;
    EXPECT_TRUE(orvCommandEditSite(wxT("localhost"), edited, 0).Run());
    const orvSiteInfo saved = Saved(wxT("localhost"));
    EXPECT_EQ(saved.phpNum, 1);
    EXPECT_EQ(saved.urlPath, wxT(""));
    EXPECT_FALSE(SavedHas(wxT("other.test")));
    EXPECT_NE(ApachePid(), apache);
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssRunning);
}

TEST_F(EditSiteCmd, AFailedStepEndsTheEditWithoutARestart)
{
    orvSiteInfo edited = Created(wxT("fail.test"), wxT("fail_db"));
    const pid_t apache = StartApache();
    ASSERT_NE(apache, 0);
    const SiteStack::State before = Stack().Snapshot();

    EXPECT_EQ(ErrorOf([&] { orvCommandEditSite(wxT("nope.test"), edited, 0).Run(); }),
              wxT("Site with host 'nope.test' not found"));
    edited.host = wxT("localhost");
    EXPECT_EQ(ErrorOf([&] { orvCommandEditSite(wxT("fail.test"), edited, 0).Run(); }),
              wxT("Site already exists - 'localhost'"));

    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_EQ(ApachePid(), apache);
}

TEST_F(EditSiteCmd, DeleteLeavesARunningApacheAloneAndItsCopyKeepsHostAndManager)
{
    Created(wxT("del.test"), wxT("del_db"));
    const pid_t apache = StartApache();
    ASSERT_NE(apache, 0);

    LogRecorder log;
    CopySink sink;
    orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new orvDeleteSiteCommand(wxT("del.test"), &Mgr()),
                                                                 &sink);
    EXPECT_TRUE(PumpUntil([&] { return sink.m_count == 1; }, 30000));
    orvSingleton<orvBgCommandScheduler>::Destroy();
    EXPECT_TRUE(sink.m_ok);

    EXPECT_FALSE(SavedHas(wxT("del.test")));
    EXPECT_FALSE(Stack().HasDatabase("del_db"));
    EXPECT_FALSE(wxFileName::DirExists(Stack().SitesDir() + wxT("/del.test")));
    EXPECT_EQ(log.Count(wxT("RestartSvc")), 0);
    EXPECT_EQ(ApachePid(), apache);
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssRunning);
    EXPECT_TRUE(PortAccepts(Stack().ApachePort()));

    // The done event's copy names the same site on the same manager.
    ASSERT_TRUE(sink.m_copy);
    EXPECT_EQ(ErrorOf([&] { sink.m_copy->Run(); }), wxT("Trying to delete unknown host - 'del.test'"));
    EXPECT_EQ(ErrorOf([&] { orvDeleteSiteCommand(wxT("localhost"), &Mgr()).Run(); }),
              wxT("Cannot delete default site"));
}

// A site in the codebase of a desktop user (own group first, then groups of
// smaller ids), where the web server's user, running the site's PHP, made a
// folder of its own at 0700 with a file at 0600 in the files folder: the
// user cannot enter it, the web server can remove it. Delete removes the
// folder, the database and the list entry, as a Drupal installer left the
// site (0555 and 0444) and as an earlier Delete that stopped there left it
// (hosts line, settings.php and modules gone; files folder, database and
// list entry kept).
TEST_F(EditSiteCmd, DeleteRemovesWhatTheWebServerMadeInADesktopUsersSite)
{
    DesktopUser user(0755);
    ASSERT_TRUE(user.Ok()) << user.Error();
    const std::string codebase = user.Home() + "/drupal";
    ASSERT_EQ(mkdir(codebase.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((codebase + "/sites").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((codebase + "/sites/default").c_str(), 0755), 0);
    WriteBytes(wxString(codebase + "/sites/default/settings.php"), "<?php\n");
    const std::string owner = std::to_string(user.Uid()) + ":" + std::to_string(user.Gid());
    ASSERT_EQ(std::system(("chown -R " + owner + " '" + codebase + "'").c_str()), 0);

    struct Case {
        const char* what;
        const wxChar* host;
        bool halfRemoved;
    } cases[] = {
        {"as Drupal's installer leaves it", wxT("whole.test"), false},
        {"half removed by an earlier Delete", wxT("half.test"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString db = wxString(c.host).BeforeFirst(wxT('.')) + wxT("_db");
        orvSiteInfo site = Stack().NewSite(c.host, db);
        site.codebaseDir = wxString(codebase);
        ASSERT_EQ(ErrorOf([&] { Mgr().CreateSite(site); }), wxT(""));
        const std::string siteDir = codebase + "/sites/" + U8(c.host);
        const std::string files = siteDir + "/files";
        ASSERT_EQ(RunAsUser("www-data", [&] {
                      const std::string locked = files + "/locked";
                      if (mkdir(locked.c_str(), 0700) != 0 || mkdir((locked + "/cache").c_str(), 0700) != 0)
                          return false;
                      const int fd = open((locked + "/cache/page.php").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                      return fd >= 0 && write(fd, "x", 1) == 1 && close(fd) == 0;
                  }),
                  0);
        // The codebase's owner cannot enter it.
        ASSERT_EQ(RunAsUser(user.Name().c_str(), [&] { return access((files + "/locked").c_str(), X_OK) == 0; }), 1);
        // The site's modules, the owner's.
        ASSERT_EQ(RunAsUser(user.Name().c_str(), [&] {
                      return mkdir((siteDir + "/modules").c_str(), 0755) == 0 &&
                             close(open((siteDir + "/modules/own.module").c_str(), O_WRONLY | O_CREAT, 0644)) == 0;
                  }),
                  0);
        if (c.halfRemoved) {
            Mgr().RemoveHostsEntry(c.host);
            ASSERT_EQ(std::system(("rm -r '" + siteDir + "/modules' '" + siteDir + "/settings.php'").c_str()), 0);
        } else {
            ASSERT_TRUE(HardenLikeDrupal(siteDir));
        }

        EXPECT_EQ(ErrorOf([&] { orvDeleteSiteCommand(c.host, &Mgr()).Run(); }), wxT(""));
        EXPECT_FALSE(wxFileName::Exists(wxString(siteDir), wxFILE_EXISTS_ANY));
        EXPECT_FALSE(Stack().HasDatabase(U8(db)));
        EXPECT_FALSE(SavedHas(c.host));
        EXPECT_EQ(HostsAddress(ReadBytes(Stack().HostsPath()), U8(c.host)), "");
    }
    // The rest of the codebase stays.
    EXPECT_TRUE(FileExists(wxString(codebase + "/sites/default/settings.php")));
}

// A site an earlier version made in a desktop user's codebase holds folders
// of root's. Delete, acting as the user, stops there and says that what it
// met is root's, pointing to the README's section; once the README's
// recipe has given the site folder to the codebase's owner, Delete again
// finishes the job.
TEST_F(EditSiteCmd, DeleteOfASiteAnEarlierVersionLeftNamesRootsFolderAndFinishesAfterTheRecipe)
{
    DesktopUser user(0755);
    ASSERT_TRUE(user.Ok()) << user.Error();
    const std::string codebase = user.Home() + "/drupal";
    ASSERT_EQ(mkdir(codebase.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((codebase + "/sites").c_str(), 0755), 0);
    const std::string owner = std::to_string(user.Uid()) + ":" + std::to_string(user.Gid());
    ASSERT_EQ(std::system(("chown -R " + owner + " '" + codebase + "'").c_str()), 0);

    const wxChar* host = wxT("old.test");
    orvSiteInfo site = Stack().NewSite(host, wxT("old_db"));
    site.codebaseDir = wxString(codebase);
    ASSERT_EQ(ErrorOf([&] { Mgr().CreateSite(site); }), wxT(""));
    // As an earlier version left it: root's folder with root's file in it.
    const std::string siteDir = codebase + "/sites/old.test";
    const std::string roots = siteDir + "/modules";
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    WriteBytes(wxString(roots + "/old.module"), "<?php\n");

    const wxString error = ErrorOf([&] { orvDeleteSiteCommand(host, &Mgr()).Run(); });
    EXPECT_NE(error.Find(wxT("'") + wxString(roots) + wxT("/old.module' belongs to root, inside a codebase where the panel acts ")
                         wxT("with the rights of ") + wxString(user.Name()) + wxT(", who may not change it.")),
              wxNOT_FOUND)
        << error;
    EXPECT_NE(error.Find(wxT("see 'Sites made by earlier versions' in the README")), wxNOT_FOUND) << error;
    EXPECT_TRUE(FileExists(wxString(roots + "/old.module")));

    // The README's recipe, its first steps: the site to the codebase's owner.
    ASSERT_EQ(std::system(("cd / && chown -R -P " + user.Name() + ": '" + siteDir + "'").c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { orvDeleteSiteCommand(host, &Mgr()).Run(); }), wxT(""));
    EXPECT_FALSE(wxFileName::Exists(wxString(siteDir), wxFILE_EXISTS_ANY));
    EXPECT_FALSE(Stack().HasDatabase("old_db"));
    EXPECT_FALSE(SavedHas(host));
}
