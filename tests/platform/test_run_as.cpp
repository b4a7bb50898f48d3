// Who runs a codebase's PHP as the user database gives them; the fixed
// environment; and the folder where a program running as that user leaves
// a file that root takes with that user's rights, without following
// anything the user put there.
#include "platform/run_as.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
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

// A user id that names nobody in the user database.
uid_t UnknownUid()
{
    uid_t uid = 54321;
    while (getpwuid(uid))
        ++uid;
    return uid;
}

}  // namespace

// Who runs a codebase's PHP comes with what a login of theirs gets (see
// tests/server/test_php_runner.cpp for the rule, run with real PHP); a path
// that is no folder to judge, or a user the system does not know, is an
// error.
TEST(FolderOwner, IsAUserWithTheirGroupsAndHomeOrAnError)
{
    TempDir dir;
    ASSERT_NE(getpwnam("daemon"), nullptr);
    const std::string daemonHome = getpwnam("daemon")->pw_dir;
    const struct passwd* webPw = getpwnam("www-data");
    ASSERT_NE(webPw, nullptr);
    const uid_t webUid = webPw->pw_uid;
    const gid_t webGid = webPw->pw_gid;
    const std::string webHome = webPw->pw_dir;
    // A shared folder where anybody may put a link.
    const wxString shared = MakeFolder(dir.File(wxT("shared")), 0, 0, 01777);
    const wxString nobodys = MakeFolder(dir.File(wxT("nobody's")), 65534, 65534);
    ASSERT_EQ(symlink(nobodys.fn_str(), (shared + wxT("/link")).fn_str()), 0);
    WriteBytes(dir.File(wxT("file")), "x");

    struct Case {
        const char* what;
        wxString path;
        int err;
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups = {};
        std::string name = "";
        std::string home = "";
    } cases[] = {
        {"nobody's folder", nobodys, 0, 65534, 65534, {65534}, "nobody", "/nonexistent"},
        {"daemon's folder", MakeFolder(dir.File(wxT("daemon's")), 1, 0), 0, 1, 1, {1}, "daemon", daemonHome},
        // The group of the folder is not the user's group.
        {"nobody's folder of root's group", MakeFolder(dir.File(wxT("nobody's, root's group")), 65534, 0), 0, 65534,
         65534, {65534}, "nobody", "/nonexistent"},
        {"root's folder", MakeFolder(dir.File(wxT("root's")), 0, 0), 0, webUid, webGid, {webGid},
         "www-data", webHome},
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
        EXPECT_EQ(who.name, wxString::FromUTF8(c.name.c_str()));
        EXPECT_EQ(who.home, wxString::FromUTF8(c.home.c_str()));
        EXPECT_FALSE(who.IsRoot());
    }
}

// Nothing inside a codebase is looked at: a tree of 12,000 nested folders
// in root's codebase (of another user at the bottom) changes neither the
// answer nor its time.
TEST(FolderOwner, ADeepTreeInsideIsNotWalked)
{
    TempDir dir;
    const wxString codebase = MakeFolder(dir.File(wxT("codebase")), 0, 0);
    int fd = open(codebase.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 12000; ++depth) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << depth;
        const int sub = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(sub, 0) << depth;
        fd = sub;
    }
    EXPECT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);

    const auto start = std::chrono::steady_clock::now();
    orvUserIdentity who;
    EXPECT_EQ(orvFolderOwner(codebase, &who), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(who.name, wxT("www-data"));
}

TEST(UserEnvironment, IsTheServersFixedOneWithTheHomeGiven)
{
    orvtest::ScopedEnv secret(wxT("ORV_SECRET_TOKEN"), wxT("s3cret"));
    orvtest::ScopedEnv lang(wxT("LANG"), wxT("C.UTF-8"));
    orvUserIdentity who;
    who.uid = 65534;
    who.name = wxT("nobody");
    who.home = wxT("/nonexistent");
    const orvEnvVarMap env = orvUserEnvironment(who, wxT("/opt/php"), wxT("/tmp/orv-php-x/work"));
    std::vector<std::string> lines;
    for (const auto& kv : env)
        lines.push_back(std::string((kv.first + wxT("=") + kv.second).utf8_str()));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, std::vector<std::string>({"HOME=/tmp/orv-php-x/work", "LANG=C.UTF-8", "LOGNAME=nobody",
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
        ASSERT_EQ(chown(drop.File(wxT("sub")).fn_str(), 65534, 65534), 0);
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
    // A file of the user's that they may not read themselves: root does
    // not read it for them.
    nobodys(wxT("shut"), "x");
    ASSERT_EQ(chmod(drop.File(wxT("shut")).fn_str(), 0200), 0);
    WriteBytes(dest.File(wxT("taken")), "already");

    struct Case {
        const wxChar* name;
        const wxChar* dest;
        int err;
    } cases[] = {
        {wxT("link"), wxT("a"), ELOOP},
        {wxT("fifo"), wxT("b"), EINVAL},
        {wxT("folder"), wxT("c"), EINVAL},
        {wxT("root's"), wxT("d"), orvRefusedOwner},
        {wxT("two names"), wxT("e"), orvRefusedSecondName},
        {wxT("missing"), wxT("f"), ENOENT},
        {wxT("shut"), wxT("h"), EACCES},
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
