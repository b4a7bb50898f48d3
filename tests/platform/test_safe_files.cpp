// Rewriting files whole (mode, owner, group, links and mount points kept; a
// write that fails half-way leaves the old contents; no link followed and no
// other user's file written where other users can write) and the private
// folder in the temporary folder.
#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::FileExists;
using orvtest::LimitFileSize;
using orvtest::ReadBytes;
using orvtest::RunAsUser;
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

    // A link that leads nowhere stays so: neither its target nor a file in
    // its own place is made.
    const struct {
        const char* link;
        const char* target;
    } nowhere[] = {
        {"to a missing file", "gone.conf"},
        {"into a missing folder", "no such folder/settings.php"},
    };
    for (const auto& c : nowhere) {
        SCOPED_TRACE(c.link);
        const wxString path = dir.File(wxString::FromUTF8(c.link));
        ASSERT_EQ(symlink(c.target, path.fn_str()), 0);
        EXPECT_EQ(orvReplaceFile(path, "x", 1), ENOENT);
        EXPECT_TRUE(S_ISLNK(StatOf(path, false).st_mode));
        EXPECT_EQ(unlink(path.fn_str()), 0);
    }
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

// A file with a second name is written in place, its old contents kept in
// a copy beside it until the new ones are in whole. That copy keeps the
// file's holes: a file of 2 GiB that takes no disk blocks is rewritten in
// a folder whose file system holds 16 MiB, and never becomes 2 GiB written
// by root beside it.
TEST(ReplaceFileDeathTest, TheCopyOfAFileWrittenInPlaceKeepsItsHoles)
{
    TempDir dir;
    const wxString small = dir.File(wxT("small"));
    ASSERT_EQ(mkdir(small.fn_str(), 0755), 0);
    const wxString file = small + wxT("/settings.php");
    const wxString second = small + wxT("/settings.copy");

    // The small file system lives in a namespace of the child's own.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", small.fn_str(), "tmpfs", 0, "size=16m,mode=755") != 0) {
                fprintf(stderr, "no mount namespace: %s\n", strerror(errno));
                _exit(77);
            }
            close(open(dir.File(wxT("mounted")).fn_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            const int fd = open(file.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool made = fd >= 0 && ftruncate(fd, off_t(2) << 30) == 0 && pwrite(fd, "<?php\n", 6, 0) == 6 &&
                              close(fd) == 0 && link(file.fn_str(), second.fn_str()) == 0;
            const int err = orvReplaceFile(file, "<?php // new\n", 13);
            const bool seen = ReadBytes(second) == "<?php // new\n";
            const size_t names = Names(small).size();
            fprintf(stderr, "made:%d err:%d seen:%d names:%zu\n", made, err, seen, names);
            _exit(made && err == 0 && seen && names == 2 ? 0 : 1);
        },
        [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77); },
        "made:|no mount namespace");
    if (!orvtest::FileExists(dir.File(wxT("mounted"))))
        GTEST_SKIP() << "mount namespaces are not available here";
}

// A site folder of a codebase that belongs to an unprivileged user
// (nobody), who puts links and files there as an attacker would: root's
// rewrite of a file there goes nowhere else than that folder, and whatever
// is refused is left as it was.
TEST(ReplaceFile, WhereOthersCanWriteNothingIsWrittenThroughALinkOrForAnotherUser)
{
    TempDir dir;
    const uid_t nobody = 65534;
    const uid_t webUser = 33;
    // Root's own, outside the codebase.
    const wxString outside = dir.File(wxT("root only"));
    ASSERT_EQ(mkdir(outside.fn_str(), 0700), 0);
    const wxString secret = outside + wxT("/secret");
    WriteBytes(secret, "root's secret\n");
    ASSERT_EQ(chmod(secret.fn_str(), 0400), 0);

    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        // Lays out the site folder; returns the path that root rewrites.
        std::function<wxString(const wxString& site)> plant;
        int expected;
    } cases[] = {
        {"settings.php a link to a root-only file", 0755, nobody,
         [&](const wxString& site) {
             EXPECT_EQ(RunAsUser("nobody", [&] { return symlink(secret.fn_str(), (site + wxT("/settings.php")).fn_str()) == 0; }), 0);
             return site + wxT("/settings.php");
         },
         ELOOP},
        {"a folder on the way a link", 0755, nobody,
         [&](const wxString& site) {
             EXPECT_EQ(RunAsUser("nobody", [&] { return symlink(outside.fn_str(), (site + wxT("/files")).fn_str()) == 0; }), 0);
             return site + wxT("/files/secret");
         },
         ELOOP},
        {"a link in root's folder that others' group may write", 0775, 0,
         [&](const wxString& site) {
             EXPECT_EQ(symlink(secret.fn_str(), (site + wxT("/settings.php")).fn_str()), 0);
             return site + wxT("/settings.php");
         },
         orvRefusedSharedFolder},
        {"a file of the web server's user", 0755, nobody,
         [&](const wxString& site) {
             WriteBytes(site + wxT("/settings.php"), "www-data's\n");
             EXPECT_EQ(chown((site + wxT("/settings.php")).fn_str(), webUser, webUser), 0);
             return site + wxT("/settings.php");
         },
         orvRefusedOwner},
        {"a second name of a file of root's", 0755, nobody,
         [&](const wxString& site) {
             EXPECT_EQ(link(secret.fn_str(), (site + wxT("/settings.php")).fn_str()), 0);
             return site + wxT("/settings.php");
         },
         orvRefusedRootsEntry},  // written as nobody, whose folder it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString site = dir.File(wxT("site"));
        ASSERT_EQ(mkdir(site.fn_str(), c.folderMode), 0);
        ASSERT_EQ(chmod(site.fn_str(), c.folderMode), 0);
        ASSERT_EQ(chown(site.fn_str(), c.folderOwner, c.folderOwner), 0);
        const wxString path = c.plant(site);
        const std::string before = ReadBytes(path);

        // The check before a rewrite gives the rewrite's answer.
        EXPECT_EQ(orvCheckWritable(path), c.expected);
        EXPECT_EQ(orvReplaceFile(path, "$base_url = 1;\n", 15), c.expected);
        EXPECT_EQ(ReadBytes(secret), "root's secret\n");
        EXPECT_EQ(StatOf(secret).st_mode & 07777, 0400u);
        EXPECT_EQ(ReadBytes(path), before);
        // A refusal of the program's own says so; the kernel's reason is
        // the system's text.
        EXPECT_NE(orvFailureReason(c.expected), wxString());
        // Nothing left beside it either.
        EXPECT_EQ(Names(outside), std::vector<wxString>{wxT("secret")});
        std::filesystem::remove_all(std::string(site.fn_str()));
    }
    EXPECT_EQ(StatOf(secret).st_nlink, 1u);
}

// The codebase's owner's own files there stay writable as before: replaced
// with their owner and mode, or written in place when they have a second
// name; new ones are written too, as theirs. A file of root's there is
// written with the owner's rights, which the kernel refuses: told apart
// as root's, which an earlier version of the program left there.
TEST(ReplaceFile, WhereOthersCanWriteTheOwnersFilesAreWrittenAsThem)
{
    TempDir dir;
    const uid_t nobody = 65534;
    const wxString site = dir.File(wxT("site"));
    ASSERT_EQ(mkdir(site.fn_str(), 0755), 0);
    ASSERT_EQ(chown(site.fn_str(), nobody, nobody), 0);
    const wxString own = site + wxT("/settings.php");
    const wxString ownSecond = site + wxT("/settings.copy");
    const wxString roots = site + wxT("/sites.php");
    WriteBytes(own, "<?php // the developer's\n");
    ASSERT_EQ(chown(own.fn_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(own.fn_str(), 0640), 0);
    WriteBytes(roots, "<?php // root's\n");

    EXPECT_EQ(orvCheckWritable(own), 0);
    // Root's file there is not the owner's to write: the check says so as
    // the rewrite would.
    EXPECT_EQ(orvCheckWritable(roots), orvRefusedRootsEntry);
    EXPECT_EQ(Replace(own, "new\n"), "");
    EXPECT_EQ(ReadBytes(own), "new\n");
    EXPECT_EQ(StatOf(own).st_uid, nobody);
    EXPECT_EQ(StatOf(own).st_mode & 07777, 0640u);

    ASSERT_EQ(::link(own.fn_str(), ownSecond.fn_str()), 0);
    EXPECT_EQ(Replace(own, "both names\n"), "");
    EXPECT_EQ(ReadBytes(ownSecond), "both names\n");

    EXPECT_EQ(orvReplaceFile(roots, "root's new\n", 11), orvRefusedRootsEntry);
    EXPECT_EQ(orvFailureReason(orvRefusedRootsEntry),
              wxT("'") + roots + wxT("' belongs to root, inside a codebase where the panel acts with the rights of ")
                  wxT("nobody, who may not change it. Sites made by earlier versions of the panel hold such ")
                  wxT("files: see 'Sites made by earlier versions' in the README."));
    EXPECT_EQ(ReadBytes(roots), "<?php // root's\n");
    EXPECT_EQ(Replace(site + wxT("/new.php"), "made\n"), "");
    EXPECT_EQ(ReadBytes(site + wxT("/new.php")), "made\n");
    EXPECT_EQ(StatOf(site + wxT("/new.php")).st_uid, nobody);
}

// A file reached by one walk: the look, the read and the rewrite all act in
// the folder that walk reached, with the rights it took on there, whatever
// is at the path by then: the folder moved away and another put at its
// name, the steps still go to the first one, as its owner (nobody).
TEST(FileInFolder, EveryStepActsInTheFolderTheOneWalkReached)
{
    TempDir dir;
    const uid_t nobody = 65534;
    const wxString theirs = dir.File(wxT("theirs"));
    ASSERT_EQ(mkdir(theirs.fn_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.fn_str(), nobody, nobody), 0);
    const wxString site = theirs + wxT("/site");
    const wxString moved = theirs + wxT("/moved");
    // The site folder of nobody's, walked to, then moved away and another
    // folder put in its place.
    const auto walkThenMove = [&](const wxString& name) {
        EXPECT_EQ(mkdir(site.fn_str(), 0755), 0);
        EXPECT_EQ(chown(site.fn_str(), nobody, nobody), 0);
        WriteBytes(site + wxT("/settings.php"), "first\n");
        EXPECT_EQ(chown((site + wxT("/settings.php")).fn_str(), nobody, nobody), 0);
        std::unique_ptr<orvFileInFolder> file(new orvFileInFolder(site + wxT("/") + name));
        // The thread acts as nobody while the object lives, as nobody can
        // do this in a folder of theirs.
        EXPECT_EQ(rename(site.fn_str(), moved.fn_str()), 0);
        EXPECT_EQ(mkdir(site.fn_str(), 0755), 0);
        WriteBytes(site + wxT("/settings.php"), "second\n");
        return file;
    };

    {
        const auto file = walkThenMove(wxT("settings.php"));
        const orvFd fd(file->OpenToRead());
        ASSERT_TRUE(fd.IsOpen());
        char buf[16] = {};
        EXPECT_EQ(read(fd.Get(), buf, sizeof(buf) - 1), 6);
        EXPECT_STREQ(buf, "first\n");
        EXPECT_EQ(file->CheckWritable(), 0);
        EXPECT_EQ(file->Replace("new\n", 4), 0);
    }
    EXPECT_EQ(ReadBytes(moved + wxT("/settings.php")), "new\n");
    EXPECT_EQ(ReadBytes(site + wxT("/settings.php")), "second\n");
    std::filesystem::remove_all(std::string(site.fn_str()));
    std::filesystem::remove_all(std::string(moved.fn_str()));
    {
        const auto file = walkThenMove(wxT("new.php"));
        EXPECT_EQ(file->Replace("made\n", 5), 0);
    }
    EXPECT_FALSE(wxFileName::Exists(site + wxT("/new.php"), wxFILE_EXISTS_ANY));
    EXPECT_EQ(StatOf(moved + wxT("/new.php")).st_uid, nobody);

    const orvFileInFolder missing(dir.File(wxT("no folder/settings.php")));
    EXPECT_FALSE(orvFd(missing.OpenToRead()).IsOpen());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing.Replace("x", 1), ENOENT);
}

// The check opens what is there for writing and nothing more: a missing
// file is not made, not even where a link of root's leads, and a file is
// not cut short.
TEST(CheckWritable, MakesNothingAndCutsNothingShort)
{
    TempDir dir;
    const wxString file = dir.File(wxT("hosts"));
    WriteBytes(file, kOld);
    ASSERT_EQ(chmod(file.fn_str(), 0444), 0);
    ASSERT_EQ(symlink(file.fn_str(), dir.File(wxT("to hosts")).fn_str()), 0);
    ASSERT_EQ(symlink(dir.File(wxT("made")).fn_str(), dir.File(wxT("dangling")).fn_str()), 0);

    EXPECT_EQ(orvCheckWritable(file), 0);
    EXPECT_EQ(orvCheckWritable(dir.File(wxT("to hosts"))), 0);
    EXPECT_EQ(ReadBytes(file), kOld);
    EXPECT_EQ(orvCheckWritable(dir.File(wxT("missing"))), ENOENT);
    EXPECT_EQ(orvCheckWritable(dir.File(wxT("dangling"))), ENOENT);
    EXPECT_EQ(orvCheckWritable(dir.Path()), EISDIR);
    EXPECT_EQ(Names(dir.Path()), (std::vector<wxString>{wxT("dangling"), wxT("hosts"), wxT("to hosts")}));
}

// Reading follows the same rule: the link is refused where others can
// write, and followed in root's own folders.
TEST(OpenToRead, ALinkWhereOthersCanWriteIsRefused)
{
    TempDir dir;
    const wxString site = dir.File(wxT("site"));
    ASSERT_EQ(mkdir(site.fn_str(), 0755), 0);
    ASSERT_EQ(chown(site.fn_str(), 65534, 65534), 0);
    const wxString secret = dir.File(wxT("secret"));
    WriteBytes(secret, "s");
    ASSERT_EQ(symlink(secret.fn_str(), (site + wxT("/settings.php")).fn_str()), 0);
    ASSERT_EQ(symlink(secret.fn_str(), dir.File(wxT("roots link")).fn_str()), 0);

    EXPECT_EQ(orvOpenToRead(site + wxT("/settings.php")), -1);
    EXPECT_EQ(errno, ELOOP);
    // A second name of root's file there could be any file of root's; a
    // pipe is not waited for.
    ASSERT_EQ(link(secret.fn_str(), (site + wxT("/linked.php")).fn_str()), 0);
    ASSERT_EQ(mkfifo((site + wxT("/pipe.php")).fn_str(), 0666), 0);
    std::string read;
    EXPECT_EQ(orvReadFile(site + wxT("/linked.php"), &read), orvRefusedSecondName);
    EXPECT_EQ(orvReadFile(site + wxT("/pipe.php"), &read), EINVAL);
    EXPECT_EQ(read, "");
    std::string bytes;
    EXPECT_EQ(orvReadFile(dir.File(wxT("roots link")), &bytes), 0);
    EXPECT_EQ(bytes, "s");
    EXPECT_EQ(orvReadFile(dir.Path(), &bytes), EISDIR);
}

// A relative path would start in the working folder, which nothing judged
// and which its owner may have moved since: every walk refuses it, in a
// folder of root's own too, and makes nothing.
TEST(OpenToRead, ARelativePathIsRefused)
{
    TempDir dir;
    WriteBytes(dir.File(wxT("file")), "f");
    std::vector<char> before(PATH_MAX);
    ASSERT_NE(getcwd(before.data(), before.size()), nullptr);
    ASSERT_EQ(chdir(dir.Path().fn_str()), 0);
    std::string bytes;
    const int readErr = orvReadFile(wxT("file"), &bytes);
    const int replaceErr = orvReplaceFile(wxT("./new"), "n", 1);
    const int createErr = orvCreateFile(wxT("made"), 0600);
    ASSERT_EQ(chdir(before.data()), 0);
    EXPECT_EQ(readErr, EINVAL);
    EXPECT_EQ(replaceErr, EINVAL);
    EXPECT_EQ(createErr, EINVAL);
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(FileExists(dir.File(wxT("new"))));
    EXPECT_FALSE(FileExists(dir.File(wxT("made"))));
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

// The temporary folder (TMPDIR) must be root's alone from "/" down: one
// that another user can change, or one below such a folder, or a link
// where others can write, gets nothing made in it; root's sticky folder
// (as /tmp) and a link in root's own folder do.
TEST(PrivateDir, ATemporaryFolderOthersCanChangeIsRefused)
{
    const uid_t nobody = 65534;
    // The folder name below dir, of owner with mode; its path.
    const auto folder = [](const TempDir& dir, const wxChar* name, uid_t owner, mode_t mode) {
        const wxString path = dir.File(name);
        EXPECT_EQ(mkdir(path.fn_str(), 0700), 0);
        EXPECT_EQ(chown(path.fn_str(), owner, owner), 0);
        EXPECT_EQ(chmod(path.fn_str(), mode), 0);
        return path;
    };
    const auto link = [](const TempDir& dir, const wxChar* name, uid_t owner) {
        const wxString path = dir.File(name);
        EXPECT_EQ(symlink(dir.File(wxT("t")).fn_str(), path.fn_str()), 0);
        EXPECT_EQ(lchown(path.fn_str(), owner, owner), 0);
        return path;
    };
    struct Case {
        const char* what;
        // Lays out the temporary folder below dir; its path. "t" is the
        // folder a link leads to.
        std::function<wxString(const TempDir& dir)> make;
        int expected;
    } cases[] = {
        {"nobody's folder", [&](const TempDir& dir) { return folder(dir, wxT("t"), nobody, 0755); },
         orvRefusedSharedFolder},
        {"root's folder that everybody may write, not sticky",
         [&](const TempDir& dir) { return folder(dir, wxT("t"), 0, 0777); }, orvRefusedSharedFolder},
        {"root's folder that its group may write", [&](const TempDir& dir) { return folder(dir, wxT("t"), 0, 0775); },
         orvRefusedSharedFolder},
        {"root's folder in nobody's",
         [&](const TempDir& dir) {
             folder(dir, wxT("n"), nobody, 0755);
             return folder(dir, wxT("n/t"), 0, 0755);
         },
         orvRefusedSharedFolder},
        {"a link of nobody's in root's sticky folder",
         [&](const TempDir& dir) {
             folder(dir, wxT("s"), 0, 01777);
             folder(dir, wxT("t"), 0, 0755);
             return link(dir, wxT("s/l"), nobody);
         },
         ELOOP},
        {"root's sticky folder", [&](const TempDir& dir) { return folder(dir, wxT("t"), 0, 01777); }, 0},
        {"a link in root's folder to root's folder",
         [&](const TempDir& dir) {
             folder(dir, wxT("t"), 0, 0755);
             return link(dir, wxT("l"), 0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const wxString temp = c.make(dir);
        orvtest::ScopedEnv tmpdir(wxT("TMPDIR"), temp);
        orvPrivateDir priv;
        EXPECT_EQ(priv.Create(wxT("orv-test-")), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(priv.GetPath(), wxT(""));
            EXPECT_EQ(priv.WriteFile(wxT("my.cnf"), "[client]\n"), ENOENT);
            EXPECT_EQ(Names(temp), std::vector<wxString>());
            continue;
        }
        // Made in the folder the path leads to, named with its links
        // resolved, and written through.
        EXPECT_EQ(wxFileName(priv.GetPath()).GetPath(), dir.File(wxT("t")));
        EXPECT_EQ(priv.WriteFile(wxT("my.cnf"), "[client]\n"), 0);
        EXPECT_EQ(ReadBytes(priv.File(wxT("my.cnf"))), "[client]\n");
        EXPECT_EQ(Names(dir.File(wxT("t"))).size(), 1u);
    }
}

// The log's open: a file of its own is narrowed to 0600 and appended to;
// whatever else lies at the name (a link, another user's file, a second
// name of another file) is refused and left as it was.
TEST(OpenPrivateAppend, OnlyAFileOfItsOwnIsOpened)
{
    TempDir tmp;
    const std::string dir(tmp.Path().fn_str());
    const std::string other = dir + "/other";
    WriteBytes(tmp.File(wxT("other")), "other\n");
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> arrange;
        int error;  // 0: opened
    } cases[] = {
        {"missing", [](const std::string&) {}, 0},
        {"own file of mode 0644", [](const std::string& p) { WriteBytes(wxString::FromUTF8(p), "old\n"); chmod(p.c_str(), 0644); }, 0},
        {"link", [&](const std::string& p) { ASSERT_EQ(symlink(other.c_str(), p.c_str()), 0); }, ELOOP},
        {"another user's file", [](const std::string& p) { WriteBytes(wxString::FromUTF8(p), "theirs\n"); ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0); chmod(p.c_str(), 0644); }, orvRefusedOwner},
        {"second name of another file", [&](const std::string& p) { ASSERT_EQ(link(other.c_str(), p.c_str()), 0); }, orvRefusedSecondName},
    };
    // A folder on the way that is a link another user put in a shared
    // folder: the log is not created where it leads.
    const std::string shared = dir + "/shared";
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (shared + "/logs").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/logs").c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_EQ(orvOpenPrivateAppend((shared + "/logs/piscript.log").c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_NE(access((elsewhere + "/piscript.log").c_str(), F_OK), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/log" + std::to_string(++n);
        c.arrange(path);
        errno = 0;
        const int fd = orvOpenPrivateAppend(path.c_str());
        struct stat st;
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(write(fd, "line\n", 5), 5);
            close(fd);
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(ReadBytes(wxString::FromUTF8(path)).substr(ReadBytes(wxString::FromUTF8(path)).size() - 5), "line\n");
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            if (fd >= 0)
                close(fd);
        }
    }
    // Neither the file behind the link nor the one of the second name
    // changed.
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadBytes(tmp.File(wxT("other"))), "other\n");
    ASSERT_EQ(stat((dir + "/log4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadBytes(wxString::FromUTF8(dir + "/log4")), "theirs\n");
}

// A folder of root's made immutable (chattr +i) refuses every change with
// the system's own EPERM: that is no refusal of the program's, and gets
// none of the texts of one. On a disk folder: tmpfs may have no such flag.
TEST(RefusalText, TheSystemsOwnRefusalOfAnImmutableFolderIsNoRefusalOfTheProgram)
{
    char pattern[] = "/var/tmp/orv-immutable-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const wxString sites = wxString::FromUTF8(pattern);
    ASSERT_EQ(chmod(pattern, 0755), 0);
    WriteBytes(sites + wxT("/settings.php"), "<?php\n");
    ASSERT_EQ(mkdir((sites + wxT("/shop.test")).fn_str(), 0755), 0);
    const std::string flag = "chattr +i '" + std::string(pattern) + "' 2>/dev/null";
    if (std::system(flag.c_str()) != 0) {
        std::filesystem::remove_all(pattern);
        GTEST_SKIP() << "chattr +i is not supported on /var/tmp";
    }
    struct Case {
        const char* what;
        std::function<int()> act;
    } cases[] = {
        {"orvReplaceFile", [&] { return orvReplaceFile(sites + wxT("/settings.php"), "x", 1); }},
        {"orvCreateFile", [&] { return orvCreateFile(sites + wxT("/new.php"), 0644); }},
        {"orvMakeFolder", [&] { return orvMakeFolder(sites + wxT("/new.test")); }},
        {"orvRenameInFolder", [&] { return orvRenameInFolder(sites, wxT("shop.test"), wxT("blog.test")); }},
        {"orvRemoveTree", [&] { return orvRemoveTree(sites + wxT("/shop.test")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int err = c.act();
        EXPECT_EQ(err, EPERM);
        EXPECT_EQ(orvRefusalText(err), wxString());
    }
    EXPECT_EQ(std::system(("chattr -i '" + std::string(pattern) + "'").c_str()), 0);
    EXPECT_EQ(ReadBytes(sites + wxT("/settings.php")), "<?php\n");
    std::filesystem::remove_all(pattern);
}
