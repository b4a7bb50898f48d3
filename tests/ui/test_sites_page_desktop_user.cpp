// A new user on a machine an installer set up, through the real windows:
// their own group first with the largest id, two groups of smaller ids, and
// a Drupal codebase in their home. The site they import through the Sites
// page is theirs and served; after Drupal's hardening a port change through
// the settings dialog rewrites its settings.php and keeps the modes; and a
// locked folder the web server made in its files folder does not stop
// Delete.
#include "sites_page_import_test.h"

#include "support/desktop_user.h"
#include "support/settings_page_support.h"
#include "support/settings_support.h"
#include "ui/settings/ports_panel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using namespace sitespage;

class DesktopUserSite : public SitesPageImportTest {
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        // The port change rewrites the servers' files: kept to put back.
        ms_original = ReadAll(SettingsFiles());
    }

    void TearDown() override
    {
        if (!ms_original.empty())
            RestoreLaidOutServers(ms_original);
        SitesPageImportTest::TearDown();
    }

    // The permission bits of path (not followed); -1 when it is missing.
    static int Mode(const wxString& path)
    {
        struct stat st {};
        return lstat(path.fn_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    static uid_t Owner(const wxString& path)
    {
        struct stat st {};
        return lstat(path.fn_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    // Changes Apache's port to port on the settings dialog's Ports page,
    // as a person types it and presses OK; the boxes the apply showed.
    static std::vector<ModalSeen> ChangeApachePort(int port)
    {
        bool closed = false;
        const std::vector<ModalSeen> boxes =
            RunSettingsDialog(CCSettingsDialog::PAGE_PORTS, [&](CCSettingsDialog& settings) {
                wxWindow* ports = settings.GetPage(CCSettingsDialog::PAGE_PORTS);
                ASSERT_TRUE(ports);
                ASSERT_EQ(settings.GetBookCtrl()->GetCurrentPage(), ports);
                wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(ports->FindWindow(CCPortsPanel::ID_APACHE_PORT));
                Type(field, wxString::Format(wxT("%d"), port));
                ClickOn(settings.FindWindow(wxID_OK));
                closed = WaitUntil([&] { return !settings.IsModal(); }, 120000);
            });
        EXPECT_TRUE(closed) << "the settings dialog stayed open after OK";
        return boxes;
    }

    static FileBytes ms_original;
};

FileBytes DesktopUserSite::ms_original;

}  // namespace

TEST_F(DesktopUserSite, TheirImportedSiteIsTheirsKeepsDrupalsModesAndDeletesWhateverTheWebServerMadeInIt)
{
    DesktopUser user(0755);
    ASSERT_TRUE(user.Ok()) << user.Error();
    const std::string owner = std::to_string(user.Uid()) + ":" + std::to_string(user.Gid());
    const wxString home = wxString::FromUTF8(user.Home().c_str());
    const wxString codebase = home + wxT("/drupal");
    const wxString host = wxT("desk.localhost");
    const wxString site = codebase + wxT("/sites/") + host;
    const std::string db = "desk_db";

    // Their codebase: a copy of the stack's, with an old site to import and
    // the dump they import it with, all of it theirs.
    const ProgramResult copy =
        RunProgram({"/bin/cp", "-a", U8(Stack().DefaultCodebaseDir()), U8(codebase)}, std::string(), home);
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    MakeOldSite(codebase);
    const wxString dump = home + wxT("/dump.sql");
    WriteBytes(dump, kDump);
    for (const wxString& path : {codebase, dump}) {
        const ProgramResult chown = RunProgram({"/bin/chown", "-R", owner, U8(path)}, std::string(), home);
        ASSERT_EQ(chown.exitCode, 0) << chown.err;
    }

    // The import makes a site that is theirs, with nothing of root's in it,
    // and the web server serves it from their codebase.
    ImportThroughThePage({ID_IMPORT_OPT_DUMP, dump, wxString::FromUTF8(db.c_str()), wxT("desk")}, codebase);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wxFileName::DirExists(site)) << "the import made no site folder";
    for (const wxString& path : {site, site + wxT("/settings.php"), site + wxT("/files")})
        EXPECT_EQ(Owner(path), user.Uid()) << U8(path);
    const ProgramResult roots = RunProgram({"/usr/bin/find", U8(site), "-user", "0"}, std::string(), home);
    EXPECT_EQ(roots.exitCode, 0) << roots.err;
    EXPECT_EQ(roots.out, "") << "root's files in the imported site";
    ExpectServed(host, db, "Database: OK " + db + " (users: 2)", codebase);
    ClosePage();

    // Drupal's installer hardens the site; a port change through the
    // settings dialog writes the new port into settings.php and leaves the
    // folder and the file as read-only as it found them.
    ASSERT_TRUE(HardenLikeDrupal(U8(site)));
    const int port = FreeTcpPort();
    const std::vector<ModalSeen> boxes = ChangeApachePort(port);
    EXPECT_TRUE(boxes.empty()) << boxes[0].title << ": " << boxes[0].message;
    EXPECT_EQ(Stack().SavedDynamic().services.apachePort, port);
    const std::string settings = ReadBytes(site + wxT("/settings.php"));
    EXPECT_TRUE(HasLine(settings, "$base_url = 'http://" + U8(host) + ":" + std::to_string(port) + "';"))
        << settings;
    EXPECT_EQ(Mode(site), 0555);
    EXPECT_EQ(Mode(site + wxT("/settings.php")), 0444);
    EXPECT_EQ(Owner(site + wxT("/settings.php")), user.Uid());
    const std::string page = HttpGetHost(port, U8(host), "/");
    EXPECT_TRUE(HasLine(page, "Site folder: sites/" + U8(host))) << page;

    // The web server's user makes a folder only it may enter, with a file
    // only it may read, in the site's files folder.
    const std::string locked = U8(site) + "/files/locked";
    ASSERT_EQ(RunAsUser("www-data",
                        [&] {
                            if (mkdir(locked.c_str(), 0700) != 0 || chmod(locked.c_str(), 0700) != 0)
                                return false;
                            const int fd = open((locked + "/cache.bin").c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                            const bool written = fd >= 0 && write(fd, "x", 1) == 1;
                            if (fd >= 0)
                                close(fd);
                            return written;
                        }),
              0);
    EXPECT_EQ(Mode(wxString::FromUTF8(locked.c_str())), 0700);
    EXPECT_EQ(Mode(wxString::FromUTF8((locked + "/cache.bin").c_str())), 0600);
    // The codebase's owner alone cannot even list it.
    EXPECT_EQ(RunAsUser(user.Name().c_str(),
                        [&] {
                            DIR* dir = opendir(locked.c_str());
                            const bool refused = !dir && errno == EACCES;
                            if (dir)
                                closedir(dir);
                            return refused;
                        }),
              0);

    // Delete through the page removes the folder, the database and the
    // list entry, with the question as the only box.
    OpenPage();
    const int row = RowOf(host);
    ASSERT_GE(row, 0);
    SelectRow(row);
    ModalAnswerer ok(wxID_OK);
    ClickOn(Button(orvSitesPanel::ID_DELETE));
    ASSERT_TRUE(WaitDone(1));
    ASSERT_GE(ok.MessageBoxes().size(), 1u);
    EXPECT_EQ(ok.MessageBoxes()[0].title, wxT("Delete Orvane Drupal Site"));
    for (size_t i = 1; i < ok.MessageBoxes().size(); ++i)
        ADD_FAILURE() << "after Delete: " << ok.MessageBoxes()[i].title << ": " << ok.MessageBoxes()[i].message;
    EXPECT_EQ(m_boxAtDone, wxT("Deleting..."));
    EXPECT_FALSE(wxFileName::Exists(site, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW))
        << "the site folder is still there";
    EXPECT_FALSE(Stack().HasDatabase(db));
    EXPECT_EQ(RowOf(host), -1);
    EXPECT_FALSE(Stack().SavedDynamic().sites.HasSite(host));
    EXPECT_EQ(HostsAddress(Hosts(), U8(host)), "");
}
