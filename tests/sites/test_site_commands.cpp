// Creating a site through its command against the real stack: the site
// manager's creation, the web server restart through the service
// controller, the stack's setup script (run with the active PHP entry) and
// the taken-over administrator hash; the setup-script command's argument
// list, failures and log line; and the password kept out of a real log file
// when the command runs on the background worker.
//
// The configured setup script is wrapped for this program: a few lines of
// PHP record the arguments it was given, one per line, and then run the
// stack's own script, so every test sees both what the script received and
// what it did.
#include "core/bg_command.h"
#include "core/log_file.h"
#include "core/utils.h"
#include "sites/site_commands.h"
#include "support/site_cmd_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>

using namespace orvtest;
using namespace orvtest::sitecmd;

namespace {

std::string E(const wxString& text)
{
    return U8(orvEncodeScriptArg(text));
}

class CreateSiteCmd : public SiteCommandTest {
protected:
    static void SetUpTestSuite()
    {
        SiteCommandTest::SetUpTestSuite();
        const wxString script = ScriptPath();
        ASSERT_TRUE(wxRenameFile(script, RealScript()));
        // It also leaves a folder and a file of root's own in the new site's
        // files folder, as a setup that runs as root does.
        const std::string files = std::string(Stack().SiteDir().utf8_str()) + "/sites/";
        WriteBytes(script, "<?php\nfile_put_contents(__DIR__ . '/received.txt', implode(\"\\n\", "
                           "array_slice($argv, 1)) . \"\\n\");\n"
                           "$h = parse_url(base64_decode(substr($argv[7] ?? '', 10)), PHP_URL_HOST);\n"
                           "$f = '" + files + "' . $h . '/files';\n"
                           "if ($h && is_dir($f) && @mkdir(\"$f/css\", 0700)) {\n"
                           "  file_put_contents(\"$f/css/setup.css\", 'x'); chmod(\"$f/css/setup.css\", 0600);\n}\n"
                           "require __DIR__ . '/orv-setup.real.php';\n");
    }
    static void TearDownTestSuite()
    {
        wxRenameFile(RealScript(), ScriptPath(), true);
        SiteCommandTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        SiteCommandTest::SetUp();
        // Empty until the script runs; any user the script runs as may
        // write it.
        WriteBytes(ReceivedFile(), "");
        ASSERT_EQ(chmod(ReceivedFile().fn_str(), 0666), 0);
    }

    static wxString ScriptPath()
    {
        orvConfig& cfg = orvConfig::Get();
        return cfg.GetInstallPath(cfg.GetStatic().setupScript.path);
    }
    static wxString RealScript() { return wxFileName(ScriptPath()).GetPath() + wxT("/orv-setup.real.php"); }
    static wxString ReceivedFile() { return wxFileName(ScriptPath()).GetPath() + wxT("/received.txt"); }
    // The arguments of the last run of the configured script.
    static std::vector<std::string> Received() { return FileLines(ReceivedFile()); }

    static std::string Sql(const std::string& sql)
    {
        std::string out = Stack().RunSql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static std::string Port() { return std::to_string(Stack().ApachePort()); }

    // True when PHP accepts plain as the password of hash.
    static bool PasswordVerifies(const wxString& plain, const std::string& hash)
    {
        TempDir tmp;
        return RunProgram({"/usr/bin/php", "-r", "exit(password_verify($argv[1], $argv[2]) ? 0 : 1);", U8(plain), hash},
                          "", tmp.Path())
                   .exitCode == 0;
    }
};

// Receives the done events of the queued commands.
class DoneSink : public wxEvtHandler {
public:
    DoneSink() { Bind(orvEVT_BG_COMMAND_DONE, &DoneSink::OnDone, this); }
    int m_count = 0;
    bool m_ok = false;
    wxString m_message;
    bool m_isCreateCopy = false;

private:
    void OnDone(orvBgCommandDoneEvent& event)
    {
        ++m_count;
        m_ok = event.IsOk();
        m_message = event.GetErrorMessage();
        m_isCreateCopy = dynamic_cast<orvCommandCreateSite*>(event.GetCommand()) != nullptr;
    }
};

}  // namespace

TEST(EncodeScriptArg, IsBase64OfTheUtf8BytesUpToTheFirstZero)
{
    const struct {
        wxString text;
        const char* expected;
    } cases[] = {
        {wxString(), ""},
        {wxT("a"), "YQ=="},
        {wxT("ab"), "YWI="},
        {wxT("abc"), "YWJj"},
        {wxT("orvane"), "b3J2YW5l"},
        {wxString::FromUTF8("Café ☕"), "Q2Fmw6kg4piV"},
        {wxString(wxT("ab\0cd"), 5), "YWI="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(orvEncodeScriptArg(c.text)), c.expected) << U8(c.text);
}

TEST_F(CreateSiteCmd, CustomDetailsInstallTheSiteWhichARestartedApacheServes)
{
    const pid_t before = StartApache();
    ASSERT_NE(before, 0);
    const orvSiteWInfo w = Details(wxT("new.test"));
    LogRecorder log;
    EXPECT_TRUE(orvCommandCreateSite(Stack().NewSite(wxT("new.test"), wxT("new_db")), w, nullptr).Run());

    // The script got every value encoded, in order; an empty URL path
    // leaves "//" at the end of the base URL.
    const std::string url = "http://new.test:" + Port() + "//";
    EXPECT_EQ(Received(), (std::vector<std::string>{"finishinst", "--profile=b3J2YW5l", "--site_name=Q2Fmw6kg4piV",
                                                    "--username=YWRtaW4=", "--password=" + E(w.password),
                                                    "--email=" + E(w.email), "--baseurl=" + E(wxString(url))}));
    EXPECT_EQ(Sql("SELECT name, mail FROM new_db.users WHERE uid=1"), "admin\tadmin@new.test");
    EXPECT_TRUE(PasswordVerifies(w.password, Sql("SELECT pass FROM new_db.users WHERE uid=1")));
    EXPECT_EQ(Sql("SELECT value FROM new_db.variable WHERE name='base_url'"), url);
    EXPECT_EQ(Sql("SELECT value FROM new_db.variable WHERE name='install_profile'"), "orvane");

    // Restarted: a new process that knows the new virtual host.
    EXPECT_EQ(log.Count(wxT("orvSvcController::RestartSvc() SvcId:0 CurSt:run ")), 1);
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssRunning);
    EXPECT_NE(ApachePid(), before);
    const std::string page = Get(wxT("new.test"), "/");
    EXPECT_TRUE(HasLine(page, "Site folder: sites/new.test")) << page;
    EXPECT_TRUE(HasLine(page, "Database: OK new_db (users: 1)")) << page;
    EXPECT_TRUE(HasLine(page, "Site name: Café ☕")) << page;

    // What the setup left in the files folder as root is the web server's.
    const wxString css = Stack().SiteDir() + wxT("/sites/new.test/files/css");
    for (const wxString& path : {css, css + wxT("/setup.css")}) {
        struct stat st;
        ASSERT_EQ(lstat(path.fn_str(), &st), 0) << path.utf8_str();
        EXPECT_EQ(st.st_uid, getpwnam("www-data")->pw_uid) << path.utf8_str();
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0775u : 0664u) << path.utf8_str();
    }

    EXPECT_EQ(log.Count(wxT("orvCommandSiteSetupPhpScript() launched")), 1);
    const wxString line = wxT(" \"") + ScriptPath() + wxT("\" finishinst --profile=orvane --site_name=") + w.siteName +
                          wxT(" --username=admin --password=******** --email=admin@new.test --baseurl=") +
                          wxString(url);
    EXPECT_EQ(log.Count(line), 1) << log.Dump();
    EXPECT_EQ(log.Count(w.password), 0);
    EXPECT_EQ(log.Count(orvEncodeScriptArg(w.password)), 0);
}

// The setup script loads the new site's settings.php, seeded from the
// codebase: it runs as the codebase's owner (their ids and groups), as the
// web server's user in a codebase of root's (the stack's own), never as
// root; its home is a folder of the run's own.
TEST_F(CreateSiteCmd, TheSetupScriptRunsAsTheOwnerOfTheCodebaseOrTheWebServer)
{
    const wxString codebase = Stack().SiteDir();
    const wxString seed = Stack().SitesDir() + wxT("/default/settings.php");
    const wxString witness = codebase + wxT("/euid");
    WriteBytes(seed, "<?php @file_put_contents(dirname(__DIR__, 2) . '/euid', posix_geteuid() . ' ' . posix_getegid() . "
                     "' ' . implode(',', posix_getgroups()) . ' ' . getenv('HOME')); ?>" + ReadBytes(seed));
    struct OwnerBack {
        wxString path;
        ~OwnerBack()
        {
            wxRemoveFile(path + wxT("/euid"));
            EXPECT_EQ(chown(path.fn_str(), 0, 0), 0);
            EXPECT_EQ(chown((path + wxT("/sites")).fn_str(), 0, 0), 0);
        }
    } ownerBack{codebase};
    const std::string web = std::to_string(getpwnam("www-data")->pw_uid);

    struct Case {
        const char* what;
        uid_t uid;
        const wxChar* host;
        std::string ran;  // what the witness holds, up to its length
    } cases[] = {
        {"nobody's codebase", 65534, wxT("nobody.test"), "65534 65534 65534 "},
        {"root's codebase", 0, wxT("root.test"), web + " " + web + " " + web + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The codebase and its sites folder, where the site folder is made
        // (as the codebase's owner).
        ASSERT_EQ(chown(codebase.fn_str(), c.uid, c.uid), 0);
        ASSERT_EQ(chown((codebase + wxT("/sites")).fn_str(), c.uid, c.uid), 0);
        // Empty, and writable by whoever the script runs as.
        WriteBytes(witness, "");
        ASSERT_EQ(chmod(witness.fn_str(), 0666), 0);
        const wxString db = wxString(c.host).BeforeFirst(wxT('.')) + wxT("_db");
        EXPECT_EQ(ErrorOf([&] {
                      orvCommandCreateSite(Stack().NewSite(c.host, db), Details(c.host), nullptr).Run();
                  }),
                  wxT(""));
        const std::string ran = ReadBytes(witness);
        EXPECT_EQ(ran.substr(0, c.ran.size()), c.ran);
        EXPECT_NE(ran.find(" " + U8(wxFileName::GetTempDir()) + "/orv-php-"), std::string::npos) << ran;
        EXPECT_EQ(Sql("SELECT name FROM " + U8(db) + ".users WHERE uid=1"), "admin");
    }
}

TEST_F(CreateSiteCmd, TakenOverDetailsGiveUserOneTheLatestSitesHashAndAStoppedApacheStaysStopped)
{
    orvSiteWInfo w;
    Mgr().GetLatestCreatedSiteWInfo(&w);
    const std::string hash = Sql("SELECT pass FROM drupal.users WHERE uid=1");
    ASSERT_EQ(U8(w.password), hash);
    w.host = wxT("copy.test");
    w.siteName = wxT("Copy");
    w.email = wxString();
    w.customDetails = false;
    orvSiteInfo site = Stack().NewSite(wxT("copy.test"), wxT("copy_db"));
    site.urlPath = wxT("blog");

    LogRecorder log;
    EXPECT_TRUE(orvCommandCreateSite(site, w, nullptr).Run());

    const std::vector<std::string> args = Received();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[4], "--password=" + E(w.password));
    // An empty e-mail is an empty value, nothing after the sign.
    EXPECT_EQ(args[5], "--email=");
    EXPECT_EQ(Sql("SELECT value FROM copy_db.variable WHERE name='base_url'"),
              "http://copy.test:" + Port() + "/blog/");
    // Both administrators now share one password.
    EXPECT_EQ(Sql("SELECT pass FROM copy_db.users WHERE uid=1"), hash);

    EXPECT_EQ(log.Count(wxT("orvSvcController::RestartSvc() SvcId:0 CurSt:notR")), 1);
    EXPECT_EQ(Controller()->GetSvcState(svcApache), ssNotRunning);
    EXPECT_FALSE(PortAccepts(Stack().ApachePort()));
}

TEST_F(CreateSiteCmd, FailuresStopTheCommandWhereTheyHappen)
{
    const pid_t apache = StartApache();
    ASSERT_NE(apache, 0);
    const std::string defaultHash = Sql("SELECT pass FROM drupal.users WHERE uid=1");

    // The site manager refuses: no restart, no script.
    orvSiteWInfo w = Details(wxT("localhost"));
    w.customDetails = false;
    const SiteStack::State before = Stack().Snapshot();
    EXPECT_EQ(ErrorOf([&] { orvCommandCreateSite(Stack().NewSite(wxT("localhost"), wxT("x_db")), w, nullptr).Run(); }),
              wxT("'localhost' site name is reserved"));
    EXPECT_TRUE(SameState(before, Stack().Snapshot()));
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(ApachePid(), apache);

    // The script fails (its base URL names the default site, which is
    // installed already): its error text is the message, the new site stays
    // as created, uninstalled, and no password is written anywhere.
    const wxString message =
        ErrorOf([&] { orvCommandCreateSite(Stack().NewSite(wxT("half.test"), wxT("half_db")), w, nullptr).Run(); });
    EXPECT_EQ(message, wxT("Web install failed.\nScript stderr contents: Site is already installed - database 'drupal'\n"));
    EXPECT_FALSE(Received().empty());
    EXPECT_TRUE(Stack().HasDatabase("half_db"));
    EXPECT_EQ(Sql("SHOW TABLES FROM half_db"), "");
    EXPECT_TRUE(Stack().SavedDynamic().sites.HasSite(wxT("half.test")));
    EXPECT_EQ(Sql("SELECT pass FROM drupal.users WHERE uid=1"), defaultHash);
}

// The setup-script command on a script of the test's own, in a folder whose
// name has a blank: the exact argument vector, the exit code rule and the
// error text, with the password masked there too.
TEST_F(CreateSiteCmd, SetupScriptCommandPassesTheExactArgumentsAndReportsAFailingScript)
{
    TempDir tmp;
    const wxString dir = tmp.File(wxT("my scripts"));
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    const wxString script = dir + wxT("/rec.php");
    WriteBytes(script, "<?php\nfile_put_contents(__DIR__ . '/args.txt', implode(\"\\n\", array_slice($argv, 1)));\n"
                       "if (base64_decode(substr($argv[3], 12)) === 'fail') {\n"
                       "  fwrite(STDOUT, 'ignored');\n"
                       "  fwrite(STDERR, 'boom ' . $argv[5]);\n"
                       "  exit(3);\n"
                       "}\n");
    // A codebase of nobody's, who writes the record beside the script.
    ASSERT_EQ(chown(dir.fn_str(), 65534, 65534), 0);
    orvSiteWInfo w = Details(wxT("x.test"));
    w.siteName = wxT("ok");
    w.email = wxString();

    EXPECT_TRUE(orvCommandSiteSetupPhpScript(script, wxT("http://x.test:1/p/"), w, dir).Run());
    EXPECT_EQ(ReadBytes(dir + wxT("/args.txt")),
              "finishinst\n--profile=b3J2YW5l\n--site_name=b2s=\n--username=YWRtaW4=\n--password=" + E(w.password) +
                  "\n--email=\n--baseurl=" + E(wxT("http://x.test:1/p/")));

    w.siteName = wxT("fail");
    LogRecorder log;
    EXPECT_EQ(ErrorOf([&] { orvCommandSiteSetupPhpScript(script, wxT("http://x.test:1/p/"), w, dir).Run(); }),
              wxT("Web install failed.\nScript stderr contents: boom --password=********"));
    EXPECT_EQ(log.Count(orvEncodeScriptArg(w.password)), 0) << log.Dump();
    EXPECT_EQ(log.Count(wxT("Exit code:3")), 1);
}

// On the background worker, as the Sites page runs it: the done event
// carries a copy of the command, and the log file holds neither the
// password nor its encoded form, only the masked setup line.
TEST_F(CreateSiteCmd, QueuedCreationKeepsThePasswordOutOfTheLogFile)
{
    TempDir tmp;
    const wxString logPath = tmp.File(wxT("orvpanel.log"));
    wxLog::EnableLogging(true);
    const wxLogLevel prevLevel = wxLog::GetLogLevel();
    const bool prevVerbose = wxLog::GetVerbose();
    wxLog::SetLogLevel(wxLOG_Info);
    wxLog::SetVerbose(true);
    wxLogFile* file = new wxLogFile(logPath);
    wxLog* prev = wxLog::SetActiveTarget(file);

    const orvSiteWInfo w = Details(wxT("q.test"));
    DoneSink sink;
    {
        // The scheduler runs a copy: the copy must carry every detail.
        const orvCommandCreateSite original(Stack().NewSite(wxT("q.test"), wxT("q_db")), w, nullptr);
        orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(original.Clone(), &sink);
    }
    EXPECT_TRUE(PumpUntil([&] { return sink.m_count == 1; }, 60000));
    orvSingleton<orvBgCommandScheduler>::Destroy();
    wxLog::FlushActive();
    wxLog::SetActiveTarget(prev);
    delete file;
    wxLog::SetLogLevel(prevLevel);
    wxLog::SetVerbose(prevVerbose);

    EXPECT_TRUE(sink.m_ok) << U8(sink.m_message);
    EXPECT_TRUE(sink.m_isCreateCopy);
    EXPECT_EQ(Sql("SELECT name, mail FROM q_db.users WHERE uid=1"), "admin\tadmin@q.test");

    const std::string text = ReadBytes(logPath);
    EXPECT_EQ(text.find(U8(w.password)), std::string::npos) << text;
    EXPECT_EQ(text.find(E(w.password)), std::string::npos) << text;
    EXPECT_NE(text.find(" --username=admin --password=******** --email=admin@q.test --baseurl=http://q.test:"),
              std::string::npos)
        << text;
    // The encoded arguments went to the interpreter on its standard input:
    // the logged interpreter command line holds none of them.
    EXPECT_EQ(text.find("YWRtaW4="), std::string::npos) << text;
    EXPECT_NE(text.find("/php.ini -r "), std::string::npos) << text;
}
