// LinuxUtil's environment map, PATH prefixing, the read-only pair over the
// write permission bits, and error texts.
#include "platform/os_linux.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// Puts a given environment block in place for one scope.
class ScopedEnviron {
public:
    explicit ScopedEnviron(std::vector<const char*> entries) : m_entries(std::move(entries)), m_saved(environ)
    {
        m_entries.push_back(nullptr);
        environ = const_cast<char**>(m_entries.data());
    }
    ~ScopedEnviron() { environ = m_saved; }

private:
    std::vector<const char*> m_entries;
    char** m_saved;
};

mode_t ModeOf(const wxString& path)
{
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(Environment, NamesAreUpperCasedAndTheLastSpellingWins)
{
    ScopedEnviron env({"Path=/usr/bin", "home=/root", "NOEQUALSIGN", "A=b=c", "=hidden1", "=hidden2", "x=1",
                       "X=2", "EMPTY=", "LATIN=caf\xe9"});
    orvEnvVarMap map = LinuxUtil::GetEnv();

    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map[wxT("PATH")], wxT("/usr/bin"));
    EXPECT_EQ(map[wxT("HOME")], wxT("/root"));
    EXPECT_EQ(map[wxT("A")], wxT("b=c"));  // split at the first "="
    EXPECT_EQ(map[wxT("")], wxT("hidden2"));
    EXPECT_EQ(map[wxT("X")], wxT("2"));
    EXPECT_EQ(map[wxT("EMPTY")], wxT(""));
    // Bytes that are not UTF-8 are kept (as Latin-1), not dropped.
    EXPECT_EQ(map[wxT("LATIN")], wxString::FromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(map.count(wxT("NOEQUALSIGN")), 0u);
}

TEST(Environment, DirectoriesGoInFrontOfPath)
{
    struct Case {
        std::vector<const char*> env;
        const char* dirs;
        const char* path;
        size_t names;
    };
    const Case cases[] = {
        {{"Path=/usr/bin:/bin", "HOME=/root"}, "/opt/a:/opt/b", "/opt/a:/opt/b:/usr/bin:/bin", 2},
        {{"HOME=/root"}, "/opt/a", "/opt/a", 2},
        // An empty part would put the current directory on the path.
        {{"PATH="}, "/opt/a", "/opt/a", 1},
        {{"PATH=/usr/bin"}, "", "/usr/bin", 1},
    };
    for (const Case& c : cases) {
        ScopedEnviron env(c.env);
        orvEnvVarMap map = LinuxUtil::GetEnvWithPath(wxString::FromUTF8(c.dirs));
        EXPECT_EQ(map[wxT("PATH")], wxString::FromUTF8(c.path)) << c.dirs;
        EXPECT_EQ(map.size(), c.names) << c.dirs;
    }
}

TEST(ReadOnly, WriteBitsAreClearedAndTheOwnersIsSetAgain)
{
    orvtest::TempDir dir;
    wxString file = dir.File(wxT("f.txt"));
    orvtest::WriteBytes(file, "x");

    struct Case {
        mode_t start, readOnly, writable;
    };
    const Case cases[] = {
        {0644, 0444, 0644},
        {0664, 0444, 0644},
        {0755, 0555, 0755},
        {04775, 04555, 04755},  // other mode bits stay
        {0600, 0400, 0600},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(file.utf8_str(), c.start), 0);
        EXPECT_FALSE(LinuxUtil::IsReadOnly(file)) << std::oct << c.start;
        EXPECT_TRUE(LinuxUtil::SetReadOnly(file, true));
        EXPECT_EQ(ModeOf(file), c.readOnly) << std::oct << c.start;
        EXPECT_TRUE(LinuxUtil::IsReadOnly(file));
        EXPECT_TRUE(LinuxUtil::SetReadOnly(file, false));
        EXPECT_EQ(ModeOf(file), c.writable) << std::oct << c.start;
        EXPECT_FALSE(LinuxUtil::IsReadOnly(file));
    }
    // Any write bit makes the file writable for someone.
    ASSERT_EQ(chmod(file.utf8_str(), 0464), 0);
    EXPECT_FALSE(LinuxUtil::IsReadOnly(file));
}

TEST(ReadOnly, MissingFileCountsAsReadOnlyAndCannotBeChanged)
{
    orvtest::TempDir dir;
    wxString missing = dir.File(wxT("missing.txt"));
    EXPECT_TRUE(LinuxUtil::IsReadOnly(missing));
    EXPECT_FALSE(LinuxUtil::SetReadOnly(missing, false));
    EXPECT_FALSE(LinuxUtil::SetReadOnly(missing, true));
    EXPECT_FALSE(orvtest::FileExists(missing));
}

// The path is walked as every file root changes: a link in a folder that
// another user can change is not followed, wherever it lies on the way,
// and a link at the name itself is never followed; a link in root's own
// folder is.
TEST(ReadOnly, ALinkOnTheWayWhereOthersCanChangeTheFolderIsNotFollowed)
{
    orvtest::TempDir dir;
    const wxString outside = dir.File(wxT("outside"));
    ASSERT_EQ(mkdir(outside.utf8_str(), 0700), 0);
    const wxString file = outside + wxT("/f");
    orvtest::WriteBytes(file, "root's");
    const wxString theirs = dir.File(wxT("theirs"));
    ASSERT_EQ(mkdir(theirs.utf8_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.utf8_str(), (theirs + wxT("/mid")).utf8_str()), 0);
    ASSERT_EQ(symlink(file.utf8_str(), (theirs + wxT("/last")).utf8_str()), 0);
    ASSERT_EQ(lchown((theirs + wxT("/mid")).utf8_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown((theirs + wxT("/last")).utf8_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(theirs.utf8_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(outside.utf8_str(), dir.File(wxT("alias")).utf8_str()), 0);
    ASSERT_EQ(symlink(file.utf8_str(), dir.File(wxT("root's last")).utf8_str()), 0);

    struct Case {
        const char* what;
        wxString path;
        bool done;
    } cases[] = {
        {"a link of nobody's in the middle", theirs + wxT("/mid/f"), false},
        {"a link of nobody's at the name", theirs + wxT("/last"), false},
        {"a link of root's at the name", dir.File(wxT("root's last")), false},
        {"a link of root's in the middle", dir.File(wxT("alias/f")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(file.utf8_str(), 0644), 0);
        EXPECT_EQ(LinuxUtil::SetReadOnly(c.path, true), c.done);
        EXPECT_EQ(ModeOf(file), c.done ? 0444u : 0644u);
        ASSERT_EQ(chmod(file.utf8_str(), 0444), 0);
        EXPECT_EQ(LinuxUtil::SetReadOnly(c.path, false), c.done);
        EXPECT_EQ(ModeOf(file), c.done ? 0644u : 0444u);
    }
}

TEST(ErrorText, SystemTextsOfErrorCodes)
{
    EXPECT_EQ(LinuxUtil::GetErrorText(ENOENT), wxT("No such file or directory"));
    EXPECT_EQ(LinuxUtil::GetErrorText(ESRCH), wxT("No such process"));
}
