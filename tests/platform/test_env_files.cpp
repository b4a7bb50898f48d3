// LinuxUtil's environment map, PATH prefixing, the read-only pair over the
// write permission bits, and error texts.
#include "platform/os_linux.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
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

// The read-only attribute is the owner's write bit, read and changed on a
// descriptor: every other bit stays, so clearing it and setting it again
// gives the very mode back.
TEST(ReadOnly, TheOwnersWriteBitGoesAndComesBackAloneOnTheDescriptor)
{
    orvtest::TempDir dir;
    const wxString file = dir.File(wxT("f.txt"));
    const wxString folder = dir.File(wxT("site"));
    orvtest::WriteBytes(file, "x");
    ASSERT_EQ(mkdir(folder.utf8_str(), 0755), 0);
    const auto modeOf = [](int fd) {
        struct stat st;
        return fstat(fd, &st) == 0 ? (st.st_mode & 07777) : 0;
    };

    struct Case {
        const wxString& path;
        mode_t mode, writable;
    };
    const Case cases[] = {
        {file, 0444, 0644},
        {file, 0464, 0664},  // a group write bit is no write bit of the owner's
        {file, 04555, 04755},
        {folder, 0555, 0755},
        {folder, 01575, 01775},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(chmod(c.path.utf8_str(), c.mode), 0);
        const int fd = open(c.path.utf8_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(LinuxUtil::IsReadOnly(fd));
        EXPECT_TRUE(LinuxUtil::SetReadOnly(fd, false));
        EXPECT_EQ(modeOf(fd), c.writable);
        EXPECT_FALSE(LinuxUtil::IsReadOnly(fd));
        EXPECT_TRUE(LinuxUtil::SetReadOnly(fd, true));
        EXPECT_EQ(modeOf(fd), c.mode);
        close(fd);
    }
    // A descriptor that holds nothing: read-only, and nothing changes.
    EXPECT_TRUE(LinuxUtil::IsReadOnly(-1));
    EXPECT_FALSE(LinuxUtil::SetReadOnly(-1, false));
    EXPECT_EQ(errno, EBADF);
}

TEST(ErrorText, SystemTextsOfErrorCodes)
{
    EXPECT_EQ(LinuxUtil::GetErrorText(ENOENT), wxT("No such file or directory"));
    EXPECT_EQ(LinuxUtil::GetErrorText(ESRCH), wxT("No such process"));
}
