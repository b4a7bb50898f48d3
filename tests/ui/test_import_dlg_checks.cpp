// The import dialog's input as a person types it, run modally as the Sites
// page runs it: the database list of a second MariaDB server through
// "Get list", each check of OK stopping with its message, the question
// before an existing site folder's settings.php is overwritten, and the
// record an accepted import hands back, with the source server's password
// kept out of logs, files and command lines.
#include "support/test_support.h"
#include "test_import_window.h"

using namespace importtest;

TEST_F(ImportDlgWindow, GetListReadsTheSourceServerAndKeepsThePasswordPrivate)
{
    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    LogRecorder log;
    CommandLineWatch watch(kPassword);
    RunModal(dlg, [&] {
        wxComboBox* oldDb = Combo(&dlg, ID_IMPORT_OLD_DB);
        ListSourceDatabases(dlg);
        const wxArrayString listed = Items(oldDb);
        EXPECT_NE(listed.Index(wxT("imp_src")), wxNOT_FOUND);
        EXPECT_NE(listed.Index(wxT("information_schema")), wxNOT_FOUND);
        EXPECT_EQ(listed.Index(wxT("imp_other")), wxNOT_FOUND) << "not granted to the account";
        EXPECT_EQ(oldDb->GetSelection(), 0);
        EXPECT_EQ(oldDb->GetValue(), listed[0]);
        EXPECT_TRUE(answerer.MessageBoxes().empty());

        // A port that is not a number: its own box; the list stays.
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxT("33o6"));
        ClickAndAwaitBoxes(dlg.FindWindow(ID_IMPORT_GET_DB_LIST), answerer, 1);
        EXPECT_EQ(LastError(answerer), wxT("Invalid port - '33o6'"));
        EXPECT_EQ(Items(oldDb), listed);
        // The field takes five characters at most.
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxString::Format(wxT("%d"), Other().Port()));
        wxUIActionSimulator().Text("9");
        RunEventsFor(100);
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT)->GetValue().length(), 5u);
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxString::Format(wxT("%d"), Other().Port()));

        // A wrong password: the database layer's message; the list empties.
        Type(Field(&dlg, ORV_IMPORT_NAME_PASSWORD), wxT("wrong"));
        ClickAndAwaitBoxes(dlg.FindWindow(ID_IMPORT_GET_DB_LIST), answerer, 2);
        EXPECT_TRUE(LastError(answerer).StartsWith(wxT("MySQL Error:Access denied")))
            << LastError(answerer);
        EXPECT_EQ(oldDb->GetCount(), 0u);

        // Without a user name, host or port: nothing at all.
        ListSourceDatabases(dlg);
        const size_t boxes = answerer.MessageBoxes().size();
        for (const wxChar* name :
             {ORV_IMPORT_NAME_USER, ORV_IMPORT_NAME_SOURCE_HOST, ORV_IMPORT_NAME_SOURCE_PORT}) {
            Erase(Field(&dlg, name));
            Type(Field(&dlg, ORV_IMPORT_NAME_PASSWORD), wxT("wrong"));
            ClickOn(dlg.FindWindow(ID_IMPORT_GET_DB_LIST));
            RunEventsFor(200);
            EXPECT_EQ(answerer.MessageBoxes().size(), boxes) << name;
            EXPECT_EQ(Items(oldDb), listed) << name;
            ListSourceDatabases(dlg);
        }
    });
    EXPECT_FALSE(watch.Stop()) << "the password was on a command line";
    for (const auto& record : log.Records())
        EXPECT_EQ(record.second.Find(wxString::FromUTF8(kPassword)), wxNOT_FOUND) << record.second;
}

TEST_F(ImportDlgWindow, EachCheckStopsOkWithItsMessage)
{
    TempDir code;
    MakeCodebase(code.Path(), {wxT("default")});
    const SiteStack::State before = Stack().Snapshot();

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    RunModal(dlg, [&] {
        wxWindow* ok = dlg.FindWindow(wxID_OK);
        size_t boxes = 0;
        auto expectStop = [&](const wxString& message, bool prefixOnly = false) {
            ClickAndAwaitBoxes(ok, answerer, ++boxes);
            const wxString shown = LastError(answerer);
            if (prefixOnly)
                EXPECT_TRUE(shown.StartsWith(message)) << shown;
            else
                EXPECT_EQ(shown, message);
            EXPECT_TRUE(dlg.IsModal()) << "the dialog stays open";
        };
        expectStop(wxT("Codebase path is empty"));

        ChooseCodebase(dlg, answerer, code.Path());
        expectStop(wxT("Dump file is not specified or its path is incorrect "));

        ChooseSource(dlg, ID_IMPORT_OPT_SERVER);
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_HOST), wxT("127.0.0.1"));
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxString::Format(wxT("%d"), FreeTcpPort()));
        expectStop(wxT("MySQL Error:"), true);
        Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxT("33o6"));
        expectStop(wxT("Invalid port - '33o6'"));

        ListSourceDatabases(dlg);
        wxComboBox* oldDb = Combo(&dlg, ID_IMPORT_OLD_DB);
        oldDb->SetStringSelection(wxT("imp_src"));
        Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("my site"));
        expectStop(wxT("Invalid new database name"));
        Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("drupal"));
        expectStop(wxT("Database alreay exists - 'drupal'"));
        Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("imp_checked"));
        expectStop(wxT("localhost domain name is reserved"));
        Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("my site"));
        expectStop(wxT("Invalid host name - 'my site.localhost'"));
        // The site dialog's rule for the URL path, before anything is
        // imported; everything typed is still there, the password too.
        Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("checked"));
        Type(Field(&dlg, ID_IMPORT_URL_PATH), wxT("my path"));
        expectStop(wxT("Invalid URL path - 'my path'"));
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_PASSWORD)->GetValue(), wxString::FromUTF8(kPassword));
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_USER)->GetValue(), wxString::FromUTF8(kUser));
        EXPECT_EQ(Field(&dlg, ORV_IMPORT_NAME_NEW_DB)->GetValue(), wxT("imp_checked"));
        EXPECT_EQ(Field(&dlg, ID_IMPORT_SITE_PATH)->GetValue(), code.Path());
        EXPECT_EQ(Field(&dlg, ID_IMPORT_URL_PATH)->GetValue(), wxT("my path"));
    });
    // Refused input changed nothing and filled no record.
    EXPECT_TRUE(sii.codebaseDir.empty());
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
}

TEST_F(ImportDlgWindow, KeepingTheSiteFolderAsksBeforeItsSettingsAreOverwritten)
{
    TempDir code;
    MakeCodebase(code.Path(), {wxT("example.com")});
    const SiteStack::State before = Stack().Snapshot();

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    std::unique_ptr<ChooserAnswerer> answerer(new ChooserAnswerer(wxID_NO));
    const wxString question = wxT("Do you want to overwrite\n") + code.Path() +
                              wxT("/sites/example.com/settings.php ?\n");
    const int rc = RunModal(dlg, [&] {
        ChooseCodebase(dlg, *answerer, code.Path());
        ChooseSource(dlg, ID_IMPORT_OPT_NEW_DB);
        Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("imp_same"));
        Erase(Field(&dlg, ID_IMPORT_SERVER));
        Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("example.com"));

        // No: the dialog stays open, with the record already filled.
        ClickAndAwaitBoxes(dlg.FindWindow(wxID_OK), *answerer, 1);
        const ModalSeen asked = answerer->MessageBoxes().back();
        EXPECT_EQ(asked.title, wxT("Warning"));
        EXPECT_EQ(asked.message, question);
        RunEventsFor(100);
        EXPECT_TRUE(dlg.IsModal());
        EXPECT_EQ(sii.host, wxT("example.com"));
        EXPECT_EQ(sii.oldSiteDir, wxT("example.com"));

        // Yes: the dialog ends with OK.
        answerer.reset(new ChooserAnswerer(wxID_YES));
        ClickAndAwaitBoxes(dlg.FindWindow(wxID_OK), *answerer, 1);
        EXPECT_EQ(answerer->MessageBoxes().back().message, question);
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsModal(); }));
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(sii.codebaseDir, code.Path());
    EXPECT_EQ(sii.oldSiteDir, wxT("example.com"));
    EXPECT_EQ(sii.dbOption, 1);
    EXPECT_EQ(sii.dbName, wxT("imp_same"));
    EXPECT_EQ(sii.host, wxT("example.com"));
    EXPECT_EQ(sii.oldDbName, wxT(""));
    EXPECT_EQ(sii.port, 3306);
    // The dialog only fills the record; the import itself is queued by the
    // Sites page.
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
}

TEST_F(ImportDlgWindow, AnAcceptedServerImportKeepsThePasswordOutOfLogsFilesAndCommandLines)
{
    TempDir code;
    MakeCodebase(code.Path(), {wxT("default"), wxT("shop")});

    orvSiteImportInfo sii;
    orvImportSiteDlg dlg(nullptr, &sii);
    ChooserAnswerer answerer;
    LogRecorder log;
    CommandLineWatch watch(kPassword);
    const int rc = RunModal(dlg, [&] {
        ChooseCodebase(dlg, answerer, code.Path());
        ListSourceDatabases(dlg);
        Combo(&dlg, ID_IMPORT_OLD_DB)->SetStringSelection(wxT("imp_src"));
        Type(Field(&dlg, ORV_IMPORT_NAME_NEW_DB), wxT("imp_copy"));
        Type(Field(&dlg, ID_IMPORT_SUBDOMAIN), wxT("imported"));
        Type(Field(&dlg, ID_IMPORT_URL_PATH), wxT("drupal"));
        ClickOn(dlg.FindWindow(wxID_OK));
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsModal(); }));
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(answerer.MessageBoxes().empty()) << LastError(answerer);
    EXPECT_EQ(sii.codebaseDir, code.Path());
    EXPECT_EQ(sii.oldSiteDir, Subsite(&dlg)->GetString(0));
    EXPECT_EQ(sii.dbOption, 2);
    EXPECT_EQ(sii.dbName, wxT("imp_copy"));
    EXPECT_EQ(sii.oldDbName, wxT("imp_src"));
    EXPECT_EQ(sii.socket, wxT(""));
    EXPECT_EQ(sii.server, wxT("127.0.0.1"));
    EXPECT_EQ(sii.port, Other().Port());
    EXPECT_EQ(sii.user, wxString::FromUTF8(kUser));
    EXPECT_EQ(sii.password, wxString::FromUTF8(kPassword));
    EXPECT_EQ(sii.host, wxT("imported.localhost"));
    EXPECT_EQ(sii.urlPath, wxT("drupal"));

    EXPECT_FALSE(watch.Stop()) << "the password was on a command line";
    for (const auto& record : log.Records())
        EXPECT_EQ(record.second.Find(wxString::FromUTF8(kPassword)), wxNOT_FOUND) << record.second;
    EXPECT_EQ(ReadBytes(Stack().DynamicIniPath()).find(kPassword), std::string::npos);
    // Nor any escaped form of it: its start with the blank after it (a
    // random folder name in a path may hold "Pw", never a blank).
    EXPECT_EQ(ReadBytes(Stack().DynamicIniPath()).find("Pw "), std::string::npos);
}
