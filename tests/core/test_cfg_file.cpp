// The INI file class: environment expansion, encoding and line ends, when
// the file is written, malformed lines, missing, unreadable and unwritable
// files.
#include "core/cfg_file.h"
#include "core/exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <unistd.h>

using orvtest::LimitFileSize;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

wxString Read(const wxString& path, const wxString& key)
{
    orvFileConfig ini(path);
    wxString value;
    ini.Read(key, &value);
    return value;
}

// Collects the log for one test and restores the previous target.
class LogCapture {
public:
    LogCapture() : m_prev(wxLog::SetActiveTarget(m_buffer = new wxLogBuffer())) {}
    ~LogCapture() { delete wxLog::SetActiveTarget(m_prev); }
    const wxString& Text() const { return m_buffer->GetBuffer(); }

private:
    wxLogBuffer* m_buffer;
    wxLog* m_prev;
};

int g_assertCount = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_assertCount;
}

// Names in a folder other than the given file (left-over temporary files).
int CountOtherFiles(const wxString& dir, const wxString& keep)
{
    wxArrayString files;
    wxDir::GetAllFiles(dir, &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
    int n = 0;
    for (const wxString& f : files)
        n += f != keep;
    return n;
}

}  // namespace

TEST(CfgEnvExpansion, AllFormsUnknownVariablesAndBackslash)
{
    wxSetEnv(wxT("ORVT_A"), wxT("alpha"));
    wxSetEnv(wxT("ORVT_EMPTY"), wxT(""));
    wxSetEnv(wxT("ORVT_REF"), wxT("$ORVT_A"));
    wxUnsetEnv(wxT("ORVT_NONE"));
    const struct {
        const wxChar* in;
        const wxChar* out;
    } cases[] = {
        {wxT("%ORVT_A%/php/php"), wxT("alpha/php/php")},
        {wxT("$ORVT_A/x"), wxT("alpha/x")},
        {wxT("${ORVT_A}x"), wxT("alphax")},
        {wxT("$(ORVT_A)x"), wxT("alphax")},
        {wxT("a%ORVT_A%b$ORVT_A"), wxT("aalphabalpha")},
        {wxT("[%ORVT_EMPTY%]"), wxT("[]")},
        // unknown variables stay as written, in every form
        {wxT("%ORVT_NONE%"), wxT("%ORVT_NONE%")},
        {wxT("$ORVT_NONE/${ORVT_NONE}/$(ORVT_NONE)"), wxT("$ORVT_NONE/${ORVT_NONE}/$(ORVT_NONE)")},
        {wxT("%ORVT_NONE%ORVT_A%"), wxT("%ORVT_NONE%ORVT_A%")},
        // incomplete forms stay as written
        {wxT("100% $ $5 %% ${ORVT_A $(ORVT_A %ORVT_A"), wxT("100% $ $5 %% ${ORVT_A $(ORVT_A %ORVT_A")},
        // a backslash keeps the next "%" or "$" literal and goes; others stay
        {wxT("\\%ORVT_A%"), wxT("%ORVT_A%")},
        {wxT("\\$ORVT_A and \\${ORVT_A}"), wxT("$ORVT_A and ${ORVT_A}")},
        {wxT("C:\\dir\\x"), wxT("C:\\dir\\x")},
        {wxT("\\\\%ORVT_A%"), wxT("\\%ORVT_A%")},
        // a value is expanded once, not again
        {wxT("%ORVT_REF%"), wxT("$ORVT_A")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvExpandEnvVars(c.in), wxString(c.out)) << c.in;

    // A file opened for expansion reads every value that way; one opened
    // as usual reads each value as it stands in the file.
    TempDir dir;
    const wxString path = dir.File(wxT("a.ini"));
    WriteBytes(path, "[g]\r\np=%ORVT_A%\\php\r\nq=\\%ORVT_A%\r\nr=${ORVT_NONE}\r\ns=$ORVT_A\r\n");
    const struct {
        orvFileConfig::ValueReading reading;
        const wxChar* p;
        const wxChar* q;
        const wxChar* r;
        const wxChar* s;
    } files[] = {
        {orvFileConfig::ReadExpanded, wxT("alpha\\php"), wxT("%ORVT_A%"), wxT("${ORVT_NONE}"), wxT("alpha")},
        {orvFileConfig::ReadAsWritten, wxT("%ORVT_A%\\php"), wxT("\\%ORVT_A%"), wxT("${ORVT_NONE}"), wxT("$ORVT_A")},
    };
    for (const auto& f : files) {
        orvFileConfig ini(path, f.reading);
        wxString p, q, r, s;
        ini.Read(wxT("/g/p"), &p);
        ini.Read(wxT("/g/q"), &q);
        ini.Read(wxT("/g/r"), &r);
        ini.Read(wxT("/g/s"), &s);
        EXPECT_EQ(p, wxString(f.p));
        EXPECT_EQ(q, wxString(f.q));
        EXPECT_EQ(r, wxString(f.r));
        EXPECT_EQ(s, wxString(f.s));
    }
    orvFileConfig plain(path);
    wxString s;
    plain.Read(wxT("/g/s"), &s);
    EXPECT_EQ(s, wxT("$ORVT_A")) << "expanded without being asked to";
}

TEST(CfgFile, ReadsUtf8WithAndWithoutByteOrderMarkAndKeepsValuesVerbatim)
{
    TempDir dir;
    const wxString bom = dir.File(wxT("bom.ini")), plain = dir.File(wxT("plain.ini"));
    const std::string body = "[common]\r\ninstallDir=/opt/st\xC3\xA4" "ck\r\nq=\"quoted\" a\\tb\r\n";
    WriteBytes(bom, "\xEF\xBB\xBF" + body);
    WriteBytes(plain, "[common]\ninstallDir=/opt/st\xC3\xA4" "ck\nq=\"quoted\" a\\tb\n");
    for (const wxString& path : {bom, plain}) {
        EXPECT_EQ(Read(path, wxT("/common/installDir")), wxString::FromUTF8("/opt/st\xC3\xA4" "ck")) << path;
        // No escapes: quotes and backslashes are part of the value.
        EXPECT_EQ(Read(path, wxT("/common/q")), wxT("\"quoted\" a\\tb")) << path;
    }
}

TEST(CfgFile, ReadingNeverWritesAndWritingUsesCrLfUtf8WithoutBom)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    // A BOM, LF line ends, a comment and a key nobody writes.
    const std::string original = "\xEF\xBB\xBF; hand-written\n[services]\napachePort=9000\nextra=keep me\n";
    WriteBytes(path, original);
    ASSERT_EQ(chmod(path.fn_str(), 0640), 0);
    {
        orvFileConfig ini(path);
        wxString v;
        ini.SetPath(wxT("/services"));
        ini.Read(wxT("apachePort"), &v);
        ini.SetPath(wxT("/nothing/here"));
        ini.HasGroup(wxT("x"));
        EXPECT_FALSE(ini.IsChanged());
    }
    EXPECT_EQ(ReadBytes(path), original);

    {
        orvFileConfig ini(path);
        ini.Write(wxT("/services/apachePort"), wxT("9001"));
        ini.Write(wxT("/new/name"), wxString::FromUTF8("J\xC3\xB6rg"));
    }
    EXPECT_EQ(ReadBytes(path), "; hand-written\r\n[services]\r\napachePort=9001\r\nextra=keep me\r\n"
                               "[new]\r\nname=J\xC3\xB6rg\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(CountOtherFiles(dir.Path(), path), 0);

    // A deletion alone is a change too.
    {
        orvFileConfig ini(path);
        EXPECT_TRUE(ini.DeleteGroup(wxT("/new")));
    }
    EXPECT_EQ(ReadBytes(path), "; hand-written\r\n[services]\r\napachePort=9001\r\nextra=keep me\r\n");
}

TEST(CfgFile, MissingFileReadsEmptyAndIsCreatedOnlyByAWrite)
{
    TempDir dir;
    const wxString path = dir.File(wxT("missing.ini"));
    EXPECT_EQ(Read(path, wxT("/common/installDir")), wxT(""));
    EXPECT_FALSE(orvtest::FileExists(path));
    {
        orvFileConfig ini(path);
        ini.Write(wxT("/registry/k"), wxT("v"));
    }
    EXPECT_EQ(ReadBytes(path), "[registry]\r\nk=v\r\n");
}

TEST(CfgFile, MalformedLinesAreSkippedWithoutAssertions)
{
    TempDir dir;
    const wxString path = dir.File(wxT("bad.ini"));
    // The NUL byte needs the array's length, not its C string.
    static const char bad[] =
        "[a]\r\n"
        "k=1\r\n"
        "[\r\n"
        "]=x\r\n"
        "nul\0byte=z\r\n"
        "=no name\r\n"
        "   = still no name\r\n"
        "no equals sign\r\n"
        "[unterminated\r\n"
        "[b]junk after header\r\n"
        "k=2\r\n"
        "[a]\r\n"
        "k2=3\r\n"
        "[]\r\n"
        "top=4\r\n"
        "\\\r\n"
        "[c]\r\n"
        "k=5\r\n";
    WriteBytes(path, std::string(bad, sizeof bad - 1));
    g_assertCount = 0;
    const wxAssertHandler_t prev = wxSetAssertHandler(&CountAssert);
    {
        LogCapture log;
        orvFileConfig ini(path);
        wxString a, a2, b, c, top;
        ini.Read(wxT("/a/k"), &a);
        ini.Read(wxT("/a/k2"), &a2);
        ini.Read(wxT("/b/k"), &b);
        ini.Read(wxT("/c/k"), &c);
        ini.Read(wxT("/top"), &top);
        EXPECT_EQ(a, wxT("1"));
        EXPECT_EQ(a2, wxT("3"));  // a repeated group header continues the group
        EXPECT_EQ(b, wxT("2"));
        EXPECT_EQ(c, wxT("5"));
        EXPECT_EQ(top, wxT("4"));
        // Writing such a file keeps working and keeps its readable values.
        ini.Write(wxT("/c/k"), wxT("6"));
        EXPECT_TRUE(log.Text().Contains(wxT("'=' expected"))) << log.Text();
    }
    // An assertion swallowed while parsing must not swallow later ones.
    wxFAIL_MSG("outside the parser");
    wxSetAssertHandler(prev);
    EXPECT_EQ(g_assertCount, 1);
    EXPECT_EQ(Read(path, wxT("/a/k2")), wxT("3"));
    EXPECT_EQ(Read(path, wxT("/c/k")), wxT("6"));
}

// The file has no escapes: a key or value that would end its line (and put
// a key or group of somebody's choosing on the next) or not read back as it
// was is refused whole, and the file keeps what it had. A bracketed text
// cannot start a group from a value or a key and is written as it is.
TEST(CfgFile, TextsThatCannotBeWrittenAsTheyAreAreRefusedAndBracketsReadBack)
{
    TempDir dir;
    const wxString path = dir.File(wxT("d.ini"));
    const std::string original = "[registry]\r\nexportSiteUsername=alice\r\n";
    struct Refused {
        const char* what;
        wxString key;
        wxString value;
    };
    const Refused refused[] = {
        {"CR LF in a value", wxT("/registry/exportSiteUsername"), wxT("bob\r\n[services]\r\napachePort=1")},
        {"LF in a value", wxT("/registry/exportSiteUsername"), wxT("bob\n[services]")},
        {"CR in a value", wxT("/registry/exportSiteUsername"), wxT("bob\rx=1")},
        {"tab in a value", wxT("/registry/exportSiteUsername"), wxT("a\tb")},
        {"other control in a value", wxT("/registry/exportSiteUsername"), wxT("a\x01b")},
        {"DEL in a value", wxT("/registry/exportSiteUsername"), wxT("a\x7f")},
        {"line separator in a value", wxT("/registry/exportSiteUsername"), wxString(wxT("a")) + wxUniChar(0x2028)},
        {"LF in a key", wxT("/registry/k\n[services]\napachePort"), wxT("1")},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        WriteBytes(path, original);
        {
            orvFileConfig ini(path);
            try {
                ini.Write(r.key, r.value);
                ADD_FAILURE() << "written";
            } catch (const CCException& e) {
                EXPECT_EQ(e.GetMessage(),
                          wxT("A line break or control character cannot be written to ") + path);
            }
        }
        EXPECT_EQ(ReadBytes(path), original);
    }

    WriteBytes(path, original);
    {
        orvFileConfig ini(path);
        ini.Write(wxT("/registry/exportSiteUsername"), wxT("[services]"));
        ini.Write(wxT("/registry/[services]"), wxT("[x] ; # = \u00e4"));
    }
    orvFileConfig ini(path);
    EXPECT_FALSE(ini.HasGroup(wxT("/services")));
    EXPECT_EQ(Read(path, wxT("/registry/exportSiteUsername")), wxT("[services]"));
    EXPECT_EQ(Read(path, wxT("/registry/[services]")), wxT("[x] ; # = \u00e4"));
}

TEST(CfgFile, AFileThatCannotBeDecodedReadsEmptyAndIsNeverOverwritten)
{
    TempDir dir;
    const wxString path = dir.File(wxT("latin1.ini"));
    const std::string original = "[common]\r\ninstallDir=/opt/st\xE4" "ck\r\nother=value\r\n";
    WriteBytes(path, original);
    LogCapture log;
    {
        orvFileConfig ini(path);
        EXPECT_EQ(Read(path, wxT("/common/other")), wxT(""));
        ini.Write(wxT("/common/other"), wxT("changed"));
        EXPECT_FALSE(ini.Flush());
    }
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_TRUE(log.Text().Contains(wxT("were not saved"))) << log.Text();
}

TEST(CfgFile, AWriteOverADirectoryFailsWithAnErrorAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    ASSERT_TRUE(wxMkdir(path));
    LogCapture log;
    {
        orvFileConfig ini(path);
        ini.Write(wxT("/a/b"), wxT("c"));
        EXPECT_FALSE(ini.Flush());
    }
    EXPECT_TRUE(wxDirExists(path));
    EXPECT_TRUE(log.Text().Contains(wxT("can't write user configuration file"))) << log.Text();
    EXPECT_EQ(CountOtherFiles(dir.Path(), path), 0);
}

// The failures below need a process of their own: the write limit and the
// change of user must not reach the test program itself.

TEST(CfgFileDeathTest, AFailedWriteKeepsTheOldContents)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    const std::string original = "[services]\r\napachePort=9000\r\n";
    WriteBytes(path, original);
    EXPECT_EXIT(
        {
            // The death test's captured standard error is a file too: the
            // limit leaves room for the messages.
            LimitFileSize(4096);
            bool flushed = true;
            {
                orvFileConfig ini(path);
                ini.Write(wxT("/services/apachePort"), wxString(wxT('9'), 8000));
                flushed = ini.Flush();
            }
            _exit(flushed ? 1 : 0);
        },
        testing::ExitedWithCode(0), "can't write user configuration file");
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(CountOtherFiles(dir.Path(), path), 0);
}

TEST(CfgFileDeathTest, AnUnreadableFileReadsEmptyAndIsNotOverwritten)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    const std::string original = "[services]\r\napachePort=9000\r\n";
    WriteBytes(path, original);
    ASSERT_EQ(chmod(path.fn_str(), 0200), 0);
    ASSERT_EQ(chmod(dir.Path().fn_str(), 0777), 0);
    EXPECT_EXIT(
        {
            // Root reads everything: become an ordinary user first.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            orvFileConfig ini(path);
            wxString v;
            const bool found = ini.Read(wxT("/services/apachePort"), &v);
            ini.Write(wxT("/services/apachePort"), wxT("1"));
            _exit(!found && !ini.Flush() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "were not saved");
    ASSERT_EQ(chmod(path.fn_str(), 0600), 0);
    EXPECT_EQ(ReadBytes(path), original);
}
