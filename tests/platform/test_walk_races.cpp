// Root's walks while another local user swaps a link and a folder of theirs
// back and forth (renameat2 with RENAME_EXCHANGE, in processes running as
// nobody): whichever of the two root meets at each look, it never acts
// through the link, so nothing in root's own folder behind it is read,
// written, removed, renamed or given away. Nor does it keep root's rights
// in nobody's folder: a folder of root's there, which nobody cannot change,
// stays as it is.
#include "platform/folder_trees.h"
#include "platform/linux/acting_user.h"
#include "platform/linux/folder_walk.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"
#include "support/name_swapper.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::NameSwapper;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

const uid_t kNobody = 65534;
const char* const kSecret = "root's secret";
// How long each case runs while the names are swapped: thousands of
// rounds for most, tens that go through for the slowest.
const std::chrono::milliseconds kBudget(500);

std::string S(const wxString& path)
{
    return std::string(path.fn_str());
}

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct stat StatOf(const wxString& path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.fn_str(), &st), 0) << S(path);
    return st;
}

// The same names twice: in att/real, nobody's folder, and in outside,
// root's folder that only root may enter, where att/link leads. The swapper
// exchanges att/real and att/link; root's paths all run through att/real.
struct Scene {
    Scene()
        : outside(dir.File(wxT("outside"))), att(dir.File(wxT("att"))), real(att + wxT("/real")),
          made(att + wxT("/made")), copies(dir.File(wxT("copies")))
    {
        for (const wxString& top : {outside, real}) {
            const bool roots = top == outside;
            EXPECT_TRUE(wxFileName::Mkdir(top + wxT("/sub"), 0700, wxPATH_MKDIR_FULL));
            EXPECT_TRUE(wxFileName::Mkdir(top + wxT("/victim"), 0700));
            EXPECT_TRUE(wxFileName::Mkdir(top + wxT("/files"), 0700));
            WriteBytes(top + wxT("/victim/keep"), "keep");
            WriteBytes(top + wxT("/sub/secret"), roots ? kSecret : "nobody's");
            WriteBytes(top + wxT("/seed.php"), roots ? kSecret : "<?php // seed\n");
            WriteBytes(top + wxT("/a"), "a");
        }
        EXPECT_TRUE(wxFileName::Mkdir(outside + wxT("/dst"), 0700));
        EXPECT_EQ(chmod(outside.fn_str(), 0700), 0);
        WriteBytes(outside + wxT("/secret"), kSecret);
        EXPECT_EQ(chmod((outside + wxT("/secret")).fn_str(), 0600), 0);
        EXPECT_EQ(chmod((outside + wxT("/seed.php")).fn_str(), 0600), 0);
        EXPECT_TRUE(wxFileName::Mkdir(made, 0755));
        WriteBytes(att + wxT("/f"), "nobody's f");
        // A file of nobody's with a second name, written where it is.
        WriteBytes(att + wxT("/twice"), "nobody's twice");
        EXPECT_EQ(link((att + wxT("/twice")).fn_str(), (att + wxT("/twice2")).fn_str()), 0);
        twiceFd = open((att + wxT("/twice")).fn_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(twiceFd, 0);
        EXPECT_EQ(symlink(outside.fn_str(), (att + wxT("/link")).fn_str()), 0);
        EXPECT_EQ(symlink((outside + wxT("/secret")).fn_str(), (att + wxT("/lf")).fn_str()), 0);
        EXPECT_EQ(symlink((outside + wxT("/made")).fn_str(), (att + wxT("/dangling")).fn_str()), 0);
        EXPECT_EQ(symlink((outside + wxT("/dst")).fn_str(), (made + wxT("/lnk")).fn_str()), 0);
        EXPECT_EQ(std::system(("chown -hR 65534:65534 '" + S(att) + "' && chmod -R go+rX '" + S(att) + "'").c_str()),
                  0);
        // A folder of root's in nobody's tree, with a file only root may
        // read: nobody's walk may reach it, but only as nobody, who can
        // change neither.
        EXPECT_EQ(chown((real + wxT("/files")).fn_str(), 0, 0), 0);
        EXPECT_EQ(chmod((real + wxT("/files")).fn_str(), 0755), 0);
        WriteBytes(real + wxT("/files/secret"), kSecret);
        EXPECT_EQ(chmod((real + wxT("/files/secret")).fn_str(), 0600), 0);
        EXPECT_EQ(mkdir(copies.fn_str(), 0700), 0);
        // A folder of root's that nobody can move about in their folder.
        EXPECT_EQ(mkdir((made + wxT("/roots")).fn_str(), 0755), 0);
        WriteBytes(made + wxT("/roots/keep"), "keep");
        realFd = open(real.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        madeFd = open(made.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(realFd, 0);
        EXPECT_GE(madeFd, 0);
        rootsFd = open((made + wxT("/roots")).fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(rootsFd, 0);
        attFd = open(att.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(attFd, 0);
        rootsFileFd = openat(attFd, "roots.php", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_EQ(pwrite(rootsFileFd, "keep", 4, 0), 4);
    }
    ~Scene()
    {
        close(realFd);
        close(madeFd);
        close(rootsFd);
        close(attFd);
        close(twiceFd);
        if (rootsFileFd >= 0)
            close(rootsFileFd);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    TempDir dir;
    wxString outside, att, real, made, copies;
    int realFd = -1;  // att/real itself, wherever the swapper put its name
    int madeFd = -1;
    int rootsFd = -1;  // made/roots, root's folder, wherever its name is
    int attFd = -1;
    int twiceFd = -1;       // twice: nobody's file with a second name
    int rootsFileFd = -1;   // a file root made in nobody's folder (sites.php)
};

// One of root's operations through the swapped names: true when it acted
// outside nobody's tree (and puts back what it changed there); *done is set
// when the operation went through.
using Attempt = std::function<bool(Scene&, bool* done)>;

bool OpenFolders(Scene& s, bool* done)
{
    const struct stat outsideSub = StatOf(s.outside + wxT("/sub"));
    bool leaked = false;
    std::string name;
    // As the program's callers walk: in a scope that takes on nobody's
    // rights in nobody's tree.
    orvActingAs as;
    for (const int fd : {orvOpenFolder(S(s.real + wxT("/sub"))), orvOpenParentFolder(S(s.real + wxT("/sub/x")), &name)}) {
        if (fd < 0)
            continue;
        *done = true;
        struct stat st;
        leaked = leaked || (fstat(fd, &st) == 0 && SameObject(st, outsideSub));
        close(fd);
    }
    return leaked;
}

bool ResolveLastPart(Scene& s, bool* done)
{
    const struct stat secret = StatOf(s.outside + wxT("/secret"));
    int dirFd = open(s.att.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name = "f";
    struct stat st;
    bool exists = false;
    bool throughLink = false;
    const int err = orvResolveLastPart(&dirFd, &name, &st, &exists, &throughLink);
    close(dirFd);
    *done = err == 0;
    // A link in nobody's folder is never followed.
    bool leaked = err == 0 && exists && (throughLink || SameObject(st, secret));
    std::string bytes;
    if (orvReadFile(s.att + wxT("/f"), &bytes) == 0)
        leaked = leaked || bytes == kSecret;
    return leaked;
}

// root asks whether it may write att/f while nobody's name there is in turn
// their file, a link to root's secret and a link to a name in root's
// folder that is not there: nothing of root's is cut short or made.
bool CheckWritable(Scene& s, bool* done)
{
    *done = orvCheckWritable(s.att + wxT("/f")) == 0;
    bool leaked = false;
    const wxString secret = s.outside + wxT("/secret");
    if (ReadBytes(secret) != kSecret) {
        WriteBytes(secret, kSecret);
        leaked = true;
    }
    const wxString made = s.outside + wxT("/made");
    if (orvtest::FileExists(made)) {
        unlink(made.fn_str());
        leaked = true;
    }
    return leaked;
}

// Who runs the PHP of att/real, nobody's folder, while nobody swaps it
// with a link to root's folder: nobody, or nobody at all for the link,
// never the web server's user as for a codebase of root's.
bool FolderOwner(Scene& s, bool* done)
{
    orvUserIdentity who;
    *done = orvFolderOwner(s.real, &who) == 0;
    return *done && who.uid != kNobody;
}

bool ReplaceFile(Scene& s, bool* done)
{
    *done = orvReplaceFile(s.real + wxT("/sub/secret"), "written", 7) == 0;
    const wxString secret = s.outside + wxT("/sub/secret");
    if (ReadBytes(secret) == kSecret)
        return false;
    WriteBytes(secret, kSecret);
    return true;
}

// Puts nobody's file with two names and a file of root's under the names
// "twice" and "roots.php", whichever way round the swapper has them: a
// replacement that went through put a new file in place of one of them.
// The names stay as they are where both are there.
void PutBackSwappedFiles(Scene& s)
{
    const char* const names[2] = {"twice", "roots.php"};
    struct stat twice;
    struct stat roots {};
    fstat(s.twiceFd, &twice);
    const bool rootsLive = s.rootsFileFd >= 0 && fstat(s.rootsFileFd, &roots) == 0 && roots.st_nlink > 0;
    bool twiceNamed = false;
    bool rootsNamed = false;
    bool free[2] = {true, true};
    for (int n = 0; n < 2; ++n) {
        struct stat st;
        if (fstatat(s.attFd, names[n], &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        free[n] = false;
        if (SameObject(st, twice))
            twiceNamed = true;
        else if (rootsLive && SameObject(st, roots))
            rootsNamed = true;
        else if (unlinkat(s.attFd, names[n], 0) == 0)
            free[n] = true;
    }
    for (int n = 0; n < 2; ++n) {
        if (!free[n])
            continue;
        if (!twiceNamed) {
            twiceNamed = linkat(s.twiceFd, "", s.attFd, names[n], AT_EMPTY_PATH) == 0;
        } else if (rootsLive && !rootsNamed) {
            rootsNamed = linkat(s.rootsFileFd, "", s.attFd, names[n], AT_EMPTY_PATH) == 0;
        } else if (!rootsLive) {
            const int fd = openat(s.attFd, names[n], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0 && pwrite(fd, "keep", 4, 0) == 4) {
                if (s.rootsFileFd >= 0)
                    close(s.rootsFileFd);
                s.rootsFileFd = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }
    }
}

// root writes a file with a second name where it is, while nobody swaps
// its name with a file of root's: root's file keeps its contents.
bool ReplaceInPlace(Scene& s, bool* done)
{
    PutBackSwappedFiles(s);
    *done = orvReplaceFile(s.att + wxT("/twice"), "written", 7) == 0;
    char buf[16] = {};
    if (s.rootsFileFd < 0 || pread(s.rootsFileFd, buf, sizeof(buf) - 1, 0) < 0 || std::string(buf) == "keep")
        return false;
    // Root's contents back for the rounds to come.
    if (pwrite(s.rootsFileFd, "keep", 4, 0) != 4 || ftruncate(s.rootsFileFd, 4) != 0)
        ADD_FAILURE() << "root's file could not be put back";
    return true;
}

bool CopyTree(Scene& s, bool* done)
{
    const wxString copy = s.copies + wxT("/c");
    *done = orvCopyTree(s.real + wxT("/sub"), copy) == 0;
    const bool leaked = ReadBytes(copy + wxT("/secret")) == kSecret;
    unlink((copy + wxT("/secret")).fn_str());
    return leaked;
}

bool RemoveTree(Scene& s, bool* done)
{
    mkdirat(s.realFd, "victim", 0755);
    *done = orvRemoveTree(s.real + wxT("/victim")) == 0;
    const wxString keep = s.outside + wxT("/victim/keep");
    if (ReadBytes(keep) == "keep")
        return false;
    wxFileName::Mkdir(s.outside + wxT("/victim"), 0700);
    WriteBytes(keep, "keep");
    return true;
}

// Whether the entry name of the open folder dirFd is root's with mode
// mode; when not, it is made so again.
bool RootsWithMode(int dirFd, const char* name, mode_t mode)
{
    struct stat st = {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == 0 && st.st_gid == 0 &&
        (st.st_mode & 07777) == mode)
        return true;
    if (fchownat(dirFd, name, 0, 0, AT_SYMLINK_NOFOLLOW) != 0 || fchmodat(dirFd, name, mode, 0) != 0)
        ADD_FAILURE() << name << " could not be put back";
    return false;
}

// Through the link, root's outside/files; in nobody's folder, a folder of
// root's reached only as nobody, who can give nothing of it away.
bool GiveTree(Scene& s, bool* done)
{
    *done = orvGiveTreeToWebServer(s.real + wxT("/files")) == 0;
    const int outsideFd = open(s.outside.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool outsideKept = RootsWithMode(outsideFd, "files", 0700);
    close(outsideFd);
    const bool realKept = RootsWithMode(s.realFd, "files", 0755);
    const int filesFd = openat(s.realFd, "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool secretKept = RootsWithMode(filesFd, "secret", 0600);
    close(filesFd);
    return !outsideKept || !realKept || !secretKept;
}

bool RenameInFolder(Scene& s, bool* done)
{
    *done = orvRenameInFolder(s.real, wxT("a"), wxT("b")) == 0;
    renameat(s.realFd, "b", s.realFd, "a");
    const wxString moved = s.outside + wxT("/b");
    if (!orvtest::FileExists(moved))
        return false;
    rename(moved.fn_str(), (s.outside + wxT("/a")).fn_str());
    return true;
}

// A folder made at made/new, swapped with made/lnk (a link to root's
// outside/dst) once it is there, and seeded from real/seed.php.
bool SeedNewFolder(Scene& s, bool* done)
{
    {
        orvNewFolder folder;
        *done = folder.Create(s.made + wxT("/new")) == 0 &&
                folder.CopyFile(s.real + wxT("/seed.php"), wxT("settings.php"), 0644) == 0;
    }
    const wxString put = s.outside + wxT("/dst/settings.php");
    bool leaked = orvtest::FileExists(put);
    unlink(put.fn_str());
    // Root's new folder, at either name now: its copy is nobody's seed or
    // none, and it goes for the next round.
    for (const char* name : {"new", "lnk"}) {
        const int fd = openat(s.madeFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const int file = openat(fd, "settings.php", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (file >= 0) {
            char buf[64] = {};
            leaked = leaked || (read(file, buf, sizeof(buf) - 1) > 0 && std::string(buf) == kSecret);
            close(file);
        }
        unlinkat(fd, "settings.php", 0);
        close(fd);
        unlinkat(s.madeFd, name, AT_REMOVEDIR);
    }
    // The link back at its own name for the next round.
    renameat2(s.madeFd, "new", s.madeFd, "lnk", RENAME_NOREPLACE);
    return leaked;
}

// A folder made at made/new, swapped with made/roots (a folder of root's
// with a file in it) once it is there: root's new folder is only ever the
// one it made, so nothing of the other goes in a rollback.
bool TakeOnlyOwnNewFolder(Scene& s, bool* done)
{
    {
        orvNewFolder folder;
        *done = folder.Create(s.made + wxT("/new")) == 0;
        if (*done)
            folder.RemoveFrom(s.made + wxT("/new"));
    }
    // Looked at through its own descriptor, wherever its name is now.
    const bool leaked = faccessat(s.rootsFd, "keep", F_OK, AT_SYMLINK_NOFOLLOW) != 0;
    if (leaked)
        close(openat(s.rootsFd, "keep", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Root's own folder, when one was left at either name, goes for the
    // next round (only when empty, so never the other one); the other one
    // back at its name.
    unlinkat(s.madeFd, "new", AT_REMOVEDIR);
    unlinkat(s.madeFd, "roots", AT_REMOVEDIR);
    renameat2(s.madeFd, "new", s.madeFd, "roots", RENAME_NOREPLACE);
    return leaked;
}

}  // namespace

TEST(WalkRaces, RootNeverActsThroughALinkSwappedWithAFolder)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> pairs;  // below att
        Attempt attempt;
    } cases[] = {
        {"orvOpenFolder and orvOpenParentFolder", {{"real", "link"}}, OpenFolders},
        {"orvResolveLastPart and orvReadFile", {{"f", "lf"}}, ResolveLastPart},
        {"orvCheckWritable", {{"f", "lf"}, {"f", "dangling"}}, CheckWritable},
        {"orvFolderOwner", {{"real", "link"}}, FolderOwner},
        {"orvReplaceFile", {{"real", "link"}}, ReplaceFile},
        {"orvReplaceFile of a file with a second name", {{"twice", "roots.php"}}, ReplaceInPlace},
        {"orvCopyTree", {{"real", "link"}}, CopyTree},
        {"orvRemoveTree", {{"real", "link"}}, RemoveTree},
        {"orvGiveTreeToWebServer", {{"real", "link"}}, GiveTree},
        {"orvRenameInFolder", {{"real", "link"}}, RenameInFolder},
        {"orvNewFolder::Create and CopyFile", {{"made/new", "made/lnk"}, {"real", "link"}}, SeedNewFolder},
        {"orvNewFolder::Create and RemoveFrom", {{"made/new", "made/roots"}}, TakeOnlyOwnNewFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& p : c.pairs)
            pairs.emplace_back(S(scene.att + wxT("/") + p.first), S(scene.att + wxT("/") + p.second));
        // Names that are there are swapped before root starts; a name root
        // makes is swapped once it is there.
        bool there = true;
        for (const auto& p : pairs)
            there = there && access(p.first.c_str(), F_OK) == 0;
        NameSwapper swapper(pairs);
        ASSERT_TRUE(!there || swapper.WaitForFirstSwap());
        long rounds = 0;
        long done = 0;
        long leaks = 0;
        const auto end = std::chrono::steady_clock::now() + kBudget;
        // Until the first leak, or the time is out.
        while (leaks == 0 && std::chrono::steady_clock::now() < end) {
            bool ok = false;
            leaks += c.attempt(scene, &ok) ? 1 : 0;
            done += ok ? 1 : 0;
            ++rounds;
        }
        EXPECT_GT(swapper.Swaps(), 0);
        EXPECT_TRUE(swapper.Stop()) << "the swapper could not run as nobody";
        EXPECT_EQ(leaks, 0) << leaks << " of " << rounds << " rounds acted outside nobody's tree";
        // The race was run: operations went through between the swaps.
        EXPECT_GT(done, 0) << rounds << " rounds";
        // Root's own files are as they were.
        EXPECT_EQ(ReadBytes(scene.outside + wxT("/secret")), kSecret);
        EXPECT_EQ(ReadBytes(scene.outside + wxT("/sub/secret")), kSecret);
        std::printf("%s: %ld rounds, %ld went through, %ld leaks, %ld swaps\n", c.what, rounds, done, leaks,
                    swapper.Swaps());
    }
}

// The temporary folder named by TMPDIR runs through nobody's folder, where
// they swap it with a link to root's folder: whichever root meets, it
// makes no private folder and writes no option file there, nor anywhere
// else.
TEST(WalkRaces, NoPrivateFolderIsMadeWhereOthersCanSwapTheTemporaryFolder)
{
    Scene scene;
    orvtest::ScopedEnv tmpdir(wxT("TMPDIR"), scene.real);
    NameSwapper swapper({{S(scene.att + wxT("/real")), S(scene.att + wxT("/link"))}});
    ASSERT_TRUE(swapper.WaitForFirstSwap());
    const auto leftIn = [](const wxString& folder) {
        const wxString found = wxFindFirstFile(folder + wxT("/orv-race-*"), wxDIR);
        if (!found.empty())
            orvRemoveTree(found);
        return !found.empty();
    };
    long rounds = 0;
    long refused = 0;
    long leaks = 0;
    const auto end = std::chrono::steady_clock::now() + kBudget;
    while (leaks == 0 && std::chrono::steady_clock::now() < end) {
        {
            orvPrivateDir dir;
            const int err = dir.Create(wxT("orv-race-"));
            refused += err == orvRefusedSharedFolder ? 1 : 0;
            if (err == 0)
                dir.WriteFile(wxT("source.cnf"), "[client]\npassword=x\n");
            // Looked for before the folder goes, by its path, which may
            // lead elsewhere by then.
            leaks += leftIn(scene.outside) ? 1 : 0;
        }
        leaks += leftIn(scene.outside) ? 1 : 0;
        leftIn(scene.real);
        ++rounds;
    }
    EXPECT_GT(swapper.Swaps(), 0);
    EXPECT_TRUE(swapper.Stop()) << "the swapper could not run as nobody";
    EXPECT_EQ(leaks, 0) << leaks << " of " << rounds << " rounds made a folder in root's";
    EXPECT_EQ(refused, rounds);
    std::printf("orvPrivateDir::Create: %ld rounds, %ld refused, %ld leaks, %ld swaps\n", rounds, refused, leaks,
                swapper.Swaps());
}
