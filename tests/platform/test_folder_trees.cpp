// A site's files folder handed to the web server's user: www-data's folders
// (0775) and files (0664), the codebase's owner given the same rights by an
// access control list (read back with getfacl), nothing writable by
// everybody, and nothing reached through a link or a second name.
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include <cstdio>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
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

TEST(GiveTreeToWebServer, TheWebServersWithTheCodebaseOwnersAclAndNothingForEverybody)
{
    const uid_t web = WebUid();
    ASSERT_NE(web, static_cast<uid_t>(-1)) << "the system has no www-data user";
    TempDir dir;
    FilesTree tree(dir);
    // The developer's codebase; they can reach the files folder, nobody
    // else can list the way there.
    for (const wxString& d : {tree.codebase, tree.codebase + wxT("/sites"), tree.codebase + wxT("/sites/shop.test")}) {
        ASSERT_EQ(chown(d.fn_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod(d.fn_str(), 0755), 0);
    }

    ASSERT_EQ(orvGiveTreeToWebServer(tree.files, tree.codebase), 0);

    const std::string owner = std::to_string(kNobody);
    for (const wxString& d : tree.Folders()) {
        SCOPED_TRACE(std::string(d.utf8_str()));
        const struct stat st = LStatOf(d);
        EXPECT_EQ(st.st_uid, web);
        EXPECT_EQ(st.st_mode & 07777, 0775u);
        EXPECT_EQ(Acl(d), (std::vector<std::string>{"user::rwx", "user:" + owner + ":rwx", "group::rwx", "mask::rwx",
                                                    "other::r-x", "default:user::rwx",
                                                    "default:user:" + owner + ":rwx", "default:group::rwx",
                                                    "default:mask::rwx", "default:other::r-x"}));
    }
    for (const wxString& f : tree.Files()) {
        SCOPED_TRACE(std::string(f.utf8_str()));
        const struct stat st = LStatOf(f);
        EXPECT_EQ(st.st_uid, web);
        // Without the set-user-id bit or write permission for everybody.
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(Acl(f), (std::vector<std::string>{"user::rw-", "user:" + owner + ":rw-", "group::rw-", "mask::rw-",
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

    ASSERT_EQ(orvGiveTreeToWebServer(tree.files, tree.codebase), 0);
    for (const wxString& d : tree.Folders()) {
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
    EXPECT_EQ(orvGiveTreeToWebServer(site + wxT("/linked"), tree.codebase), ELOOP);
    EXPECT_EQ(orvGiveTreeToWebServer(site + wxT("/missing"), tree.codebase), ENOENT);
    EXPECT_EQ(orvGiveTreeToWebServer(tree.files + wxT("/picture.jpg"), tree.codebase), ENOTDIR);
    tree.ExpectPlantsUntouched();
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
    EXPECT_EQ(orvCopyTree(tree.files, copy), orvRefusedSecondName);
    EXPECT_FALSE(wxFileName::Exists(copy + wxT("/hard-secret"), wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));

    // In a tree of root's own the same file is root's own arrangement.
    TempDir mine;
    FilesTree own(mine);
    ASSERT_EQ(unlink((own.files + wxT("/pipe")).fn_str()), 0);
    const wxString ownCopy = mine.File(wxT("copy"));
    EXPECT_EQ(orvCopyTree(own.files, ownCopy), 0);
    EXPECT_EQ(ReadBytes(ownCopy + wxT("/hard-secret")), "secret");
}

// Another local user swaps a folder of their site for a link to a folder
// only root may enter, over and over, while root copies, deletes and
// writes in that site and seeds a folder it has just made. Whenever the
// swap lands, root's walk either meets the link (and refuses it) or holds
// the real folder already: nothing outside the site is ever read, written
// or removed.
TEST(SwappedFolders, RootsWalkNeverActsOutsideTheSite)
{
    const int kRounds = 60;
    TempDir dir;
    const wxString outside = dir.File(wxT("outside"));
    ASSERT_EQ(mkdir(outside.fn_str(), 0700), 0);
    WriteBytes(outside + wxT("/secret"), "root's secret");
    WriteBytes(outside + wxT("/settings.php"), "root's settings");
    const wxString site = dir.File(wxT("site"));
    const wxString sub = site + wxT("/sub");
    ASSERT_TRUE(wxFileName::Mkdir(sub, 0755, wxPATH_MKDIR_FULL));
    WriteBytes(sub + wxT("/settings.php"), "<?php\n");
    WriteBytes(site + wxT("/seed.php"), "<?php // seed\n");
    for (int i = 0; i < kRounds; ++i) {
        const wxString victim = wxString::Format(wxT("/victim%d"), i);
        ASSERT_TRUE(wxFileName::Mkdir(outside + victim, 0700));
        WriteBytes(outside + victim + wxT("/keep"), "keep");
        ASSERT_TRUE(wxFileName::Mkdir(sub + victim, 0755));
        WriteBytes(sub + victim + wxT("/gone"), "gone");
    }
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + std::string(site.fn_str()) + "'").c_str()), 0);
    const wxString copies = dir.File(wxT("copies"));
    ASSERT_EQ(mkdir(copies.fn_str(), 0700), 0);

    // Every path the attacker uses, laid out before fork(): the child only
    // makes system calls.
    std::vector<std::string> texts = {std::string(sub.fn_str()), std::string((sub + wxT(".real")).fn_str()),
                                      std::string(outside.fn_str())};
    for (int i = 0; i < kRounds; ++i) {
        const wxString made = site + wxString::Format(wxT("/new%d"), i);
        texts.push_back(std::string(made.fn_str()));
        texts.push_back(std::string((made + wxT(".real")).fn_str()));
    }
    std::vector<const char*> p;
    for (const std::string& t : texts)
        p.push_back(t.c_str());
    auto* swaps = static_cast<volatile long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(swaps, MAP_FAILED);
    *swaps = 0;
    const uid_t nobody = 65534;
    const pid_t attacker = fork();
    if (attacker == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        for (;;) {
            if (rename(p[0], p[1]) == 0) {
                symlink(p[2], p[0]);
                unlink(p[0]);
                rename(p[1], p[0]);
            }
            // A folder root has just made, taken away and a link put at
            // its name.
            for (int i = 0; i < kRounds; ++i) {
                if (rename(p[3 + 2 * i], p[4 + 2 * i]) == 0)
                    symlink(p[2], p[3 + 2 * i]);
            }
            ++*swaps;
        }
    }
    ASSERT_GT(attacker, 0);
    // The attacker is at work before root starts.
    for (int waited = 0; *swaps == 0 && waited < 5000; ++waited)
        orvtest::SleepMs(1);

    // Each act may succeed or be refused, as the race goes; what counts is
    // where it acted.
    for (int i = 0; i < kRounds; ++i) {
        orvReplaceFile(sub + wxT("/settings.php"), "$x = 1;\n", 8);
        orvRemoveTree(sub + wxString::Format(wxT("/victim%d"), i));
        orvCopyTree(sub, copies + wxString::Format(wxT("/copy%d"), i));
        orvNewFolder made;
        if (made.Create(site + wxString::Format(wxT("/new%d"), i)) == 0)
            made.CopyFile(site + wxT("/seed.php"), wxT("settings.php"), 0644);
    }
    const long swapped = *swaps;
    kill(attacker, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the attacker could not run as nobody";
    EXPECT_GT(swapped, 0);
    munmap(const_cast<long*>(swaps), sizeof(long));

    // Root's folder is as it was: nothing written, removed or added.
    EXPECT_EQ(ReadBytes(outside + wxT("/secret")), "root's secret");
    EXPECT_EQ(ReadBytes(outside + wxT("/settings.php")), "root's settings");
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(ReadBytes(outside + wxString::Format(wxT("/victim%d/keep"), i)), "keep") << i;
    wxArrayString all;
    wxDir::GetAllFiles(outside, &all, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    EXPECT_EQ(all.size(), static_cast<size_t>(2 + kRounds));
    // And none of its contents reached a copy.
    wxArrayString copied;
    wxDir::GetAllFiles(copies, &copied, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    for (const wxString& f : copied) {
        struct stat st;
        if (lstat(f.fn_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_NE(ReadBytes(f), "root's secret") << f.utf8_str();
        }
    }
}
