// The two halves of the site import that need no stack: opening the dump
// file by its extension (plain, gzip and zlib data, refused names, files
// that cannot be read) and copying the old site folder's subfolders into
// the new one.
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "sites/site_import.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// text compressed by the toolkit in the given format (wxZLIB_GZIP or
// wxZLIB_ZLIB).
std::string Compress(const std::string& text, int format)
{
    wxMemoryOutputStream mem;
    {
        wxZlibOutputStream z(mem, -1, format);
        z.Write(text.data(), text.size());
        z.Close();
    }
    std::string bytes(mem.GetSize(), '\0');
    mem.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// Everything the stream gives, and whether it ended at its end (not at an
// error).
std::string ReadAll(wxInputStream& in, bool* cleanEnd)
{
    std::string data;
    char buf[1000];
    while (in.IsOk() && !in.Eof()) {
        in.Read(buf, sizeof(buf));
        data.append(buf, in.LastRead());
    }
    *cleanEnd = in.GetLastError() == wxSTREAM_EOF;
    return data;
}

const char* const kSql = "CREATE TABLE t (a INT);\nINSERT INTO t VALUES (1),(2);\n";

}  // namespace

TEST(ImportDumpStream, ReadsByTheFileNamesLastExtension)
{
    TempDir dir;
    // A long text, so that the decompression runs over several reads.
    std::string sql;
    for (int i = 0; i < 2000; ++i)
        sql += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";

    WriteBytes(dir.File(wxT("dump.sql")), sql);
    WriteBytes(dir.File(wxT("dump.gz")), Compress(sql, wxZLIB_GZIP));
    // Not a tar archive despite the name: the last extension decides.
    WriteBytes(dir.File(wxT("site.tar.gz")), Compress(sql, wxZLIB_GZIP));
    // A zlib header is recognised as well as a gzip one.
    WriteBytes(dir.File(wxT("raw.gz")), Compress(sql, wxZLIB_ZLIB));
    // Dots in a folder name are not the file's extension.
    ASSERT_TRUE(wxMkdir(dir.File(wxT("v1.sql"))));
    WriteBytes(dir.File(wxT("v1.sql/dump.gz")), Compress(sql, wxZLIB_GZIP));

    for (const wxString name : {wxT("dump.sql"), wxT("dump.gz"), wxT("site.tar.gz"), wxT("raw.gz"), wxT("v1.sql/dump.gz")}) {
        SCOPED_TRACE(Utf8(name));
        std::unique_ptr<wxInputStream> in(orvCommandSiteImport::CreateDbDumpStream(dir.File(name)));
        ASSERT_TRUE(in);
        bool clean = false;
        EXPECT_EQ(ReadAll(*in, &clean), sql);
        EXPECT_TRUE(clean);
    }
}

TEST(ImportDumpStream, RefusesOtherExtensionsAndUnreadableFiles)
{
    TempDir dir;
    for (const wxString name : {wxT("dump.SQL"), wxT("dump.GZ"), wxT("dump.sql.bak"), wxT("dump"), wxT("v1.2/dump")}) {
        if (name.Contains(wxT("/")))
            wxMkdir(dir.File(name.BeforeLast(wxT('/'))));
        WriteBytes(dir.File(name), kSql);
    }
    ASSERT_TRUE(wxMkdir(dir.File(wxT("folder.sql"))));
    // Another user's folder, where they put a link to a dump only root may
    // read, and a pipe that nobody writes to.
    const wxString secret = dir.File(wxT("root-only.sql"));
    WriteBytes(secret, "INSERT INTO t VALUES ('root only');\n");
    ASSERT_EQ(chmod(secret.fn_str(), 0600), 0);
    ASSERT_TRUE(wxMkdir(dir.File(wxT("theirs"))));
    ASSERT_EQ(chown(dir.File(wxT("theirs")).fn_str(), 65534, 65534), 0);
    ASSERT_EQ(RunAsUser("nobody", [&] {
                  return symlink(secret.fn_str(), dir.File(wxT("theirs/link.sql")).fn_str()) == 0 &&
                         mkfifo(dir.File(wxT("theirs/pipe.sql")).fn_str(), 0666) == 0;
              }),
              0);

    struct Case {
        wxString name;
        wxString message;
    } cases[] = {
        {wxT("dump.SQL"), wxT("Unsupported file type - '.SQL'")},
        {wxT("dump.GZ"), wxT("Unsupported file type - '.GZ'")},
        {wxT("dump.sql.bak"), wxT("Unsupported file type - '.bak'")},
        {wxT("dump"), wxT("Unsupported file type - '.'")},
        {wxT("v1.2/dump"), wxT("Unsupported file type - '.'")},
        // The type is judged before the file is looked at.
        {wxT("missing.txt"), wxT("Unsupported file type - '.txt'")},
        {wxT("missing.sql"), wxT("Cannot read - '") + dir.File(wxT("missing.sql")) + wxT("'\nNo such file or directory")},
        {wxT("missing.gz"), wxT("Cannot read - '") + dir.File(wxT("missing.gz")) + wxT("'\nNo such file or directory")},
        {wxT("folder.sql"), wxT("Cannot read - '") + dir.File(wxT("folder.sql")) + wxT("'\nIs a directory")},
        {wxT("theirs/link.sql"), wxT("Cannot read - '") + dir.File(wxT("theirs/link.sql")) +
                                     wxT("'\nA link where other users can write is not followed.")},
        {wxT("theirs/pipe.sql"), wxT("Cannot read - '") + dir.File(wxT("theirs/pipe.sql")) + wxT("'\nInvalid argument")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        EXPECT_EQ(ErrorOf([&] { delete orvCommandSiteImport::CreateDbDumpStream(dir.File(c.name)); }), c.message);
    }
}

TEST(ImportDumpStream, ADamagedArchiveEndsInAnErrorNotAtItsEnd)
{
    // What the import relies on to tell a broken archive from a complete
    // one: the data comes out, but the stream's end is an error.
    TempDir dir;
    std::string gz = Compress(kSql, wxZLIB_GZIP);
    gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0x55);  // the CRC of the trailer
    WriteBytes(dir.File(wxT("crc.gz")), gz);
    const std::string whole = Compress(kSql, wxZLIB_GZIP);
    WriteBytes(dir.File(wxT("cut.gz")), whole.substr(0, whole.size() / 2));

    for (const wxString name : {wxT("crc.gz"), wxT("cut.gz")}) {
        SCOPED_TRACE(Utf8(name));
        std::unique_ptr<wxInputStream> in(orvCommandSiteImport::CreateDbDumpStream(dir.File(name)));
        ASSERT_TRUE(in);
        bool clean = true;
        wxLogNull quiet;
        ReadAll(*in, &clean);
        EXPECT_FALSE(clean);
        EXPECT_EQ(in->GetLastError(), wxSTREAM_READ_ERROR);
    }
}

class CopySiteDirs : public testing::Test {
protected:
    void SetUp() override
    {
        m_sites = m_dir.File(wxT("codebase/sites"));
        ASSERT_TRUE(wxFileName::Mkdir(m_sites + wxT("/old.site/files/styles"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        wxFileName::Mkdir(m_sites + wxT("/old.site/modules/custom"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        wxFileName::Mkdir(m_sites + wxT("/old.site/.git"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        ASSERT_EQ(m_target.Create(m_sites + wxT("/new.site")), 0);
        WriteBytes(m_sites + wxT("/old.site/settings.php"), "<?php // old\n");
        WriteBytes(m_sites + wxT("/old.site/notes.txt"), "notes");
        WriteBytes(m_sites + wxT("/old.site/files/picture.png"), std::string("\x89PNG\0\1", 6));
        WriteBytes(m_sites + wxT("/old.site/files/styles/thumb.png"), "thumb");
        WriteBytes(m_sites + wxT("/old.site/modules/custom/x.module"), "<?php // x\n");
        WriteBytes(m_sites + wxT("/old.site/.git/HEAD"), "ref");
        ASSERT_EQ(m_target.WriteFile(wxT("settings.php"), "<?php // new\n", 0644), 0);
    }

    // The message of a copy of the old folder into the new one that failed.
    wxString CopyFailure(const wxString& old, const wxString& reason) const
    {
        return wxT("Cannot copy - '") + m_sites + wxT("/") + old + wxT("' to '") + m_sites + wxT("/new.site'\n") +
               reason;
    }

    orvSiteImportInfo Info() const
    {
        orvSiteImportInfo info;
        info.codebaseDir = m_dir.File(wxT("codebase"));
        info.oldSiteDir = wxT("old.site");
        info.host = wxT("new.site");
        return info;
    }

    TempDir m_dir;
    wxString m_sites;
    orvNewFolder m_target;
};

TEST_F(CopySiteDirs, CopiesEverySubfolderAndNoFileOfTheOldFolder)
{
    orvCommandSiteImport::CopySiteDirs(Info(), m_target);

    const std::map<std::string, std::string> expected = {
        {"settings.php", "<?php // new\n"},
        {"files", "<dir>"},
        {"files/picture.png", std::string("\x89PNG\0\1", 6)},
        {"files/styles", "<dir>"},
        {"files/styles/thumb.png", "thumb"},
        {"modules", "<dir>"},
        {"modules/custom", "<dir>"},
        {"modules/custom/x.module", "<?php // x\n"},
    };
    EXPECT_EQ(TreeContents(m_sites + wxT("/new.site")), expected);
    // The old folder is left as it was.
    EXPECT_EQ(ReadBytes(m_sites + wxT("/old.site/notes.txt")), "notes");
    EXPECT_EQ(ReadBytes(m_sites + wxT("/old.site/files/styles/thumb.png")), "thumb");
}

TEST_F(CopySiteDirs, ReportsAnOldFolderThatCannotBeListed)
{
    orvSiteImportInfo info = Info();
    info.oldSiteDir = wxT("gone.site");
    EXPECT_EQ(ErrorOf([&] { orvCommandSiteImport::CopySiteDirs(info, m_target); }),
              CopyFailure(wxT("gone.site"), wxSysErrorMsgStr(ENOENT)));
}

TEST_F(CopySiteDirs, ReportsTheSubfolderThatCannotBeCopied)
{
    // A file where the copy of "modules" would go.
    WriteBytes(m_sites + wxT("/new.site/modules"), "in the way");
    EXPECT_EQ(ErrorOf([&] { orvCommandSiteImport::CopySiteDirs(Info(), m_target); }),
              CopyFailure(wxT("old.site"), wxSysErrorMsgStr(ENOTDIR)));
    EXPECT_EQ(ReadBytes(m_sites + wxT("/new.site/modules")), "in the way");
}

TEST_F(CopySiteDirs, ATreeDeeperThanTheBoundIsRefusedAndSaysSo)
{
    // Nested past what a copy goes down, as another user can hand it over.
    std::string deep(m_sites.fn_str());
    deep += "/old.site/files";
    for (int level = 0; level <= orvMaxTreeDepth; ++level)
        deep += "/d";
    ASSERT_TRUE(wxFileName::Mkdir(wxString(deep.c_str(), wxConvLibc), 0755, wxPATH_MKDIR_FULL));
    EXPECT_EQ(ErrorOf([&] { orvCommandSiteImport::CopySiteDirs(Info(), m_target); }),
              CopyFailure(wxT("old.site"), orvRefusalText(orvRefusedDepth)));
}
