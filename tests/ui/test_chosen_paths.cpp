// The folders the dialogs remember in dynamic.ini come from the path the
// user chose, also when it was typed into GTK's chooser (which then still
// reports its start folder as its folder); a chosen path that dynamic.ini or
// the virtual host cannot take as it is is refused with an "Error" box and
// the dialog keeps what it held.
#include "test_import_window.h"

#include "core/cfg.h"
#include "sites/site_export.h"

using namespace importtest;

namespace {

const wxChar* const kExportDirKey = wxT("exportSiteFileDlgDir");

wxString SavedExportDir()
{
    // Read from dynamic.ini afresh.
    const orvConfig& cfg = orvConfig::Get();
    return cfg.HasRegistryValue(kExportDirKey) ? cfg.GetRegistryValue(kExportDirKey) : wxString(wxT("<none>"));
}

}  // namespace

TEST_F(ImportDlgWindow, TheExportFileTypedIntoTheSaveChooserGivesTheRememberedFolder)
{
    TempDir tmp;
    ASSERT_TRUE(wxMkdir(tmp.File(wxT("start"))));
    ASSERT_TRUE(wxMkdir(tmp.File(wxT("x"))));
    orvConfig::Get().SetRegistryValue(kExportDirKey, tmp.File(wxT("start")));

    ChooserAnswerer answerer;
    answerer.TypePath(tmp.File(wxT("x/y.tar.gz")));
    orvCommandSiteExportSelectDestFile select(nullptr, wxT("shop"));
    EXPECT_TRUE(select.Run());
    ASSERT_EQ(answerer.Choosers().size(), 1u);
    EXPECT_EQ(answerer.Choosers()[0].startFolder, tmp.File(wxT("start")));
    EXPECT_EQ(select.GetPath(), tmp.File(wxT("x/y.tar.gz")));
    EXPECT_EQ(SavedExportDir(), tmp.File(wxT("x")));

    // A path the INI file cannot take: refused, the folder kept.
    ASSERT_TRUE(wxMkdir(tmp.File(wxT("a\"b"))));
    answerer.TypePath(tmp.File(wxT("a\"b/y.tar.gz")));
    orvCommandSiteExportSelectDestFile refused(nullptr, wxT("shop"));
    EXPECT_EQ(ErrorOf([&] { refused.Run(); }),
              wxT("Export file must not hold a line break or another control character, '\"', '<', '>' or '\\' - '") +
                  tmp.File(wxT("a\"b/y.tar.gz")) + wxT("'"));
    EXPECT_EQ(refused.GetPath(), wxT(""));
    EXPECT_EQ(SavedExportDir(), tmp.File(wxT("x")));
}

TEST_F(ImportDlgWindow, TheDumpFileTypedIntoTheOpenChooserGivesTheRememberedFolder)
{
    TempDir tmp;
    ASSERT_TRUE(wxMkdir(tmp.File(wxT("start"))));
    ASSERT_TRUE(wxMkdir(tmp.File(wxT("x"))));
    WriteBytes(tmp.File(wxT("x/site.sql")), "-- dump\n");
    Dynamic().dlgDirs.selImportedSiteDbDump = tmp.File(wxT("start"));

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    RunModal(dlg, [&] {
        answerer.TypePath(tmp.File(wxT("x/site.sql")));
        ClickOn(dlg.FindWindow(ID_IMPORT_DUMP_BROWSE));
        wxTextCtrl* dumpFile = Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE);
        EXPECT_TRUE(WaitUntil([&] { return dumpFile->GetValue() == tmp.File(wxT("x/site.sql")); }, 20000))
            << dumpFile->GetValue();
    });
    ASSERT_EQ(answerer.Choosers().size(), 1u);
    EXPECT_EQ(answerer.Choosers()[0].startFolder, tmp.File(wxT("start")));
    EXPECT_EQ(Stack().SavedDynamic().dlgDirs.selImportedSiteDbDump, tmp.File(wxT("x")));
    EXPECT_TRUE(answerer.MessageBoxes().empty());
}

// A codebase or a dump in a folder whose name would end the virtual host's
// quoted DocumentRoot or a line of dynamic.ini.
TEST_F(ImportDlgWindow, AChosenPathThatAConfigurationFileCannotTakeIsRefusedAndNothingIsLost)
{
    TempDir tmp;
    TempDir code;
    MakeCodebase(code.Path(), {wxT("default")});
    struct Case {
        const char* what;
        wxString name;
    };
    const std::vector<Case> cases = {
        {"a quote", wxT("co\"de")},
        {"a line break", wxT("co\nCustomLog \"|/bin/sh -c id\" common\n")},
        {"a closing angle bracket", wxT("co>de")},
        {"a backslash", wxT("co\\de")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString badCode = tmp.File(c.name);
        MakeCodebase(badCode, {wxT("default")});
        WriteBytes(badCode + wxT("/site.sql"), "-- dump\n");
        Dynamic().dlgDirs = orvCfgDlgDirs();
        Dynamic().Save();

        orvSiteImportInfo sii;
        orvImportSiteDlg dlg(nullptr, &sii);
        ChooserAnswerer answerer;
        RunModal(dlg, [&] {
            ChooseCodebase(dlg, answerer, code.Path());
            Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("typed_db"));
            Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("typed"));

            answerer.Choose(badCode);
            ClickAndAwaitBoxes(dlg.FindWindow(ID_IMPORT_CODEBASE_BROWSE), answerer, 1);
            EXPECT_TRUE(LastError(answerer).StartsWith(wxT("Codebase path must not hold a line break")))
                << LastError(answerer);

            answerer.Choose(badCode + wxT("/site.sql"));
            ClickAndAwaitBoxes(dlg.FindWindow(ID_IMPORT_DUMP_BROWSE), answerer, 2);
            EXPECT_TRUE(LastError(answerer).StartsWith(wxT("Dump file must not hold a line break")))
                << LastError(answerer);

            // The dialog is open with all it held.
            EXPECT_TRUE(dlg.IsModal());
            EXPECT_EQ(Field(&dlg, ID_IMPORT_SITE_PATH)->GetValue(), code.Path());
            EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE)->GetValue(), wxT(""));
            EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_NEW_DB)->GetValue(), wxT("typed_db"));
            EXPECT_EQ(Field(&dlg, ID_IMPORT_SUBDOMAIN)->GetValue(), wxT("typed"));
        });
        EXPECT_EQ(answerer.MessageBoxes().size(), 2u);
        // Neither refused folder was remembered.
        const orvCfgDlgDirs saved = Stack().SavedDynamic().dlgDirs;
        EXPECT_EQ(saved.selImportedSiteCodebase, code.Path());
        EXPECT_EQ(saved.selImportedSiteDbDump, code.Path());
        EXPECT_TRUE(sii.codebaseDir.empty());
    }
}
