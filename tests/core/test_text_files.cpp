// Text files read and written through a converter, and the regular-
// expression edits built on them.
#include "core/exception.h"
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/strconv.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace fs = std::filesystem;

namespace {

// Every caller hands over an ISO-8859-1 converter; these are the ways the
// toolkit offers one.
struct NamedConv {
    // Shown by SCOPED_TRACE, so a failure inside a loop says which converter it came from.
    const char* name;
    // Returns a reference, so every test uses the one long-lived converter object rather than a
    // copy of it.
    std::function<const wxMBConv&()> get;
};

// The converter is built from the font-encoding enumerator and kept in a function-local static. It
// is constructed on the first call and lives to the program's end, so the reference it returns
// stays valid.
const wxMBConv& CSConvEnum()
{
    static wxCSConv conv(wxFONTENCODING_ISO8859_1);
    return conv;
}
// Names the same encoding by its character-set name rather than by the enumerator, so both ways of
// asking for Latin-1 are tested.
const wxMBConv& CSConvName()
{
    static wxCSConv conv(wxT("ISO-8859-1"));
    return conv;
}

std::vector<NamedConv> Latin1Converters()
{
    // The explicit return type is needed. A deduced one would return wxConvISO8859_1 by value, and
    // the std::function would then hand out a reference to a temporary.
    return {{"wxConvISO8859_1", [] () -> const wxMBConv& { return wxConvISO8859_1; }},
            {"wxCSConv(enum)", CSConvEnum},
            {"wxCSConv(name)", CSConvName}};
}

// The message of the CCException that f throws; fails the test when f
// throws nothing.
wxString ThrownMessage(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CCException& e) {
        // Only CCException is caught here; any other exception escapes to the test framework and
        // fails the test there.
        return e.GetMessage();
    }
    // Reached only when f returned normally. The empty string returned makes the caller's
    // EXPECT_EQ fail as well, showing the message that was expected.
    ADD_FAILURE() << "no CCException thrown";
    return wxString();
}

fs::path P(const wxString& path)
{
    // The path goes through its UTF-8 bytes, so a name with é reaches the file-system calls as the
    // same bytes wx uses.
    return fs::path(std::string(path.utf8_str()));
}

// Sets the file's modification time well into the past, so that a later
// rewrite shows in it.
void AgeFile(const wxString& path)
{
    // 400 days back, against the one-day window of WasRewritten. The gap stays plain even on a
    // slow machine or with a coarse clock.
    fs::last_write_time(P(path), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

bool WasRewritten(const wxString& path)
{
    // True only for a modification within the last 24 hours. After AgeFile, this tells a rewrite
    // from an untouched file even when the rewritten bytes are identical.
    return fs::last_write_time(P(path)) > fs::file_time_type::clock::now() - std::chrono::hours(24);
}

unsigned Mode(const wxString& path)
{
    struct stat st;
    // EXPECT rather than ASSERT, since ASSERT_* can only be used in functions returning void.
    EXPECT_EQ(stat(path.utf8_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. A
    // read-only regular file thus compares as 0444.
    return st.st_mode & 07777;
}

}  // namespace

TEST(TextFiles, Latin1BytesReadAsCodePointsAndWriteBackByteForByte)
{
    TempDir dir;
    std::string all;
    // Bytes 1 to 255; zero is left out because text ends at the first zero character, which is
    // tested on its own.
    for (int b = 1; b < 256; ++b)
        all += char(b);
    // CRLF plus é, t, é: line ends must come through unchanged, and the last three characters are
    // checked separately.
    all += "\r\n\xe9t\xe9";

    for (const NamedConv& c : Latin1Converters()) {
        SCOPED_TRACE(c.name);
        wxString path = dir.File(wxT("latin1.txt"));
        WriteBytes(path, all);

        // ISO-8859-1 maps each byte to the code point of the same value, so byte 0xE9 reads as
        // U+00E9.
        wxString text = CCUtil::ReadTextFile(path, c.get());
        // 255 + 2 + 3 = 260 characters, one per byte: nothing dropped or merged, and CRLF stays
        // two characters.
        ASSERT_EQ(text.length(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(unsigned(text[i].GetValue()), unsigned((unsigned char)all[i])) << "at " << i;
        EXPECT_EQ(text.Right(3), wxString(L"\u00e9t\u00e9"));

        wxString copy = dir.File(wxT("copy.txt"));
        CCUtil::WriteTextFile(copy, text, c.get());
        // The write-back must give the very bytes that were read, for every converter.
        EXPECT_EQ(ReadBytes(copy), all);
    }
}

TEST(TextFiles, EmptyMissingAndUnreadableFiles)
{
    TempDir dir;
    wxString empty = dir.File(wxT("empty.txt"));
    WriteBytes(empty, "");
    // An empty file reads as an empty string, not as an error.
    EXPECT_EQ(CCUtil::ReadTextFile(empty, wxConvISO8859_1), wxString());

    wxString missing = dir.File(wxT("missing.txt"));
    // Read failures name the path, then on a new line the system's text for the error.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReadTextFile(missing, wxConvISO8859_1); }),
              wxT("Cannot read file - ") + missing + wxT("\nNo such file or directory"));
    // Opening a directory for reading fails with the "Is a directory" text.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReadTextFile(dir.Path(), wxConvISO8859_1); }),
              wxT("Cannot read file - ") + dir.Path() + wxT("\nIs a directory"));

    // Bytes the converter cannot take.
    wxString bad = dir.File(wxT("bad-utf8.txt"));
    // 0xFF and 0xFE never occur in valid UTF-8. This failure is a conversion error, so the message
    // holds only the path and no system text.
    WriteBytes(bad, "ok \xff\xfe");
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReadTextFile(bad, wxConvUTF8); }),
              wxT("Encoding error in - ") + bad);
}

TEST(TextFiles, TextEndsAtFirstZeroCharacter)
{
    TempDir dir;
    wxString path = dir.File(wxT("zero.txt"));
    // The length is given explicitly: built from the literal alone, the string would stop at the
    // zero byte.
    WriteBytes(path, std::string("ab\0cd", 5));
    // Everything from the zero byte on is dropped, so "cd" is lost.
    EXPECT_EQ(CCUtil::ReadTextFile(path, wxConvISO8859_1), wxT("ab"));

    wxString text(wxT("xy"));
    text += wxT('\0');
    text += wxT("z");
    // Writing stops at the zero character too, so "z" never reaches the file.
    CCUtil::WriteTextFile(path, text, wxConvISO8859_1);
    EXPECT_EQ(ReadBytes(path), "xy");
}

TEST(TextFiles, UnconvertibleTextFailsAndLeavesFileUntouched)
{
    TempDir dir;
    const std::string original = "127.0.0.1 old\xe9\n";
    // U+0100, U+1F600 and U+20AC all lie above U+00FF, which ISO-8859-1 cannot hold. The é in the
    // first text is convertible, so that text checks that a partly convertible string still fails
    // as a whole.
    const wxString texts[] = {wxString(L"caf\u00e9 \u0100"), wxString(L"smile \U0001F600"),
                              wxString(L"\u20ac")};

    for (const NamedConv& c : Latin1Converters()) {
        for (const wxString& text : texts) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::string(text.utf8_str()));
            wxString path = dir.File(wxT("keep.txt"));
            WriteBytes(path, original);
            // Aged so that any write at all, even one restoring identical bytes, would show in the
            // modification time.
            AgeFile(path);
            // This message names no path, unlike the read and write failures.
            EXPECT_EQ(ThrownMessage([&] { CCUtil::WriteTextFile(path, text, c.get()); }),
                      wxT("conversion failed"));
            EXPECT_EQ(ReadBytes(path), original);
            // The conversion fails before the file is opened, so its time stays 400 days old.
            EXPECT_FALSE(WasRewritten(path));

            // Nor is a missing file created.
            wxString fresh = dir.File(wxT("never.txt"));
            // A failed conversion creates no file for a path that did not exist.
            EXPECT_EQ(ThrownMessage([&] { CCUtil::WriteTextFile(fresh, text, c.get()); }),
                      wxT("conversion failed"));
            EXPECT_FALSE(orvtest::FileExists(fresh));
        }
    }
}

TEST(TextFiles, ReadOnlyFileIsWrittenAndStaysReadOnly)
{
    TempDir dir;
    wxString path = dir.File(wxT("ro.conf"));
    WriteBytes(path, "old contents that are longer than the new ones\n");
    // All write bits are removed; WriteTextFile must still replace the contents.
    ASSERT_EQ(chmod(path.utf8_str(), 0444), 0);

    // "new é\n" is 6 bytes against 47 old ones, so a write that did not truncate would leave the
    // old tail behind.
    CCUtil::WriteTextFile(path, wxString(L"new \u00e9\n"), wxConvISO8859_1);
    EXPECT_EQ(ReadBytes(path), "new \xe9\n");
    // The mode after the write is the old one: no write bit is left behind.
    EXPECT_EQ(Mode(path), 0444u);

    // A writable file keeps its mode as well.
    wxString rw = dir.File(wxT("rw.conf"));
    WriteBytes(rw, "x");
    // 0640 keeps a group bit, so a write that reset the mode to some default would show here.
    ASSERT_EQ(chmod(rw.utf8_str(), 0640), 0);
    CCUtil::WriteTextFile(rw, wxT("y"), wxConvISO8859_1);
    EXPECT_EQ(ReadBytes(rw), "y");
    EXPECT_EQ(Mode(rw), 0640u);
}

// settings.php in a site folder of another user (nobody), who replaced it by
// a link to a read-only file of root's: the write is refused with the
// reason, and the file is neither written nor made writable.
TEST(TextFiles, ALinkWhereOthersCanWriteIsRefusedWithTheReason)
{
    TempDir dir;
    const wxString secret = dir.File(wxT("secret"));
    WriteBytes(secret, "root's own\n");
    // Only its owner may read it, and nobody may write it.
    ASSERT_EQ(chmod(secret.fn_str(), 0400), 0);
    const wxString site = dir.File(wxT("site"));
    ASSERT_EQ(mkdir(site.fn_str(), 0755), 0);
    // The site folder belongs to uid 65534, another user, who can replace entries in it.
    ASSERT_EQ(chown(site.fn_str(), 65534, 65534), 0);
    const wxString path = site + wxT("/settings.php");
    // settings.php is a symbolic link pointing at the read-only file.
    ASSERT_EQ(symlink(secret.fn_str(), path.fn_str()), 0);

    // The refusal names the link's path, not its target, and gives the reason on the second line.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::WriteTextFile(path, wxT("$base_url = 1;\n"), wxConvISO8859_1); }),
              wxT("Cannot write file - ") + path + wxT("\nA link where other users can write is not followed."));
    EXPECT_EQ(ReadBytes(secret), "root's own\n");
    // The target's mode is still 0400: the write did not make it writable on the way.
    EXPECT_EQ(Mode(secret), 0400u);
}

TEST(TextFiles, WriteFailuresNameThePath)
{
    TempDir dir;
    // The parent folders are missing, so the file cannot be created; the message names the path as
    // passed.
    wxString noDir = dir.File(wxT("missing/dir/file.txt"));
    EXPECT_EQ(ThrownMessage([&] { CCUtil::WriteTextFile(noDir, wxT("x"), wxConvISO8859_1); }),
              wxT("Cannot write file - ") + noDir + wxT("\nNo such file or directory"));
    // A directory as target fails with the "Is a directory" text.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::WriteTextFile(dir.Path(), wxT("x"), wxConvISO8859_1); }),
              wxT("Cannot write file - ") + dir.Path() + wxT("\nIs a directory"));

    // A new file is created; an existing one is truncated, not appended to.
    wxString path = dir.File(wxT("new.txt"));
    CCUtil::WriteTextFile(path, wxT("first line\n"), wxConvISO8859_1);
    // "2" after "first line\n" checks truncation: an append or an overwrite in place would leave
    // more bytes.
    CCUtil::WriteTextFile(path, wxT("2"), wxConvISO8859_1);
    EXPECT_EQ(ReadBytes(path), "2");
    // Empty text leaves a zero-byte file rather than the previous "2".
    CCUtil::WriteTextFile(path, wxString(), wxConvISO8859_1);
    EXPECT_EQ(ReadBytes(path), "");
}

// A child process with a file size limit, as on a full disk: every way a
// file is rewritten fails with the path named, and the file keeps its old
// text to the byte.
TEST(TextFilesDeathTest, AWriteCutShortFailsAndLeavesTheOldText)
{
    TempDir dir;
    const wxString hosts = dir.File(wxT("hosts"));
    const wxString conf = dir.File(wxT("httpd.conf"));
    const std::string hostsText = "127.0.0.1 localhost\n127.0.0.1       shop.test\n";
    const std::string confText = "ServerName localhost:8082\nListen 8082\n";
    WriteBytes(hosts, hostsText);
    WriteBytes(conf, confText);
    // 20000 characters, far over the 4096-byte limit set in the child.
    const wxString big(wxT('x'), 20000);

    // The block runs in a child process, so the size limit stays there; the files on disk are
    // shared. The child prints both messages to stderr, which must contain "Cannot write file". It
    // exits 0 only when each message names its own path with "File too large".
    EXPECT_EXIT(
        {
            orvtest::LimitFileSize(4096);
            const wxString a = ThrownMessage([&] { CCUtil::WriteTextFile(hosts, big, wxConvISO8859_1); });
            wxArrayString patterns;
            wxArrayString replacements;
            patterns.Add(wxT("^Listen\\s+(\\d+)"));
            replacements.Add(big);
            const wxString b = ThrownMessage([&] { CCUtil::ReplaceInFile(conf, patterns, replacements); });
            fprintf(stderr, "[%s] [%s]\n", static_cast<const char*>(a.utf8_str()),
                    static_cast<const char*>(b.utf8_str()));
            _exit(a == wxT("Cannot write file - ") + hosts + wxT("\nFile too large") &&
                          b == wxT("Cannot write file - ") + conf + wxT("\nFile too large")
                      ? 0
                      : 1);
        },
        testing::ExitedWithCode(0), "Cannot write file");
    // Checked in the parent after the child has ended: the failed write of hosts left its old text
    // byte for byte.
    EXPECT_EQ(ReadBytes(hosts), hostsText);
    // The replacement on the Listen line would have grown httpd.conf past the limit, yet its old
    // text is kept as well.
    EXPECT_EQ(ReadBytes(conf), confText);
}

// One row per case: a label for the trace, the input text, the pattern, the replacement, the text
// expected afterwards, and the expected return value of ReplaceRegex.
struct RegexCase {
    const char* what;
    const wchar_t* text;
    const wchar_t* pattern;
    const wchar_t* replacement;
    const wchar_t* expected;
    bool replaced;
};

TEST(ReplaceRegex, ReplacementAndMatchingRules)
{
    // Worked examples: "\\10" reads as group 10 ('j'), not group 1 followed by '0'. "x*" on "abc"
    // matches empty at all four positions, giving "-a-b-c-". On "xab" the "x" gives one dash and
    // the empty match right after it another, so "--a-b-". An invalid pattern returns false and
    // leaves the text.
    const RegexCase cases[] = {
        {"& and \\0 whole match, \\1 group, escapes literal", L"abcd", L"b(c)", L"<&|\\0|\\1|\\&|\\\\|\\x>",
         L"a<bc|bc|c|&|\\|x>d", true},
        {"group numbers have several digits", L"abcdefghijk", L"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", L"[\\10]",
         L"[j]k", true},
        {"group that took no part is empty", L"b", L"(a)|(b)", L"[\\1|\\2]", L"[|b]", true},
        {"group beyond the pattern's is empty", L"ab", L"(a)", L"<\\7>", L"<>b", true},
        {"lone backslash at the end stays", L"a", L"a", L"x\\", L"x\\", true},
        {"every match is replaced", L"a1b22c333", L"\\d+", L"#", L"a#b#c#", true},
        {"^ matches at every line start", L"x1\nx2\nax3", L"^x", L"Y", L"Y1\nY2\nax3", true},
        {"$ matches at every line end", L"ax\nbx\nxc", L"x$", L"Y", L"aY\nbY\nxc", true},
        {"whole lines, one after the other", L"x1\nx2\nkeep\nx3\n", L"^x.*\n", L"", L"keep\n", true},
        {"\\s also matches line ends", L"a \n\t\nb", L"a\\s+b", L"Z", L"Z", true},
        {". does not cross a line end", L"a\nb", L"a.b", L"Z", L"a\nb", false},
        {"[^x] does not cross a line end", L"a\nb", L"a[^x]b", L"Z", L"a\nb", false},
        {"nor does [^x] of any shape", L"a\nb]\n", L"a[^]x[:digit:]\\]]+b", L"Z", L"a\nb]\n", false},
        {"[^x] still matches within a line", L"a-b]\n", L"a[^]x[:digit:]\\]]b\\]", L"Z", L"Z\n", true},
        {"a ServerName line without a port stays", L"ServerName localhost\nListen 127.0.0.1:8080\n",
         L"^\\s*ServerName\\s+([^:]+):(\\d+)", L"ServerName \\1:81", L"ServerName localhost\nListen 127.0.0.1:8080\n",
         false},
        {"a ServerName line with a port", L"# x\nServerName localhost:80\n", L"^\\s*ServerName\\s+([^:]+):(\\d+)",
         L"ServerName \\1:81", L"# x\nServerName localhost:81\n", true},
        {". stops at the line end", L"mysql.default_port = 3306\nnext\n", L"^\\s*mysql\\.default_port\\s*=.*",
         L"mysql.default_port = 3307", L"mysql.default_port = 3307\nnext\n", true},
        {"empty matches do not loop", L"abc", L"x*", L"-", L"-a-b-c-", true},
        {"empty match after a match", L"xab", L"x*", L"-", L"--a-b-", true},
        {"no match leaves the text", L"abc", L"z", L"Q", L"abc", false},
        {"invalid pattern is no match", L"a(b", L"(", L"Q", L"a(b", false},
        {"characters above Latin-1 in the text", L"\u00e9t\u00e9 \u20ac", L"\u00e9|\u20ac", L"e", L"ete e", true},
        {"case matters", L"Listen 80", L"listen", L"x", L"Listen 80", false},
        {"a configuration line", L"#x\nListen 80\nListen 8080\n", L"^Listen\\s+\\d+", L"Listen 81",
         L"#x\nListen 81\nListen 81\n", true},
    };
    for (const RegexCase& c : cases) {
        SCOPED_TRACE(c.what);
        wxString text(c.text);
        // The text is edited in place; the return value says whether anything matched.
        bool replaced = CCUtil::ReplaceRegex(text, c.pattern, c.replacement);
        EXPECT_EQ(replaced, c.replaced);
        // The text is compared even when nothing matched, so a call without a match must leave it
        // exactly as given.
        EXPECT_EQ(text, wxString(c.expected));
    }
}

TEST(ReplaceRegex, FileVariantsRewriteOnlyWhenTheyShould)
{
    TempDir dir;
    wxString path = dir.File(wxT("httpd.conf"));
    // The é is byte 0xE9, so any write-back must use ISO-8859-1 to keep it a single byte.
    const std::string original = "# caf\xe9\nListen 80\nServerName localhost:80\n";

    // No match: the file is not written at all.
    WriteBytes(path, original);
    AgeFile(path);
    // No line is exactly "Listen 9999", so ReplaceRegexInFile does not write, as WasRewritten
    // shows.
    CCUtil::ReplaceRegexInFile(path, wxT("^Listen\\s+9999$"), wxT("Listen 1"));
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_FALSE(WasRewritten(path));

    // A match: written back as ISO-8859-1, the other bytes as they were.
    CCUtil::ReplaceRegexInFile(path, wxT("^(Listen)\\s+\\d+$"), wxT("\\1 8081"));
    EXPECT_EQ(ReadBytes(path), "# caf\xe9\nListen 8081\nServerName localhost:80\n");

    // ReplaceInFile writes even when nothing matched ...
    WriteBytes(path, original);
    AgeFile(path);
    wxArrayString none, noneRepl;
    none.Add(wxT("^nothing$"));
    noneRepl.Add(wxT("x"));
    // ReplaceInFile writes even without a match: same bytes, new modification time.
    CCUtil::ReplaceInFile(path, none, noneRepl);
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_TRUE(WasRewritten(path));

    // ... and applies the patterns in order, each on the previous result.
    wxArrayString regex, repl;
    regex.Add(wxT("Listen 80"));
    repl.Add(wxT("Listen 81"));
    regex.Add(wxT("81"));
    repl.Add(wxT("82"));
    regex.Add(wxT("localhost:80"));
    repl.Add(wxT("&81"));
    // The steps run in sequence on one text. "Listen 80" becomes "Listen 81", and then "81"
    // becomes "82" on that new line. Finally "&81" puts the whole match back, so "localhost:80"
    // becomes "localhost:8081".
    CCUtil::ReplaceInFile(path, regex, repl);
    EXPECT_EQ(ReadBytes(path), "# caf\xe9\nListen 82\nServerName localhost:8081\n");

    // Read and write errors come through.
    wxString missing = dir.File(wxT("missing.conf"));
    // A missing file gives the same read error here as from ReadTextFile.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReplaceRegexInFile(missing, wxT("a"), wxT("b")); }),
              wxT("Cannot read file - ") + missing + wxT("\nNo such file or directory"));
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReplaceInFile(missing, regex, repl); }),
              wxT("Cannot read file - ") + missing + wxT("\nNo such file or directory"));
    // A replacement the file's encoding cannot hold.
    WriteBytes(path, original);
    // U+0100 is above Latin-1, so writing fails with the conversion error and the file keeps its
    // bytes.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReplaceRegexInFile(path, wxT("Listen"), wxString(L"\u0100")); }),
              wxT("conversion failed"));
    EXPECT_EQ(ReadBytes(path), original);
}

// The servers' files are edited a line at a time; a replacement with a
// line break would add a directive of its own.
TEST(ReplaceRegex, FileVariantsRefuseAReplacementWithALineBreak)
{
    TempDir dir;
    const wxString path = dir.File(wxT("php.ini"));
    const std::string original = "mysql.default_port = 3306\n";
    WriteBytes(path, original);
    const wxString bad = wxT("mysql.default_port = 3307\nauto_prepend_file = /tmp/x.php");
    // The line break is shown as backslash-n, keeping the message on one line, and the path
    // follows in quotes.
    const wxString message = wxT("Cannot write 'mysql.default_port = 3307\\nauto_prepend_file = /tmp/x.php' to '") +
                             path + wxT("' - a line break is not allowed there");
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReplaceRegexInFile(path, wxT("^mysql\\.default_port.*"), bad); }), message);
    wxArrayString regex, repl;
    regex.Add(wxT("^mysql\\.default_port.*"));
    repl.Add(wxT("mysql.default_port = 3307"));
    regex.Add(wxT("3307"));
    repl.Add(bad);
    // Only the second replacement holds the line break. Yet the file is unchanged afterwards, so
    // the first step's result was not written either.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::ReplaceInFile(path, regex, repl); }), message);
    EXPECT_EQ(ReadBytes(path), original);
}

// What each place in a configuration file refuses: a control character
// everywhere, and what ends a word, an Apache string or a section line.
TEST(ConfValue, EachPlaceRefusesWhatWouldEndItThere)
{
    // Flags are bits and combine with |; a section line refuses both quotes and angle brackets.
    const int word = CCUtil::ConfNoBlank;
    const int quoted = CCUtil::ConfNoQuote;
    const int section = CCUtil::ConfNoQuote | CCUtil::ConfNoAngle;
    // npos in a row means the value holds nothing refused.
    const size_t none = wxString::npos;
    // pos is the index of the first refused character. "\tab" is refused at 0 even with no flags,
    // since a tab is a control character. "a b" passes with no flags but is refused at 1 as a
    // word. A backslash is refused only where quotes are.
    const struct {
        const wchar_t* value;
        int flags;
        size_t pos;
    } cases[] = {
        {L"/srv/My Sites/caf\u00e9 (1) 'x' #a $b & <c>", 0, none},
        {L"", section | word, none},
        {L"ab\ncd", 0, 2},
        {L"ab\rcd", 0, 2},
        {L"\tab", 0, 0},
        {L"a\x7f", 0, 1},
        {L"a\x85", 0, 1},      // NEL
        {L"ab\u2028", 0, 2},   // line separator
        {L"a b", 0, none},
        {L"a b", word, 1},
        {L"a\"b", word, none},
        {L"/srv/a\"b", quoted, 6},
        {L"/srv/a\\", quoted, 6},
        {L"/srv/a>b", quoted, none},
        {L"/srv/a>b", section, 6},
        {L"/srv/a<b", section, 6},
        {L"/srv/My Sites", section, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.value).utf8_str());
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(CCUtil::FindConfBreak(c.value, c.flags), c.pos);
        bool thrown = false;
        try {
            CCUtil::CheckConfValue(c.value, c.flags, wxT("/f"));
        } catch (const CCException&) {
            thrown = true;
        }
        // CheckConfValue throws exactly when FindConfBreak finds a refused character.
        EXPECT_EQ(thrown, c.pos != none);
    }
    // The control character at index 2 comes before the '"' at index 3, so it gives the reason. It
    // is shown as \x01, not as the raw byte.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::CheckConfValue(wxT("/a\x01\"b"), section, wxT("/etc/f.conf")); }),
              wxT("Cannot write '/a\\x01\"b' to '/etc/f.conf' - a control character is not allowed there"));
    // Any other refused character is named itself, between single quotes.
    EXPECT_EQ(ThrownMessage([&] { CCUtil::CheckConfValue(wxT("/a\"b"), section, wxT("/etc/f.conf")); }),
              wxT("Cannot write '/a\"b' to '/etc/f.conf' - '\"' is not allowed there"));
}

// What a dialog refuses: everything a quoted Apache value or a section
// line cannot hold, named with what it is and shown on one line.
TEST(ConfValue, ADialogValueIsRefusedWithItsNameAndItsVisibleText)
{
    // An empty string means accepted: blanks, é, parentheses, a single quote and '&' are all
    // allowed.
    EXPECT_EQ(CCUtil::ConfValueFault(wxT("Codebase path"), wxT("/srv/My Sites/caf\u00e9 (1) 'x' & y")), wxT(""));
    const wxString tail = wxT(" must not hold a line break or another control character, '\"', '<', '>' or '\\' - '");
    // The value is shown with the line feed written as \n and ESC as \x1B, so the refusal stays on
    // one visible line.
    const struct {
        const wchar_t* value;
        const wchar_t* shown;
    } refused[] = {
        {L"/srv/co\nCustomLog \"|/bin/sh\" common", L"/srv/co\\nCustomLog \"|/bin/sh\" common"},
        {L"/srv/a\"b", L"/srv/a\"b"},
        {L"/srv/a>b", L"/srv/a>b"},
        {L"/srv/a<b", L"/srv/a<b"},
        {L"/srv/a\\b", L"/srv/a\\b"},
        {L"/srv/a\x1b", L"/srv/a\\x1B"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(CCUtil::ConfValueFault(wxT("Codebase path"), r.value),
                  wxT("Codebase path") + tail + r.shown + wxT("'"));
}

TEST(EscapeRegex, SpecialCharactersAreEscapedAndMatchLiterally)
{
    // '.', '(' and ')' each get a backslash.
    EXPECT_EQ(CCUtil::EscapeRegex(wxT("a.b(c)")), wxT("a\\.b\\(c\\)"));
    // '-', '/' and '_' are left as they are.
    EXPECT_EQ(CCUtil::EscapeRegex(wxT("my-site/sub_dir")), wxT("my-site/sub_dir"));
    // Each special character gets one backslash, so the backslash itself becomes two.
    EXPECT_EQ(CCUtil::EscapeRegex(wxT("!$()*+.:<=>?[\\]^{|}")),
              wxT("\\!\\$\\(\\)\\*\\+\\.\\:\\<\\=\\>\\?\\[\\\\\\]\\^\\{\\|\\}"));
    wxString withZero(wxT("a"));
    withZero += wxT('\0');
    withZero += wxT("b");
    // The zero character comes out as the four characters \000, not as a zero in the pattern.
    EXPECT_EQ(CCUtil::EscapeRegex(withZero), wxT("a\\000b"));

    // Escaped, every special character stands for itself in a pattern.
    const wxString special = wxT("x!$()*+.:<=>?[\\]^{|}y");
    wxString text = wxT("before ") + special + wxT(" after ") + special;
    // Both copies of the special string are replaced, each matched literally.
    EXPECT_TRUE(CCUtil::ReplaceRegex(text, CCUtil::EscapeRegex(special), wxT("S")));
    EXPECT_EQ(text, wxT("before S after S"));
    wxString decoy = wxT("xay");
    // The escaped '.' matches only a dot, so "xay" finds no match.
    EXPECT_FALSE(CCUtil::ReplaceRegex(decoy, CCUtil::EscapeRegex(wxT("x.y")), wxT("S")));
}
