// The root-only run-time folder of the lock file and the single-instance
// socket: made private, taken back from whatever another user left in its
// place, refused below a folder that others could change; stale lock files
// told apart from held ones by the lock itself, not by a process id.
#include "platform/run_dir.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvtest;

namespace {

const uid_t kOther = 65534;  // nobody

std::string U8(const wxString& s)
{
    return std::string(s.utf8_str());
}

struct Info {
    bool exists = false;
    bool isDir = false;
    bool isLink = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Info Inspect(const wxString& path)
{
    Info info;
    struct stat st;
    if (lstat(path.utf8_str(), &st) != 0)
        return info;
    info.exists = true;
    info.isDir = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.mode = st.st_mode & 07777;
    return info;
}

void MakeSocketFile(const wxString& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string p = U8(path);
    ASSERT_LT(p.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
    close(fd);
}

class RunDir : public testing::Test {
protected:
    void SetUp() override
    {
        m_run = m_dir.File(wxT("run"));
        m_target = m_run + wxT("/orvpanel");
    }
    bool Prepare(wxString* real = nullptr)
    {
        m_error.clear();
        wxString got;
        bool ok = orvRunDir::Prepare(m_target, &got, &m_error);
        if (real)
            *real = got;
        return ok;
    }
    void ExpectPrivate(const wxString& path)
    {
        Info info = Inspect(path);
        EXPECT_TRUE(info.isDir) << path;
        EXPECT_FALSE(info.isLink) << path;
        EXPECT_EQ(info.uid, 0u);
        EXPECT_EQ(info.gid, 0u);
        EXPECT_EQ(info.mode, 0700u);
    }

    TempDir m_dir;
    wxString m_run;
    wxString m_target;
    wxString m_error;
};

}  // namespace

TEST_F(RunDir, DefaultFollowsTheSystemRoot)
{
    {
        ScopedEnv root(wxT("ORV_SYSTEM_ROOT"), wxT("/some/root"));
        EXPECT_EQ(orvRunDir::GetDefaultPath(), wxT("/some/root/run/orvpanel"));
    }
    ScopedEnv noRoot(wxT("ORV_SYSTEM_ROOT"), wxEmptyString, true);
    EXPECT_EQ(orvRunDir::GetDefaultPath(), wxT("/run/orvpanel"));
}

TEST_F(RunDir, MadeWithItsParentAndPrivateToRoot)
{
    // A wide umask must not widen the folder.
    mode_t oldMask = umask(0);
    wxString real;
    bool ok = Prepare(&real);
    umask(oldMask);
    ASSERT_TRUE(ok) << m_error;
    EXPECT_EQ(real, m_target);
    ExpectPrivate(m_target);
    EXPECT_TRUE(Inspect(m_run).isDir);

    // A second start finds it as it is; what a running instance keeps
    // there stays.
    WriteBytes(m_target + wxT("/OQCP-held"), "123");
    chmod((m_target + wxT("/OQCP-held")).utf8_str(), 0600);
    ASSERT_TRUE(Prepare()) << m_error;
    EXPECT_EQ(ReadBytes(m_target + wxT("/OQCP-held")), "123");
}

TEST_F(RunDir, WhatOthersLeftInItsPlaceIsTakenBack)
{
    struct Case {
        const char* name;
        std::function<void(const wxString& target, const wxString& elsewhere)> make;
    };
    const Case cases[] = {
        {"link to another user's folder",
         [](const wxString& target, const wxString& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.utf8_str(), target.utf8_str()), 0);
         }},
        {"dangling link",
         [](const wxString& target, const wxString&) {
             ASSERT_EQ(symlink("/nonexistent/orvpanel", target.utf8_str()), 0);
         }},
        {"plain file",
         [](const wxString& target, const wxString&) { WriteBytes(target, "x"); }},
        {"folder open to everyone, with a planted lock and socket",
         [](const wxString& target, const wxString&) {
             ASSERT_EQ(mkdir(target.utf8_str(), 0700), 0);
             ASSERT_EQ(chmod(target.utf8_str(), 0777), 0);
             WriteBytes(target + wxT("/OQCP-planted"), "1");
             ASSERT_EQ(chown((target + wxT("/OQCP-planted")).utf8_str(), kOther, kOther), 0);
             MakeSocketFile(target + wxT("/OQCP-planted.sock"));
         }},
        {"folder of another user",
         [](const wxString& target, const wxString&) {
             ASSERT_EQ(mkdir(target.utf8_str(), 0700), 0);
             WriteBytes(target + wxT("/OQCP-planted"), "1");
             ASSERT_EQ(chown(target.utf8_str(), kOther, kOther), 0);
         }},
        {"root's folder of another group",
         [](const wxString& target, const wxString&) {
             ASSERT_EQ(mkdir(target.utf8_str(), 0750), 0);
             ASSERT_EQ(chown(target.utf8_str(), 0, kOther), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString run = dir.File(wxT("run"));
        ASSERT_EQ(mkdir(run.utf8_str(), 0755), 0);
        const wxString target = run + wxT("/orvpanel");
        const wxString elsewhere = dir.File(wxT("theirs"));
        ASSERT_EQ(mkdir(elsewhere.utf8_str(), 0755), 0);
        WriteBytes(elsewhere + wxT("/keep.txt"), "theirs");
        ASSERT_EQ(chown(elsewhere.utf8_str(), kOther, kOther), 0);
        c.make(target, elsewhere);
        if (testing::Test::HasFatalFailure())
            return;

        wxString error, real;
        ASSERT_TRUE(orvRunDir::Prepare(target, &real, &error)) << error;
        EXPECT_EQ(real, target);
        ExpectPrivate(target);
        // Nothing of what was there before is left inside.
        EXPECT_FALSE(FileExists(target + wxT("/OQCP-planted")));
        EXPECT_FALSE(Inspect(target + wxT("/OQCP-planted.sock")).exists);
        // A link is removed, never followed.
        Info theirs = Inspect(elsewhere);
        EXPECT_EQ(theirs.uid, kOther);
        EXPECT_EQ(theirs.mode, 0755u);
        EXPECT_EQ(ReadBytes(elsewhere + wxT("/keep.txt")), "theirs");
    }
}

TEST_F(RunDir, RefusedBelowAFolderOthersCouldChange)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool refused;
    };
    const Case cases[] = {
        {"writable by everyone", 0777, 0, true},
        {"writable by its group", 0775, 0, true},
        {"owned by another user", 0755, kOther, true},
        {"sticky like /tmp", 01777, 0, false},
        {"root's own", 0755, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString run = dir.File(wxT("run"));
        ASSERT_EQ(mkdir(run.utf8_str(), 0700), 0);
        ASSERT_EQ(chmod(run.utf8_str(), c.mode), 0);
        ASSERT_EQ(chown(run.utf8_str(), c.owner, 0), 0);
        wxString error;
        bool ok = orvRunDir::Prepare(run + wxT("/orvpanel"), nullptr, &error);
        EXPECT_EQ(ok, !c.refused) << error;
        if (c.refused) {
            EXPECT_TRUE(error.Contains(run)) << error;
            EXPECT_FALSE(Inspect(run + wxT("/orvpanel")).exists);
        }
    }
}

// The way to the folder is walked from "/" and each folder on it judged
// before anything is made or looked up in it: a folder of another user's
// gets nothing made in it, and a link of theirs is not followed to a
// folder of root's, where the folder would be made.
TEST_F(RunDir, NothingIsMadeOrFollowedBelowAFolderOthersCanChange)
{
    struct Case {
        const char* name;
        mode_t mode;  // of the folder "theirs", nobody's
        const char* below;  // the path from "theirs" to the folder
    };
    const Case cases[] = {
        {"a missing folder in nobody's", 0755, "made/orvpanel"},
        {"a link in nobody's to root's folder", 0755, "link/orvpanel"},
        {"a link of nobody's in a sticky folder to root's folder", 01777, "link/orvpanel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString roots = dir.File(wxT("root's"));
        ASSERT_EQ(mkdir(roots.utf8_str(), 0755), 0);
        const wxString theirs = dir.File(wxT("theirs"));
        ASSERT_EQ(mkdir(theirs.utf8_str(), 0755), 0);
        ASSERT_EQ(chmod(theirs.utf8_str(), c.mode), 0);
        // The sticky folder is root's, as /tmp is.
        ASSERT_EQ(chown(theirs.utf8_str(), (c.mode & S_ISVTX) ? 0 : kOther, 0), 0);
        ASSERT_EQ(symlink(roots.utf8_str(), (theirs + wxT("/link")).utf8_str()), 0);
        ASSERT_EQ(lchown((theirs + wxT("/link")).utf8_str(), kOther, kOther), 0);

        wxString error;
        EXPECT_FALSE(orvRunDir::Prepare(theirs + wxT("/") + c.below, nullptr, &error));
        EXPECT_TRUE(error.Contains(theirs)) << error;
        EXPECT_FALSE(Inspect(theirs + wxT("/made")).exists);
        EXPECT_FALSE(Inspect(roots + wxT("/orvpanel")).exists);
    }
}

TEST_F(RunDir, LinksAboveTheFolderAreResolved)
{
    const wxString real = m_dir.File(wxT("real"));
    ASSERT_EQ(mkdir(real.utf8_str(), 0755), 0);
    ASSERT_EQ(symlink(real.utf8_str(), m_dir.File(wxT("alias")).utf8_str()), 0);
    wxString got, error;
    ASSERT_TRUE(orvRunDir::Prepare(m_dir.File(wxT("alias/orvpanel")), &got, &error)) << error;
    EXPECT_EQ(got, real + wxT("/orvpanel"));
    ExpectPrivate(got);
}

TEST(StaleLock, OnlyALockNobodyHoldsIsRemoved)
{
    TempDir dir;
    const wxString lock = dir.File(wxT("OQCP-lock"));

    // A lock file naming a process that lives (init) but held by nobody:
    // what a killed instance leaves once its process id is reused.
    WriteBytes(lock, "1");
    orvRunDir::RemoveStaleLock(lock);
    EXPECT_FALSE(FileExists(lock));

    // Held by a live process: kept.
    WriteBytes(lock, "1");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        int fd = open(lock.utf8_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        ssize_t rc = write(ready[1], &c, 1);
        rc = read(release[0], &c, 1);
        (void)rc;
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    orvRunDir::RemoveStaleLock(lock);
    EXPECT_TRUE(FileExists(lock));
    close(release[1]);
    waitpid(holder, nullptr, 0);
    close(ready[0]);

    // Its holder gone, the same file is stale.
    orvRunDir::RemoveStaleLock(lock);
    EXPECT_FALSE(FileExists(lock));

    // A link in the lock's place is never the lock of a running instance.
    const wxString target = dir.File(wxT("target"));
    WriteBytes(target, "keep");
    ASSERT_EQ(symlink(target.utf8_str(), lock.utf8_str()), 0);
    orvRunDir::RemoveStaleLock(lock);
    EXPECT_FALSE(Inspect(lock).exists);
    EXPECT_EQ(ReadBytes(target), "keep");

    // No file: nothing happens.
    orvRunDir::RemoveStaleLock(lock);
    EXPECT_FALSE(Inspect(lock).exists);
}

TEST(StaleLock, StartsAreSerialisedByTheFolderLock)
{
    TempDir dir;
    orvRunDirLock first(dir.Path());
    ASSERT_TRUE(first.IsLocked());
    // Another process's start waits while this one holds it.
    pid_t other = fork();
    if (other == 0) {
        int fd = open(dir.Path().utf8_str(), O_RDONLY | O_DIRECTORY);
        _exit(flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CloseOnExec, OnlyTheDescriptorsOfThatFile)
{
    TempDir dir;
    const wxString a = dir.File(wxT("a")), b = dir.File(wxT("b"));
    WriteBytes(a, "a");
    WriteBytes(b, "b");
    int fa1 = open(a.utf8_str(), O_RDONLY);
    int fa2 = open(a.utf8_str(), O_RDONLY);
    int fb = open(b.utf8_str(), O_RDONLY);
    ASSERT_TRUE(fa1 >= 0 && fa2 >= 0 && fb >= 0);
    orvRunDir::SetCloseOnExec(a);
    EXPECT_TRUE(fcntl(fa1, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fa2, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(fb, F_GETFD) & FD_CLOEXEC);
    close(fa1);
    close(fa2);
    close(fb);
}
