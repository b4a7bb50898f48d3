// The Sites page as a person meets it: its list and buttons, new sites,
// a failing create, edit, delete and the exports.
#include "sites_page_test.h"

using namespace sitespage;

// With nothing selected the four letters are all dashes. Going by the comments below, the default
// site in module mode enables only the first two, a FastCGI default site adds the third, and any
// other site enables all four.
TEST_F(SitesPageTest, ListsTheSitesAndEnablesTheButtonsByTheSelection)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    // The URL path is set in the dynamic settings after the site is made and before the page
    // opens, so the first load already shows "store" in the URL column.
    orvSiteInfo shop = Dynamic().sites.GetSite(wxT("shop.localhost"));
    shop.urlPath = wxT("store");
    Dynamic().sites.SetSite(shop);
    orvSitesPanel* page = OpenPage();

    // Built as described: columns (never narrower than these, wider for a
    // longer text), buttons, the export menu.
    wxListItem col;
    const wxChar* titles[] = {wxT("URL"), wxT("Database"), wxT("PHP")};
    // These widths are minimums. A column may grow to fit a longer title, so the check below is
    // at-least, not equal.
    const int widths[] = {180, 100, 100};
    ASSERT_EQ(List()->GetColumnCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // The mask asks GetColumn for both the title text and the width. Without it the item comes
        // back without them.
        col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
        ASSERT_TRUE(List()->GetColumn(i, col));
        EXPECT_EQ(col.GetText(), titles[i]);
        EXPECT_GE(col.GetWidth(), widths[i]);
    }
    EXPECT_EQ(List()->GetName(), wxT("listCtrl"));
    EXPECT_EQ(List()->GetId(), orvSitesPanel::ID_LIST);
    const std::pair<int, const wxChar*> buttons[] = {{orvSitesPanel::ID_NEW, wxT("New...")},
                                                     {orvSitesPanel::ID_IMPORT, wxT("Import...")},
                                                     {orvSitesPanel::ID_GO_TO, wxT("Go To...")},
                                                     {orvSitesPanel::ID_EDIT, wxT("Edit...")},
                                                     {orvSitesPanel::ID_DELETE, wxT("Delete")}};
    for (const auto& b : buttons) {
        ASSERT_TRUE(Button(b.first)) << b.second;
        EXPECT_EQ(Button(b.first)->GetLabel(), b.second);
        EXPECT_EQ(Button(b.first)->GetName(), wxT("button"));
        EXPECT_GE(Button(b.first)->GetSize().x, 100);
    }
    ASSERT_TRUE(ExportButton());
    EXPECT_TRUE(Button(orvSitesPanel::ID_NEW)->IsEnabled());
    EXPECT_TRUE(Button(orvSitesPanel::ID_IMPORT)->IsEnabled());
    EXPECT_EQ(Enabled(), "----");

    // The rows: the site manager's sites, in its order.
    ASSERT_EQ(List()->GetItemCount(), Mgr().GetSiteCount());
    const int def = RowOf(wxT("localhost"));
    const int row = RowOf(wxT("shop.localhost"));
    ASSERT_GE(def, 0);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(def, 0), Url(wxT("localhost")));
    EXPECT_EQ(Cell(def, 1), wxT("drupal"));
    EXPECT_EQ(Cell(row, 0), Url(wxT("shop.localhost"), wxT("store")));
    EXPECT_EQ(Cell(row, 1), wxT("shop"));
    // The PHP column follows the mode. In module mode it shows the active version, in FastCGI mode
    // "Default (<active>)". The flag goes back to 0 so the selection checks below start in module
    // mode.
    const wxString active = Dynamic().services.GetActivePhpVersion();
    EXPECT_EQ(Cell(row, 2), active);
    Dynamic().services.isPhpFastCgi = 1;
    EXPECT_EQ(Cell(row, 2), wxT("Default (") + active + wxT(")"));
    Dynamic().services.isPhpFastCgi = 0;

    // Every control inside its parent, no overlap, at least its best size.
    EXPECT_TRUE(LayoutFaults(page).empty()) << JoinFaults(LayoutFaults(page));
    // An empty path back means the screenshot was not written.
    const wxString shot = SaveScreenshotAs(m_host, wxT("sites_page.png"));
    EXPECT_NE(shot, wxT(""));

    // Each script queued with Then runs on the next dialog shown. Met counts the dialogs shown so
    // far.
    DialogScripts dialogs;
    // Module mode, the default site: opened and exported only; a double
    // click opens nothing.
    SelectRow(def);
    EXPECT_EQ(Enabled(), "GE--");
    // A double click on the default row. The 300 ms give a dialog time to appear, and none may.
    ClickRow(def, true);
    RunEventsFor(300);
    EXPECT_EQ(dialogs.Met(), 0);
    // Another site: everything.
    SelectRow(row);
    EXPECT_EQ(Enabled(), "GEDX");
    // A click on the empty part of the list clears the selection.
    ClickEmptyPartOfList();
    // Clearing the selection arrives through list events, so the buttons are polled rather than
    // read at once.
    EXPECT_TRUE(WaitUntil([&] { return Enabled() == "----"; })) << Enabled();
    EXPECT_EQ(List()->GetSelectedItemCount(), 0);

    // FastCGI mode: the default site can be edited (its PHP entry), and a
    // double click opens the site dialog for it.
    Dynamic().services.isPhpFastCgi = 1;
    SelectRow(def);
    EXPECT_EQ(Enabled(), "GED-");
    wxString title;
    wxString hostShown;
    // The script only reads the title and the host field and presses nothing. The dialog ends
    // without OK, which the checks below treat as cancelled.
    dialogs.Then([&](wxDialog& dlg) {
        title = dlg.GetTitle();
        hostShown = Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue();
    });
    ClickRow(def, true);
    // Met reaching 1 with nothing pending means the script above has run on the site dialog.
    EXPECT_TRUE(WaitUntil([&] { return dialogs.Met() == 1 && dialogs.Pending() == 0; }));
    RunEventsFor(200);
    EXPECT_NE(title, wxT(""));
    EXPECT_EQ(hostShown, wxT("localhost"));
    // Cancelled: nothing queued.
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
}

TEST_F(SitesPageTest, NewSiteWithCustomDetailsIsServedWithItsFilesAndTypedAdministrator)
{
    // The web server must be running for the page fetch below; 0 is taken as failure to start.
    ASSERT_NE(StartApache(), 0);
    OpenPage();
    const int rows = List()->GetItemCount();
    const wxString password = wxT("Pw-9 s3cret!");
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Shop"));
        ClickOn(dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS));
        // Checking Custom details enables the fields through an event. Typing into a still
        // disabled field would be lost, so this waits for the password box.
        ASSERT_TRUE(WaitUntil([&] { return Text(&dlg, orvSiteDlg::ID_PASSWORD)->IsEnabled(); }));
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("shop"));
        Type(Text(&dlg, orvSiteDlg::ID_USER_NAME), wxT("webmaster"));
        Type(Text(&dlg, orvSiteDlg::ID_PASSWORD), password);
        Type(Text(&dlg, orvSiteDlg::ID_CONFIRMATION), password);
        Type(Text(&dlg, orvSiteDlg::ID_EMAIL), wxT("web@shop.localhost"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_NEW));
    // WaitDone(n) waits for the n-th finished command. m_boxAtDone holds the wait box's text at
    // that moment, and m_hostEnabledAtDone shows the window was disabled while the command ran and
    // is enabled again afterwards.
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    EXPECT_EQ(m_boxAtDone, wxT("Your new site is being initialized..."));
    EXPECT_TRUE(m_boxParentOk);
    EXPECT_FALSE(m_hostEnabledAtDone);
    EXPECT_TRUE(m_host->IsEnabled());

    // The list shows it.
    EXPECT_EQ(List()->GetItemCount(), rows + 1);
    EXPECT_GE(RowOf(wxT("shop.localhost")), 0);
    // Served by the restarted web server on its host and port.
    const std::string page = Get(wxT("shop.localhost"), "/");
    EXPECT_TRUE(HasLine(page, "Site folder: sites/shop.localhost")) << page;
    EXPECT_TRUE(HasLine(page, "Database: OK shop (users: 1)")) << page;
    // Its database, settings.php, virtual host and hosts line.
    EXPECT_TRUE(Stack().HasDatabase("shop"));
    EXPECT_TRUE(FileExists(Stack().SitesDir() + wxT("/shop.localhost/settings.php")));
    EXPECT_NE(Vhosts().find("shop.localhost"), std::string::npos) << Vhosts();
    EXPECT_EQ(HostsAddress(Hosts(), "shop.localhost"), "127.0.0.1") << Hosts();
    // The typed administrator.
    EXPECT_EQ(Sql("SELECT name, mail FROM shop.users WHERE uid=1"), "webmaster\tweb@shop.localhost");
    // The users table stores a hash, not the typed password, so the password is checked against
    // the hash rather than compared as text.
    EXPECT_TRUE(PasswordVerifies(password, Sql("SELECT pass FROM shop.users WHERE uid=1")));
}

TEST_F(SitesPageTest, NewSiteWithoutCustomDetailsGivesUserOneTheLatestSitesHash)
{
    const wxString latest = Mgr().GetLatestCreatedSite();
    orvSiteInfo latestSite;
    Mgr().GetSiteByHost(latest, &latestSite);
    // The database name is quoted with backticks because it comes from the site record, not from a
    // fixed literal.
    const std::string hash = Sql("SELECT pass FROM `" + U8(latestSite.dbName) + "`.users WHERE uid=1");
    ASSERT_NE(hash, "");
    OpenPage();
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        // The taken-over password is not shown: the dialog's mask is.
        EXPECT_NE(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), wxString::FromUTF8(hash.c_str()));
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Blog"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_NEW));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    EXPECT_GE(RowOf(wxT("blog.localhost")), 0);
    EXPECT_EQ(Sql("SELECT pass FROM blog.users WHERE uid=1"), hash);
}

TEST_F(SitesPageTest, AFailingCreateHidesTheBoxShowsOneErrorAndStillReloads)
{
    const wxString script = SetupScript();
    const std::string original = ReadBytes(script);
    // The setup script is replaced by one that prints to stderr and exits with 3, so the install
    // step fails after the site is made.
    WriteBytes(script, "<?php\nfwrite(STDERR, \"installer broken\\n\");\nexit(3);\n");
    OpenPage();
    const int rows = List()->GetItemCount();
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Broken"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_NEW));
    const bool done = WaitDone(1);
    // The original script goes back before the assert, so a timeout cannot leave the broken
    // installer for later tests.
    WriteBytes(script, original);
    ASSERT_TRUE(done);
    // Extra events let any second error box show up before the count of one is checked.
    RunEventsFor(200);
    EXPECT_EQ(m_done, 1);
    EXPECT_FALSE(WaitBox());
    EXPECT_TRUE(m_host->IsEnabled());
    const std::vector<ModalSeen> boxes = dialogs.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, wxT("Error"));
    EXPECT_TRUE(boxes[0].message.StartsWith(wxT("Web install failed."))) << boxes[0].message;
    EXPECT_NE(boxes[0].message.Find(wxT("installer broken")), wxNOT_FOUND) << boxes[0].message;
    // The site the command had made before the script failed is listed.
    EXPECT_EQ(List()->GetItemCount(), Mgr().GetSiteCount());
    // One more row than before: the site record made before the script failed is kept and shown
    // after the reload.
    EXPECT_EQ(List()->GetItemCount(), rows + 1);
    EXPECT_GE(RowOf(wxT("broken.localhost")), 0);

    // It is the latest created site, and its database has no users table:
    // the next New... still opens the site dialog, with the default site's
    // administrator, and the log says why.
    ASSERT_EQ(Mgr().GetLatestCreatedSite(), wxT("broken.localhost"));
    ASSERT_TRUE(Stack().HasDatabase("broken"));
    ASSERT_EQ(Sql("SHOW TABLES FROM broken LIKE 'users'"), "");
    LogRecorder log;
    // After Clear no message boxes are left, but Met keeps counting. The dialog opened here is the
    // second one met, hence Met() == 2.
    dialogs.Clear();
    wxString userShown;
    dialogs.Then([&](wxDialog& dlg) { userShown = Text(&dlg, orvSiteDlg::ID_USER_NAME)->GetValue(); });
    ClickOn(Button(orvSitesPanel::ID_NEW));
    EXPECT_TRUE(WaitUntil([&] { return dialogs.Met() == 2 && !userShown.empty(); }));
    RunEventsFor(200);
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    // With the latest site's users table missing, the administrator falls back to the default
    // site's, which lives in the drupal database.
    EXPECT_EQ(std::string(userShown.utf8_str()), Sql("SELECT name FROM drupal.users WHERE uid=1"));
    EXPECT_TRUE(log.Contains(wxT("The administrator of the latest created site 'broken.localhost' cannot be read ")
                             wxT("(MySQL Error:Table 'broken.users' doesn't exist)")))
        << log.Dump();
    // Still one finished command: opening the site dialog without OK queues nothing.
    EXPECT_EQ(m_done, 1);
}

TEST_F(SitesPageTest, EditRenamesAndMovesTheUrlPathAndTheListShowsIt)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
    SelectRow(RowOf(wxT("shop.localhost")));
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        // The subdomain becomes store and the URL path becomes cms. The database keeps its name
        // shop, as the checks below show.
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("store"));
        Type(Text(&dlg, orvSiteDlg::ID_URL_PATH), wxT("cms"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_EDIT));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    EXPECT_EQ(m_boxAtDone, wxT("Applying changes..."));

    const int row = RowOf(wxT("store.localhost"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(RowOf(wxT("shop.localhost")), -1);
    EXPECT_EQ(Cell(row, 0), Url(wxT("store.localhost"), wxT("cms")));
    EXPECT_EQ(Cell(row, 1), wxT("shop"));
    const orvSiteInfo site = Stack().SavedDynamic().sites.GetSite(wxT("store.localhost"));
    EXPECT_EQ(site.urlPath, wxT("cms"));
    EXPECT_EQ(site.dbName, wxT("shop"));
    EXPECT_FALSE(Stack().SavedDynamic().sites.HasSite(wxT("shop.localhost")));
    EXPECT_EQ(HostsAddress(Hosts(), "store.localhost"), "127.0.0.1");
    // The old host's hosts line is gone; an empty address means no line for it.
    EXPECT_EQ(HostsAddress(Hosts(), "shop.localhost"), "");
    EXPECT_NE(Vhosts().find("store.localhost"), std::string::npos);
    EXPECT_TRUE(Stack().HasDatabase("shop"));
}

// A change that moves the rows keeps the selection on its site: a renamed
// site goes to the end of the list and is still the one selected there,
// with Edit and Delete acting on it; a deleted one leaves nothing selected,
// not the site that took its row.
TEST_F(SitesPageTest, TheSelectionStaysWithItsSiteWhenAChangeMovesTheRows)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    Mgr().CreateSite(Stack().NewSite(wxT("blog.localhost"), wxT("blog")));
    OpenPage();
    // Collects every selected row by walking GetNextItem from -1, so a second stray selection
    // would show up as an extra entry.
    const auto selected = [this] {
        std::vector<long> rows;
        for (long row = List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
             row = List()->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(row);
        return rows;
    };
    SelectRow(RowOf(wxT("shop.localhost")));
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("store"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_EDIT));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    const long store = RowOf(wxT("store.localhost"));
    // The renamed site is added again at the end, so it now comes after blog although shop sorted
    // earlier.
    ASSERT_GT(store, RowOf(wxT("blog.localhost")));
    EXPECT_EQ(selected(), std::vector<long>{store});
    EXPECT_EQ(Enabled(), "GEDX");

    SelectRow(RowOf(wxT("blog.localhost")));
    ModalAnswerer ok(wxID_OK);
    ClickOn(Button(orvSitesPanel::ID_DELETE));
    // 2 counts from the start of the test: the edit was the first finished command and this delete
    // is the second.
    ASSERT_TRUE(WaitDone(2));
    ASSERT_EQ(ok.MessageBoxes().size(), 1u);
    EXPECT_NE(ok.MessageBoxes()[0].message.Find(wxT("http://blog.localhost:")), wxNOT_FOUND);
    EXPECT_EQ(RowOf(wxT("blog.localhost")), -1);
    EXPECT_GE(RowOf(wxT("store.localhost")), 0);
    // Blog's row now holds the next site, and it must not have taken over the selection.
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(Enabled(), "----");
}

TEST_F(SitesPageTest, EditInFastCgiModeSetsTheSitesPhpEntry)
{
    const wxArrayString& versions = orvConfig::Get().GetVersions().php;
    ASSERT_GE(versions.size(), 1u);
    Dynamic().services.isPhpFastCgi = 1;
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
    // The index of the last PHP entry in the static settings. For example, with three entries last
    // is 2, and the combo index is 3 because of the leading Default entry.
    const int last = int(orvConfig::Get().GetStatic().php.size()) - 1;
    ASSERT_GE(last, 0);
    SelectRow(RowOf(wxT("shop.localhost")));
    EXPECT_EQ(Enabled(), "GEDX");
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        wxComboBox* php = dynamic_cast<wxComboBox*>(dlg.FindWindow(orvSiteDlg::ID_PHP));
        ASSERT_TRUE(php);
        // Entry 0 is the active entry ("Default"); the PHP entries follow.
        php->SetSelection(last + 1);
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_EDIT));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    const int row = RowOf(wxT("shop.localhost"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(Stack().SavedDynamic().sites.GetSite(wxT("shop.localhost")).phpNum, last);
    // The cell shows the version name at the saved index. When the versions list is shorter than
    // the static entries, as with 3 entries and 2 versions, it shows "[N/A]".
    EXPECT_EQ(Cell(row, 2), size_t(last) < versions.size() ? versions[size_t(last)] : wxString(wxT("[N/A]")));
    // The selection survives the reload.
    EXPECT_EQ(Enabled(), "GEDX");
}

TEST_F(SitesPageTest, DeleteAsksFirstAndCancelChangesNothing)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
    SelectRow(RowOf(wxT("shop.localhost")));
    // A snapshot of the stack before the cancelled delete, compared after it to show that nothing
    // changed.
    const SiteStack::State before = Stack().Snapshot();
    const wxString question = wxString::Format(
        wxT("Are you sure you want to delete the site http://shop.localhost:%d/ including the associated shop MySQL "
            "database and files?"),
        Stack().ApachePort());
    {
        // The block ends this cancelling answerer before the OK answerer below is made, so each
        // question meets only one of them.
        ModalAnswerer cancel(wxID_CANCEL);
        ClickOn(Button(orvSitesPanel::ID_DELETE));
        ASSERT_TRUE(WaitUntil([&] { return cancel.MessageBoxes().size() == 1; }));
        // Gives a command time to start if Cancel had wrongly queued one.
        RunEventsFor(300);
        EXPECT_EQ(cancel.MessageBoxes()[0].title, wxT("Delete Orvane Drupal Site"));
        EXPECT_EQ(cancel.MessageBoxes()[0].message, question);
    }
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_GE(RowOf(wxT("shop.localhost")), 0);

    ModalAnswerer ok(wxID_OK);
    ClickOn(Button(orvSitesPanel::ID_DELETE));
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(ok.MessageBoxes().size(), 1u);
    EXPECT_EQ(m_boxAtDone, wxT("Deleting..."));
    EXPECT_EQ(RowOf(wxT("shop.localhost")), -1);
    EXPECT_EQ(List()->GetItemCount(), Mgr().GetSiteCount());
    EXPECT_FALSE(Stack().HasDatabase("shop"));
    EXPECT_FALSE(Stack().SavedDynamic().sites.HasSite(wxT("shop.localhost")));
    EXPECT_FALSE(wxFileName::DirExists(Stack().SitesDir() + wxT("/shop.localhost")));
    // The deleted row was the selection: nothing is selected any more.
    EXPECT_EQ(Enabled(), "----");
}

TEST_F(SitesPageTest, GoToOpensTheSelectedSiteInTheBrowser)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    orvSiteInfo shop = Dynamic().sites.GetSite(wxT("shop.localhost"));
    shop.urlPath = wxT("store");
    Dynamic().sites.SetSite(shop);
    // The browser: a stand-in first on the path that records its address.
    TempDir bin;
    // The recorder is placed first on PATH under the name xdg-open, so Go To runs it. It writes
    // its arguments to browser.args.
    WriteRecorder(bin.File(wxT("xdg-open")), bin.File(wxT("browser")));
    wxString path;
    wxGetEnv(wxT("PATH"), &path);
    ScopedEnv pathEnv(wxT("PATH"), bin.Path() + wxT(":") + path);
    ScopedEnv uid(wxT("SUDO_UID"), wxT(""), true);
    ScopedEnv pkexec(wxT("PKEXEC_UID"), wxT(""), true);
    OpenPage();

    // An installed site opens at its address; one whose database is still
    // empty opens at its installer.
    const struct {
        const wxChar* host;
        wxString url;
    } cases[] = {{wxT("localhost"), wxT("http://") + Url(wxT("localhost"))},
                 {wxT("shop.localhost"), wxT("http://") + Url(wxT("shop.localhost"), wxT("store/install.php"))}};
    const wxString args = bin.File(wxT("browser.args"));
    for (const auto& c : cases) {
        // The previous case's file is removed so its address cannot satisfy this case's wait.
        if (FileExists(args))
            wxRemoveFile(args);
        SelectRow(RowOf(c.host));
        ClickOn(Button(orvSitesPanel::ID_GO_TO));
        // The recorder makes the file before it writes the address.
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(args) == U8(c.url) + "\n"; }, 5000))
            << c.host << ": " << ReadBytes(args);
    }
    // Go To opens the browser directly, with no queued command and no wait box.
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
}

namespace {

// The page with the save dialog answered: the command's own folder rule
// and remembered folder run; only the toolkit's chooser is stood in for.
class ScriptedDestFile : public orvCommandSiteExportSelectDestFile {
public:
    // Records each save prompt and answers it with the given path. An empty answer stands for
    // Cancel.
    ScriptedDestFile(wxWindow* parent, const wxString& name, const wxString& answer)
        : orvCommandSiteExportSelectDestFile(parent, name), m_answer(answer)
    {
    }
    // Static members, because the page makes the command itself and the test never holds the
    // instance.
    static int ms_shown;
    static wxString ms_defaultFile;

protected:
    // Returning false without touching path is the cancelled chooser.
    bool ShowSaveDialog(const wxString&, const wxString& defaultFile, wxString* path) override
    {
        ++ms_shown;
        ms_defaultFile = defaultFile;
        if (m_answer.empty())
            return false;
        *path = m_answer;
        return true;
    }

private:
    wxString m_answer;
};

int ScriptedDestFile::ms_shown = 0;
wxString ScriptedDestFile::ms_defaultFile;

class PageWithChooser : public orvSitesPanel {
public:
    PageWithChooser(wxWindow* parent, wxWindowID id) : orvSitesPanel(parent, id) {}
    static wxString ms_answer;

protected:
    // The page's hook for making the destination command. Overriding it puts the scripted chooser
    // into the page's own export path.
    orvCommandSiteExportSelectDestFile* NewSelectDestFileCommand(const wxString& name) override
    {
        return new ScriptedDestFile(this, name, ms_answer);
    }
};

wxString PageWithChooser::ms_answer;

}  // namespace

TEST_F(SitesPageTest, ExportToAFileWritesTheChosenFileOwnedByTheDesktopUser)
{
    TempDir dest;
    // World-writable, so the export can place the archive there whatever user it runs as.
    ASSERT_EQ(chmod(dest.Path().fn_str(), 0777), 0);
    // SUDO_UID and SUDO_GID name 65534 as the desktop user. The archive's owner and group are
    // checked against that below.
    ScopedEnv uid(wxT("SUDO_UID"), wxT("65534"));
    ScopedEnv gid(wxT("SUDO_GID"), wxT("65534"));
    ScopedEnv home(wxT("HOME"), dest.Path());
    ScriptedDestFile::ms_shown = 0;
    OpenPage<PageWithChooser>();
    SelectRow(RowOf(wxT("localhost")));

    // A cancelled chooser queues nothing and shows no wait box.
    PageWithChooser::ms_answer.clear();
    ChooseExport(orvSitesPanel::ID_EXPORT_TO_FILE);
    ASSERT_TRUE(WaitUntil([] { return ScriptedDestFile::ms_shown == 1; }));
    RunEventsFor(300);
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
    // The chooser suggests the site's folder name with .tar.gz, here default.tar.gz for localhost.
    EXPECT_EQ(ScriptedDestFile::ms_defaultFile, wxT("default.tar.gz"));

    // The name contains a space, so a path split on whitespace would write a different file.
    const wxString archive = dest.File(wxT("my site.tar.gz"));
    PageWithChooser::ms_answer = archive;
    ModalAnswerer boxes;
    ChooseExport(orvSitesPanel::ID_EXPORT_TO_FILE);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_TRUE(boxes.MessageBoxes().empty()) << boxes.MessageBoxes()[0].message;
    EXPECT_EQ(m_boxAtDone, wxT("Exporting..."));
    const std::vector<std::string> entries = TarEntries(archive);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "MANIFEST.ini"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "drupal.sql"), entries.end());
    struct stat st;
    ASSERT_EQ(lstat(archive.fn_str(), &st), 0);
    // lstat does not follow links, so this shows a regular file was written rather than a link to
    // one.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(SitesPageTest, ExportToTheServiceRemembersItsValuesAndHandsThemToTheCommand)
{
    const orvCfgCommon& common = orvConfig::Get().GetStatic().common;
    TempDir rec;
    TempDir home;
    ScopedEnv homeEnv(wxT("HOME"), home.Path());
    ScopedEnv tmpEnv(wxT("TMPDIR"), rec.Path());
    const wxString key = rec.File(wxT("id_test"));
    WriteBytes(key, "key\n");
    // Recorders stand in for scp and ssh in the tools folder and write their arguments into rec.
    WriteRecorder(common.binToolsDir + wxT("/scp"), rec.File(wxT("scp")));
    WriteRecorder(common.binToolsDir + wxT("/ssh"), rec.File(wxT("ssh")));
    OpenPage();
    SelectRow(RowOf(wxT("localhost")));

    auto fields = [](wxDialog& dlg) {
        std::vector<wxTextCtrl*> texts;
        for (wxWindow* child : dlg.GetChildren())
            if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(child))
                texts.push_back(t);
        // The order of the returned controls is the dialog's child order.
        return texts;  // user name, host, site, key file
    };
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        std::vector<wxTextCtrl*> f = fields(dlg);
        ASSERT_EQ(f.size(), 4u);
        // Spaces around the user name; the checks below expect them trimmed to "jane".
        Type(f[0], wxT(" jane "));
        Type(f[1], wxT("ssh.oc.test"));
        Type(f[2], wxT("shop"));
        Type(f[3], key);
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ChooseExport(orvSitesPanel::ID_EXPORT_TO_CLOUD);
    // Saved rather than asserted, so the second export and the removal of the recorders still run
    // if this wait fails.
    const bool done = WaitDone(1);
    // The values come back on the next export; this one is cancelled.
    std::vector<wxString> shown;
    dialogs.Then([&](wxDialog& dlg) {
        for (wxTextCtrl* t : fields(dlg))
            shown.push_back(t->GetValue());
    });
    if (done)
        ChooseExport(orvSitesPanel::ID_EXPORT_TO_CLOUD);
    // The second dialog's script must have run before shown is read. Its result is not asserted,
    // because shown is compared in full below.
    WaitUntil([&] { return dialogs.Pending() == 0; });
    RunEventsFor(300);
    // The recorders are removed before any assert, so a failure cannot leave them in the tools
    // folder.
    wxRemoveFile(common.binToolsDir + wxT("/scp"));
    wxRemoveFile(common.binToolsDir + wxT("/ssh"));
    ASSERT_TRUE(done);
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    EXPECT_EQ(m_boxAtDone, wxT("Exporting..."));
    EXPECT_EQ(m_done, 1);

    const std::vector<std::string> scp = FileLines(rec.File(wxT("scp.args")));
    ASSERT_FALSE(scp.empty());
    // The last scp argument is the target: the trimmed user at the host, followed by that user's
    // home folder.
    EXPECT_EQ(scp.back(), "jane@ssh.oc.test:/home/jane");
    EXPECT_NE(std::find(scp.begin(), scp.end(), U8(key)), scp.end());
    const std::vector<std::string> ssh = FileLines(rec.File(wxT("ssh.args")));
    EXPECT_NE(std::find(ssh.begin(), ssh.end(), "@shop.dev"), ssh.end());
    const std::vector<std::string> account = {"-l", "jane", "--", "ssh.oc.test"};
    EXPECT_NE(std::search(ssh.begin(), ssh.end(), account.begin(), account.end()), ssh.end());
    // User, host and key file come back on the next export; the site name is shown empty.
    EXPECT_EQ(shown, (std::vector<wxString>{wxT("jane"), wxT("ssh.oc.test"), wxT(""), key}));
}

TEST_F(SitesPageTest, CancellingTheImportDialogStillReloadsTheList)
{
    OpenPage();
    const int rows = List()->GetItemCount();
    // A site the page has not seen yet.
    Dynamic().sites.SetSite(Stack().NewSite(wxT("late.localhost"), wxT("late")));
    DialogScripts dialogs;
    wxString title;
    dialogs.Then([&](wxDialog& dlg) { title = dlg.GetTitle(); });
    ClickOn(Button(orvSitesPanel::ID_IMPORT));
    // Waits for both the import dialog and the reloaded list, since the reload can come after the
    // dialog closes.
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Met() == 1 && List()->GetItemCount() == rows + 1; }));
    RunEventsFor(200);
    EXPECT_NE(title, wxT(""));
    EXPECT_GE(RowOf(wxT("late.localhost")), 0);
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}
