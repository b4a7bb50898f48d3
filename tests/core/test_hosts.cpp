// The hosts file (always a private copy: ORV_SYSTEM_ROOT points into a
// temporary folder), host-name and port-text rules.
#include "core/exception.h"
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <filesystem>
#include <string>

using orvtest::ReadBytes;
using orvtest::ScopedEnv;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace fs = std::filesystem;

namespace {

// A private system root with etc/hosts, installed as ORV_SYSTEM_ROOT for
// the test and removed again afterwards.
class HostsFile : public testing::Test {
protected:
    void SetUp() override
    {
        m_hadRoot = wxGetEnv(wxT("ORV_SYSTEM_ROOT"), &m_oldRoot);
        fs::create_directories(std::string(m_dir.File(wxT("etc")).utf8_str()));
        wxSetEnv(wxT("ORV_SYSTEM_ROOT"), m_dir.Path());
        m_path = CCUtil::GetHostsFilePath();
    }
    void TearDown() override
    {
        if (m_hadRoot)
            wxSetEnv(wxT("ORV_SYSTEM_ROOT"), m_oldRoot);
        else
            wxUnsetEnv(wxT("ORV_SYSTEM_ROOT"));
    }

    void Write(const std::string& bytes)
    {
        WriteBytes(m_path, bytes);
        // Aged, so that a rewrite shows in the modification time.
        fs::last_write_time(std::string(m_path.utf8_str()),
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    std::string Read() { return ReadBytes(m_path); }
    bool Rewritten()
    {
        return fs::last_write_time(std::string(m_path.utf8_str())) >
               fs::file_time_type::clock::now() - std::chrono::hours(24);
    }

    TempDir m_dir;
    wxString m_path;
    wxString m_oldRoot;
    bool m_hadRoot = false;
};

const char* kBase = "# hosts of this machine\n127.0.0.1       localhost\n::1     localhost ip6-localhost\n";

}  // namespace

TEST(HostsPath, FollowsSystemRootVariable)
{
    {
        ScopedEnv root(wxT("ORV_SYSTEM_ROOT"), wxT("/tmp/some-root"));
        EXPECT_EQ(CCUtil::GetHostsFilePath(), wxT("/tmp/some-root/etc/hosts"));
    }
    ScopedEnv noRoot(wxT("ORV_SYSTEM_ROOT"), wxEmptyString, true);
    EXPECT_EQ(CCUtil::GetHostsFilePath(), wxT("/etc/hosts"));
}

TEST_F(HostsFile, SetAppendsAfterTrimmedTextAndEndsWithOneLineBreak)
{
    ASSERT_EQ(m_path, m_dir.File(wxT("etc/hosts")));
    Write(std::string(kBase) + "\n\n  \t\n");
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("my.site"));
    EXPECT_EQ(Read(), std::string(kBase, strlen(kBase) - 1) + "\n127.0.0.1       my.site\n");

    wxString address;
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("my.site"), &address));
    EXPECT_EQ(address, wxT("127.0.0.1"));

    // An empty file: the line comes after a line feed.
    Write("");
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("a"));
    EXPECT_EQ(Read(), "\n127.0.0.1       a\n");
}

TEST_F(HostsFile, SetRewritesSameAddressUnchangedAndReplacesAnother)
{
    const std::string same = std::string(kBase) + "127.0.0.1\tshop.local\n";
    Write(same);
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("shop.local"));
    EXPECT_EQ(Read(), same);
    EXPECT_TRUE(Rewritten());

    // Every matching line becomes address, seven blanks, host; the file's
    // case is replaced by the given name.
    Write(std::string(kBase) + "10.0.0.5 SHOP.local\n127.0.0.1 other\n  10.0.0.6   shop.local  \n");
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("shop.local"));
    EXPECT_EQ(Read(), std::string(kBase) + "127.0.0.1       shop.local\n127.0.0.1 other\n127.0.0.1       shop.local\n");

    wxString address = wxT("unchanged");
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("Shop.Local"), &address));
    EXPECT_EQ(address, wxT("127.0.0.1"));
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("other"), nullptr));
}

TEST_F(HostsFile, LongerNamesAreOtherHosts)
{
    // "a.b" must not take the entries of "a.b.c" or "a.bc"; "ab" not those of
    // "ab-x"; "b" not the second name of "a.b".
    const std::string text = std::string(kBase) +
                             "127.0.0.1       a.b.c\n"
                             "127.0.0.1       a.bc\n"
                             "127.0.0.1       ab-x\n"
                             "127.0.0.1       x.a.b\n";
    Write(text);
    for (const wxChar* host : {wxT("a.b"), wxT("ab"), wxT("b"), wxT("a")}) {
        SCOPED_TRACE(wxString(host).utf8_str());
        wxString address = wxT("unchanged");
        EXPECT_FALSE(CCUtil::FindHostsEntry(m_path, host, &address));
        EXPECT_EQ(address, wxT("unchanged"));
        CCUtil::RemoveHostsEntry(m_path, host);
        EXPECT_EQ(Read(), text);
        EXPECT_FALSE(Rewritten());
    }

    // Setting one of them appends a line of its own and leaves the others.
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("a.b"));
    EXPECT_EQ(Read(), text.substr(0, text.size() - 1) + "\n127.0.0.1       a.b\n");
    CCUtil::RemoveHostsEntry(m_path, wxT("a.b"));
    EXPECT_EQ(Read(), text);
}

TEST_F(HostsFile, DotMatchesOnlyADot)
{
    Write(std::string(kBase) + "127.0.0.1       aXb\n127.0.0.1       a-b\n");
    EXPECT_FALSE(CCUtil::FindHostsEntry(m_path, wxT("a.b"), nullptr));
    CCUtil::RemoveHostsEntry(m_path, wxT("a.b"));
    EXPECT_FALSE(Rewritten());
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("a.b"));
    EXPECT_EQ(Read(), std::string(kBase) + "127.0.0.1       aXb\n127.0.0.1       a-b\n127.0.0.1       a.b\n");
}

TEST_F(HostsFile, RemoveTakesWholeEntriesOfThatHostOnly)
{
    Write("# head\n"
          "127.0.0.1       LOCAL.SITE\n"
          "\n"
          "\n"
          "127.0.0.1       keep.one\n"
          "#127.0.0.1      local.site\n"
          "127.0.0.1 bad local.site\n"
          "  ::1\tlocal.site  # old\r\n"
          "127.0.0.1       local.site.other\n"
          "127.0.0.1       local.site");
    CCUtil::RemoveHostsEntry(m_path, wxT("local.site"));
    // The entry lines went with the blank lines after them; the comment,
    // the line with two names and the longer name stay as they were.
    EXPECT_EQ(Read(),
              "# head\n"
              "127.0.0.1       keep.one\n"
              "#127.0.0.1      local.site\n"
              "127.0.0.1 bad local.site\n"
              "127.0.0.1       local.site.other\n");
    EXPECT_FALSE(CCUtil::FindHostsEntry(m_path, wxT("local.site"), nullptr));
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("keep.one"), nullptr));
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("local.site.other"), nullptr));
}

// A line appended by other means later (echo ... >> hosts) must start a
// line of its own, whatever way the file was last changed here.
TEST_F(HostsFile, EveryRewriteEndsWithALineBreak)
{
    const struct {
        const char* what;
        const char* before;
        bool set;  // SetHostsEntry(127.0.0.1, h), else RemoveHostsEntry(h)
        const char* after;
    } cases[] = {
        {"added", "127.0.0.1 localhost", true, "127.0.0.1 localhost\n127.0.0.1       h\n"},
        {"same address, no line break before", "127.0.0.1 h", true, "127.0.0.1 h\n"},
        {"moved from another address at the end", "x\n10.0.0.1 h\n", true, "x\n127.0.0.1       h\n"},
        {"removed before a last line without one", "127.0.0.1 h\n127.0.0.1 b", false, "127.0.0.1 b\n"},
        {"removed at the end", "127.0.0.1 a\n127.0.0.1 h", false, "127.0.0.1 a\n"},
        {"removed, the file's blank lines at the end kept", "127.0.0.1 h\na\n\n", false, "a\n\n"},
        {"the only line removed", "127.0.0.1 h", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.before);
        if (c.set)
            CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("h"));
        else
            CCUtil::RemoveHostsEntry(m_path, wxT("h"));
        EXPECT_EQ(Read(), c.after);
    }

    // What the missing line break did to the next appended entry.
    Write(kBase);
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("my.site"));
    WriteBytes(m_path, Read() + "10.0.0.9 appended.by.hand\n");
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("my.site"), nullptr));
    EXPECT_TRUE(CCUtil::FindHostsEntry(m_path, wxT("appended.by.hand"), nullptr));
}

// A host or an address that is not one word of its line is refused before
// the file is touched: a line break would add an entry of its own (the
// bank's name to another address), a blank another name to the line.
TEST_F(HostsFile, SetRefusesAValueThatIsNotOneWord)
{
    const struct {
        const wchar_t* address;
        const wchar_t* host;
        const wchar_t* message;  // after "Cannot write '"
    } cases[] = {
        {L"127.0.0.1", L"a.test\n10.6.6.6 bank.example",
         L"a.test\\n10.6.6.6 bank.example' to '%s' - a line break is not allowed there"},
        {L"127.0.0.1", L"a.test bank.example", L"a.test bank.example' to '%s' - a space is not allowed there"},
        {L"127.0.0.1", L"a\tb", L"a\\tb' to '%s' - a control character is not allowed there"},
        {L"127.0.0.1\r\n10.6.6.6", L"bank.example",
         L"127.0.0.1\\r\\n10.6.6.6' to '%s' - a line break is not allowed there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.host).utf8_str());
        Write(kBase);
        try {
            CCUtil::SetHostsEntry(m_path, c.address, c.host);
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), wxT("Cannot write '") + wxString::Format(c.message, m_path));
        }
        EXPECT_EQ(Read(), kBase);
        EXPECT_FALSE(Rewritten());
        EXPECT_FALSE(CCUtil::FindHostsEntry(m_path, wxT("bank.example"), nullptr));
    }
}

TEST_F(HostsFile, MissingEntryAndEmptyHostLeaveFileAlone)
{
    Write(kBase);
    CCUtil::RemoveHostsEntry(m_path, wxT("not.there"));
    EXPECT_EQ(Read(), kBase);
    EXPECT_FALSE(Rewritten());

    // An empty name does not even read the file: a missing file is no error.
    fs::remove(std::string(m_path.utf8_str()));
    EXPECT_NO_THROW(CCUtil::RemoveHostsEntry(m_path, wxString()));
    EXPECT_FALSE(orvtest::FileExists(m_path));
}

TEST_F(HostsFile, NameThatWasNeverValidatedStaysLiteral)
{
    // Special characters stand for themselves: "x|.*" must not match (and
    // remove) every line.
    Write(kBase);
    EXPECT_FALSE(CCUtil::FindHostsEntry(m_path, wxT("x|.*"), nullptr));
    CCUtil::RemoveHostsEntry(m_path, wxT("x|.*"));
    CCUtil::RemoveHostsEntry(m_path, wxT("(localhost"));
    EXPECT_EQ(Read(), kBase);
    CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("a&b\\1"));
    EXPECT_EQ(Read(), std::string(kBase, strlen(kBase) - 1) + "\n127.0.0.1       a&b\\1\n");
    CCUtil::SetHostsEntry(m_path, wxT("10.1.1.1"), wxT("a&b\\1"));
    EXPECT_EQ(Read(), std::string(kBase, strlen(kBase) - 1) + "\n10.1.1.1       a&b\\1\n");
}

TEST_F(HostsFile, FileErrorsComeThrough)
{
    fs::remove(std::string(m_path.utf8_str()));
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        try {
            if (op == 0)
                CCUtil::FindHostsEntry(m_path, wxT("a"), nullptr);
            else if (op == 1)
                CCUtil::SetHostsEntry(m_path, wxT("127.0.0.1"), wxT("a"));
            else
                CCUtil::RemoveHostsEntry(m_path, wxT("a"));
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), wxT("Cannot read file - ") + m_path + wxT("\nNo such file or directory"));
        }
    }
}

TEST(HostName, ValidityTable)
{
    const struct {
        const wchar_t* name;
        bool valid;
    } cases[] = {
        {L"localhost", true},  {L"my-site.local", true}, {L"a_b.c-d.e2", true}, {L"x", true},
        {L"123", true},        {L"UPPER.Case", true},    {L"", false},          {L"-a", false},
        {L"a-", false},        {L".a", false},           {L"a.", false},        {L"a..b", false},
        {L"a.-b", false},      {L"a-.b", false},         {L"a b", false},       {L"a/b", false},
        {L"caf\u00e9", false}, {L"a:80", false},         {L"a--b", true},       {L"a__b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.name).utf8_str());
        EXPECT_EQ(CCUtil::IsValidHostName(c.name), c.valid);
    }
}

TEST(PortText, ValidityTable)
{
    const struct {
        const wchar_t* text;
        bool valid;
    } cases[] = {
        {L"2", true},      {L"80", true},      {L"+80", true},     {L"65535", true},  {L"080", true},
        {L"1", false},     {L"0", false},      {L"65536", false},  {L"-80", false},   {L"", false},
        {L"+", false},     {L"8o", false},     {L" 80", false},    {L"80 ", false},   {L"0x50", false},
        {L"99999999999999999999", false},      {L"3306", true},    {L"1.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.text).utf8_str());
        EXPECT_EQ(CCUtil::IsValidPort(c.text), c.valid);
    }
}
