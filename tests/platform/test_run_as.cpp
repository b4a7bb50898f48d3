// Who runs a codebase's PHP: the owner of the codebase folder as the user
// database gives them, read through a descriptor; and the folder where a
// program running as that user leaves a file that root takes without
// following anything the user put there.
#include "platform/run_as.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

struct stat StatOf(const wxString& path)
{
    struct stat st = {};
    lstat(path.fn_str(), &st);
    return st;
}

wxString MakeFolder(const wxString& path, uid_t uid, gid_t gid, mode_t mode = 0755)
{
    EXPECT_EQ(mkdir(path.fn_str(), mode), 0) << path;
    EXPECT_EQ(chown(path.fn_str(), uid, gid), 0) << path;
    EXPECT_EQ(chmod(path.fn_str(), mode), 0) << path;
    return path;
}

// A new file at path, of uid (and their group), with mode.
void Owned(const wxString& path, uid_t uid, mode_t mode)
{
    WriteBytes(path, "<?php\n");
    EXPECT_EQ(chown(path.fn_str(), uid, uid), 0) << path;
    EXPECT_EQ(chmod(path.fn_str(), mode), 0) << path;
}

// A user id that names nobody in the user database.
uid_t UnknownUid()
{
    uid_t uid = 54321;
    while (getpwuid(uid))
        ++uid;
    return uid;
}

}  // namespace

TEST(FolderOwner, IsTheFolderOwnersUserWithTheirGroupsAndHome)
{
    TempDir dir;
    const struct passwd* daemonPw = getpwnam("daemon");
    ASSERT_NE(daemonPw, nullptr);
    // A shared folder where anybody may put a link.
    const wxString shared = MakeFolder(dir.File(wxT("shared")), 0, 0, 01777);
    const wxString nobodys = MakeFolder(dir.File(wxT("nobody's")), 65534, 65534);
    ASSERT_EQ(symlink(nobodys.fn_str(), (shared + wxT("/link")).fn_str()), 0);
    WriteBytes(dir.File(wxT("file")), "x");

    // Root's folders holding things of other users.
    const wxString holdsNobodysFolder = MakeFolder(dir.File(wxT("holds nobody's")), 0, 0);
    MakeFolder(MakeFolder(holdsNobodysFolder + wxT("/sites"), 0, 0) + wxT("/shop"), 65534, 65534);
    const wxString holdsNobodysFile = MakeFolder(dir.File(wxT("holds a file")), 0, 0);
    Owned(MakeFolder(holdsNobodysFile + wxT("/sites"), 0, 0) + wxT("/settings.php"), 65534, 0644);
    const wxString holdsTwo = MakeFolder(dir.File(wxT("holds two")), 0, 0);
    Owned(holdsTwo + wxT("/a.php"), 65534, 0644);
    Owned(holdsTwo + wxT("/b.php"), 1, 0644);
    const wxString holdsOpenFile = MakeFolder(dir.File(wxT("holds open")), 0, 0);
    Owned(holdsOpenFile + wxT("/index.php"), 0, 0666);
    const wxString holdsFiles = MakeFolder(dir.File(wxT("holds files")), 0, 0);
    Owned(MakeFolder(holdsFiles + wxT("/files"), 33, 33, 0775) + wxT("/upload.php"), 33, 0664);

    // Root's folders holding links (root's own, as an unpacked codebase
    // keeps them): what a link leads to counts as if it lay there.
    const wxString nobodysAbove = MakeFolder(dir.File(wxT("nobody's above")), 65534, 65534);
    Owned(shared + wxT("/nobody's.php"), 65534, 0644);
    const wxString nobodysLink = nobodys + wxT("/to usr");
    ASSERT_EQ(symlink("/usr/share/common-licenses", nobodysLink.fn_str()), 0);
    ASSERT_EQ(lchown(nobodysLink.fn_str(), 65534, 65534), 0);
    const wxString daemons = MakeFolder(dir.File(wxT("daemon's linked")), 1, 1);
    auto linking = [&](const char* name, const std::vector<std::pair<const char*, wxString>>& links) {
        const wxString folder = MakeFolder(dir.File(wxT("links ")) + name, 0, 0);
        MakeFolder(folder + wxT("/sites"), 0, 0);
        for (const auto& link : links)
            EXPECT_EQ(symlink(link.second.fn_str(), (folder + wxT("/") + link.first).fn_str()), 0) << link.first;
        return folder;
    };

    struct Case {
        const char* what;
        wxString path;
        int err;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups = {};
        const char* name = "";
        const char* home = "";
    } cases[] = {
        {"nobody's folder", nobodys, 0, 65534, 65534, {65534}, "nobody", "/nonexistent"},
        {"daemon's folder", MakeFolder(dir.File(wxT("daemon's")), 1, 0), 0, 1, 1, {1}, "daemon", daemonPw->pw_dir},
        {"root's folder", MakeFolder(dir.File(wxT("root's")), 0, 0), 0, 0, 0, {0}, "root", "/root"},
        // The group of the folder is not the user's group.
        {"nobody's folder of root's group", MakeFolder(dir.File(wxT("nobody's, root's group")), 65534, 0), 0, 65534,
         65534, {65534}, "nobody", "/nonexistent"},
        // Root's folder is as safe as the folders above it: whoever can
        // rename what they hold can put a folder of their own in its place.
        {"root's folder in nobody's", MakeFolder(nobodysAbove + wxT("/root's"), 0, 0),
         0, 65534, 65534, {65534}, "nobody", "/nonexistent"},
        {"root's folder two levels below nobody's",
         MakeFolder(dir.File(wxT("nobody's above")) + wxT("/root's/inner"), 0, 0), 0,
         65534, 65534, {65534}, "nobody", "/nonexistent"},
        {"root's folder in nobody's holding daemon's file", [&] {
             const wxString folder = MakeFolder(nobodysAbove + wxT("/holds daemon's"), 0, 0);
             Owned(folder + wxT("/index.php"), 1, 0644);
             return folder;
         }(),
         EPERM},
        {"root's folder in a sticky shared folder", MakeFolder(shared + wxT("/root's"), 0, 0), 0, 0, 0, {0}, "root",
         "/root"},
        {"nobody's folder in a sticky shared folder", MakeFolder(shared + wxT("/nobody's"), 65534, 65534), 0, 65534,
         65534, {65534}, "nobody", "/nonexistent"},
        {"root's folder in a folder everybody may write",
         MakeFolder(MakeFolder(dir.File(wxT("open")), 0, 0, 0777) + wxT("/root's"), 0, 0), EPERM},
        {"root's folder in a folder its group may write",
         MakeFolder(MakeFolder(dir.File(wxT("group")), 0, 1, 0775) + wxT("/root's"), 0, 0), EPERM},
        // What a folder of root's holds counts as well: a program given
        // the folder loads what is in it. Whoever owns something in it
        // could change that; the web server's folders (a site's files) are
        // the web server's data and are not looked into.
        {"root's folder that everybody may write", MakeFolder(dir.File(wxT("open root's")), 0, 0, 0777), EPERM},
        {"root's folder that another group may write", MakeFolder(dir.File(wxT("group root's")), 0, 1, 0775), EPERM},
        {"root's folder holding nobody's folder", holdsNobodysFolder, 0, 65534, 65534, {65534}, "nobody",
         "/nonexistent"},
        {"root's folder holding nobody's file deep down", holdsNobodysFile, 0, 65534, 65534, {65534}, "nobody",
         "/nonexistent"},
        {"root's folder holding nobody's and daemon's", holdsTwo, EPERM},
        {"root's folder holding a file everybody may write", holdsOpenFile, EPERM},
        {"root's folder holding the web server's files folder", holdsFiles, 0, 0, 0, {0}, "root", "/root"},
        {"root's folder linking to nobody's folder",
         linking("nobody's", {{"sites/shop", wxT("../../nobody's")}}), 0, 65534, 65534, {65534}, "nobody",
         "/nonexistent"},
        {"root's folder linking to nobody's file in a sticky shared folder",
         linking("shared", {{"sites/settings.php", shared + wxT("/nobody's.php")}}), 0, 65534, 65534, {65534},
         "nobody", "/nonexistent"},
        {"root's folder linking to root's folder in nobody's",
         linking("below nobody's", {{"sites/shop", nobodysAbove + wxT("/root's/inner")}}), 0, 65534, 65534,
         {65534}, "nobody", "/nonexistent"},
        {"root's folder linking to root's folder holding nobody's file",
         linking("holding nobody's", {{"sites/shop", holdsNobodysFile}}), 0, 65534, 65534, {65534}, "nobody",
         "/nonexistent"},
        // Nobody can point their link elsewhere, though it leads to root's.
        {"root's folder linking through nobody's link",
         linking("through nobody's", {{"sites/shop", nobodysLink}}), 0, 65534, 65534, {65534}, "nobody",
         "/nonexistent"},
        {"root's folder linking to the system's folder",
         linking("system", {{"sites/licenses", wxT("/usr/share/common-licenses")}}), 0, 0, 0, {0}, "root",
         "/root"},
        {"root's folder linking nowhere", linking("nowhere", {{"sites/shop", dir.File(wxT("missing"))}}), 0, 0, 0,
         {0}, "root", "/root"},
        // Though it leads nowhere yet, nobody can put what it leads to.
        {"root's folder linking to a missing name in nobody's folder",
         linking("nowhere of nobody's", {{"sites/shop", nobodys + wxT("/missing")}}), 0, 65534, 65534, {65534},
         "nobody", "/nonexistent"},
        {"root's folder linking to itself and above", linking("loop", {{"sites/loop", wxT("..")},
                                                                       {"up", wxT("../links loop/sites/loop")}}),
         0, 0, 0, {0}, "root", "/root"},
        {"root's folder holding a link to itself", linking("chain", {{"sites/a", wxT("a")}}), ELOOP},
        {"root's folder linking to nobody's and daemon's",
         linking("two", {{"sites/shop", nobodys}, {"sites/blog", daemons}}), EPERM},
        {"a link in a shared folder", shared + wxT("/link"), ELOOP},
        {"a file", dir.File(wxT("file")), ENOTDIR},
        {"a missing folder", dir.File(wxT("missing")), ENOENT},
        {"an owner who is no user", MakeFolder(dir.File(wxT("orphan")), UnknownUid(), 0), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvUserIdentity who;
        const int err = orvFolderOwner(c.path, &who);
        EXPECT_EQ(err, c.err);
        if (err != 0 || c.err != 0)
            continue;
        EXPECT_EQ(who.uid, c.uid);
        EXPECT_EQ(who.gid, c.gid);
        EXPECT_EQ(who.groups, c.groups);
        EXPECT_EQ(who.name, wxString(c.name));
        EXPECT_EQ(who.home, wxString(c.home));
        EXPECT_EQ(who.IsRoot(), c.uid == 0);
    }
}

TEST(UserEnvironment, IsTheServersFixedOneWithTheUsersHome)
{
    orvtest::ScopedEnv secret(wxT("ORV_SECRET_TOKEN"), wxT("s3cret"));
    orvtest::ScopedEnv lang(wxT("LANG"), wxT("C.UTF-8"));
    orvUserIdentity who;
    who.uid = 65534;
    who.name = wxT("nobody");
    who.home = wxT("/nonexistent");
    const orvEnvVarMap env = orvUserEnvironment(who, wxT("/opt/php"));
    std::vector<std::string> lines;
    for (const auto& kv : env)
        lines.push_back(std::string((kv.first + wxT("=") + kv.second).utf8_str()));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, std::vector<std::string>({"HOME=/nonexistent", "LANG=C.UTF-8", "LOGNAME=nobody",
                                               "PATH=/opt/php:/usr/sbin:/usr/bin:/sbin:/bin", "USER=nobody"}));
}

TEST(UserDropFolder, IsTheUsersInsideAFolderOfRootsAndGoesWithEverythingInIt)
{
    TempDir tmp;
    orvtest::ScopedEnv tmpEnv(wxT("TMPDIR"), tmp.Path());
    wxString root;
    {
        orvUserDropFolder drop;
        ASSERT_EQ(drop.Create(wxT("orv-drop-"), 65534, 65534), 0);
        root = wxFileName(drop.GetPath()).GetPath();
        EXPECT_TRUE(root.StartsWith(tmp.File(wxT("orv-drop-")))) << root;
        const struct stat rootSt = StatOf(root);
        EXPECT_TRUE(S_ISDIR(rootSt.st_mode));
        EXPECT_EQ(rootSt.st_uid, 0u);
        EXPECT_EQ(rootSt.st_mode & 07777, 0711u);
        const struct stat userSt = StatOf(drop.GetPath());
        EXPECT_TRUE(S_ISDIR(userSt.st_mode));
        EXPECT_EQ(userSt.st_uid, 65534u);
        EXPECT_EQ(userSt.st_gid, 65534u);
        EXPECT_EQ(userSt.st_mode & 07777, 0700u);
        EXPECT_EQ(drop.File(wxT("a")), drop.GetPath() + wxT("/a"));

        // What the user leaves, a folder with a link out among it, goes
        // with the folder; the link's target stays.
        WriteBytes(tmp.File(wxT("outside")), "stays");
        ASSERT_EQ(mkdir(drop.File(wxT("sub")).fn_str(), 0700), 0);
        ASSERT_EQ(symlink(tmp.Path().fn_str(), drop.File(wxT("sub/out")).fn_str()), 0);
        ASSERT_EQ(lchown(drop.File(wxT("sub/out")).fn_str(), 65534, 65534), 0);
    }
    EXPECT_FALSE(wxFileName::Exists(root, wxFILE_EXISTS_ANY));
    EXPECT_EQ(ReadBytes(tmp.File(wxT("outside"))), "stays");
}

TEST(UserDropFolder, TakesOnlyARegularFileOfTheUserWithOneName)
{
    TempDir dest;
    TempDir elsewhere;
    const wxString rootsFile = elsewhere.File(wxT("root's"));
    WriteBytes(rootsFile, "root's secret");
    orvUserDropFolder drop;
    ASSERT_EQ(drop.Create(wxT("orv-drop-"), 65534, 65534), 0);

    auto nobodys = [&](const wxString& name, const std::string& bytes) {
        WriteBytes(drop.File(name), bytes);
        EXPECT_EQ(chown(drop.File(name).fn_str(), 65534, 65534), 0);
    };
    nobodys(wxT("archive"), std::string(200000, 'a') + "end");
    ASSERT_EQ(symlink(rootsFile.fn_str(), drop.File(wxT("link")).fn_str()), 0);
    ASSERT_EQ(mkfifo(drop.File(wxT("fifo")).fn_str(), 0600), 0);
    ASSERT_EQ(chown(drop.File(wxT("fifo")).fn_str(), 65534, 65534), 0);
    // root's file given a second name inside (as a user may link one of
    // theirs), and a file of the user's with a second name elsewhere.
    ASSERT_EQ(link(rootsFile.fn_str(), drop.File(wxT("root's")).fn_str()), 0);
    nobodys(wxT("two names"), "x");
    ASSERT_EQ(link(drop.File(wxT("two names")).fn_str(), elsewhere.File(wxT("second")).fn_str()), 0);
    ASSERT_EQ(mkdir(drop.File(wxT("folder")).fn_str(), 0700), 0);
    WriteBytes(dest.File(wxT("taken")), "already");

    struct Case {
        const wxChar* name;
        const wxChar* dest;
        int err;
    } cases[] = {
        {wxT("link"), wxT("a"), ELOOP},
        {wxT("fifo"), wxT("b"), EINVAL},
        {wxT("folder"), wxT("c"), EINVAL},
        {wxT("root's"), wxT("d"), EPERM},
        {wxT("two names"), wxT("e"), EMLINK},
        {wxT("missing"), wxT("f"), ENOENT},
        {wxT("../archive"), wxT("g"), EINVAL},
        {wxT("archive"), wxT("taken"), EEXIST},
        {wxT("archive"), wxT("archive"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.name).utf8_str().data());
        EXPECT_EQ(drop.TakeFile(c.name, dest.File(c.dest)), c.err);
        if (c.err != 0 && c.err != EEXIST) {
            EXPECT_FALSE(wxFileName::Exists(dest.File(c.dest), wxFILE_EXISTS_ANY));
        }
    }
    EXPECT_EQ(ReadBytes(dest.File(wxT("taken"))), "already");
    const wxString taken = dest.File(wxT("archive"));
    EXPECT_EQ(ReadBytes(taken), std::string(200000, 'a') + "end");
    const struct stat st = StatOf(taken);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(rootsFile), "root's secret");
}
