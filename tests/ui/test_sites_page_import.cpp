// Importing a site through the windows, end to end: the Sites page's
// "Import..." button, the import dialog filled as a person fills it (the
// codebase and dump file chosen in GTK's own choosers, the source server's
// databases listed by "Get list"), the import queued with the wait box,
// and the imported site served by the stack's web server under its new
// host with the database the chosen source gave it.
#include "sites_page_import_test.h"

namespace {

using namespace sitespage;

class SitesPageImport : public SitesPageImportTest {
protected:
    static void SetUpTestSuite()
    {
        imp::PrepareSourceServer();
        imp::SourceServer().RunSql(
            "CREATE TABLE IF NOT EXISTS imp_src.users (uid INT PRIMARY KEY, name VARCHAR(60));"
            " REPLACE INTO imp_src.users VALUES (0,''),(1,'admin'),(3,'copied'),(4,'too');");
    }

    void SetUp() override
    {
        SitesPageImportTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            MakeOldSite(Stack().DefaultCodebaseDir());
    }
};

}  // namespace

TEST_F(SitesPageImport, FromASqlOrGzipDumpTheSiteIsServedWithTheDumpsRows)
{
    for (const wxString name : {wxT("dump.sql"), wxT("dump.sql.gz")}) {
        SCOPED_TRACE(U8(name));
        const bool gz = name.EndsWith(wxT(".gz"));
        const wxString host = gz ? wxT("gz.localhost") : wxT("plain.localhost");
        const std::string db = gz ? "gz_db" : "plain_db";
        ImportThroughThePage({ID_IMPORT_OPT_DUMP, MakeDump(name), wxString::FromUTF8(db.c_str()),
                              host.BeforeFirst(wxT('.'))});
        EXPECT_EQ(Sql("SELECT uid, name FROM " + db + ".users ORDER BY uid"), "0\t\n1\tadmin\n2\teditor");
        ExpectServed(host, db, "Database: OK " + db + " (users: 2)");
        // The next import starts from a fresh page.
        ClosePage();
    }
}

TEST_F(SitesPageImport, WithANewEmptyDatabaseTheInstallerOpens)
{
    ImportThroughThePage({ID_IMPORT_OPT_NEW_DB, wxString(), wxT("fresh_db"), wxT("fresh")});
    EXPECT_TRUE(Stack().HasDatabase("fresh_db"));
    EXPECT_EQ(Sql("SHOW TABLES FROM fresh_db"), "");
    ExpectServed(wxT("fresh.localhost"), "fresh_db", "Database: OK fresh_db (not installed)");
    EXPECT_EQ(BrowserOpened(),
              wxString::Format(wxT("http://fresh.localhost:%d/install.php\n"), Stack().ApachePort()));
}

TEST_F(SitesPageImport, FromAnotherServerTheListedDatabaseIsCopied)
{
    imp::CommandLineWatch watch(imp::kPassword);
    ImportThroughThePage({ID_IMPORT_OPT_SERVER, wxString(), wxT("copy_db"), wxT("copy")});
    EXPECT_EQ(Sql("SELECT uid, name FROM copy_db.users ORDER BY uid"), "0\t\n1\tadmin\n3\tcopied\n4\ttoo");
    ExpectServed(wxT("copy.localhost"), "copy_db", "Database: OK copy_db (users: 3)");
    EXPECT_FALSE(watch.Stop()) << "the source server's password was on a command line";
    EXPECT_EQ(ReadBytes(Stack().DynamicIniPath()).find(imp::kPassword), std::string::npos);
}
