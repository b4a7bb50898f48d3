// Rewriting files whole (mode, owner, group, links and mount points kept; a
// write that fails half-way leaves the old contents) and the private
// folder in the temporary folder.
#include "platform/safe_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::LimitFileSize;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

struct stat StatOf(const wxString& path, bool follow = true)
{
    struct stat st = {};
    const int rc = follow ? stat(path.fn_str(), &st) : lstat(path.fn_str(), &st);
    EXPECT_EQ(rc, 0) << path.utf8_str();
    return st;
}

// Every name in the folder, hidden ones included, sorted.
std::vector<wxString> Names(const wxString& dir)
{
    std::vector<wxString> names;
    wxDir d(dir);
    wxString name;
    for (bool ok = d.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); ok;
         ok = d.GetNext(&name))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Replace(const wxString& path, const std::string& bytes)
{
    const int err = orvReplaceFile(path, bytes.data(), bytes.size());
    return err == 0 ? std::string() : std::string(strerror(err));
}

const std::string kOld = "127.0.0.1 localhost\n10.0.0.7 keep.me\n";
const std::string kBig(20000, 'n');

}  // namespace

TEST(ReplaceFile, KeepsModeOwnerGroupAndLeavesNothingBeside)
{
    TempDir dir;
    const wxString path = dir.File(wxT("hosts"));
    WriteBytes(path, kOld);
    // Another owner and group where we may give them (a change of owner
    // clears the set-id bit, so the mode comes after).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.fn_str(), 65534, 65533), 0);
    }
    ASSERT_EQ(chmod(path.fn_str(), 04750), 0);
    const struct stat before = StatOf(path);

    EXPECT_EQ(Replace(path, "new\n"), "");
    EXPECT_EQ(ReadBytes(path), "new\n");
    const struct stat after = StatOf(path);
    // A new file took the old one's place: a reader holding the old one
    // open never sees a half-written text.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 04750u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Names(dir.Path()), std::vector<wxString>{wxT("hosts")});

    // An empty text empties the file; a missing file is made as any other.
    EXPECT_EQ(Replace(path, ""), "");
    EXPECT_EQ(ReadBytes(path), "");
    const mode_t mask = umask(022);
    EXPECT_EQ(Replace(dir.File(wxT("fresh.conf")), "x"), "");
    umask(mask);
    EXPECT_EQ(StatOf(dir.File(wxT("fresh.conf"))).st_mode & 07777, 0644u);

    // Neither a folder nor a missing folder is written.
    EXPECT_EQ(orvReplaceFile(dir.Path(), "x", 1), EISDIR);
    EXPECT_EQ(orvReplaceFile(dir.File(wxT("no/such.conf")), "x", 1), ENOENT);
    EXPECT_EQ(Names(dir.Path()), (std::vector<wxString>{wxT("fresh.conf"), wxT("hosts")}));
}

TEST(ReplaceFile, LinksStayLinksAndEveryNameSeesTheNewText)
{
    TempDir dir;
    const wxString target = dir.File(wxT("real hosts"));
    const wxString link = dir.File(wxT("hosts"));
    const wxString second = dir.File(wxT("hosts.hard"));
    WriteBytes(target, kOld);
    ASSERT_EQ(symlink("real hosts", link.fn_str()), 0);
    ASSERT_EQ(::link(target.fn_str(), second.fn_str()), 0);

    EXPECT_EQ(Replace(link, "through the link\n"), "");
    EXPECT_TRUE(S_ISLNK(StatOf(link, false).st_mode));
    EXPECT_EQ(ReadBytes(target), "through the link\n");
    EXPECT_EQ(ReadBytes(second), "through the link\n");

    EXPECT_EQ(Replace(second, "through the second name\n"), "");
    EXPECT_EQ(ReadBytes(target), "through the second name\n");
    EXPECT_EQ(StatOf(second).st_nlink, 2u);
    // The backup of the old text is gone once the new one is in.
    EXPECT_EQ(Names(dir.Path()), (std::vector<wxString>{wxT("hosts"), wxT("hosts.hard"), wxT("real hosts")}));
}

// A child with a file size limit: each write of a text too large for it
// fails, and the file keeps its old text, whichever way it is written.
TEST(ReplaceFileDeathTest, AWriteCutShortLeavesTheOldText)
{
    TempDir dir;
    const wxString plain = dir.File(wxT("plain"));
    const wxString target = dir.File(wxT("target"));
    const wxString link = dir.File(wxT("link"));
    WriteBytes(plain, kOld);
    WriteBytes(target, kOld);
    ASSERT_EQ(symlink("target", link.fn_str()), 0);
    const auto inodePlain = StatOf(plain).st_ino;

    EXPECT_EXIT(
        {
            LimitFileSize(4096);
            const int a = orvReplaceFile(plain, kBig.data(), kBig.size());
            const int b = orvReplaceFile(link, kBig.data(), kBig.size());
            fprintf(stderr, "plain:%d link:%d\n", a, b);
            _exit(a == EFBIG && b == EFBIG ? 0 : 1);
        },
        testing::ExitedWithCode(0), "plain:");
    EXPECT_EQ(ReadBytes(plain), kOld);
    EXPECT_EQ(StatOf(plain).st_ino, inodePlain);
    EXPECT_EQ(ReadBytes(target), kOld);
    EXPECT_TRUE(S_ISLNK(StatOf(link, false).st_mode));
    // No new file, no backup left behind.
    EXPECT_EQ(Names(dir.Path()), (std::vector<wxString>{wxT("link"), wxT("plain"), wxT("target")}));
}

// /etc/hosts in a container is a file mounted over the image's own: a
// rename cannot replace it, so it is written in place.
TEST(ReplaceFileDeathTest, AFileMountedInPlaceIsWrittenThroughTheMount)
{
    TempDir dir;
    const wxString source = dir.File(wxT("outside"));
    const wxString mounted = dir.File(wxT("hosts"));
    WriteBytes(source, kOld);
    WriteBytes(mounted, "the image's own\n");

    // The mount lives in a namespace of the child's own and goes with it.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(source.fn_str(), mounted.fn_str(), nullptr, MS_BIND, nullptr) != 0) {
                fprintf(stderr, "no mount namespace: %s\n", strerror(errno));
                _exit(77);
            }
            const std::string text = "127.0.0.1 new.site\n";
            const int ok = orvReplaceFile(mounted, text.data(), text.size());
            const bool seen = ReadBytes(mounted) == text;
            LimitFileSize(4096);
            const int cut = orvReplaceFile(mounted, kBig.data(), kBig.size());
            const bool kept = ReadBytes(mounted) == text;
            fprintf(stderr, "ok:%d seen:%d cut:%d kept:%d\n", ok, seen, cut, kept);
            _exit(ok == 0 && seen && cut == EFBIG && kept ? 0 : 1);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77); },
        "ok:|no mount namespace");
    if (ReadBytes(source) == kOld)
        GTEST_SKIP() << "mount namespaces are not available here";
    // The text went into the mounted file itself, and it survived the
    // failed write.
    EXPECT_EQ(ReadBytes(source), "127.0.0.1 new.site\n");
    EXPECT_EQ(ReadBytes(mounted), "the image's own\n");
    EXPECT_EQ(Names(dir.Path()), (std::vector<wxString>{wxT("hosts"), wxT("outside")}));
}

TEST(OpenTreeToAll, FoldersAndFilesOpenLinksAndOtherFilesUntouched)
{
    TempDir dir;
    const wxString tree = dir.File(wxT("files"));
    const wxString outside = dir.File(wxT("outside"));
    ASSERT_TRUE(wxFileName::Mkdir(tree + wxT("/styles/thumb"), 0755, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(outside, 0700, 0));
    WriteBytes(tree + wxT("/picture.jpg"), "jpg");
    WriteBytes(tree + wxT("/styles/thumb/small.jpg"), "small");
    WriteBytes(outside + wxT("/secret"), "secret");
    for (const wxString& f : {tree + wxT("/picture.jpg"), tree + wxT("/styles/thumb/small.jpg"), outside + wxT("/secret")})
        ASSERT_EQ(chmod(f.fn_str(), 0600), 0);
    for (const wxString& d : {tree, tree + wxT("/styles"), tree + wxT("/styles/thumb")})
        ASSERT_EQ(chmod(d.fn_str(), 0700), 0);
    // Links to what lies outside, and a pipe.
    ASSERT_EQ(symlink((outside + wxT("/secret")).fn_str(), (tree + wxT("/to-secret")).fn_str()), 0);
    ASSERT_EQ(symlink(outside.fn_str(), (tree + wxT("/styles/to-outside")).fn_str()), 0);
    ASSERT_EQ(mkfifo((tree + wxT("/pipe")).fn_str(), 0600), 0);

    EXPECT_EQ(orvOpenTreeToAll(tree), 0);
    for (const wxString& d : {tree, tree + wxT("/styles"), tree + wxT("/styles/thumb")})
        EXPECT_EQ(StatOf(d).st_mode & 07777, 0777u) << d.utf8_str();
    EXPECT_EQ(StatOf(tree + wxT("/picture.jpg")).st_mode & 07777, 0666u);
    EXPECT_EQ(StatOf(tree + wxT("/styles/thumb/small.jpg")).st_mode & 07777, 0666u);
    EXPECT_EQ(StatOf(tree + wxT("/pipe"), false).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(outside).st_mode & 07777, 0700u);
    EXPECT_EQ(StatOf(outside + wxT("/secret")).st_mode & 07777, 0600u);

    // The folder itself a link: refused, its target untouched.
    ASSERT_EQ(symlink(outside.fn_str(), dir.File(wxT("linked")).fn_str()), 0);
    EXPECT_EQ(orvOpenTreeToAll(dir.File(wxT("linked"))), ENOTDIR);
    EXPECT_EQ(StatOf(outside).st_mode & 07777, 0700u);
    EXPECT_EQ(orvOpenTreeToAll(dir.File(wxT("missing"))), ENOENT);
}

TEST(PrivateDir, OnlyTheOwnerEntersAndItGoesWithEverythingInIt)
{
    TempDir tmp;
    wxString tmpdir;
    const bool hadTmpdir = wxGetEnv(wxT("TMPDIR"), &tmpdir);
    wxSetEnv(wxT("TMPDIR"), tmp.Path());
    wxString path;
    {
        orvPrivateDir dir;
        EXPECT_EQ(dir.GetPath(), wxT(""));
        ASSERT_EQ(dir.Create(wxT("orv-test-")), 0);
        path = dir.GetPath();
        EXPECT_TRUE(path.StartsWith(tmp.Path() + wxT("/orv-test-"))) << path.utf8_str();
        EXPECT_EQ(StatOf(path).st_mode & 07777, 0700u);
        EXPECT_EQ(dir.Create(wxT("again-")), EEXIST);

        EXPECT_EQ(dir.WriteFile(wxT("my.cnf"), "[client]\n"), 0);
        EXPECT_EQ(ReadBytes(dir.File(wxT("my.cnf"))), "[client]\n");
        EXPECT_EQ(StatOf(dir.File(wxT("my.cnf"))).st_mode & 07777, 0600u);
        // A name that is there already, even as a link, is not opened.
        EXPECT_EQ(dir.WriteFile(wxT("my.cnf"), "other"), EEXIST);
        WriteBytes(tmp.File(wxT("elsewhere")), "untouched");
        ASSERT_EQ(symlink(tmp.File(wxT("elsewhere")).fn_str(), dir.File(wxT("lnk")).fn_str()), 0);
        EXPECT_EQ(dir.WriteFile(wxT("lnk"), "other"), EEXIST);
        EXPECT_TRUE(wxFileName::Mkdir(dir.File(wxT("a/b")), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    }
    if (hadTmpdir)
        wxSetEnv(wxT("TMPDIR"), tmpdir);
    else
        wxUnsetEnv(wxT("TMPDIR"));
    EXPECT_FALSE(wxFileName::Exists(path, wxFILE_EXISTS_ANY));
    EXPECT_EQ(ReadBytes(tmp.File(wxT("elsewhere"))), "untouched");
}
