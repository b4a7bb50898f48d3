// Who the program's file operations act as: a user made the way a desktop
// installer makes one (their own group first, with the largest id), the
// user database as it is when each operation begins, and the scopes'
// order, with no program started while a thread acts as another user.
#include "core/exception.h"
#include "core/utils.h"
#include "platform/desktop_launch.h"
#include "platform/linux/acting_user.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"
#include "platform/user_file.h"
#include "support/desktop_user.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <apr_thread_proc.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::DesktopUser;
using orvtest::FileExists;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

const uid_t kNobody = 65534;

// A file in the user's home that only group may read: root's, so that no
// owner's bits decide, mode 0040.
wxString GroupsFile(const DesktopUser& user, const std::string& name, gid_t group)
{
    const wxString path = wxString::FromUTF8((user.Home() + "/" + name).c_str());
    WriteBytes(path, name);
    EXPECT_EQ(chown(path.fn_str(), 0, group), 0);
    EXPECT_EQ(chmod(path.fn_str(), 0040), 0);
    return path;
}

std::vector<gid_t> ThreadGroups()
{
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    std::sort(groups.begin(), groups.end());
    return groups;
}

}  // namespace

// The kernel keeps a thread's groups sorted; the user database lists the
// user's own group first. Acting as them works, with every group of theirs
// and nothing of root's, in a scope and through the walk that takes them
// on at their home folder.
TEST(ActingAs, ADesktopUserWithEveryGroupOfTheirs)
{
    DesktopUser user;
    ASSERT_TRUE(user.Ok()) << user.Error();
    const wxString first = GroupsFile(user, "first group's", user.OtherGroup(0));
    const wxString second = GroupsFile(user, "second group's", user.OtherGroup(1));
    const wxString roots = wxString::FromUTF8((user.Home() + "/root's").c_str());
    WriteBytes(roots, "root's");
    ASSERT_EQ(chmod(roots.fn_str(), 0600), 0);
    const std::vector<gid_t> programs = ThreadGroups();
    {
        int err = -1;
        orvActingAs as(user.Uid(), &err);
        ASSERT_EQ(err, 0) << orvFailureReason(err);
        EXPECT_EQ(orvActingUid(), user.Uid());
        std::vector<gid_t> expected = user.Groups();
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ThreadGroups(), expected);
        for (const wxString& path : {first, second}) {
            const int fd = open(path.fn_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << path;
            if (fd >= 0)
                close(fd);
        }
        EXPECT_LT(open(roots.fn_str(), O_RDONLY | O_CLOEXEC), 0);
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(orvActingUid(), orvProgramUid());
    EXPECT_EQ(ThreadGroups(), programs);

    std::string bytes;
    EXPECT_EQ(orvReadFile(first, &bytes), 0) << orvFailureReason(orvReadFile(first, &bytes));
    EXPECT_EQ(bytes, "first group's");
    EXPECT_EQ(orvReadFile(second, &bytes), 0);
    EXPECT_EQ(bytes, "second group's");
    // Refused by the kernel, and told as a file of root's in the user's tree.
    EXPECT_EQ(orvReadFile(roots, &bytes), orvRefusedRootsEntry);
}

// A user taken out of a group acts without it from the next operation on;
// a user removed from the user database is not acted as any more, and the
// refusal names the folder and its owner's uid.
TEST(ActingAs, TheUserDatabaseAsItIsWhenAnOperationBegins)
{
    DesktopUser user;
    ASSERT_TRUE(user.Ok()) << user.Error();
    const wxString first = GroupsFile(user, "first group's", user.OtherGroup(0));
    const wxString second = GroupsFile(user, "second group's", user.OtherGroup(1));
    std::string bytes;
    ASSERT_EQ(orvReadFile(first, &bytes), 0) << orvFailureReason(orvReadFile(first, &bytes));
    ASSERT_EQ(orvReadFile(second, &bytes), 0);

    ASSERT_TRUE(user.LeaveGroup(0));
    EXPECT_EQ(orvReadFile(first, &bytes), orvRefusedRootsEntry);
    EXPECT_EQ(orvReadFile(second, &bytes), 0);

    ASSERT_TRUE(user.Remove());
    const int err = orvReadFile(second, &bytes);
    EXPECT_EQ(err, orvRefusedUnknownUser);
    EXPECT_EQ(orvFailureReason(err),
              wxString::Format(wxT("The folder '%s' belongs to uid %lu, who is not in the user database."),
                               wxString::FromUTF8(user.Home().c_str()), static_cast<unsigned long>(user.Uid())));
    // A scope for them gives the same refusal, and the thread goes on as
    // the program's own user.
    int scopeErr = -1;
    orvActingAs as(user.Uid(), &scopeErr);
    EXPECT_EQ(scopeErr, orvRefusedUnknownUser);
    EXPECT_EQ(orvActingUid(), orvProgramUid());
    EXPECT_EQ(orvFailureReason(scopeErr),
              wxString::Format(wxT("uid %lu is not in the user database."), static_cast<unsigned long>(user.Uid())));
}

// What a scope gives back is the identity its thread had when it began:
// one that ends before a scope inside it, or on another thread, would give
// a wrong one, and the program ends.
TEST(ActingAsDeathTest, AScopeEndedOutOfOrderOrOnAnotherThreadEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* outer = new orvActingAs;
            int err = 0;
            new orvActingAs(kNobody, &err);
            delete outer;
        },
        "ended out of its order or on another thread");
    EXPECT_DEATH(
        {
            auto* scope = new orvActingAs;
            std::thread([scope] { delete scope; }).join();
        },
        "ended out of its order or on another thread");
}

// A child forked while its thread acts as nobody would run its program as
// root with nobody's groups: no door that starts a program starts one then.
TEST(ActingAs, NoProgramIsStartedWhileTheThreadActsAsAnotherUser)
{
    TempDir dir;
    const wxString ran = dir.File(wxT("ran"));
    const wxString launched = dir.File(wxT("launched"));
    const wxString source = dir.File(wxT("source"));
    WriteBytes(source, "handed over");
    orvUserIdentity daemon;
    ASSERT_EQ(orvLookUpUser(1, &daemon), 0);
    // The name daemon chose, in a folder of theirs.
    const wxString daemons = dir.File(wxT("daemon's"));
    ASSERT_EQ(mkdir(daemons.fn_str(), 0755), 0);
    ASSERT_EQ(chown(daemons.fn_str(), 1, 1), 0);
    const wxString handed = daemons + wxT("/handed");
    const wxString refusal = wxT("No program is started while the program acts as nobody: the program would keep "
                                 "that user's groups.");
    wxArrayString touch;
    touch.Add(ran);
    {
        int err = -1;
        orvActingAs as(kNobody, &err);
        ASSERT_EQ(err, 0);
        try {
            CCUtil::ExecEx(wxT("/usr/bin/touch"), touch, orvEnvVarMap(), APR_PROGRAM, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "a program was started";
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), refusal);
        }
        wxString error;
        wxArrayString touchLaunched;
        touchLaunched.Add(launched);
        EXPECT_FALSE(LinuxDesktop::Launch(wxT("/usr/bin/touch"), touchLaunched, &error));
        EXPECT_EQ(error, wxT("Cannot start /usr/bin/touch: ") + refusal);
        EXPECT_EQ(orvHandFileToUser(source, handed, daemon), orvRefusedChildWhileActing);
        EXPECT_EQ(orvActingUid(), kNobody);
    }
    EXPECT_FALSE(FileExists(ran));
    EXPECT_FALSE(FileExists(handed));

    // As the program's own user the same doors start it.
    EXPECT_EQ(CCUtil::ExecEx(wxT("/usr/bin/touch"), touch, orvEnvVarMap(), APR_PROGRAM, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(FileExists(ran));
    EXPECT_EQ(orvHandFileToUser(source, handed, daemon), 0);
    EXPECT_TRUE(FileExists(handed));
}
