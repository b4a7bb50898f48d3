// The site import with input somebody else made: a codebase folder whose
// name carries Apache directives, and dumps that hold the mysql client's
// own commands. The panel runs as root and Apache's parent as well, so
// either would run what it carries as root. Each attack runs on the test
// program's private stack (its MariaDB and Apache on loopback ports) and
// leaves a proof file when it works.
#include "sites/site_import.h"
#include "support/site_cmd_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <string>

#include <sys/stat.h>

using namespace orvtest;
using orvtest::sitecmd::U8;

namespace {

class UntrustedImport : public sitecmd::SiteCommandTest {
protected:
    // A codebase with the site folder to import.
    static void MakeCodebase(const wxString& codebase)
    {
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/old.site/files"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
            << U8(codebase);
        WriteBytes(codebase + wxT("/sites/old.site/settings.php"), "<?php\n");
    }

    static orvSiteImportInfo DumpImport(const wxString& codebase, const wxString& host, const wxString& db,
                                        const wxString& dump)
    {
        orvSiteImportInfo info = sitecmd::ImportInfo(0, codebase, wxT("old.site"), host, db);
        info.dumpFile = dump;
        return info;
    }

    TempDir m_dir;
};

}  // namespace

// Apache reads the virtual-hosts file as root and runs a piped log's
// command as root. A folder name can hold a line break, a '"' and a '>';
// this one keeps the DocumentRoot and <Directory> lines valid and puts a
// CustomLog line of its own after the first of them (the same lines after
// the second, inside <Directory>, are skipped by the define they set).
TEST_F(UntrustedImport, ACodebaseNameThatEndsItsApacheLineIsRefused)
{
    const wxString proof = m_dir.File(wxT("proof"));
    const wxString codebase = m_dir.File(wxT("cb>\"\n<IfDefine !PIPED>\nCustomLog \"|/bin/sh -c 'touch ")) +
                              proof + wxT("'\" common\nDefine PIPED\n</IfDefine>\n#");
    MakeCodebase(codebase);
    const wxString dump = m_dir.File(wxT("dump.sql"));
    WriteBytes(dump, "CREATE TABLE t (a INT);\n");
    const SiteStack::State before = Stack().Snapshot();

    const wxString message =
        sitecmd::RunImportCommand(DumpImport(codebase, wxT("piped.test"), wxT("piped_db"), dump));
    EXPECT_TRUE(message.StartsWith(wxT("Cannot write '") + m_dir.File(wxT("cb>\"\\n<IfDefine !PIPED>\\nCustomLog"))))
        << U8(message);
    EXPECT_TRUE(message.EndsWith(wxT("' to '") + Stack().VhostsPath() + wxT("' - '>' is not allowed there")))
        << U8(message);

    // Refused before anything was made: no record, no hosts line, no
    // database, no folder in the codebase, the virtual hosts as they were.
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_FALSE(wxFileName::Exists(codebase + wxT("/sites/piped.test")));
    EXPECT_EQ(Vhosts().find("CustomLog"), std::string::npos) << Vhosts();

    // Apache starts on the file as it is, and nothing ran.
    ASSERT_NE(StartApache(), 0);
    EXPECT_NE(Get(wxT("localhost"), "/").find("200 OK"), std::string::npos);
    EXPECT_FALSE(FileExists(proof));
}

// The client obeys its own commands inside the text it reads: "\!" (or
// "system") runs a shell command, "\." reads another file, and LOAD DATA
// LOCAL INFILE sends any file the client can read (as root: every file) to
// the server. A dump is somebody else's text: none of it may run, and the
// load fails there. The new database's name reaches the client's command
// line too, and a name it would read as an option undoes its guards
// ("--skip-sandbox", "--sandbox=0", "--local-infile"; the dialogs refuse
// such a name, dynamic.ini may hold anything): it stays the database's
// name, and the same commands fail the same way.
TEST_F(UntrustedImport, ADumpsClientCommandsFailTheLoadAndRunNothing)
{
    // Files only root may read.
    const wxString secret = m_dir.File(wxT("root-only.txt"));
    WriteBytes(secret, "the secret line\n");
    ASSERT_EQ(chmod(secret.fn_str(), 0600), 0);
    const wxString sourced = m_dir.File(wxT("sourced.sql"));
    WriteBytes(sourced, "INSERT INTO t VALUES ('sourced');\n");
    ASSERT_EQ(chmod(sourced.fn_str(), 0600), 0);

    // Each case leaves its own proof when its command runs.
    const struct {
        const char* host;
        const char* db;
        std::string command;  // "@P@" stands for the proof file, "@T@" for the table
    } cases[] = {
        {"shell.test", "shell_db", "\\! touch '@P@'"},
        {"system.test", "system_db", "system touch '@P@'"},
        {"source.test", "source_db", "\\. " + U8(sourced)},
        {"infile.test", "infile_db", "LOAD DATA LOCAL INFILE '" + U8(secret) + "' INTO TABLE @T@;"},
        {"skip.test", "--skip-sandbox", "\\! id > '@P@'"},
        {"zero.test", "--sandbox=0", "system id > '@P@'"},
        {"local.test", "--local-infile", "LOAD DATA LOCAL INFILE '" + U8(secret) + "' INTO TABLE @T@;"},
        {"short.test", "-f", "\\! id > '@P@'"},
    };
    MakeCodebase(Stack().DefaultCodebaseDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        const wxString proof = m_dir.File(wxString::FromUTF8(c.host) + wxT(".proof"));
        // The table with its database, so that the load goes on to the
        // command even where the client has no database selected.
        const std::string table = std::string("`") + c.db + "`.t";
        std::string command = c.command;
        for (const auto& mark : {std::make_pair("@P@", U8(proof)), std::make_pair("@T@", table)}) {
            const size_t at = command.find(mark.first);
            if (at != std::string::npos)
                command.replace(at, 3, mark.second);
        }
        const wxString dump = m_dir.File(wxString::FromUTF8(c.host) + wxT(".sql"));
        WriteBytes(dump, "CREATE TABLE " + table + " (a VARCHAR(200));\n" + command + "\nINSERT INTO " + table +
                             " VALUES ('after the command');\n");

        const wxString message = sitecmd::RunImportCommand(
            DumpImport(Stack().DefaultCodebaseDir(), c.host, wxString::FromUTF8(c.db), dump));
        EXPECT_TRUE(message.StartsWith(wxT("MySQL import failed.\nSTDERR:"))) << U8(message);
        EXPECT_TRUE(message.Contains(wxT("ERROR"))) << U8(message);
        EXPECT_FALSE(FileExists(proof));
        // The table the dump made first is there, and stays empty: the
        // load stopped at the command.
        EXPECT_EQ(Stack().RunSql("SELECT COUNT(*) FROM " + table), "0\n");
    }
}
