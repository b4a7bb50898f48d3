// Directory trees (delete, copy), file readability and the paths beside the
// executable.
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace fs = std::filesystem;

namespace {

fs::path P(const wxString& path)
{
    return fs::path(std::string(path.utf8_str()));
}

// A small site-like tree: nested folders, hidden entries, a read-only file,
// binary content, an empty folder and a link that points outside the tree.
void MakeTree(const wxString& root, const wxString& outsideFile)
{
    fs::create_directories(P(root + wxT("/sites/default/files")));
    fs::create_directories(P(root + wxT("/.git/objects")));
    fs::create_directories(P(root + wxT("/empty")));
    WriteBytes(root + wxT("/index.php"), "<?php echo 'x';\n");
    WriteBytes(root + wxT("/.htaccess"), "Options -Indexes\n");
    WriteBytes(root + wxT("/.git/objects/blob"), std::string("\0\x01\xff\xfe", 4));
    WriteBytes(root + wxT("/sites/default/settings.php"), "<?php $x = 1;\n");
    WriteBytes(root + wxT("/sites/default/files/a b.txt"), "blank in name");
    chmod((root + wxT("/sites/default/settings.php")).utf8_str(), 0444);
    fs::create_symlink(P(outsideFile), P(root + wxT("/link-out")));
}

// Relative path -> "d" for a folder, "l:<target>" for a link, the bytes for
// a file.
std::map<std::string, std::string> Snapshot(const wxString& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(P(root)); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(P(root)).string();
        fs::file_status st = fs::symlink_status(it->path());
        if (fs::is_symlink(st))
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[rel] = "d";
        else
            out[rel] = ReadBytes(wxString::FromUTF8(it->path().string().c_str()));
    }
    return out;
}

}  // namespace

TEST(RmDir, DeletesWholeTreeButNotWhatLinksPointTo)
{
    TempDir dir;
    wxString outside = dir.File(wxT("outside.txt"));
    WriteBytes(outside, "keep me");
    wxString tree = dir.File(wxT("site"));
    MakeTree(tree, outside);
    // A link to a folder outside is removed as a link, its folder stays.
    fs::create_directories(P(dir.File(wxT("outside-dir"))));
    WriteBytes(dir.File(wxT("outside-dir/f")), "f");
    fs::create_directory_symlink(P(dir.File(wxT("outside-dir"))), P(tree + wxT("/sites/link-dir")));

    EXPECT_TRUE(CCUtil::RmDir(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P(tree))));
    EXPECT_EQ(ReadBytes(outside), "keep me");
    EXPECT_EQ(ReadBytes(dir.File(wxT("outside-dir/f"))), "f");
}

TEST(RmDir, TrailingSeparatorAndMissingPaths)
{
    TempDir dir;
    wxString tree = dir.File(wxT("t"));
    fs::create_directories(P(tree + wxT("/a/b")));
    WriteBytes(tree + wxT("/a/b/c.txt"), "c");

    // One trailing separator is dropped: the folder itself goes.
    EXPECT_TRUE(CCUtil::RmDir(tree + wxT("/")));
    EXPECT_FALSE(fs::exists(P(tree)));
    EXPECT_TRUE(fs::exists(P(dir.Path())));

    EXPECT_FALSE(CCUtil::RmDir(tree));
    EXPECT_FALSE(CCUtil::RmDir(dir.File(wxT("never/was"))));
    EXPECT_FALSE(CCUtil::RmDir(wxString()));
}

TEST(CopyDir, CopiesFilesFoldersHiddenEntriesAndLinks)
{
    TempDir dir;
    wxString outside = dir.File(wxT("outside.txt"));
    WriteBytes(outside, "outside");
    wxString src = dir.File(wxT("src"));
    MakeTree(src, outside);
    // A link to a parent folder would loop forever if it were followed.
    fs::create_directory_symlink(P(src), P(src + wxT("/sites/loop")));

    wxString dest = dir.File(wxT("dest"));
    ASSERT_TRUE(CCUtil::CopyDir(src, dest));
    EXPECT_EQ(Snapshot(dest), Snapshot(src));
    EXPECT_EQ(Snapshot(dest).count(".git/objects/blob"), 1u);
    EXPECT_EQ(Snapshot(dest).count("empty"), 1u);

    // Copying again over the result overwrites the files (a changed file
    // comes back as in the source).
    WriteBytes(dest + wxT("/index.php"), "changed");
    ASSERT_TRUE(CCUtil::CopyDir(src, dest));
    EXPECT_EQ(ReadBytes(dest + wxT("/index.php")), "<?php echo 'x';\n");
}

// A tree handed over by another user (an imported codebase), copied by
// root into a folder where a link may wait at any name: the copy replaces a
// link at a file's name, stops at one at a folder's name, and never makes a
// set-user-id or world-writable file of root's.
TEST(CopyDir, AHandedOverTreeNeverTakesTheCopyElsewhere)
{
    TempDir dir;
    const wxString outside = dir.File(wxT("root only"));
    fs::create_directories(P(outside));
    WriteBytes(outside + wxT("/secret"), "root's own");
    ASSERT_EQ(chmod((outside + wxT("/secret")).fn_str(), 0600), 0);
    const wxString src = dir.File(wxT("theirs"));
    fs::create_directories(P(src + wxT("/sub")));
    WriteBytes(src + wxT("/notes.txt"), "their notes");
    WriteBytes(src + wxT("/tool"), "#!/bin/sh\n");
    ASSERT_EQ(chmod((src + wxT("/tool")).fn_str(), 04777), 0);
    WriteBytes(src + wxT("/sub/page.html"), "page");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + P(src).string() + "'").c_str()), 0);

    const wxString dest = dir.File(wxT("copy"));
    fs::create_directories(P(dest));
    fs::create_symlink(P(outside + wxT("/secret")), P(dest + wxT("/notes.txt")));
    ASSERT_TRUE(CCUtil::CopyDir(src, dest));
    EXPECT_EQ(ReadBytes(dest + wxT("/notes.txt")), "their notes");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(P(dest + wxT("/notes.txt")))));
    EXPECT_EQ(ReadBytes(outside + wxT("/secret")), "root's own");
    struct stat st;
    ASSERT_EQ(lstat((dest + wxT("/tool")).fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(ReadBytes(dest + wxT("/sub/page.html")), "page");

    // A link at a folder's name ends the copy; nothing lands where it leads.
    const wxString dest2 = dir.File(wxT("copy2"));
    fs::create_directories(P(dest2));
    fs::create_directory_symlink(P(outside), P(dest2 + wxT("/sub")));
    EXPECT_FALSE(CCUtil::CopyDir(src, dest2));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P(outside + wxT("/page.html")))));
}

TEST(CopyDir, FailuresGiveFalse)
{
    TempDir dir;
    wxString src = dir.File(wxT("src"));
    fs::create_directories(P(src + wxT("/sub")));
    WriteBytes(src + wxT("/sub/f.txt"), "f");

    // Only one level is created.
    EXPECT_FALSE(CCUtil::CopyDir(src, dir.File(wxT("no/parent/dest"))));
    EXPECT_FALSE(fs::exists(P(dir.File(wxT("no")))));

    // A missing source: the copy fails before the destination is made.
    EXPECT_FALSE(CCUtil::CopyDir(dir.File(wxT("missing")), dir.File(wxT("d1"))));
    EXPECT_FALSE(fs::exists(P(dir.File(wxT("d1")))));

    // A destination entry that blocks a subfolder ends the copy.
    wxString d2 = dir.File(wxT("d2"));
    fs::create_directories(P(d2));
    WriteBytes(d2 + wxT("/sub"), "a file where a folder must go");
    EXPECT_FALSE(CCUtil::CopyDir(src, d2));

    // A named pipe cannot be copied (and must not hang the copy).
    wxString withFifo = dir.File(wxT("fifo-src"));
    fs::create_directories(P(withFifo));
    ASSERT_EQ(mkfifo((withFifo + wxT("/pipe")).utf8_str(), 0600), 0);
    EXPECT_FALSE(CCUtil::CopyDir(withFifo, dir.File(wxT("d3"))));
}

TEST(FilePaths, ReadabilityAndPathsBesideTheExecutable)
{
    TempDir dir;
    wxString file = dir.File(wxT("r.txt"));
    WriteBytes(file, "r");
    EXPECT_TRUE(orvIsFileReadable(file));
    EXPECT_FALSE(orvIsFileReadable(dir.File(wxT("missing.txt"))));
    EXPECT_FALSE(orvIsFileReadable(dir.Path()));

    const wxString exeDir = orvtest::ExeDir();
    EXPECT_EQ(CCUtil::GetAppFilePath(wxT("static.ini")), exeDir + wxT("/static.ini"));
    EXPECT_EQ(CCUtil::GetAppFilePath(wxT("./logs/../Dynamic.INI")), exeDir + wxT("/Dynamic.INI"));
    EXPECT_EQ(CCUtil::GetAppFilePath(wxT("../x.ini")), wxFileName(exeDir).GetPath() + wxT("/x.ini"));

    wxString exe = wxStandardPaths::Get().GetExecutablePath();
    wxString normalized = CCUtil::GetNormalizedExePath();
    EXPECT_EQ(normalized, exe.Lower());
    EXPECT_TRUE(normalized.StartsWith(wxT("/")));
    EXPECT_EQ(normalized, normalized.Lower());
}
