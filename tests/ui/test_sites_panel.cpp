// The Sites page as a person meets it: the real page in a settings-like
// dialog (a notebook page inside a dialog), on the stack of this test
// program (its MariaDB running, the site manager registered, the web
// server started through the service controller where a test asks a site
// over HTTP). Rows are clicked and dialogs filled through the toolkit's
// UI-action simulator; the dialogs the page opens are met as they open;
// results are checked outside the program (SQL through the mariadb client,
// HTTP with a Host header, the files themselves).
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "sites/site_export.h"
#include "support/dialog_driver.h"
#include "support/impexp_support.h"
#include "support/modal_hook.h"
#include "support/site_cmd_support.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/settings/sites_panel.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/site_dlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using namespace orvtest;
using namespace orvtest::sitecmd;

namespace {

std::vector<wxString> g_asserts;

void RecordAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    g_asserts.push_back(wxString::Format(wxT("%s:%d %s: %s %s"), file, line, func, cond, msg));
}

wxDialog* WaitBox()
{
    return orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox();
}

wxString WaitBoxText(wxDialog* box)
{
    for (wxWindow* child : box->GetChildren())
        if (dynamic_cast<wxStaticText*>(child))
            return child->GetLabel();
    return wxT("<no text>");
}

wxTextCtrl* Text(wxWindow* dlg, int id)
{
    return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id));
}

void Type(wxTextCtrl* field, const wxString& text)
{
    ASSERT_TRUE(field);
    EXPECT_TRUE(TypeInto(field, text)) << "typed '" << text << "', the field holds '" << field->GetValue() << "'";
}

// Meets the dialogs the page opens: each is handed, once it is on the
// screen, to the next script in line (which leaves it with OK or Cancel;
// one it left open is cancelled). A dialog nobody expected is a failure.
class DialogScripts : public ModalAnswerer {
public:
    typedef std::function<void(wxDialog&)> Script;

    explicit DialogScripts(int messageBoxAnswer = wxID_OK)
        : ModalAnswerer(messageBoxAnswer, [this](wxDialog* dlg) { return Meet(dlg); })
    {
    }
    void Then(const Script& script) { m_scripts.push_back(script); }
    size_t Pending() const { return m_scripts.size(); }
    int Met() const { return m_met; }

private:
    int Meet(wxDialog* dlg)
    {
        ++m_met;
        if (m_scripts.empty()) {
            ADD_FAILURE() << "unexpected dialog '" << dlg->GetTitle() << "'";
            return wxID_CANCEL;
        }
        Script script = m_scripts.front();
        m_scripts.pop_front();
        wxTheApp->CallAfter([dlg, script] {
            WaitUntil([&] { return dlg->IsShownOnScreen() && FocusIn(dlg); }, 5000);
            RunEventsFor(50);
            script(*dlg);
            if (dlg->IsModal())
                dlg->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }

    std::deque<Script> m_scripts;
    int m_met = 0;
};

class SitesPageTest : public SiteCommandTest {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display";
        SiteCommandTest::SetUp();
        g_asserts.clear();
        m_previousAssert = wxSetAssertHandler(&RecordAssert);
        Dynamic().services.isPhpFastCgi = 0;
    }
    void TearDown() override
    {
        if (m_host) {
            m_host->Destroy();
            m_host = nullptr;
            WaitUntil([] { return wxTopLevelWindows.empty(); }, 3000);
        }
        orvBgWaitMsg::Hide();
        WaitUntil([] { return !WaitBox(); }, 3000);
        wxSetAssertHandler(m_previousAssert);
        for (const wxString& a : g_asserts)
            ADD_FAILURE() << "assertion: " << a;
        SiteCommandTest::TearDown();
    }

    // The page in a dialog "Settings", as the settings dialog holds it.
    template <class Page = orvSitesPanel>
    Page* OpenPage()
    {
        m_host = new wxDialog(nullptr, wxID_ANY, wxT("Settings"));
        wxNotebook* book = new wxNotebook(m_host, wxID_ANY);
        Page* page = new Page(book, wxID_ANY);
        book->AddPage(page, wxT("Sites"), true);
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(book, 1, wxEXPAND | wxALL, 5);
        m_host->SetSizerAndFit(sizer);
        m_page = page;
        // Seen before the page's own handler: the wait box is still up.
        page->Bind(orvEVT_BG_COMMAND_DONE, [this](orvBgCommandDoneEvent& e) {
            ++m_done;
            wxDialog* box = WaitBox();
            m_boxAtDone = box ? WaitBoxText(box) : wxT("<none>");
            m_boxParentOk = box && box->GetParent() == m_host;
            m_hostEnabledAtDone = m_host->IsEnabled();
            e.Skip();
        });
        m_host->Show();
        EXPECT_TRUE(WaitUntil([page] { return page->IsShownOnScreen(); }));
        RunEventsFor(100);
        return page;
    }

    orvSitesListView* List() { return m_page->GetList(); }
    wxButton* Button(int id) { return dynamic_cast<wxButton*>(m_page->FindWindow(id)); }
    wxButton* ExportButton()
    {
        for (wxWindow* child : m_page->GetChildren())
            if (dynamic_cast<wxButton*>(child) && child->GetLabel() == wxT("Export..."))
                return static_cast<wxButton*>(child);
        return nullptr;
    }
    // Enabled state of Go To, Export, Edit, Delete as four letters (G E D X
    // or "-").
    std::string Enabled()
    {
        std::string s;
        s += Button(orvSitesPanel::ID_GO_TO)->IsEnabled() ? 'G' : '-';
        s += ExportButton()->IsEnabled() ? 'E' : '-';
        s += Button(orvSitesPanel::ID_EDIT)->IsEnabled() ? 'D' : '-';
        s += Button(orvSitesPanel::ID_DELETE)->IsEnabled() ? 'X' : '-';
        return s;
    }
    wxString Cell(long row, int col) { return List()->GetItemText(row, col); }
    int RowOf(const wxString& host)
    {
        for (int i = 0; i < List()->GetItemCount(); ++i)
            if (Cell(i, 0).StartsWith(host + wxT(":")))
                return i;
        return -1;
    }
    wxString Url(const wxString& host, const wxString& path = wxString())
    {
        return wxString::Format(wxT("%s:%d/%s"), host, Stack().ApachePort(), path);
    }

    // Clicks (or double-clicks) the row, as a person would.
    void ClickRow(int row, bool twice = false)
    {
        wxRect r;
        ASSERT_TRUE(List()->GetItemRect(row, r));
        wxUIActionSimulator sim;
        sim.MouseMove(List()->ClientToScreen(wxPoint(r.x + 40, r.y + r.height / 2)));
        RunEventsFor(30);
        if (twice)
            sim.MouseDblClick();
        else
            sim.MouseClick();
        RunEventsFor(30);
    }
    void SelectRow(int row)
    {
        ClickRow(row);
        EXPECT_TRUE(WaitUntil([&] { return List()->GetItemState(row, wxLIST_STATE_SELECTED) != 0; }));
        RunEventsFor(50);
    }
    void ClickEmptyPartOfList()
    {
        wxUIActionSimulator sim;
        const wxSize size = List()->GetClientSize();
        sim.MouseMove(List()->ClientToScreen(wxPoint(size.x / 2, size.y - 8)));
        RunEventsFor(30);
        sim.MouseClick();
        RunEventsFor(50);
    }
    // Chooses an item of the export button's menu (ID_EXPORT_TO_CLOUD or
    // ID_EXPORT_TO_FILE) as the menu delivers it to the page. The pop-up
    // itself is the menu button's (its own tests drive it); keys simulated
    // here do not reach a menu popped from a nested handler reliably.
    void ChooseExport(int id)
    {
        ASSERT_TRUE(ExportButton()->IsEnabled());
        wxCommandEvent cmd(wxEVT_MENU, id);
        cmd.SetEventObject(m_page);
        m_page->GetEventHandler()->ProcessEvent(cmd);
    }
    // Waits for the next done event to be handled by the page.
    bool WaitDone(int count, int timeoutMs = 180000)
    {
        return WaitUntil([&] { return m_done >= count && !WaitBox(); }, timeoutMs);
    }

    static std::string Sql(const std::string& sql)
    {
        std::string out = Stack().RunSql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static bool PasswordVerifies(const wxString& plain, const std::string& hash)
    {
        TempDir tmp;
        return RunProgram({"/usr/bin/php", "-r", "exit(password_verify($argv[1], $argv[2]) ? 0 : 1);", U8(plain),
                           hash},
                          "", tmp.Path())
                   .exitCode == 0;
    }
    static wxString SetupScript()
    {
        orvConfig& cfg = orvConfig::Get();
        return cfg.GetInstallPath(cfg.GetStatic().setupScript.path);
    }

    wxDialog* m_host = nullptr;
    orvSitesPanel* m_page = nullptr;
    int m_done = 0;
    wxString m_boxAtDone;
    bool m_boxParentOk = false;
    bool m_hostEnabledAtDone = true;
    wxAssertHandler_t m_previousAssert = nullptr;
};

}  // namespace

TEST_F(SitesPageTest, ListsTheSitesAndEnablesTheButtonsByTheSelection)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    orvSiteInfo shop = Dynamic().sites.GetSite(wxT("shop.localhost"));
    shop.urlPath = wxT("store");
    Dynamic().sites.SetSite(shop);
    orvSitesPanel* page = OpenPage();

    // Built as described: columns, buttons, the export menu.
    wxListItem col;
    const wxChar* titles[] = {wxT("URL"), wxT("Database"), wxT("PHP")};
    const int widths[] = {180, 100, 100};
    ASSERT_EQ(List()->GetColumnCount(), 3);
    for (int i = 0; i < 3; ++i) {
        col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
        ASSERT_TRUE(List()->GetColumn(i, col));
        EXPECT_EQ(col.GetText(), titles[i]);
        EXPECT_EQ(col.GetWidth(), widths[i]);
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
    const wxString active = Dynamic().services.GetActivePhpVersion();
    EXPECT_EQ(Cell(row, 2), active);
    Dynamic().services.isPhpFastCgi = 1;
    EXPECT_EQ(Cell(row, 2), wxT("Default (") + active + wxT(")"));
    Dynamic().services.isPhpFastCgi = 0;

    // Every control inside its parent, no overlap, at least its best size.
    EXPECT_TRUE(LayoutFaults(page).empty()) << JoinFaults(LayoutFaults(page));
    const wxString shot = SaveScreenshotAs(m_host, wxT("sites_page.png"));
    EXPECT_NE(shot, wxT(""));

    DialogScripts dialogs;
    // Module mode, the default site: opened and exported only; a double
    // click opens nothing.
    SelectRow(def);
    EXPECT_EQ(Enabled(), "GE--");
    ClickRow(def, true);
    RunEventsFor(300);
    EXPECT_EQ(dialogs.Met(), 0);
    // Another site: everything.
    SelectRow(row);
    EXPECT_EQ(Enabled(), "GEDX");
    // A click on the empty part of the list clears the selection.
    ClickEmptyPartOfList();
    EXPECT_TRUE(WaitUntil([&] { return Enabled() == "----"; })) << Enabled();
    EXPECT_EQ(List()->GetSelectedItemCount(), 0);

    // FastCGI mode: the default site can be edited (its PHP entry), and a
    // double click opens the site dialog for it.
    Dynamic().services.isPhpFastCgi = 1;
    SelectRow(def);
    EXPECT_EQ(Enabled(), "GED-");
    wxString title;
    wxString hostShown;
    dialogs.Then([&](wxDialog& dlg) {
        title = dlg.GetTitle();
        hostShown = Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue();
    });
    ClickRow(def, true);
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
    ASSERT_NE(StartApache(), 0);
    OpenPage();
    const int rows = List()->GetItemCount();
    const wxString password = wxT("Pw-9 s3cret!");
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Shop"));
        ClickOn(dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS));
        ASSERT_TRUE(WaitUntil([&] { return Text(&dlg, orvSiteDlg::ID_PASSWORD)->IsEnabled(); }));
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("shop"));
        Type(Text(&dlg, orvSiteDlg::ID_USER_NAME), wxT("webmaster"));
        Type(Text(&dlg, orvSiteDlg::ID_PASSWORD), password);
        Type(Text(&dlg, orvSiteDlg::ID_CONFIRMATION), password);
        Type(Text(&dlg, orvSiteDlg::ID_EMAIL), wxT("web@shop.localhost"));
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ClickOn(Button(orvSitesPanel::ID_NEW));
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
    EXPECT_TRUE(PasswordVerifies(password, Sql("SELECT pass FROM shop.users WHERE uid=1")));
}

TEST_F(SitesPageTest, NewSiteWithoutCustomDetailsGivesUserOneTheLatestSitesHash)
{
    const wxString latest = Mgr().GetLatestCreatedSite();
    orvSiteInfo latestSite;
    Mgr().GetSiteByHost(latest, &latestSite);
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
    WriteBytes(script, original);
    ASSERT_TRUE(done);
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
    EXPECT_EQ(List()->GetItemCount(), rows + 1);
    EXPECT_GE(RowOf(wxT("broken.localhost")), 0);
}

TEST_F(SitesPageTest, EditRenamesAndMovesTheUrlPathAndTheListShowsIt)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
    SelectRow(RowOf(wxT("shop.localhost")));
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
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
    EXPECT_EQ(HostsAddress(Hosts(), "shop.localhost"), "");
    EXPECT_NE(Vhosts().find("store.localhost"), std::string::npos);
    EXPECT_TRUE(Stack().HasDatabase("shop"));
}

TEST_F(SitesPageTest, EditInFastCgiModeSetsTheSitesPhpEntry)
{
    const wxArrayString& versions = orvConfig::Get().GetVersions().php;
    ASSERT_GE(versions.size(), 1u);
    Dynamic().services.isPhpFastCgi = 1;
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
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
    EXPECT_EQ(Cell(row, 2), size_t(last) < versions.size() ? versions[size_t(last)] : wxString(wxT("[N/A]")));
    // The selection survives the reload.
    EXPECT_EQ(Enabled(), "GEDX");
}

TEST_F(SitesPageTest, DeleteAsksFirstAndCancelChangesNothing)
{
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    OpenPage();
    SelectRow(RowOf(wxT("shop.localhost")));
    const SiteStack::State before = Stack().Snapshot();
    const wxString question = wxString::Format(
        wxT("Are you sure you want to delete the site http://shop.localhost:%d/ including the associated shop MySQL "
            "database and files?"),
        Stack().ApachePort());
    {
        ModalAnswerer cancel(wxID_CANCEL);
        ClickOn(Button(orvSitesPanel::ID_DELETE));
        ASSERT_TRUE(WaitUntil([&] { return cancel.MessageBoxes().size() == 1; }));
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

namespace {

// The page with the save dialog answered: the command's own folder rule
// and remembered folder run; only the toolkit's chooser is stood in for.
class ScriptedDestFile : public orvCommandSiteExportSelectDestFile {
public:
    ScriptedDestFile(wxWindow* parent, const wxString& name, const wxString& answer)
        : orvCommandSiteExportSelectDestFile(parent, name), m_answer(answer)
    {
    }
    static int ms_shown;
    static wxString ms_defaultFile;

protected:
    bool ShowSaveDialog(const wxString&, const wxString& defaultFile, wxString* path, wxString* dir) override
    {
        ++ms_shown;
        ms_defaultFile = defaultFile;
        if (m_answer.empty())
            return false;
        *path = m_answer;
        *dir = wxFileName(m_answer).GetPath();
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
    ASSERT_EQ(chmod(dest.Path().fn_str(), 0777), 0);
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
    EXPECT_EQ(ScriptedDestFile::ms_defaultFile, wxT("default.tar.gz"));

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
    WriteRecorder(common.binToolsDir + wxT("/scp"), rec.File(wxT("scp")));
    WriteRecorder(common.binToolsDir + wxT("/ssh"), rec.File(wxT("ssh")));
    OpenPage();
    SelectRow(RowOf(wxT("localhost")));

    auto fields = [](wxDialog& dlg) {
        std::vector<wxTextCtrl*> texts;
        for (wxWindow* child : dlg.GetChildren())
            if (wxTextCtrl* t = dynamic_cast<wxTextCtrl*>(child))
                texts.push_back(t);
        return texts;  // user name, host, site, key file
    };
    DialogScripts dialogs;
    dialogs.Then([&](wxDialog& dlg) {
        std::vector<wxTextCtrl*> f = fields(dlg);
        ASSERT_EQ(f.size(), 4u);
        Type(f[0], wxT(" jane "));
        Type(f[1], wxT("ssh.oc.test"));
        Type(f[2], wxT("shop"));
        Type(f[3], key);
        EXPECT_TRUE(ClickOkAndWait(dlg, dialogs));
    });
    ChooseExport(orvSitesPanel::ID_EXPORT_TO_CLOUD);
    const bool done = WaitDone(1);
    // The values come back on the next export; this one is cancelled.
    std::vector<wxString> shown;
    dialogs.Then([&](wxDialog& dlg) {
        for (wxTextCtrl* t : fields(dlg))
            shown.push_back(t->GetValue());
    });
    if (done)
        ChooseExport(orvSitesPanel::ID_EXPORT_TO_CLOUD);
    WaitUntil([&] { return dialogs.Pending() == 0; });
    RunEventsFor(300);
    wxRemoveFile(common.binToolsDir + wxT("/scp"));
    wxRemoveFile(common.binToolsDir + wxT("/ssh"));
    ASSERT_TRUE(done);
    EXPECT_TRUE(dialogs.MessageBoxes().empty()) << dialogs.MessageBoxes()[0].message;
    EXPECT_EQ(m_boxAtDone, wxT("Exporting..."));
    EXPECT_EQ(m_done, 1);

    const std::vector<std::string> scp = FileLines(rec.File(wxT("scp.args")));
    ASSERT_FALSE(scp.empty());
    EXPECT_EQ(scp.back(), "jane@ssh.oc.test:/home/jane");
    EXPECT_NE(std::find(scp.begin(), scp.end(), U8(key)), scp.end());
    const std::vector<std::string> ssh = FileLines(rec.File(wxT("ssh.args")));
    EXPECT_NE(std::find(ssh.begin(), ssh.end(), "@shop.dev"), ssh.end());
    EXPECT_NE(std::find(ssh.begin(), ssh.end(), "jane@ssh.oc.test"), ssh.end());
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
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Met() == 1 && List()->GetItemCount() == rows + 1; }));
    RunEventsFor(200);
    EXPECT_NE(title, wxT(""));
    EXPECT_GE(RowOf(wxT("late.localhost")), 0);
    EXPECT_EQ(m_done, 0);
    EXPECT_FALSE(WaitBox());
    EXPECT_TRUE(dialogs.MessageBoxes().empty());
}
