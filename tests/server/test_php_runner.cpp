// orvGetPhpInfo and orvRunPhpScript against the real interpreters of the
// stack that StackFixture lays out with scripts/make-stack.sh, whose
// static.ini and dynamic.ini lie beside this test program (the configuration
// loads them once per process). Two more PHP entries are added to static.ini
// before the first load: one whose
// "php-cgi" is a script printing a prepared page (the header cut and the
// image removal on chosen text, and a failing interpreter: php-cgi itself
// ends with 0 even when given a php.ini path that does not exist), and one
// whose interpreters do not exist.
#include "server/php_runner.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orvtest::ExeDir;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

const int kFakeEntry = 2;
const int kMissingEntry = 3;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The bytes of a text read from a program (one character per byte).
std::string Bytes(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.mb_str(wxConvISO8859_1);
    return std::string(bytes.data(), bytes.length());
}

// Runs a program of the test's own (not through the process layer under
// test) and returns what it printed.
std::string Capture(const std::vector<std::string>& args, const wxString& outputFile)
{
    const pid_t pid = orvtest::SpawnProgram(args, Utf8(outputFile));
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return std::string();
    return ReadBytes(outputFile);
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

}  // namespace

class PhpRunner : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            ms_stack = orvtest::StackFixture::Shared().Dir();
        } catch (const std::exception& e) {
            ms_error = e.what();
            return;
        }
        ms_tmp.reset(new TempDir());

        // The stand-in php-cgi: records its arguments, prints page.txt, and
        // fails with fail.txt on its standard error when that file exists.
        wxMkdir(ms_stack + wxT("/fake"));
        WriteBytes(FakeFile(wxT("php-cgi")),
                   "#!/bin/sh\n"
                   "dir=$(dirname \"$0\")\n"
                   "printf '%s\\n' \"$@\" > \"$dir/args.txt\"\n"
                   "cat \"$dir/page.txt\"\n"
                   "if [ -f \"$dir/fail.txt\" ]; then cat \"$dir/fail.txt\" >&2; exit 3; fi\n");
        chmod(FakeFile(wxT("php-cgi")).fn_str(), 0755);
        WriteBytes(FakeFile(wxT("page.txt")), "");
        const std::string entries =
            "[php/2]\r\nid=fake\r\nexecutablePath=fake/php\r\ncgiExecutablePath=fake/php-cgi\r\n"
            "configPath=fake/php.ini\r\n"
            "[php/3]\r\nid=missing\r\nexecutablePath=missing/php\r\ncgiExecutablePath=missing/"
            "php-cgi\r\n"
            "configPath=missing/php.ini\r\n";
        WriteBytes(StaticIni(), ReadBytes(StaticIni()) + entries);

        try {
            orvConfig::Get();
        } catch (const CCException& e) {
            ms_error = "the configuration did not load: " + Utf8(e.GetMessage());
        }
    }

    // The INI files go with the stack, at exit.
    static void TearDownTestSuite() { ms_tmp.reset(); }

    void SetUp() override { ASSERT_TRUE(ms_error.empty()) << ms_error; }

    static wxString StaticIni() { return ExeDir() + wxT("/static.ini"); }
    static wxString FakeFile(const wxString& name) { return ms_stack + wxT("/fake/") + name; }

    static const orvCfgPhp& Entry(int index) { return orvConfig::Get().GetStatic().php.at(index); }
    static wxString IniOf(int index)
    {
        return ms_stack + wxT("/") + Entry(index).id + wxT("/php.ini");
    }

    static std::unique_ptr<TempDir> ms_tmp;
    static wxString ms_stack;
    static std::string ms_error;
};

std::unique_ptr<TempDir> PhpRunner::ms_tmp;
wxString PhpRunner::ms_stack;
std::string PhpRunner::ms_error;

TEST_F(PhpRunner, EachEntryGivesItsOwnPhpInfoPageWithoutHeadersAndImages)
{
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        const std::string ini = Utf8(IniOf(index));
        const std::string other = Utf8(IniOf(1 - index));
        // What the interpreter prints, read by the test itself.
        const std::string raw = Capture(
            {Utf8(ms_stack + wxT("/") + Entry(index).id + wxT("/php-cgi")), "-i", "-c", ini},
            ms_tmp->File(wxT("raw.html")));
        const size_t doctype = raw.find("<!DOCTYPE html");
        ASSERT_NE(doctype, std::string::npos);
        ASSERT_NE(raw.substr(0, doctype).find("Content-type: text/html"), std::string::npos)
            << raw.substr(0, 200);
        ASSERT_GT(CountOf(raw, "<img "), 0u);

        const std::string page = Bytes(orvGetPhpInfo(index));
        EXPECT_EQ(page.rfind("<!DOCTYPE html", 0), 0u) << page.substr(0, 200);
        EXPECT_EQ(CountOf(page, "<img"), 0u);
        // Its own php.ini, and the rest of the page kept whole.
        EXPECT_NE(page.find(">" + ini + " <"), std::string::npos)
            << "php.ini " << ini << " not on the page";
        EXPECT_EQ(page.find(other), std::string::npos);
        EXPECT_EQ(CountOf(page, "<tr>"), CountOf(raw, "<tr>"));
        EXPECT_EQ(page.substr(page.size() - 2000), raw.substr(raw.size() - 2000));
    }
}

TEST_F(PhpRunner, PhpInfoCutsTheHeadersAndRemovesSelfClosedImageTags)
{
    struct Case {
        const char* printed;
        const char* expected;
    };
    const Case cases[] = {
        // Header lines before the document type go.
        {"Status: 200 OK\r\nContent-type: text/html\r\n\r\n<!DOCTYPE html>\n<p>x</p>",
         "<!DOCTYPE html>\n<p>x</p>"},
        // Only the first document type counts; it is looked for with case.
        {"H: 1\r\n\r\n<!DOCTYPE html><p><!DOCTYPE html></p>",
         "<!DOCTYPE html><p><!DOCTYPE html></p>"},
        {"H: 1\r\n\r\n<!doctype html><p>x</p>", "H: 1\r\n\r\n<!doctype html><p>x</p>"},
        // Without one the page is kept whole, apart from the image tags;
        // a tag over two lines and in capitals goes.
        {"<html><IMG src=\"logo.png\"\n alt=\"PHP logo\" />text</html>", "<html>text</html>"},
        {"<!DOCTYPE html><img a/>x<img b />y", "<!DOCTYPE html>xy"},
        // A tag closed by ">" alone stays, unless a later "/>" ends the match.
        {"<!DOCTYPE html><img src=\"a\"><p>kept</p>", "<!DOCTYPE html><img src=\"a\"><p>kept</p>"},
        {"<!DOCTYPE html><img src=\"a\">gone<br/>kept", "<!DOCTYPE html>kept"},
        // Not an image tag: no blank after the name, or another name.
        {"<img/><imgx a/><image a/>", "<img/><imgx a/><image a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        WriteBytes(FakeFile(wxT("page.txt")), c.printed);
        EXPECT_EQ(Bytes(orvGetPhpInfo(kFakeEntry)), c.expected);
    }
    // The CGI interpreter of the entry with "-i" and the entry's php.ini.
    EXPECT_EQ(ReadBytes(FakeFile(wxT("args.txt"))),
              "-i\n-c\n" + Utf8(FakeFile(wxT("php.ini"))) + "\n");
}

TEST_F(PhpRunner, PhpInfoFailuresAreThrown)
{
    WriteBytes(FakeFile(wxT("page.txt")), "<!DOCTYPE html>half a page");
    WriteBytes(FakeFile(wxT("fail.txt")), "PHP Fatal error: bad php.ini\n");
    try {
        orvGetPhpInfo(kFakeEntry);
        ADD_FAILURE() << "no exception";
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Failed to get phpinfo output from '") +
                                      FakeFile(wxT("php-cgi")) +
                                      wxT("'\nSTDERR:PHP Fatal error: bad php.ini\n"));
    }
    wxRemoveFile(FakeFile(wxT("fail.txt")));

    // An interpreter that cannot be started, and entries that do not exist.
    EXPECT_THROW(orvGetPhpInfo(kMissingEntry), orvAprException);
    EXPECT_THROW(orvGetPhpInfo(-1), std::out_of_range);
    EXPECT_THROW(orvGetPhpInfo(4), std::out_of_range);
}

TEST_F(PhpRunner, ScriptRunsWithTheActiveEntryAndExactlyTheGivenArguments)
{
    // The script shows the arguments it got (separated by "|"), the
    // interpreter's own command line as any local user reads it, the
    // php.ini it got and its script name; it writes to its standard error
    // and ends with the code given as its first argument.
    const wxString script = ms_tmp->File(wxT("show.php"));
    WriteBytes(script,
               "<?php\n"
               "echo 'argv=', implode('|', $argv), \"\\n\";\n"
               "echo 'argc=', $argc, ' ', $_SERVER['argc'], ' ', count($_SERVER['argv']), \"\\n\";\n"
               "echo 'self=', $_SERVER['SCRIPT_FILENAME'], ' ', basename(__FILE__), \"\\n\";\n"
               "echo 'cmdline=', str_replace(\"\\0\", '|', file_get_contents('/proc/self/cmdline')), \"\\n\";\n"
               "echo 'ini=', php_ini_loaded_file(), \"\\n\";\n"
               "fwrite(STDERR, 'to stderr');\n"
               "exit((int)($argv[1] ?? 0));\n");
    orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    const int saved = services.activePhp;

    for (int active : {0, 1}) {
        SCOPED_TRACE(active);
        services.activePhp = active;
        const std::string php = Utf8(ms_stack + wxT("/") + Entry(active).id + wxT("/php"));
        const std::string ini = Utf8(IniOf(active));
        wxString out;
        wxString err;
        EXPECT_EQ(orvRunPhpScript(script, wxArrayString(), &out, &err), 0);
        const std::string text = Bytes(out);
        EXPECT_NE(text.find("argv=" + Utf8(script) + "\nargc=1 1 1\nself=" + Utf8(script) + " show.php\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\ncmdline=" + php + "|-c|" + ini + "|-r|"), std::string::npos) << text;
        EXPECT_NE(text.find("\nini=" + ini + "\n"), std::string::npos) << text;
        EXPECT_EQ(err, wxT("to stderr"));
    }

    // Arguments go to the script unchanged (no shell) and none of them, nor
    // the script's path, shows on the command line; a failing exit code is
    // returned, and the texts are stored only where asked.
    services.activePhp = 0;
    const std::vector<std::string> given = {"7", "two words", "", "$HOME", "'q\"", "--password=c2VjcmV0", "\xc3\xa9t\xc3\xa9"};
    wxArrayString args;
    for (const std::string& arg : given)
        args.Add(wxString::FromUTF8(arg.c_str()));
    wxString out;
    EXPECT_EQ(orvRunPhpScript(script, args, &out, nullptr), 7);
    const std::string text = Bytes(out);
    std::string expected = "argv=" + Utf8(script);
    for (const std::string& arg : given)
        expected += "|" + arg;
    EXPECT_NE(text.find(expected + "\nargc=8 8 8\n"), std::string::npos) << text;
    const size_t line = text.find("cmdline=");
    ASSERT_NE(line, std::string::npos) << text;
    const std::string cmdline = text.substr(line, text.find('\n', line) - line);
    for (const std::string& secret : {std::string("c2VjcmV0"), std::string("two words"), Utf8(script)})
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << secret << " in " << cmdline;
    EXPECT_EQ(orvRunPhpScript(script, args), 7);

    services.activePhp = 5;
    EXPECT_THROW(orvRunPhpScript(script, wxArrayString()), std::out_of_range);
    services.activePhp = saved;
}

// A script given with a codebase loads that codebase's PHP (here its own
// file): it runs as the codebase folder's owner, in that folder, with that
// user's home and none of the program's environment; as the program only
// for a codebase of root's. A codebase without a user to run as is an
// error, not a run as root.
TEST_F(PhpRunner, ScriptOfACodebaseRunsAsTheCodebasesOwner)
{
    orvtest::ScopedEnv secret(wxT("ORV_PANEL_SECRET"), wxT("s3cret"));
    struct Case {
        const char* what;
        uid_t uid;
        bool inCodebase;    // the working folder: the codebase, or ours
        std::string shown;  // after the folder, up to its length
    } cases[] = {
        {"nobody's codebase", 65534, true, " 65534 65534 65534 /nonexistent -"},
        {"root's codebase", 0, false, " 0 0 0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString codebase = ms_tmp->File(wxString::Format(wxT("codebase %u"), c.uid));
        const std::string dir = Utf8(c.inCodebase ? codebase : wxGetCwd());
        ASSERT_EQ(mkdir(codebase.fn_str(), 0755), 0);
        ASSERT_EQ(chown(codebase.fn_str(), c.uid, c.uid), 0);
        const wxString script = codebase + wxT("/index.php");
        WriteBytes(script, "<?php echo getcwd(), ' ', posix_geteuid(), ' ', posix_getuid(), ' ', posix_getegid(), ' ', "
                           "getenv('HOME'), ' ', getenv('ORV_PANEL_SECRET') === false ? '-' : 'secret';\n");
        wxString out;
        wxString err;
        EXPECT_EQ(orvRunPhpScript(script, wxArrayString(), &out, &err, codebase), 0) << err;
        EXPECT_EQ(Bytes(out).substr(0, dir.size() + c.shown.size()), dir + c.shown);
    }

    const wxString orphan = ms_tmp->File(wxT("orphan codebase"));
    ASSERT_EQ(mkdir(orphan.fn_str(), 0755), 0);
    uid_t unknown = 54321;
    while (getpwuid(unknown))
        ++unknown;
    ASSERT_EQ(chown(orphan.fn_str(), unknown, 0), 0);
    WriteBytes(orphan + wxT("/index.php"), "<?php echo 'ran';\n");
    wxString out;
    try {
        orvRunPhpScript(orphan + wxT("/index.php"), wxArrayString(), &out, nullptr, orphan);
        ADD_FAILURE() << "no exception; output " << Bytes(out);
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Cannot find the owner of the codebase '") + orphan +
                                      wxT("': no such folder, or its owner is no user of the system"));
    }
    EXPECT_EQ(out, wxT(""));
}
