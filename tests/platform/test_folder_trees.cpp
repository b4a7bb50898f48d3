// A site's files folder handed to the web server's user: www-data's folders
// (0775) and files (0664), the codebase's owner given the same rights by an
// access control list (read back with getfacl), nothing writable by
// everybody, and nothing reached through a link or a second name. The
// removal of a user's tree, each folder as the user who can change it.
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::ReadBytes;
using orvtest::RunAsUser;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

const uid_t kNobody = 65534;

struct stat LStatOf(const wxString& path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.fn_str(), &st), 0) << path.utf8_str();
    return st;
}

// getfacl's entries of path, numeric, without the header and comments.
std::vector<std::string> Acl(const wxString& path)
{
    const std::string cmd = "getfacl -p -n --omit-header '" + std::string(path.fn_str()) + "' 2>&1";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return lines;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    pclose(p);
    return lines;
}

uid_t WebUid()
{
    const struct passwd* pw = getpwnam("www-data");
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// A files folder as a site leaves it: root's and another user's files that
// only their owner may write, and what an attacker planted there.
struct FilesTree {
    explicit FilesTree(const TempDir& dir)
        : codebase(dir.File(wxT("codebase"))), files(codebase + wxT("/sites/shop.test/files")),
          outside(dir.File(wxT("outside")))
    {
        EXPECT_TRUE(wxFileName::Mkdir(files + wxT("/styles/thumb"), 0700, wxPATH_MKDIR_FULL));
        EXPECT_EQ(mkdir(outside.fn_str(), 0700), 0);
        WriteBytes(outside + wxT("/secret"), "secret");
        EXPECT_EQ(chmod((outside + wxT("/secret")).fn_str(), 0600), 0);
        WriteBytes(files + wxT("/picture.jpg"), "jpg");
        WriteBytes(files + wxT("/styles/thumb/small.jpg"), "small");
        EXPECT_EQ(chmod((files + wxT("/picture.jpg")).fn_str(), 04777), 0);
        EXPECT_EQ(chown((files + wxT("/styles/thumb/small.jpg")).fn_str(), kNobody, kNobody), 0);
        EXPECT_EQ(symlink((outside + wxT("/secret")).fn_str(), (files + wxT("/to-secret")).fn_str()), 0);
        EXPECT_EQ(symlink(outside.fn_str(), (files + wxT("/styles/to-outside")).fn_str()), 0);
        EXPECT_EQ(link((outside + wxT("/secret")).fn_str(), (files + wxT("/hard-secret")).fn_str()), 0);
        EXPECT_EQ(mkfifo((files + wxT("/pipe")).fn_str(), 0600), 0);
    }
    std::vector<wxString> Folders() const { return {files, files + wxT("/styles"), files + wxT("/styles/thumb")}; }
    std::vector<wxString> Files() const
    {
        return {files + wxT("/picture.jpg"), files + wxT("/styles/thumb/small.jpg")};
    }
    void ExpectPlantsUntouched() const
    {
        EXPECT_TRUE(S_ISLNK(LStatOf(files + wxT("/to-secret")).st_mode));
        EXPECT_EQ(LStatOf(files + wxT("/pipe")).st_mode & 07777, 0600u);
        EXPECT_EQ(LStatOf(files + wxT("/pipe")).st_uid, 0u);
        EXPECT_EQ(LStatOf(outside).st_mode & 07777, 0700u);
        EXPECT_EQ(LStatOf(outside).st_uid, 0u);
        const struct stat secret = LStatOf(outside + wxT("/secret"));
        EXPECT_EQ(secret.st_mode & 07777, 0600u);
        EXPECT_EQ(secret.st_uid, 0u);
        EXPECT_EQ(Acl(outside + wxT("/secret")), (std::vector<std::string>{"user::rw-", "group::---", "other::---"}));
    }

    wxString codebase, files, outside;
};

}  // namespace

TEST(GiveTreeToWebServer, AUsersTreeStaysTheirsWithTheWebServersAclAndNothingForEverybody)
{
    const uid_t web = WebUid();
    ASSERT_NE(web, static_cast<uid_t>(-1)) << "the system has no www-data user";
    TempDir dir;
    FilesTree tree(dir);
    // The developer's codebase, all of it theirs but what was planted; they
    // can reach the files folder, nobody else can list the way there.
    std::vector<wxString> theirs = {tree.codebase, tree.codebase + wxT("/sites"),
                                    tree.codebase + wxT("/sites/shop.test")};
    for (const wxString& d : tree.Folders())
        theirs.push_back(d);
    for (const wxString& f : tree.Files())
        theirs.push_back(f);
    for (const wxString& d : theirs)
        ASSERT_EQ(chown(d.fn_str(), kNobody, kNobody), 0);
    for (const wxString& d : {tree.codebase, tree.codebase + wxT("/sites"), tree.codebase + wxT("/sites/shop.test")})
        ASSERT_EQ(chmod(d.fn_str(), 0755), 0);

    ASSERT_EQ(orvGiveTreeToWebServer(tree.files), 0);

    const std::string webId = std::to_string(web);
    for (const wxString& d : tree.Folders()) {
        SCOPED_TRACE(std::string(d.utf8_str()));
        const struct stat st = LStatOf(d);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0775u);
        EXPECT_EQ(Acl(d), (std::vector<std::string>{"user::rwx", "user:" + webId + ":rwx", "group::rwx", "mask::rwx",
                                                    "other::r-x", "default:user::rwx",
                                                    "default:user:" + webId + ":rwx", "default:user:65534:rwx",
                                                    "default:group::rwx", "default:mask::rwx", "default:other::r-x"}));
    }
    for (const wxString& f : tree.Files()) {
        SCOPED_TRACE(std::string(f.utf8_str()));
        const struct stat st = LStatOf(f);
        EXPECT_EQ(st.st_uid, kNobody);
        // Without the set-user-id bit or write permission for everybody.
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(Acl(f), (std::vector<std::string>{"user::rw-", "user:" + webId + ":rw-", "group::rw-", "mask::rw-",
                                                    "other::r--"}));
    }
    tree.ExpectPlantsUntouched();

    // The web server writes, and what it makes the developer can still
    // edit and remove; another local user can do neither.
    const std::string thumb = std::string(tree.files.fn_str()) + "/styles/thumb";
    EXPECT_EQ(RunAsUser("www-data", [&] {
                  FILE* f = fopen((thumb + "/upload.txt").c_str(), "w");
                  return f && fputs("upload", f) >= 0 && fclose(f) == 0;
              }),
              0);
    EXPECT_EQ(RunAsUser("nobody", [&] {
                  FILE* f = fopen((thumb + "/upload.txt").c_str(), "a");
                  const bool edited = f && fputs(" edited", f) >= 0 && fclose(f) == 0;
                  return edited && unlink((thumb + "/small.jpg").c_str()) == 0;
              }),
              0);
    EXPECT_EQ(ReadBytes(wxString::FromUTF8((thumb + "/upload.txt").c_str())), "upload edited");
    EXPECT_EQ(RunAsUser("daemon", [&] {
                  FILE* f = fopen((thumb + "/x.php").c_str(), "w");
                  if (f)
                      fclose(f);
                  return f != nullptr;
              }),
              1);
}

// A codebase of root's needs no list: the modes alone, and a list an
// earlier owner of a file left behind goes.
TEST(GiveTreeToWebServer, ARootCodebaseGetsThePlainModes)
{
    TempDir dir;
    FilesTree tree(dir);
    const wxString picture = tree.files + wxT("/picture.jpg");
    ASSERT_EQ(std::system(("setfacl -m u:65534:rwx '" + std::string(picture.fn_str()) + "'").c_str()), 0);

    ASSERT_EQ(orvGiveTreeToWebServer(tree.files), 0);
    for (const wxString& d : tree.Folders()) {
        EXPECT_EQ(LStatOf(d).st_uid, WebUid());
        EXPECT_EQ(LStatOf(d).st_mode & 07777, 0775u);
        EXPECT_EQ(Acl(d), (std::vector<std::string>{"user::rwx", "group::rwx", "other::r-x"}));
    }
    for (const wxString& f : tree.Files()) {
        EXPECT_EQ(LStatOf(f).st_mode & 07777, 0664u);
        EXPECT_EQ(Acl(f), (std::vector<std::string>{"user::rw-", "group::rw-", "other::r--"}));
    }
    tree.ExpectPlantsUntouched();
}

TEST(GiveTreeToWebServer, TheFolderItselfALinkOrMissing)
{
    TempDir dir;
    FilesTree tree(dir);
    const wxString site = tree.codebase + wxT("/sites/shop.test");
    ASSERT_EQ(chown(site.fn_str(), kNobody, kNobody), 0);
    ASSERT_EQ(symlink(tree.outside.fn_str(), (site + wxT("/linked")).fn_str()), 0);
    // A link is the owner's own arrangement and is left as it is; a missing
    // folder is made, as the owner of the folder it is made in.
    EXPECT_EQ(orvGiveTreeToWebServer(site + wxT("/linked")), 0);
    EXPECT_TRUE(S_ISLNK(LStatOf(site + wxT("/linked")).st_mode));
    EXPECT_EQ(orvGiveTreeToWebServer(site + wxT("/missing")), 0);
    EXPECT_EQ(LStatOf(site + wxT("/missing")).st_uid, kNobody);
    EXPECT_EQ(LStatOf(site + wxT("/missing")).st_mode & 07777, 0775u);
    WriteBytes(site + wxT("/settings.php"), "<?php\n");
    ASSERT_EQ(chown((site + wxT("/settings.php")).fn_str(), kNobody, kNobody), 0);
    EXPECT_EQ(orvGiveTreeToWebServer(site + wxT("/settings.php")), ENOTDIR);
    tree.ExpectPlantsUntouched();
}

// A removal in another user's tree (nobody's, as Drupal's installer and a
// site's PHP leave it) empties each folder as the user who can change it:
// nobody in theirs, a 0555 one included; the web server's user in what it
// made there at 0700; nobody again in a folder of theirs in one of the web
// server's. Neither takes on a third user (daemon) or root: their folders
// stay, the removal says why, and nobody's read-only folder is read-only
// again.
TEST(RemoveTree, EachFolderGoesAsTheUserWhoCanChangeIt)
{
    const uid_t web = WebUid();
    ASSERT_NE(web, static_cast<uid_t>(-1));
    struct Entry {
        const char* path;  // below the site folder; parents first
        uid_t owner;
        mode_t mode;
        bool folder;
    };
    struct Case {
        const char* what;
        std::vector<Entry> tree;
        int expected;
        const char* kept;  // the entry of another user's that stays
    } cases[] = {
        {"the web server's 0700 folder",
         {{"files", kNobody, 0775, true},
          {"files/locked", web, 0700, true},
          {"files/locked/cache", web, 0700, true},
          {"files/locked/cache/page.php", web, 0600, false}},
         0, nullptr},
        {"a folder of theirs in one of the web server's",
         {{"files", kNobody, 0775, true},
          {"files/php", web, 0700, true},
          {"files/php/mine", kNobody, 0700, true},
          {"files/php/mine/notes", kNobody, 0600, false}},
         0, nullptr},
        {"a third user's folder",
         {{"files", kNobody, 0775, true}, {"files/d", 1, 0700, true}, {"files/d/x", 1, 0600, false}},
         EACCES, "files/d/x"},
        {"a third user's folder in one of the web server's",
         {{"files", kNobody, 0775, true},
          {"files/locked", web, 0700, true},
          {"files/locked/d", 1, 0700, true},
          {"files/locked/d/x", 1, 0600, false}},
         EACCES, "files/locked/d/x"},
        {"a folder of root's",
         {{"files", kNobody, 0775, true}, {"files/r", 0, 0755, true}, {"files/r/x", 0, 0644, false}},
         orvRefusedRootsEntry, "files/r/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const wxString site = tmp.File(wxT("theirs/site"));
        ASSERT_TRUE(wxFileName::Mkdir(site, 0755, wxPATH_MKDIR_FULL));
        WriteBytes(site + wxT("/settings.php"), "<?php\n");
        for (const Entry& e : c.tree) {
            const wxString path = site + wxT("/") + e.path;
            if (e.folder)
                ASSERT_EQ(mkdir(path.fn_str(), 0700), 0);
            else
                WriteBytes(path, "x");
        }
        for (auto e = c.tree.rbegin(); e != c.tree.rend(); ++e) {
            const wxString path = site + wxT("/") + e->path;
            ASSERT_EQ(chown(path.fn_str(), e->owner, e->owner), 0);
            ASSERT_EQ(chmod(path.fn_str(), e->mode), 0);
        }
        for (const wxString& own : {site + wxT("/settings.php"), site, tmp.File(wxT("theirs"))})
            ASSERT_EQ(chown(own.fn_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod((site + wxT("/settings.php")).fn_str(), 0444), 0);
        ASSERT_EQ(chmod(site.fn_str(), 0555), 0);

        EXPECT_EQ(orvRemoveTree(site), c.expected);
        if (!c.kept) {
            EXPECT_FALSE(wxFileName::Exists(site, wxFILE_EXISTS_ANY));
            continue;
        }
        const wxString kept = site + wxT("/") + c.kept;
        EXPECT_EQ(ReadBytes(kept), "x");
        EXPECT_EQ(LStatOf(kept).st_uid, c.tree.back().owner);
        EXPECT_EQ(LStatOf(site).st_mode & 07777, 0555u);
    }
}

// The tree rules for a second name: a file of root's linked into another
// user's tree is neither copied (its contents would go on to the copy's
// readers) nor given to the web server.
TEST(CopyTree, ASecondNameOfRootsFileWhereOthersCanWriteEndsTheCopy)
{
    TempDir dir;
    FilesTree tree(dir);
    ASSERT_EQ(unlink((tree.files + wxT("/pipe")).fn_str()), 0);
    for (const wxString& d : tree.Folders())
        ASSERT_EQ(chown(d.fn_str(), kNobody, kNobody), 0);
    const wxString copy = dir.File(wxT("copy"));
    // Read as nobody, whose tree it is: the kernel refuses root's file
    // before the rule for second names would.
    EXPECT_EQ(orvCopyTree(tree.files, copy), EACCES);
    EXPECT_FALSE(wxFileName::Exists(copy + wxT("/hard-secret"), wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));

    // In a tree of root's own the same file is root's own arrangement.
    TempDir mine;
    FilesTree own(mine);
    ASSERT_EQ(unlink((own.files + wxT("/pipe")).fn_str()), 0);
    const wxString ownCopy = mine.File(wxT("copy"));
    EXPECT_EQ(orvCopyTree(own.files, ownCopy), 0);
    EXPECT_EQ(ReadBytes(ownCopy + wxT("/hard-secret")), "secret");
}

namespace {

// levels folders named "d", each in the one before, below the folder at;
// made through descriptors (the path would be too long to name). The
// deepest folder holds the file "deepest".
void MakeChain(int at, int levels)
{
    int fd = fcntl(at, F_DUPFD_CLOEXEC, 0);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int file = openat(fd, "deepest", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    close(file);
    close(fd);
}

// Levels of "d" below the folder path, counted through descriptors.
int ChainDepth(const wxString& path)
{
    int fd = open(path.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levels = 0;
    for (;;) {
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return levels;
        fd = next;
        ++levels;
    }
}

// Cuts the chain below the folder path into pieces short enough for
// orvRemoveTree, moved beside it, and removes them.
void RemoveChain(const wxString& path)
{
    const wxString parent = wxFileName(path).GetPath();
    const int parentFd = open(parent.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = open(path.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<wxString> pieces = {path};
    for (int level = 1; fd >= 0; ++level) {
        if (level % 100 == 0) {
            const wxString piece = wxString::Format(wxT("piece%d"), level);
            if (renameat(fd, "d", parentFd, piece.fn_str()) != 0)
                break;
            pieces.push_back(parent + wxT("/") + piece);
            close(fd);
            fd = openat(parentFd, piece.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            continue;
        }
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    close(parentFd);
    for (const wxString& piece : pieces)
        EXPECT_EQ(orvRemoveTree(piece), 0) << piece.utf8_str();
}

}  // namespace

// Another user's tree nested far deeper than any codebase: each walk of a
// tree stops at orvMaxTreeDepth levels with its own refusal, without a
// crash and without acting anywhere else; a tree right at the bound is
// walked whole.
TEST(TreeDepth, ATreeDeeperThanTheBoundIsRefusedAndOneAtTheBoundIsWalked)
{
    const uid_t web = WebUid();
    ASSERT_NE(web, static_cast<uid_t>(-1)) << "the system has no www-data user";
    TempDir dir;
    const wxString sentinel = dir.File(wxT("outside"));
    ASSERT_EQ(mkdir(sentinel.fn_str(), 0700), 0);
    WriteBytes(sentinel + wxT("/keep"), "keep");
    struct Case {
        const char* what;
        int levels;
        int expected;
    } cases[] = {
        {"12,000 levels", 12000, orvRefusedDepth},
        {"one level past the bound", orvMaxTreeDepth + 1, orvRefusedDepth},
        {"right at the bound", orvMaxTreeDepth, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString deep = dir.File(wxT("deep"));
        ASSERT_EQ(mkdir(deep.fn_str(), 0755), 0);
        const int deepFd = open(deep.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        MakeChain(deepFd, c.levels);
        close(deepFd);
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + std::string(deep.fn_str()) + "'").c_str()), 0);
        const wxString copy = dir.File(wxT("copy"));

        EXPECT_EQ(orvCopyTree(deep, copy), c.expected);
        EXPECT_EQ(ChainDepth(copy), c.expected == 0 ? c.levels : orvMaxTreeDepth);
        EXPECT_EQ(orvGiveTreeToWebServer(deep), c.expected);
        // Refused before any change: the hand-over starts at the bottom.
        // The tree is nobody's and stays theirs, opened to the web server.
        EXPECT_EQ(LStatOf(deep).st_uid, kNobody);
        EXPECT_EQ(LStatOf(deep).st_mode & 07777, c.expected == 0 ? 0775u : 0755u);
        EXPECT_EQ(orvRemoveTree(deep), c.expected);
        EXPECT_EQ(ChainDepth(copy), c.expected == 0 ? c.levels : orvMaxTreeDepth);
        EXPECT_EQ(orvRemoveTree(copy), 0);
        if (c.expected != 0) {
            EXPECT_EQ(ChainDepth(deep), c.levels);
            EXPECT_FALSE(orvRefusalText(c.expected).empty());
            RemoveChain(deep);
        }
        EXPECT_FALSE(wxFileName::Exists(deep, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));
        EXPECT_EQ(ReadBytes(sentinel + wxT("/keep")), "keep");
        EXPECT_EQ(LStatOf(sentinel).st_uid, 0u);
    }
}
