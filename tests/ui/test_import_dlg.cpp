// The import dialog as a person meets it, run modally as the Sites page
// runs it: its rows for each database source, its layout and pictures, the
// address preview, the codebase and dump-file choosers with the folders
// they remember, and its help.
#include "support/test_support.h"
#include "test_import_window.h"

using namespace importtest;

TEST_F(ImportDlgWindow, RowsFollowTheSourceAndEveryControlFits)
{
    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    const int port = Dynamic().services.apachePort;
    // The checks run in this lambda while the dialog is shown modally; an ASSERT failure inside it
    // returns from the lambda only, not from the test.
    RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), wxT("Import site"));
        EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetLabel(), wxT("Import"));
        EXPECT_TRUE(dlg.FindWindow(wxID_CANCEL));
        EXPECT_EQ(Field(&dlg, ID_IMPORT_SERVER)->GetValue(), wxT("localhost"));
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://localhost:%d/"), port));
        // The site-folder combo stays disabled until a codebase with site folders has been chosen.
        EXPECT_FALSE(Subsite(&dlg)->IsEnabled());
        EXPECT_TRUE(Field(&dlg, ID_IMPORT_SITE_PATH)->IsEmpty());
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_SOURCE_HOST)->GetValue(), wxT("localhost"));
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT)->GetValue(), wxT("3306"));
        EXPECT_EQ(dlg.GetDbOption(), 0);
        // The help button keeps to the top-right corner.
        wxWindow* help = dlg.FindWindow(wxID_HELP);
        ASSERT_TRUE(help);
        // The expected corner is the client width less the button width less 5, and 5 from the
        // top; a 500-wide client and a 30-wide button give (465, 5).
        EXPECT_EQ(help->GetPosition(), wxPoint(dlg.GetClientSize().x - help->GetSize().x - 5, 5));

        // Which controls each source shows.
        wxWindow* const dumpRow[] = {Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE),
                                     dlg.FindWindow(ID_IMPORT_DUMP_BROWSE)};
        // These six controls belong only to the server source; the dump row belongs only to the
        // dump source.
        wxWindow* const serverRows[] = {Combo(&dlg, ID_IMPORT_OLD_DB),
                                        dlg.FindWindow(ID_IMPORT_GET_DB_LIST),
                                        Field(&dlg, ORV_IMPORT_NAME_SOURCE_HOST),
                                        Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT),
                                        Field(&dlg, ORV_IMPORT_NAME_USER),
                                        Field(&dlg, ORV_IMPORT_NAME_PASSWORD)};
        struct Source {
            int id;
            const wxChar* name;
        } const sources[] = {{ID_IMPORT_OPT_SERVER, wxT("server")},
                             {ID_IMPORT_OPT_NEW_DB, wxT("new_db")},
                             {ID_IMPORT_OPT_DUMP, wxT("dump")}};
        std::map<int, int> heights;
        // The new_db source sets neither flag, so it expects both groups hidden.
        for (const Source& s : sources) {
            ChooseSource(dlg, s.id);
            const bool dump = s.id == ID_IMPORT_OPT_DUMP;
            const bool server = s.id == ID_IMPORT_OPT_SERVER;
            // Showing and hiding rows may only complete after pending events, so the test polls;
            // the source name marks which pass failed.
            EXPECT_TRUE(WaitUntil([&] {
                bool ok = true;
                for (wxWindow* w : dumpRow)
                    ok = ok && w->IsShown() == dump;
                for (wxWindow* w : serverRows)
                    ok = ok && w->IsShown() == server;
                return ok;
            })) << s.name;
            // Heights are keyed by source id and compared after the loop.
            heights[s.id] = dlg.GetSize().y;
            // The dialog has taken its new size before it is measured.
            WaitUntil([&] { return dlg.GetClientSize() == dlg.GetSizer()->GetMinSize(); }, 2000);
            // Each entry describes one layout problem; an empty list passes, and the entries are
            // joined into the failure message.
            const std::vector<std::string> faults = LayoutFaults(&dlg);
            EXPECT_TRUE(faults.empty()) << s.name << ":\n" << JoinFaults(faults);
            EXPECT_TRUE(WaitUntilSettled(&dlg));
            // One picture per source, named from it, for example import_dlg_new_db.png.
            const wxString shot =
                SaveScreenshotAs(&dlg, wxString::Format(wxT("import_dlg_%s.png"), s.name));
            EXPECT_FALSE(shot.empty());
            std::cout << "screenshot: " << shot.utf8_str() << std::endl;
        }
        // The dialog grows and shrinks with the rows it shows.
        EXPECT_GT(heights[ID_IMPORT_OPT_SERVER], heights[ID_IMPORT_OPT_DUMP]);
        // Server shows six controls, dump shows one row and new_db neither group, which gives the
        // order server > dump > new_db.
        EXPECT_GT(heights[ID_IMPORT_OPT_DUMP], heights[ID_IMPORT_OPT_NEW_DB]);
    });
    // No message box or chooser may appear while only switching sources.
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    EXPECT_TRUE(answerer.Choosers().empty());
}

TEST_F(ImportDlgWindow, AddressPreviewFollowsServerSubdomainAndPath)
{
    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    const int port = Dynamic().services.apachePort;
    RunModal(dlg, [&] {
        // The subdomain is put before the server name with a dot: "shop" and "localhost" give
        // "shop.localhost".
        Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("shop"));
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://shop.localhost:%d/"), port));
        EXPECT_EQ(dlg.GetHostName(), wxT("shop.localhost"));
        // Shown as typed: an "&" is no mnemonic.
        Type(Field(&dlg, ID_IMPORT_URL_PATH), wxT("a&b"));
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://shop.localhost:%d/a&b"), port));
        // With the server erased, the host is the subdomain alone, with no trailing dot.
        Erase(Field(&dlg, ID_IMPORT_SERVER));
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://shop:%d/a&b"), port));
        EXPECT_EQ(dlg.GetHostName(), wxT("shop"));

        // A long address is wrapped to the label's width.
        const wxString longPath(wxT('p'), 60);
        Type(Field(&dlg, ID_IMPORT_URL_PATH), longPath);
        wxString shown = SiteUrlShown(&dlg);
        EXPECT_NE(shown.Find(wxT('\n')), wxNOT_FOUND) << shown;
        wxWindow* label = dlg.FindWindow(ORV_IMPORT_NAME_SITE_URL);
        // A '\0' escape character turns escaping off, so every newline splits.
        for (const wxString& line : wxSplit(shown, wxT('\n'), wxT('\0'))) {
            int w = 0, h = 0;
            // The last character of each line is left out of the measure, so a line may overhang
            // the label by at most that one character.
            label->GetTextExtent(line.Left(line.length() - 1), &w, &h);
            EXPECT_LE(w, label->GetSize().x) << line;
        }
        // Removing the breaks must give back the exact address, so wrapping may insert only
        // newlines.
        shown.Replace(wxT("\n"), wxEmptyString);
        EXPECT_EQ(shown, wxString::Format(wxT("http://shop:%d/"), port) + longPath);
    });
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    EXPECT_TRUE(answerer.Choosers().empty());
}

TEST_F(ImportDlgWindow, ChoosingACodebaseAndADumpFileRemembersTheirFolders)
{
    TempDir code;
    // Of these four folders, only default and example.com are expected in the site list below; all
    // and .hidden are left out.
    MakeCodebase(code.Path(), {wxT("default"), wxT("example.com"), wxT("all"), wxT(".hidden")});
    TempDir dumps;
    WriteBytes(dumps.File(wxT("site.sql.gz")), "not read here");
    // The remembered folders are reset, so the first chooser has nothing remembered.
    Dynamic().dlgDirs = orvCfgDlgDirs();

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    RunModal(dlg, [&] {
        ChooseCodebase(dlg, answerer, code.Path());
        ASSERT_EQ(answerer.Choosers().size(), 1u);
        const ChooserAnswerer::Chooser& dirChooser = answerer.Choosers()[0];
        EXPECT_TRUE(dirChooser.isDir);
        EXPECT_EQ(dirChooser.message, wxT("Select imported site codebase"));
        // Nothing remembered yet: the desktop user's documents folder.
        EXPECT_EQ(dirChooser.startFolder, Documents());

        wxComboBox* subsite = Subsite(&dlg);
        EXPECT_TRUE(subsite->IsEnabled());
        wxArrayString items = Items(subsite);
        // Sorting makes the check independent of the order in which folders were listed.
        items.Sort();
        wxArrayString expected;
        expected.Add(wxT("default"));
        expected.Add(wxT("example.com"));
        EXPECT_EQ(items, expected);
        EXPECT_EQ(subsite->GetSelection(), 0);
        EXPECT_EQ(subsite->GetValue(), subsite->GetString(0));
        // Choosing a codebase saves its path as both the codebase folder and the dump folder.
        orvCfgDynamic saved = Stack().SavedDynamic();
        EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, code.Path());
        EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, code.Path());

        // The dump chooser starts where the codebase was chosen.
        answerer.Choose(dumps.File(wxT("site.sql.gz")));
        ClickOn(dlg.FindWindow(ID_IMPORT_DUMP_BROWSE));
        wxTextCtrl* dumpFile = Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE);
        EXPECT_TRUE(WaitUntil(
            [&] { return dumpFile->GetValue() == dumps.File(wxT("site.sql.gz")); }, 20000))
            << dumpFile->GetValue();
        ASSERT_EQ(answerer.Choosers().size(), 2u);
        const ChooserAnswerer::Chooser& fileChooser = answerer.Choosers()[1];
        EXPECT_FALSE(fileChooser.isDir);
        EXPECT_EQ(fileChooser.message, wxT("Please select database dump file"));
        EXPECT_EQ(fileChooser.wildcard,
                  wxT("SQL dump files (*.sql; *.sql.gz; *.mysql)|*.sql;*.sql.gz;*.mysql"));
        // The dump chooser's start is the codebase path, because choosing the codebase stored it
        // as the dump folder too.
        EXPECT_EQ(fileChooser.startFolder, code.Path());
        saved = Stack().SavedDynamic();
        EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, code.Path());
        // Choosing a file stores the file's folder as the dump folder; the codebase folder is
        // unchanged.
        EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, dumps.Path());

        // The next codebase chooser starts at the remembered codebase.
        ChooseCodebase(dlg, answerer, code.Path());
        ASSERT_EQ(answerer.Choosers().size(), 3u);
        EXPECT_EQ(answerer.Choosers()[2].startFolder, code.Path());
    });
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    // Choosing folders and files in the dialog leaves the record untouched.
    EXPECT_TRUE(sii.codebaseDir.empty()) << "the record is filled only by OK";
}

TEST_F(ImportDlgWindow, AFolderWithoutSitesOrACancelledChooserLeavesTheDialogAsItWas)
{
    TempDir notDrupal;
    // Neither all nor CVS counts as a site folder, so the codebase check finds no sites.
    MakeCodebase(notDrupal.Path(), {wxT("all"), wxT("CVS")});
    // The saved settings bytes are kept so the test can prove that cancelling writes nothing.
    const std::string iniBefore = ReadBytes(Stack().DynamicIniPath());

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    RunModal(dlg, [&] {
        // Cancelled choosers: nothing happens, nothing is saved.
        answerer.Choose(wxEmptyString);
        ClickOn(dlg.FindWindow(ID_IMPORT_CODEBASE_BROWSE));
        // Progress is tracked by the number of choosers seen, because a cancel changes no field.
        EXPECT_TRUE(WaitUntil([&] { return answerer.Choosers().size() == 1; }));
        ClickOn(dlg.FindWindow(ID_IMPORT_DUMP_BROWSE));
        EXPECT_TRUE(WaitUntil([&] { return answerer.Choosers().size() == 2; }));
        // Pending events get 100 ms to act before the test checks that nothing changed.
        RunEventsFor(100);
        EXPECT_TRUE(Field(&dlg, ID_IMPORT_SITE_PATH)->IsEmpty());
        EXPECT_TRUE(Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE)->IsEmpty());
        EXPECT_EQ(ReadBytes(Stack().DynamicIniPath()), iniBefore);

        // A folder without site folders: one "Error" box; the dialog keeps
        // its fields, the folder is remembered all the same.
        answerer.Choose(notDrupal.Path());
        // A click that waits until the answerer has seen exactly one box.
        ClickAndAwaitBoxes(dlg.FindWindow(ID_IMPORT_CODEBASE_BROWSE), answerer, 1);
        EXPECT_EQ(LastError(answerer),
                  wxT("'") + notDrupal.Path() +
                      wxT("' - doesn't appear to be a Drupal root folder. No sites found"));
        EXPECT_TRUE(Field(&dlg, ID_IMPORT_SITE_PATH)->IsEmpty());
        // After the error, the site combo stays disabled and empty.
        EXPECT_FALSE(Subsite(&dlg)->IsEnabled());
        EXPECT_EQ(Subsite(&dlg)->GetCount(), 0u);
        const orvCfgDynamic saved = Stack().SavedDynamic();
        EXPECT_EQ(saved.dlgDirs.selImportedSiteCodebase, notDrupal.Path());
        EXPECT_EQ(saved.dlgDirs.selImportedSiteDbDump, notDrupal.Path());
    });
    // Exactly one box appears during the whole run: the Error box.
    EXPECT_EQ(answerer.MessageBoxes().size(), 1u);
}

TEST_F(ImportDlgWindow, HelpButtonAndF1OpenTheHelpAddress)
{
    // A browser that only writes down that it was started.
    TempDir bin;
    const wxString record = bin.File(wxT("browser"));
    // A fake xdg-open writes to the record file when it is started.
    WriteRecorder(bin.File(wxT("xdg-open")), record);
    wxString path;
    wxGetEnv(wxT("PATH"), &path);
    // The fake's folder is put first on PATH, so it is found before any real opener.
    ScopedEnv pathEnv(wxT("PATH"), bin.Path() + wxT(":") + path);
    // The expected log line is built from the help address in the static settings.
    const wxString expected =
        wxT("Open URL in browser:'") + orvConfig::Get().GetStatic().help.importSite + wxT("'");

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    LogRecorder log;
    RunModal(dlg, [&] {
        ClickOn(dlg.FindWindow(wxID_HELP));
        EXPECT_TRUE(WaitUntil([&] { return log.Count(expected) == 1; })) << log.Dump();
        // The fake browser writes the .args file beside the record when it runs, which proves it
        // was started and not only logged.
        EXPECT_TRUE(WaitUntil([&] { return FileExists(record + wxT(".args")); }, 10000));
        // Focus is put in a text field, so F1 is shown to work from a child control, not only from
        // the dialog.
        ClickOn(Field(&dlg, ID_IMPORT_URL_PATH));
        EXPECT_TRUE(
            WaitUntil([&] { return wxWindow::FindFocus() == Field(&dlg, ID_IMPORT_URL_PATH); }));
        wxUIActionSimulator().Char(WXK_F1);
        // The second log line comes from F1.
        EXPECT_TRUE(WaitUntil([&] { return log.Count(expected) == 2; })) << log.Dump();
        // Neither the help button nor F1 closes the dialog.
        EXPECT_TRUE(dlg.IsModal());
    });
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    EXPECT_TRUE(answerer.Choosers().empty());
}
