// What the tests of the import through the Sites page share: the page's
// "Import..." button, the import dialog filled as a person fills it (the
// codebase and dump file chosen in GTK's own choosers, the source server's
// databases listed by "Get list"), the import queued with the wait box,
// and the imported site as the page, its files and the web server show it.
// The codebase is the test's choice: the stack's own, or one in a user's
// home.
#pragma once

#include "sites_page_test.h"
#include "test_import_window.h"

#include <wx/utils.h>

#include <memory>
#include <vector>

namespace sitespage {

namespace imp = importtest;

// The dump both files hold: two users after the anonymous one.
const char* const kDump =
    "CREATE TABLE users (uid INT PRIMARY KEY, name VARCHAR(60));\n"
    "INSERT INTO users VALUES (0,''),(1,'admin'),(2,'editor');\n";

// What the person chooses in the import dialog.
struct ImportChoice {
    int source;           // ID_IMPORT_OPT_DUMP, _NEW_DB or _SERVER
    wxString dumpFile;    // for a dump
    wxString newDb;
    wxString subdomain;
};

class SitesPageImportTest : public SitesPageTest {
protected:
    void SetUp() override
    {
        SitesPageTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(imp::GtkChooser::Get().Ok()) << "GTK's file chooser calls not found";
        // The desktop user is the one running the tests, with a home of
        // this test's own; the browser is a stand-in that records what it
        // was asked to open.
        m_home.reset(new TempDir());
        // GTK's choosers keep their recently used files there.
        ASSERT_TRUE(wxFileName::Mkdir(m_home->File(wxT(".local/share")), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        m_env.emplace_back(new ScopedEnv(wxT("HOME"), m_home->Path()));
        m_env.emplace_back(new ScopedEnv(wxT("SUDO_UID"), wxT(""), true));
        m_env.emplace_back(new ScopedEnv(wxT("PKEXEC_UID"), wxT(""), true));
        const wxString bin = m_home->File(wxT("bin"));
        ASSERT_TRUE(wxMkdir(bin));
        WriteRecorder(bin + wxT("/xdg-open"), m_home->File(wxT("browser")));
        wxString path;
        wxGetEnv(wxT("PATH"), &path);
        m_env.emplace_back(new ScopedEnv(wxT("PATH"), bin + wxT(":") + path));
    }

    void TearDown() override
    {
        m_env.clear();
        SitesPageTest::TearDown();
    }

    // The site to import: a folder old.site of the codebase, as a Drupal
    // site leaves it.
    static void MakeOldSite(const wxString& codebase)
    {
        const wxString old = codebase + wxT("/sites/old.site");
        ASSERT_TRUE(wxFileName::Mkdir(old + wxT("/files"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        WriteBytes(old + wxT("/settings.php"), "<?php\n$custom = 'kept';\n");
        WriteBytes(old + wxT("/files/picture.txt"), "picture");
    }

    // A dump file in this test's home; gzipped by gzip when the name ends
    // in ".gz".
    wxString MakeDump(const wxString& name)
    {
        const wxString plain = m_home->File(wxT("dump.sql"));
        WriteBytes(plain, kDump);
        if (!name.EndsWith(wxT(".gz")))
            return plain;
        const ProgramResult gz = RunProgram({"/bin/gzip", "-c", U8(plain)}, std::string(), m_home->Path());
        EXPECT_EQ(gz.exitCode, 0) << gz.err;
        const wxString file = m_home->File(name);
        WriteBytes(file, gz.out);
        return file;
    }

    // Clicks "Import...", fills the dialog as chosen with old.site of the
    // codebase (the stack's own when empty), accepts it and waits until the
    // queued import has run and the page has reloaded.
    void ImportThroughThePage(const ImportChoice& choice, const wxString& codebaseDir = wxString())
    {
        OpenPage();
        // The chooser answers with the folder's plain path.
        wxFileName codebase = wxFileName::DirName(codebaseDir.empty() ? Stack().DefaultCodebaseDir() : codebaseDir);
        codebase.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        bool scriptEnded = false;
        bool accepted = false;
        DialogScriptQueue scripts;
        imp::ChooserAnswerer answerer(wxID_OK, [&](wxDialog* dlg) { return scripts.Meet(dlg); });
        scripts.Then([&](wxDialog& shown) {
            orvImportSiteDlg* dlg = dynamic_cast<orvImportSiteDlg*>(&shown);
            ASSERT_TRUE(dlg) << shown.GetTitle();
            imp::ChooseCodebase(*dlg, answerer, codebase.GetPath());
            imp::PickWithKeys(imp::Subsite(dlg), wxT("old.site"));
            switch (choice.source) {
            case ID_IMPORT_OPT_DUMP:
                imp::ChooseSource(*dlg, ID_IMPORT_OPT_DUMP);
                imp::ChooseDumpFile(*dlg, answerer, choice.dumpFile);
                break;
            case ID_IMPORT_OPT_NEW_DB:
                imp::ChooseSource(*dlg, ID_IMPORT_OPT_NEW_DB);
                break;
            default:
                imp::ListSourceDatabases(*dlg);
                imp::PickWithKeys(imp::Combo(dlg, ID_IMPORT_OLD_DB), wxT("imp_src"));
                break;
            }
            imp::Type(imp::Field(dlg, ORV_IMPORT_NAME_NEW_DB), choice.newDb);
            imp::Type(imp::Field(dlg, ID_IMPORT_SUBDOMAIN), choice.subdomain);
            accepted = !HasFailure() && ClickOkAndWait(*dlg, answerer);
            scriptEnded = true;
        });
        ClickOn(Button(orvSitesPanel::ID_IMPORT));
        ASSERT_TRUE(WaitUntil([&] { return scriptEnded; }, 120000));
        ASSERT_TRUE(accepted) << "the import dialog was not accepted";
        ASSERT_TRUE(WaitDone(1));
        EXPECT_EQ(scripts.Pending(), 0u);
        EXPECT_TRUE(answerer.MessageBoxes().empty()) << answerer.MessageBoxes()[0].message;
        EXPECT_EQ(m_boxAtDone, wxT("Importing..."));
        EXPECT_TRUE(m_boxParentOk);
        EXPECT_TRUE(m_host->IsEnabled());
    }

    // The imported site as the page, the files (in the codebase's sites
    // folder, the stack's own when empty) and the web server show it.
    void ExpectServed(const wxString& host, const std::string& db, const std::string& dbLine,
                      const wxString& codebaseDir = wxString())
    {
        EXPECT_GE(RowOf(host), 0);
        EXPECT_EQ(List()->GetItemCount(), Mgr().GetSiteCount());
        const int row = RowOf(host);
        if (row >= 0) {
            EXPECT_EQ(Cell(row, 1), wxString::FromUTF8(db.c_str()));
        }
        const wxString sites = codebaseDir.empty() ? Stack().SitesDir() : codebaseDir + wxT("/sites");
        const wxString folder = sites + wxT("/") + host;
        EXPECT_EQ(ReadBytes(folder + wxT("/files/picture.txt")), "picture");
        EXPECT_NE(ReadBytes(folder + wxT("/settings.php")).find("'database' => '" + db + "'"), std::string::npos);
        EXPECT_EQ(HostsAddress(Hosts(), U8(host)), "127.0.0.1");
        EXPECT_TRUE(Stack().SavedDynamic().sites.HasSite(host));
        const std::string page = Get(host, "/");
        EXPECT_TRUE(HasLine(page, "Site folder: sites/" + U8(host))) << page;
        EXPECT_TRUE(HasLine(page, dbLine)) << page;
    }

    // Closes the page, so that the next step starts from a fresh one.
    void ClosePage()
    {
        m_host->Destroy();
        m_host = nullptr;
        m_done = 0;
        WaitUntil([] { return wxTopLevelWindows.empty(); }, 3000);
    }

    wxString BrowserOpened() const
    {
        const wxString args = m_home->File(wxT("browser.args"));
        WaitUntil([&] { return FileExists(args); }, 5000);
        return wxString::FromUTF8(ReadBytes(args).c_str());
    }

    std::unique_ptr<TempDir> m_home;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

}  // namespace sitespage
