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
#include "support/name_swapper.h"
#include "support/program_runner.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using orvtest::ExeDir;
using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

extern char** environ;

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
        EXPECT_EQ(orvRunPhpScript(script, wxArrayString(), ms_tmp->Path(), &out, &err), 0);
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
    EXPECT_EQ(orvRunPhpScript(script, args, ms_tmp->Path(), &out, nullptr), 7);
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
    EXPECT_EQ(orvRunPhpScript(script, args, ms_tmp->Path()), 7);

    services.activePhp = 5;
    EXPECT_THROW(orvRunPhpScript(script, wxArrayString(), ms_tmp->Path()), std::out_of_range);
    services.activePhp = saved;
}

// A script loads its codebase's PHP: it runs as the one user who can change
// where the codebase lies (the owners of its folder and of the folders
// above it, root aside), as the web server's user where that is root alone,
// and never as root, whatever the codebase holds. It runs in the codebase,
// with a home folder of its own that it may write and that goes with the
// run, and with only the fixed environment. Nobody runs it when two users,
// or anybody at all, could change where it lies: the error names them.
TEST_F(PhpRunner, ACodebasesPhpRunsAsTheOneUserWhoCanChangeWhereItLiesNeverRoot)
{
    orvtest::ScopedEnv secret(wxT("ORV_PANEL_SECRET"), wxT("s3cret"));
    orvtest::ScopedEnv lang(wxT("LANG"), wxT("C.UTF-8"));
    TempDir tmp;
    orvtest::ScopedEnv tmpEnv(wxT("TMPDIR"), tmp.Path());
    TempDir base;
    const uid_t web = getpwnam("www-data")->pw_uid;
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const uid_t daemon = getpwnam("daemon")->pw_uid;
    auto folder = [&](const wxString& path, uid_t uid, gid_t gid, mode_t mode = 0755) {
        EXPECT_EQ(mkdir(path.fn_str(), mode), 0) << Utf8(path);
        EXPECT_EQ(chown(path.fn_str(), uid, gid), 0) << Utf8(path);
        EXPECT_EQ(chmod(path.fn_str(), mode), 0) << Utf8(path);
        return path;
    };
    auto link = [&](const wxString& target, const wxString& path) {
        EXPECT_EQ(symlink(target.fn_str(), path.fn_str()), 0) << Utf8(path);
        return path;
    };
    const wxString b = base.Path() + wxT("/");

    // Root's codebase with a settings.php that nobody may write through an
    // access control list the mode bits do not show.
    const wxString acl = folder(b + wxT("acl"), 0, 0);
    folder(folder(acl + wxT("/sites"), 0, 0) + wxT("/default"), 0, 0);
    WriteBytes(acl + wxT("/sites/default/settings.php"), "<?php\n");
    const pid_t setfacl = orvtest::SpawnProgram(
        {"/usr/bin/setfacl", "-m", "u:nobody:rw", Utf8(acl + wxT("/sites/default/settings.php"))},
        Utf8(base.File(wxT("setfacl.out"))));
    int status = -1;
    ASSERT_EQ(waitpid(setfacl, &status, 0), setfacl);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(base.File(wxT("setfacl.out")));
    // Root's codebase holding the web server's files folder.
    const wxString webFiles = folder(b + wxT("web files"), 0, 0);
    folder(folder(webFiles + wxT("/sites"), 0, 0) + wxT("/files"), web, web, 0775);
    // The Composer layout: root's web folder loads nobody's vendor beside it.
    const wxString composer = folder(b + wxT("composer"), 0, 0);
    folder(composer + wxT("/vendor"), nobody, nobody);
    WriteBytes(composer + wxT("/vendor/autoload.php"), "<?php\n");
    ASSERT_EQ(chown((composer + wxT("/vendor/autoload.php")).fn_str(), nobody, nobody), 0);

    struct Case {
        const char* what;
        wxString codebase;
        uid_t runner;    // who runs it
        wxString error = wxString();  // the reason nobody runs it instead
    } cases[] = {
        {"root's codebase", folder(b + wxT("root's"), 0, 0), web},
        {"nobody's codebase", folder(b + wxT("nobody's"), nobody, nobody), nobody},
        {"root's codebase in nobody's folder", folder(folder(b + wxT("nobody above"), nobody, nobody) + wxT("/code"), 0, 0),
         nobody},
        {"nobody's codebase in daemon's folder",
         folder(folder(b + wxT("daemon above"), daemon, daemon) + wxT("/code"), nobody, nobody), 0,
         wxT("it lies in folders of two users, daemon and nobody")},
        {"root's codebase with an ACL for nobody", acl, web},
        {"root's codebase with the web server's folder", webFiles, web},
        {"root's web folder beside nobody's vendor", folder(composer + wxT("/web"), 0, 0), web},
        {"a codebase in a folder its group may write",
         folder(folder(b + wxT("group"), 0, daemon, 0775) + wxT("/code"), 0, 0), 0,
         wxT("others than its owner may change the folder '") + b + wxT("group'")},
        {"a codebase that everybody may write", folder(b + wxT("open"), nobody, nobody, 0777), 0,
         wxT("others than its owner may change the folder '") + b + wxT("open'")},
        {"nobody's codebase in a sticky folder everybody may write",
         folder(folder(b + wxT("sticky"), 0, 0, 01777) + wxT("/code"), nobody, nobody), nobody},
        {"root's codebase reached through a link in nobody's folder",
         link(b + wxT("root's"), folder(b + wxT("nobody's links"), nobody, nobody) + wxT("/code")), 0,
         wxT("A link where other users can write is not followed.")},
    };

    // Every variable the program's environment passes on: the locale's.
    std::set<std::string> fixed = {"HOME", "LANG", "LOGNAME", "PATH", "USER"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LC_", 0) == 0)
            fixed.insert(std::string(*e).substr(0, std::string(*e).find('=')));
    std::string fixedNames;
    for (const std::string& name : fixed)
        fixedNames += (fixedNames.empty() ? "" : ",") + name;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString script = c.codebase + wxT("/index.php");
        WriteBytes(script, "<?php\n"
                           "$home = getenv('HOME');\n"
                           "$names = array_keys(getenv()); sort($names);\n"
                           "echo posix_geteuid(), ' ', posix_getuid(), \"\\n\", getcwd(), \"\\n\", $home, \"\\n\";\n"
                           "echo @file_put_contents($home . '/probe', 'x') === 1 ? 'writable' : 'read-only', \"\\n\";\n"
                           "echo implode(',', $names), \"\\n\";\n");
        wxString out;
        wxString err;
        wxString error;
        try {
            EXPECT_EQ(orvRunPhpScript(script, wxArrayString(), c.codebase, &out, &err), 0) << Utf8(err);
        } catch (const CCException& e) {
            error = e.GetMessage();
        }
        if (!c.error.empty()) {
            EXPECT_EQ(error, wxT("Cannot find the owner of the codebase '") + c.codebase + wxT("': ") + c.error);
            EXPECT_EQ(out, wxT(""));
            continue;
        }
        ASSERT_EQ(error, wxT(""));
        const std::vector<std::string> lines = orvtest::SplitLines(Bytes(out));
        ASSERT_EQ(lines.size(), 5u) << Bytes(out);
        EXPECT_EQ(lines[0], std::to_string(c.runner) + " " + std::to_string(c.runner));
        EXPECT_EQ(lines[1], Utf8(c.codebase));
        // A home of the run's own in the temporary folder, gone with it.
        EXPECT_EQ(lines[2].rfind(Utf8(tmp.Path()) + "/orv-php-", 0), 0u) << lines[2];
        EXPECT_FALSE(wxFileName::Exists(wxString::FromUTF8(lines[2].c_str()), wxFILE_EXISTS_ANY));
        EXPECT_EQ(lines[3], "writable");
        EXPECT_EQ(lines[4], fixedNames);
    }
}

// A codebase path with ".." leads out of folders that orvFolderOwner never
// judges: here it runs through nobody's folder att to root's codebase, and
// nobody swaps att/x with a link that makes the same path lead to a
// codebase of theirs. The program runs in the folder that was judged, as
// the user judged for it, whatever the path leads to by then.
TEST_F(PhpRunner, AProgramRunsInTheFolderThatWasJudgedWhateverItsPathLeadsToByThen)
{
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const uid_t web = getpwnam("www-data")->pw_uid;
    TempDir base;
    auto folder = [&](const wxString& name, uid_t uid) {
        const wxString path = base.File(name);
        EXPECT_EQ(mkdir(path.fn_str(), 0755), 0) << Utf8(path);
        EXPECT_EQ(chown(path.fn_str(), uid, uid), 0) << Utf8(path);
        return path;
    };
    // The way to the codebase runs through nobody's folder, so it is
    // walked with nobody's rights: they must be able to pass through.
    ASSERT_EQ(chmod(base.Path().fn_str(), 0755), 0);
    const wxString code = folder(wxT("code"), 0);
    folder(wxT("att"), nobody);
    folder(wxT("att/x"), nobody);
    for (const wxChar* name : {wxT("other"), wxT("other/p"), wxT("other/p/q"), wxT("other/code")})
        folder(name, nobody);
    ASSERT_EQ(symlink(base.File(wxT("other/p/q")).fn_str(), base.File(wxT("att/y")).fn_str()), 0);
    ASSERT_EQ(lchown(base.File(wxT("att/y")).fn_str(), nobody, nobody), 0);
    const wxString codebase = base.File(wxT("att/x/../../code"));

    // A stand-in for the interpreter: where it runs and as whom.
    WriteBytes(FakeFile(wxT("php")), "#!/bin/sh\ncat > /dev/null\npwd -P\nid -u\n");
    ASSERT_EQ(chmod(FakeFile(wxT("php")).fn_str(), 0755), 0);
    orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    struct ActiveBack {
        orvCfgServices& services;
        int saved;
        ~ActiveBack() { services.activePhp = saved; }
    } activeBack{services, services.activePhp};
    services.activePhp = kFakeEntry;

    const std::string judged = Utf8(code) + "\n" + std::to_string(web) + "\n";
    wxString out;
    ASSERT_EQ(orvRunPhpScript(wxT("index.php"), wxArrayString(), codebase, &out), 0);
    ASSERT_EQ(Bytes(out), judged);

    orvtest::NameSwapper swapper({{Utf8(base.File(wxT("att/x"))), Utf8(base.File(wxT("att/y")))}});
    ASSERT_TRUE(swapper.WaitForFirstSwap());
    long rounds = 0;
    long ran = 0;
    long leaks = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (leaks == 0 && std::chrono::steady_clock::now() < end) {
        ++rounds;
        try {
            out.clear();
            if (orvRunPhpScript(wxT("index.php"), wxArrayString(), codebase, &out) != 0)
                continue;
        } catch (const CCException&) {
            continue;  // the link was met: nobody runs it
        }
        ++ran;
        if (Bytes(out) != judged) {
            ++leaks;
            ADD_FAILURE() << "ran in " << Bytes(out);
        }
    }
    EXPECT_TRUE(swapper.Stop()) << "the swapper could not run as nobody";
    EXPECT_EQ(leaks, 0) << leaks << " of " << rounds << " rounds ran elsewhere";
    EXPECT_GT(ran, 0) << rounds << " rounds";
    std::printf("%ld rounds, %ld ran, %ld leaks, %ld swaps\n", rounds, ran, leaks, swapper.Swaps());
}

// A run whose home folder cannot be made runs nothing, and says why.
TEST_F(PhpRunner, AHomeFolderThatCannotBeMadeIsAnErrorWithItsReason)
{
    // A temporary folder that takes no new folder, root's included.
    const wxString proc = wxT("/proc");
    orvtest::ScopedEnv tmpEnv(wxT("TMPDIR"), proc);
    const wxString script = ms_tmp->File(wxT("home.php"));
    WriteBytes(script, "<?php echo 'ran';\n");
    wxString out;
    try {
        orvRunPhpScript(script, wxArrayString(), ms_tmp->Path(), &out, nullptr);
        ADD_FAILURE() << "no exception; output " << Bytes(out);
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Cannot create '") + proc + wxT("/orv-php-'\nNo such file or directory"));
    }
    EXPECT_EQ(out, wxT(""));
}

// A codebase without a user to run its PHP is an error, not a run as
// root: its folder's owner is none of the system's users.
TEST_F(PhpRunner, ACodebaseOfAnUnknownUserRunsNothing)
{
    const wxString orphan = ms_tmp->File(wxT("orphan codebase"));
    ASSERT_EQ(mkdir(orphan.fn_str(), 0755), 0);
    uid_t unknown = 54321;
    while (getpwuid(unknown))
        ++unknown;
    ASSERT_EQ(chown(orphan.fn_str(), unknown, 0), 0);
    WriteBytes(orphan + wxT("/index.php"), "<?php echo 'ran';\n");
    wxString out;
    try {
        orvRunPhpScript(orphan + wxT("/index.php"), wxArrayString(), orphan, &out, nullptr);
        ADD_FAILURE() << "no exception; output " << Bytes(out);
    } catch (const CCException& e) {
        EXPECT_EQ(e.GetMessage(), wxT("Cannot find the owner of the codebase '") + orphan +
                                      wxT("': no such folder, or its user is none of the system's"));
    }
    EXPECT_EQ(out, wxT(""));
}
