// The site export commands against the laid-out stack: the stack's drush
// (its archive tool, wrapped by a stand-in that records its arguments and
// environment before it runs) makes real archives of the stack's sites;
// stand-ins named scp and ssh in the tools folder record how the hosting
// service would be called and answer with the exit codes and output a test
// gives them. The archive made at the user's chosen place goes to the
// desktop user (SUDO_UID and SUDO_GID name "nobody"), the one on its way to
// the service stays root's. Also the ssh path rule, the tool runner, the
// shell quoting, and the destination dialog's folder rule and remembered
// folder.
#include "core/cfg.h"
#include "sites/site_export.h"
#include "support/impexp_support.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/modalhook.h>

#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

typedef std::vector<std::string> Lines;

const orvCfgCommon& Common()
{
    return orvConfig::Get().GetStatic().common;
}

class ExportCommand : public SiteStackTest {
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        // The stack's drush behind a recorder; the stand-ins of the
        // service's tools in the tools folder.
        // A test may give drush a script to source before it starts.
        ms_drushOriginal = ReadBytes(DrushPath());
        const std::string before = "'" + Utf8(Record(wxT("drush"))) + ".before'";
        WriteRecorder(DrushPath(), Record(wxT("drush")),
                      "[ -f " + before + " ] && . " + before + "\n"
                      "exec php \"$(dirname \"$(readlink -f \"$0\")\")/drush.php\" \"$@\"");
        // scp keeps a copy of the archive it was given, its owner, and the
        // mode and owner of the folder it lay in, before it answers.
        const std::string scp = "'" + Utf8(Record(wxT("scp"))) + "'";
        WriteRecorder(Common().binToolsDir + wxT("/scp"), Record(wxT("scp")),
                      "n=$(($# - 1)); eval \"src=\\${$n}\"\n"
                      "stat -c '%a %U' \"$(dirname \"$src\")\" > " + scp + ".dirmode\n"
                      "stat -c '%U:%G' \"$src\" > " + scp + ".owner\n"
                      "cp \"$src\" " + scp + ".archive\n"
                      "[ -f " + scp + ".exit ] && exit $(cat " + scp + ".exit)\nexit 0");
        WriteRecorder(Common().binToolsDir + wxT("/ssh"), Record(wxT("ssh")));
    }
    static void TearDownTestSuite()
    {
        WriteScript(DrushPath(), ms_drushOriginal.substr(ms_drushOriginal.find('\n') + 1));
        wxRemoveFile(Common().binToolsDir + wxT("/scp"));
        wxRemoveFile(Common().binToolsDir + wxT("/ssh"));
    }
    void SetUp() override
    {
        SiteStackTest::SetUp();
        for (const wxChar* tool : {wxT("drush"), wxT("scp"), wxT("ssh")})
            for (const wxChar* ext : {wxT(".args"), wxT(".env"), wxT(".stdout"), wxT(".stderr"), wxT(".exit"),
                                      wxT(".archive"), wxT(".dirmode"), wxT(".owner"), wxT(".before"), wxT(".cwd")})
                Remove(Record(tool) + ext);
        // drush never runs as root: its records are empty files that any
        // user it runs as may write.
        for (const wxChar* ext : {wxT(".args"), wxT(".env"), wxT(".cwd")}) {
            WriteBytes(Record(wxT("drush")) + ext, "");
            ASSERT_EQ(chmod((Record(wxT("drush")) + ext).fn_str(), 0666), 0);
        }
    }

    static void Remove(const wxString& path)
    {
        if (wxFileName::FileExists(path))
            wxRemoveFile(path);
    }
    static wxString DrushPath() { return orvConfig::Get().GetInstallPath(Common().drushDir) + wxT("/drush"); }
    static wxString DumpToolDir()
    {
        const orvConfig& cfg = orvConfig::Get();
        return wxFileName(cfg.GetInstallPath(cfg.GetStatic().mysql.mysqlDumpPath)).GetPath();
    }
    static wxString Record(const wxString& tool) { return Stack().Scratch() + wxT("/") + tool; }
    static Lines Args(const wxString& tool) { return FileLines(Record(tool) + wxT(".args")); }

    static orvSiteInfo DefaultSite() { return Dynamic().sites.GetSite(wxT("localhost")); }

    // True when the archive is the tool's: a tar.gz with the manifest, the
    // database dump and the site's settings.php.
    static ::testing::AssertionResult IsSiteArchive(const wxString& path, const wxString& siteDir)
    {
        const Lines entries = TarEntries(path);
        bool manifest = false, dump = false, settings = false;
        const std::string settingsEnd = "/sites/" + Utf8(siteDir) + "/settings.php";
        for (const std::string& e : entries) {
            manifest = manifest || e == "MANIFEST.ini";
            dump = dump || e == std::string(SiteStack::DefaultDbName()) + ".sql";
            settings = settings || (e.size() > settingsEnd.size() &&
                                    e.compare(e.size() - settingsEnd.size(), settingsEnd.size(), settingsEnd) == 0);
        }
        if (manifest && dump && settings)
            return ::testing::AssertionSuccess();
        std::string all;
        for (const std::string& e : entries)
            all += e + "\n";
        return ::testing::AssertionFailure() << Utf8(path) << " is not a site archive; entries:\n" << all;
    }

    static std::string ms_drushOriginal;
};

std::string ExportCommand::ms_drushOriginal;

// Export to the hosting service: the temporary folder is a private one.
class ExportToService : public ExportCommand {
protected:
    void SetUp() override
    {
        ExportCommand::SetUp();
        m_tmpEnv.reset(new ScopedEnv(wxT("TMPDIR"), m_tmp.Path()));
    }
    void TearDown() override
    {
        m_tmpEnv.reset();
        ExportCommand::TearDown();
    }

    // The archive as scp was given it.
    static wxString Archive() { return Record(wxT("scp")) + wxT(".archive"); }
    // What the temporary folder holds.
    wxArrayString TmpEntries() const
    {
        wxArrayString names;
        wxDir dir(m_tmp.Path());
        wxString name;
        for (bool ok = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); ok;
             ok = dir.GetNext(&name))
            names.Add(name);
        names.Sort();
        return names;
    }
    // path, when it is name in a folder of the command's own in the
    // temporary folder (inner: in a folder of that name there); "" otherwise.
    std::string InFolderOfItsOwn(const std::string& path, const std::string& inner) const
    {
        const std::string prefix = Utf8(m_tmp.Path()) + "/orv-export-";
        const std::string suffix = inner + "/orvane-drupal.tmp.tar.gz";
        if (path.rfind(prefix, 0) != 0 || path.size() <= prefix.size() + suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            path.find('/', prefix.size()) != path.size() - suffix.size())
            return std::string();
        return path;
    }
    // The archive path drush was given: in the home folder of its run.
    std::string DrushArchivePath() const
    {
        const Lines drush = Args(wxT("drush"));
        const std::string option = "--destination=";
        if (drush.size() < 4 || drush[3].rfind(option, 0) != 0)
            return std::string();
        return InFolderOfItsOwn(drush[3].substr(option.size()), "/work");
    }

    TempDir m_tmp;
    std::unique_ptr<ScopedEnv> m_tmpEnv;
};

Lines SshOptions(const std::string& key)
{
    return {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-q", "-i", key};
}

// A folder of the desktop user's (nobody) for the test's length, where the
// archive may go.
class NobodysFolder {
public:
    NobodysFolder()
    {
        EXPECT_EQ(chown(m_dir.Path().fn_str(), 65534, 65534), 0);
        EXPECT_EQ(chmod(m_dir.Path().fn_str(), 0755), 0);
    }
    wxString File(const wxString& name) const { return m_dir.File(name); }
    const wxString& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

// The desktop user at the export's destination for the test's length.
class DesktopUserNobody {
public:
    DesktopUserNobody() : m_uid(wxT("SUDO_UID"), wxT("65534")), m_gid(wxT("SUDO_GID"), wxT("65534")) {}

private:
    ScopedEnv m_uid;
    ScopedEnv m_gid;
};

// The owner of path as "uid:gid", of the name itself when link is set;
// "" when there is no such name.
std::string OwnerOf(const wxString& path, bool link = false)
{
    struct stat st;
    const int rc = link ? lstat(path.fn_str(), &st) : stat(path.fn_str(), &st);
    return rc == 0 ? std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) : std::string();
}

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST_F(ExportCommand, ArchivesASiteWithTheSecondPhpAndTheToolsFirstOnPath)
{
    // A second codebase holding one site that uses the stack's database.
    const wxString codebase = Stack().Scratch() + wxT("/other codebase");
    ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/shop"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    WriteBytes(codebase + wxT("/sites/shop/settings.php"), ReadBytes(Stack().SitesDir() + wxT("/default/settings.php")));
    orvSiteInfo shop = Stack().NewSite(wxT("shop.test"), wxT("drupal"));
    shop.drupalSiteDir = wxT("shop");
    shop.codebaseDir = codebase;

    TempDir out;
    const orvCfgPhp& php = orvConfig::Get().GetStatic().php.at(1);
    const std::string expectedPath = Utf8(php.GetExeDir() + wxT(":") + Common().drushDir + wxT(":") +
                                          Common().binToolsDir + wxT(":") + DumpToolDir() +
                                          wxT(":/usr/sbin:/usr/bin:/sbin:/bin"));

    // drush is given the codebase folder that was judged, as the system
    // names it: never a ".." that could lead it out of the judged folders.
    orvSiteInfo shopUp = shop;
    shopUp.codebaseDir = codebase + wxT("/sites/..");

    struct Case {
        orvSiteInfo site;
        wxString root;
    } cases[] = {
        // An empty codebase: common.siteDir as it stands in static.ini.
        {DefaultSite(), Common().siteDir},
        {shop, codebase},
        {shopUp, codebase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.site.drupalSiteDir));
        // A name the user typed, with an earlier file of that name.
        const wxString dest = out.File(wxT("my export's $HOME;|&& `x` ") + c.site.drupalSiteDir + wxT(".tar.gz"));
        WriteBytes(dest, "an older export");

        orvCommandSiteExportToFile cmd(c.site, dest);
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));

        EXPECT_TRUE(IsSiteArchive(dest, c.site.drupalSiteDir));
        // drush wrote under the chosen name in the home folder of its run,
        // made fresh in the temporary folder, and gone with the command.
        const Lines args = Args(wxT("drush"));
        ASSERT_EQ(args.size(), 5u);
        EXPECT_EQ(Lines(args.begin(), args.begin() + 3),
                  Lines({"archive-dump", Utf8(c.site.drupalSiteDir), "--root=" + Utf8(c.root)}));
        const wxString made = wxString::FromUTF8(args[3].c_str()).Mid(wxStrlen(wxT("--destination=")));
        EXPECT_TRUE(args[3].rfind("--destination=", 0) == 0) << args[3];
        EXPECT_EQ(wxFileName(made).GetFullName(), wxFileName(dest).GetFullName());
        EXPECT_TRUE(wxFileName(made).GetPath().StartsWith(wxFileName::GetTempDir() + wxT("/orv-export-")))
            << args[3];
        EXPECT_FALSE(wxFileName::DirExists(wxFileName(made).GetPath()));
        EXPECT_EQ(args[4], "-v");
        const Lines env = FileLines(Record(wxT("drush")) + wxT(".env"));
        EXPECT_EQ(EnvValue(env, "PHPRC"), Utf8(php.GetIniDir()));
        EXPECT_EQ(EnvValue(env, "PATH"), expectedPath);
        // Both codebases are root's alone: the web server's user runs it.
        EXPECT_EQ(EnvValue(env, "USER"), "www-data");
    }
}

// drush loads the site's settings.php, and root never runs it: it runs as
// the owner of the codebase folder (their ids and groups, a home folder of
// the run's own and none of the panel's environment), as the web server's
// user in a codebase of root's, whoever owns what the codebase holds or
// what its links lead to. The archive it makes still reaches the chosen
// place.
TEST_F(ExportCommand, DrushRunsAsTheOwnerOfTheCodebaseOrTheWebServer)
{
    ScopedEnv secret(wxT("ORV_PANEL_SECRET"), wxT("s3cret"));
    const std::string witnessCode =
        "<?php @file_put_contents(__DIR__ . '/euid', posix_geteuid() . ' ' . posix_getegid() . ' ' . "
        "implode(',', posix_getgroups()) . ' ' . getenv('HOME')); ?>";
    const uid_t web = getpwnam("www-data")->pw_uid;
    struct Case {
        const char* what;
        uid_t uid;        // the codebase folder's owner
        uid_t siteOwner;  // the owner of the site folder and its settings.php
        uid_t runner;     // who drush runs as (their group has the same number)
        const char* user;
        bool linked = false;  // sites/shop is root's link to the site folder elsewhere
    } cases[] = {
        {"nobody's codebase", 65534, 65534, 65534, "nobody"},
        {"root's codebase", 0, 0, web, "www-data"},
        // What the codebase holds is not looked at: the web server runs
        // that PHP as its user for every request anyway.
        {"root's codebase with nobody's site folder", 0, 65534, web, "www-data"},
        {"root's codebase linking to nobody's site folder", 0, 65534, web, "www-data", true},
    };
    TempDir out;
    WriteBytes(Record(wxT("drush")) + wxT(".before"),
               "stat -c '%u %a' . > " + Utf8(orvShellQuote(Record(wxT("drush")) + wxT(".cwd"))) + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString codebase = Stack().Scratch() + wxT("/codebase of ") +
                                  wxString::Format(wxT("%u %u%s"), c.uid, c.siteOwner, c.linked ? " linked" : "");
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        if (c.linked) {
            const wxString site = codebase + wxT(" site");
            ASSERT_TRUE(wxFileName::Mkdir(site));
            ASSERT_EQ(symlink(site.fn_str(), (codebase + wxT("/sites/shop")).fn_str()), 0);
        } else {
            ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites/shop")));
        }
        WriteBytes(codebase + wxT("/sites/shop/settings.php"),
                   witnessCode + ReadBytes(Stack().SitesDir() + wxT("/default/settings.php")));
        // Empty, and writable by whoever drush runs as.
        const wxString witness = codebase + wxT("/sites/shop/euid");
        WriteBytes(witness, "");
        ASSERT_EQ(chmod(witness.fn_str(), 0666), 0);
        for (const wxString& path : {codebase, codebase + wxT("/sites")})
            ASSERT_EQ(chown(path.fn_str(), c.uid, c.uid), 0) << Utf8(path);
        for (const wxString& path : {codebase + wxT("/sites/shop"), codebase + wxT("/sites/shop/settings.php")})
            ASSERT_EQ(chown(path.fn_str(), c.siteOwner, c.siteOwner), 0) << Utf8(path);
        orvSiteInfo shop = Stack().NewSite(wxT("shop.test"), wxT("drupal"));
        shop.drupalSiteDir = wxT("shop");
        shop.codebaseDir = codebase;
        const wxString dest = out.File(wxFileName(codebase).GetFullName() + wxT(".tar.gz"));

        orvCommandSiteExportToFile cmd(shop, dest);
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));

        const Lines env = FileLines(Record(wxT("drush")) + wxT(".env"));
        const std::string home = EnvValue(env, "HOME");
        const std::string id = std::to_string(c.runner);
        EXPECT_EQ(ReadBytes(witness), id + " " + id + " " + id + " " + home);
        // The archive tool keeps a link as a link.
        if (c.linked)
            EXPECT_TRUE(FileExists(dest));
        else
            EXPECT_TRUE(IsSiteArchive(dest, wxT("shop")));
        EXPECT_EQ(OwnerOf(dest, true), "0:0");
        EXPECT_EQ(EnvValue(env, "ORV_PANEL_SECRET"), "<unset>");
        EXPECT_EQ(EnvValue(env, "USER"), c.user);
        // Its home, its working folder and where it wrote the archive: a
        // private folder of its own in one of root's, gone with the command.
        EXPECT_EQ(EnvValue(env, "PWD"), home);
        EXPECT_EQ(ReadBytes(Record(wxT("drush")) + wxT(".cwd")), id + " 700\n") << home;
        EXPECT_EQ(Args(wxT("drush")).at(3), "--destination=" + home + "/" + Utf8(wxFileName(dest).GetFullName()));
        EXPECT_FALSE(wxFileName::Exists(wxString::FromUTF8(home.c_str()), wxFILE_EXISTS_ANY)) << home;
    }
}

// The site folder is drush's one argument that is no option's value.
TEST_F(ExportCommand, ASiteFolderThatWouldBeReadAsAnOptionIsRefused)
{
    TempDir out;
    for (const wxChar* dir : {wxT("-v"), wxT("--root=/"), wxT("--destination=/etc/x")}) {
        orvSiteInfo site = DefaultSite();
        site.drupalSiteDir = dir;
        orvCommandSiteExportToFile cmd(site, out.File(wxT("x.tar.gz")));
        EXPECT_EQ(ErrorOf([&] { cmd.Run(); }), wxString(wxT("Export failed.\nInvalid site folder '")) + dir + wxT("'"));
        EXPECT_TRUE(Args(wxT("drush")).empty());
    }
}

TEST_F(ExportCommand, ADrushFailureIsReportedWithItsErrorOutput)
{
    TempDir out;
    const wxString dest = out.File(wxT("gone.tar.gz"));
    WriteBytes(dest, "an older export");
    orvSiteInfo site = DefaultSite();
    site.drupalSiteDir = wxT("missing");

    orvCommandSiteExportToFile cmd(site, dest);
    const wxString message = ErrorOf([&] { cmd.Run(); });
    // The archive tool's own complaint, whole.
    EXPECT_TRUE(message.StartsWith(wxT("Export failed.\nSTDERR:Site not found: '"))) << message;
    EXPECT_TRUE(message.EndsWith(wxT("/sites/missing/settings.php' does not exist\n"))) << message;
    // The earlier archive is as it was: only a finished one replaces it.
    EXPECT_EQ(ReadBytes(dest), "an older export");
}

TEST_F(ExportCommand, TheArchiveGoesToTheDesktopUserAndALinkAtItsNameIsReplaced)
{
    DesktopUserNobody nobody;
    NobodysFolder out;
    // Root's own files, where a link put at the chosen name may lead.
    TempDir elsewhere;
    const wxString precious = elsewhere.File(wxT("precious"));
    WriteBytes(precious, "root's own");
    const wxString nowhere = elsewhere.File(wxT("not there"));

    struct Case {
        const char* what;
        wxString linkTo;  // "": the name is free
    } cases[] = {
        {"a free name", wxT("")},
        // Put there after the user chose the name, before the export runs.
        {"a link to a file of root's", precious},
        {"a link leading nowhere", nowhere},
    };
    const wxString dest = out.File(wxT("my site.tar.gz"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.linkTo.empty()) {
            wxRemoveFile(dest);
            ASSERT_EQ(symlink(c.linkTo.fn_str(), dest.fn_str()), 0);
        }
        orvCommandSiteExportToFile cmd(DefaultSite(), dest);
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));

        EXPECT_TRUE(IsRegularFile(dest));
        EXPECT_EQ(OwnerOf(dest, true), "65534:65534");
        // The whole database is in it: for its owner only.
        struct stat st;
        ASSERT_EQ(lstat(dest.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(IsSiteArchive(dest, wxT("default")));
    }
    // Nothing was written or given away through the links.
    EXPECT_EQ(ReadBytes(precious), "root's own");
    EXPECT_EQ(OwnerOf(precious), "0:0");
    EXPECT_FALSE(wxFileName::Exists(nowhere));
}

TEST_F(ExportCommand, ALinkPutAtTheNameWhileTheArchiveIsMadeIsReplacedNotWrittenThrough)
{
    DesktopUserNobody nobody;
    NobodysFolder out;
    TempDir elsewhere;
    const wxString target = elsewhere.File(wxT("root's file"));
    const wxString dest = out.File(wxT("my site.tar.gz"));
    // The link appears after the command cleared the name, as drush starts
    // (a link that leads nowhere yet, which drush would write through), put
    // by whoever may write in the folder: here also the web server's user,
    // as whom drush runs.
    ASSERT_EQ(chmod(out.Path().fn_str(), 0777), 0);
    WriteBytes(Record(wxT("drush")) + wxT(".before"),
               Utf8(wxT("ln -s ") + orvShellQuote(target) + wxT(" ") + orvShellQuote(dest)) + "\n");

    orvCommandSiteExportToFile cmd(DefaultSite(), dest);
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));
    // The archive took the link's place; nothing was made where it led.
    EXPECT_TRUE(IsRegularFile(dest));
    EXPECT_EQ(OwnerOf(dest, true), "65534:65534");
    EXPECT_TRUE(IsSiteArchive(dest, wxT("default")));
    EXPECT_FALSE(wxFileName::Exists(target, wxFILE_EXISTS_ANY));
}

// The chosen folder lies behind a link. With a desktop user, the archive
// is written with that user's rights: their own link leads where it leads
// for them, and a link another user put there leads nowhere they could not
// write themselves. Root at the desktop follows no link that another user
// could change.
TEST_F(ExportCommand, AFolderBehindALinkIsReachedWithTheDesktopUsersRights)
{
    TempDir out;
    // Root's folder, which nobody may enter but not write.
    TempDir roots;
    // The desktop user's (nobody's) home, with a Downloads link of their
    // own to another folder of theirs.
    const wxString home = out.File(wxT("home"));
    const wxString disk = out.File(wxT("other disk"));
    for (const wxString& d : {home, disk}) {
        ASSERT_EQ(mkdir(d.fn_str(), 0755), 0);
        ASSERT_EQ(chown(d.fn_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(RunAsUser("nobody", [&] { return symlink(disk.fn_str(), (home + wxT("/Downloads")).fn_str()) == 0; }),
              0);
    // A folder every user may write to, where daemon put a link to root's
    // folder.
    const wxString shared = out.File(wxT("shared"));
    ASSERT_EQ(mkdir(shared.fn_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.fn_str(), 01777), 0);
    ASSERT_EQ(RunAsUser("daemon", [&] { return symlink(roots.Path().fn_str(), (shared + wxT("/out")).fn_str()) == 0; }),
              0);

    struct Case {
        const char* what;
        bool nobodyAtTheDesktop;
        wxString dest;
        wxString lands;    // where the archive must be; "": nowhere
        wxString message;  // the error, when there is one
    } cases[] = {
        {"the desktop user's own link", true, home + wxT("/Downloads/site.tar.gz"), disk + wxT("/site.tar.gz"),
         wxString()},
        {"another user's link to root's folder", true, shared + wxT("/out/site.tar.gz"), wxString(),
         wxT("Export failed.\nCannot save the archive as ") + shared + wxT("/out/site.tar.gz: Permission denied")},
        {"root at the desktop, a link in another user's folder", false, home + wxT("/Downloads/root.tar.gz"),
         wxString(),
         wxT("Export failed.\nCannot save the archive as ") + home +
             wxT("/Downloads/root.tar.gz: A link where other users can write is not followed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DesktopUserNobody> nobody(c.nobodyAtTheDesktop ? new DesktopUserNobody : nullptr);
        orvCommandSiteExportToFile cmd(DefaultSite(), c.dest);
        EXPECT_EQ(ErrorOf([&] { cmd.Run(); }), c.message);
        if (!c.lands.empty()) {
            EXPECT_TRUE(IsRegularFile(c.lands));
            EXPECT_EQ(OwnerOf(c.lands, true), "65534:65534");
            EXPECT_TRUE(IsSiteArchive(c.lands, wxT("default")));
        }
    }
    // Nothing was made where the other links led, nor beside the names.
    wxArrayString left;
    wxDir::GetAllFiles(roots.Path(), &left, wxT("*"), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    EXPECT_TRUE(left.empty()) << Utf8(left.empty() ? wxString() : left[0]);
    left.clear();
    wxDir::GetAllFiles(disk, &left, wxT("*"), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    EXPECT_EQ(left.size(), 1u);
}

TEST_F(ExportToService, SendsTheArchiveWithScpAndImportsItThroughSsh)
{
    struct Case {
        wxString key;
        std::string keyArg;
    } cases[] = {
        {wxT("/root/keys/id_rsa"), "/root/keys/id_rsa"},
        // A key path as the Windows dialog would give it.
        {wxT("E:\\keys\\k1"), "/cygdrive/E/keys/k1"},
    };
    // A file another user put under the archive's name in the shared
    // temporary folder: neither read, nor replaced, nor followed.
    const wxString planted = m_tmp.File(wxT("orvane-drupal.tmp.tar.gz"));
    WriteBytes(planted, "somebody else's");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyArg);
        orvCommandSiteExportToOC cmd(DefaultSite(), wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), c.key, wxT("dev"));
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));

        // The archive was made afresh in the home folder of drush's run and
        // taken into a folder of the command's own, which only root could
        // enter; both are gone now.
        ASSERT_NE(DrushArchivePath(), "") << Args(wxT("drush")).at(3);
        const Lines scpArgs = Args(wxT("scp"));
        ASSERT_GE(scpArgs.size(), 2u);
        const std::string archive = InFolderOfItsOwn(scpArgs[scpArgs.size() - 2], "");
        ASSERT_NE(archive, "") << scpArgs[scpArgs.size() - 2];
        EXPECT_TRUE(IsSiteArchive(Archive(), wxT("default")));
        EXPECT_EQ(ReadBytes(Record(wxT("scp")) + wxT(".dirmode")), "700 root\n");
        wxArrayString onlyPlanted;
        onlyPlanted.Add(wxT("orvane-drupal.tmp.tar.gz"));
        EXPECT_EQ(TmpEntries(), onlyPlanted);
        EXPECT_EQ(ReadBytes(planted), "somebody else's");

        Lines scp = {"-S", Utf8(Common().binToolsDir) + "/ssh"};
        for (const std::string& o : SshOptions(c.keyArg))
            scp.push_back(o);
        scp.push_back("--");
        scp.push_back(archive);
        scp.push_back("jane@ssh.oc.test:/home/jane");
        EXPECT_EQ(Args(wxT("scp")), scp);

        Lines ssh = SshOptions(c.keyArg);
        for (const char* a : {"-l", "jane", "--", "ssh.oc.test", "drush", "@shop.dev", "oc-site-archive-import",
                              "/home/jane/orvane-drupal.tmp.tar.gz"})
            ssh.push_back(a);
        EXPECT_EQ(Args(wxT("ssh")), ssh);
    }
}

TEST_F(ExportToService, WithoutAKeyMakesTheArchiveAndSendsNothing)
{
    orvCommandSiteExportToOC cmd(DefaultSite(), wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), wxT(""), wxT("dev"));
    EXPECT_EQ(ErrorOf([&] { cmd.Run(); }), wxT("Site export error. Private key is not specified"));
    // The archive was made, and went with its folder.
    EXPECT_NE(DrushArchivePath(), "") << Args(wxT("drush")).at(3);
    EXPECT_TRUE(TmpEntries().empty());
    EXPECT_FALSE(FileExists(Record(wxT("scp")) + wxT(".args")));
    EXPECT_FALSE(FileExists(Record(wxT("ssh")) + wxT(".args")));
}

TEST_F(ExportToService, ScpAndSshFailuresCarryTheirCodeAndOutput)
{
    orvCommandSiteExportToOC cmd(DefaultSite(), wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), wxT("dev"));

    WriteBytes(Record(wxT("scp")) + wxT(".exit"), "1");
    WriteBytes(Record(wxT("scp")) + wxT(".stdout"), "scp said\n");
    WriteBytes(Record(wxT("scp")) + wxT(".stderr"), "Permission denied (publickey).\n");
    EXPECT_EQ(ErrorOf([&] { cmd.Run(); }),
              wxT("Export failed. scp error:1\nSTDERR:Permission denied (publickey).\n\nSTDOUT:scp said\n"));
    // The remote import is not started; the archive went with its folder.
    EXPECT_FALSE(FileExists(Record(wxT("ssh")) + wxT(".args")));
    EXPECT_TRUE(IsSiteArchive(Archive(), wxT("default")));
    EXPECT_TRUE(TmpEntries().empty());

    // scp succeeds (still talking), ssh fails silently on its output: the
    // message holds ssh's texts only.
    Remove(Record(wxT("scp")) + wxT(".exit"));
    WriteBytes(Record(wxT("ssh")) + wxT(".exit"), "255");
    WriteBytes(Record(wxT("ssh")) + wxT(".stderr"), "Connection closed by 10.0.0.1\n");
    EXPECT_EQ(ErrorOf([&] { cmd.Run(); }),
              wxT("Export failed. ssh error:255\nSTDERR:Connection closed by 10.0.0.1\n\nSTDOUT:"));
}

TEST_F(ExportToService, NamesTypedForTheServiceRunNothing)
{
    // The remote command is one line for the service's shell: odd names
    // reach it quoted, plain ones as they are.
    const wxString witness = m_tmp.File(wxT("ran"));
    orvCommandSiteExportToOC odd(DefaultSite(), wxT("jane doe"), wxT("my shop; touch ") + witness, wxT("ssh.oc.test"),
                                 wxT("/k"), wxT("dev"));
    EXPECT_EQ(ErrorOf([&] { odd.Run(); }), wxT(""));
    const Lines ssh = Args(wxT("ssh"));
    ASSERT_EQ(ssh.size(), 15u);
    EXPECT_EQ(ssh[11], "drush");
    EXPECT_EQ(ssh[12], "'@my shop; touch " + Utf8(witness) + ".dev'");
    EXPECT_EQ(ssh[14], "'/home/jane doe/orvane-drupal.tmp.tar.gz'");
    // scp's remote path goes to the same shell, quoted the same way.
    EXPECT_EQ(Args(wxT("scp")).back(), "jane doe@ssh.oc.test:'/home/jane doe'");

    // A user or host that begins with a dash would be an option of scp and
    // ssh (a proxy command runs here); one with a '/' makes scp's
    // destination a local path ("x/y@host:/home/x/y" is a file here, which
    // root would write), and a further '@' or ':' moves its host and path.
    // All refused before either tool runs.
    const wxString local = m_tmp.File(wxT("local"));
    const wxString names[] = {wxT("-oProxyCommand=touch ") + witness, local, wxT("jane@evil.test"),
                              wxT("host:/tmp/x"), wxT("jane\nx")};
    for (const wxString& name : names) {
        for (const bool inUser : {true, false}) {
            SCOPED_TRACE(Utf8(name) + (inUser ? " as user" : " as host"));
            const wxString user = inUser ? name : wxString(wxT("jane"));
            const wxString host = inUser ? wxString(wxT("ssh.oc.test")) : name;
            Remove(Record(wxT("scp")) + wxT(".args"));
            orvCommandSiteExportToOC cmd(DefaultSite(), user, wxT("shop"), host, wxT("/k"), wxT("dev"));
            EXPECT_EQ(ErrorOf([&] { cmd.Run(); }), wxT("Site export error. Invalid user or host name"));
            EXPECT_FALSE(FileExists(Record(wxT("scp")) + wxT(".args")));
        }
    }
    EXPECT_FALSE(FileExists(witness));
}

TEST_F(ExportToService, TheArchiveOnItsWayStaysRootsWhoeverIsAtTheDesktop)
{
    DesktopUserNobody nobody;
    orvCommandSiteExportToOC cmd(DefaultSite(), wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), wxT("dev"));
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(cmd.Run()); }), wxT(""));
    EXPECT_EQ(ReadBytes(Record(wxT("scp")) + wxT(".owner")), "root:root\n");
    EXPECT_EQ(ReadBytes(Record(wxT("scp")) + wxT(".dirmode")), "700 root\n");
}

TEST_F(ExportCommand, RunBinToolInheritsOrReplacesTheEnvironment)
{
    const wxString tool = Common().binToolsDir + wxT("/envtool");
    WriteScript(tool, "env\necho failing >&2\nexit 7\n");
    ScopedEnv probe(wxT("ORV_EXPORT_PROBE"), wxT("inherited"));

    wxString out, err;
    // An empty map: the tool inherits our environment (no ".exe", the
    // configured folder).
    EXPECT_EQ(orvRunBinTool(wxT("envtool"), wxArrayString(), orvEnvVarMap(), &out, &err), 7);
    EXPECT_TRUE(out.Contains(wxT("\nORV_EXPORT_PROBE=inherited\n"))) << out;
    EXPECT_EQ(err, wxT("failing\n"));

    // A map: it is the tool's whole environment.
    orvEnvVarMap env;
    env[wxT("ONLY")] = wxT("this");
    EXPECT_EQ(orvRunBinTool(wxT("envtool"), wxArrayString(), env, &out, &err), 7);
    EXPECT_TRUE(out.Contains(wxT("ONLY=this\n"))) << out;
    EXPECT_FALSE(out.Contains(wxT("ORV_EXPORT_PROBE"))) << out;
    wxRemoveFile(tool);
}

TEST(ToCygwinPath, TurnsDrivesAndBackslashesIntoSshPaths)
{
    struct Case {
        const wxChar* in;
        const wxChar* out;
    } cases[] = {
        {wxT(""), wxT("")},
        {wxT("k"), wxT("k")},
        {wxT("\\"), wxT("\\")},  // too short to be touched
        {wxT("E:\\keys\\k1"), wxT("/cygdrive/E/keys/k1")},
        {wxT("d:\\Users\\me\\id_rsa"), wxT("/cygdrive/d/Users/me/id_rsa")},
        {wxT("D:/mixed\\slashes"), wxT("/cygdrive/D/mixed/slashes")},
        {wxT("C:"), wxT("/cygdrive/C")},
        {wxT("keys\\k1"), wxT("keys/k1")},
        {wxT("\\\\server\\share\\k"), wxT("//server/share/k")},
        // Linux paths pass unchanged.
        {wxT("/home/me/.ssh/id_rsa"), wxT("/home/me/.ssh/id_rsa")},
        {wxT("/opt/stack/bin/ssh"), wxT("/opt/stack/bin/ssh")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvToCygwinPath(c.in), c.out) << Utf8(c.in);
}

TEST(ShellQuote, EveryTextReachesTheProgramAsOneUnchangedWord)
{
    TempDir dir;
    const wxString texts[] = {wxT(""), wxT("plain"), wxT("two words"), wxT("it's"), wxT("''"), wxT("\"$HOME\""),
                              wxT("`id`; |&& rm -rf x"), wxT("a\\b\\'c"), wxT("line\nbreak"), wxT("*?[a]~ !#")};
    for (const wxString& text : texts) {
        const std::string line = "printf '%s' " + Utf8(orvShellQuote(text));
        const ProgramResult r = RunProgram({"/bin/sh", "-c", line}, std::string(), dir.Path());
        EXPECT_EQ(r.exitCode, 0) << line;
        EXPECT_EQ(r.out, Utf8(text)) << line;
    }
}

// --- the destination dialog --------------------------------------------------

namespace {

// The destination command with the dialog replaced by a scripted answer.
class ScriptedDestFile : public orvCommandSiteExportSelectDestFile {
public:
    ScriptedDestFile(const wxString& name, bool ok, const wxString& path)
        : orvCommandSiteExportSelectDestFile(nullptr, name), m_ok(ok), m_answerPath(path)
    {
    }

    int m_shown = 0;
    wxString m_startDir;
    wxString m_defaultFile;

protected:
    bool ShowSaveDialog(const wxString& startDir, const wxString& defaultFile, wxString* path) override
    {
        ++m_shown;
        m_startDir = startDir;
        m_defaultFile = defaultFile;
        if (!m_ok)
            return false;
        *path = m_answerPath;
        return true;
    }

private:
    bool m_ok;
    wxString m_answerPath;
};

std::string SavedDlgDir()
{
    // Each call reads dynamic.ini afresh.
    const orvConfig& cfg = orvConfig::Get();
    const wxString key = wxT("exportSiteFileDlgDir");
    return cfg.HasRegistryValue(key) ? Utf8(cfg.GetRegistryValue(key)) : "<none>";
}

}  // namespace

TEST_F(ExportCommand, DestinationStartsInDownloadsOrHomeThenWhereTheLastFileWent)
{
    TempDir home;
    ScopedEnv homeEnv(wxT("HOME"), home.Path());

    // No remembered folder and no Downloads: the home folder.
    ScriptedDestFile first(wxT("default"), true, home.File(wxT("out/default.tar.gz")));
    EXPECT_TRUE(first.Run());
    EXPECT_EQ(first.m_startDir, home.Path());
    EXPECT_EQ(first.m_defaultFile, wxT("default.tar.gz"));
    EXPECT_EQ(first.GetPath(), home.File(wxT("out/default.tar.gz")));
    // Written to dynamic.ini at once.
    EXPECT_EQ(SavedDlgDir(), Utf8(home.File(wxT("out"))));

    // The next choice starts there, even with a Downloads folder now.
    ASSERT_TRUE(wxMkdir(home.File(wxT("Downloads"))));
    ScriptedDestFile second(wxT("shop.test"), false, wxT(""));
    EXPECT_FALSE(second.Run());
    EXPECT_EQ(second.m_startDir, home.File(wxT("out")));
    EXPECT_EQ(second.m_defaultFile, wxT("shop.test.tar.gz"));
    // Cancelled: no path, the key unchanged.
    EXPECT_EQ(second.GetPath(), wxT(""));
    EXPECT_EQ(SavedDlgDir(), Utf8(home.File(wxT("out"))));

    // Without the key, Downloads wins over the home folder; a cancel
    // writes no key.
    Stack().Reset();
    ScriptedDestFile third(wxT("default"), false, wxT(""));
    EXPECT_FALSE(third.Run());
    EXPECT_EQ(third.m_startDir, home.File(wxT("Downloads")));
    EXPECT_EQ(SavedDlgDir(), "<none>");

    // A copy carries the chosen path.
    std::unique_ptr<orvICommand> copy(first.Clone());
    EXPECT_EQ(static_cast<orvCommandSiteExportSelectDestFile*>(copy.get())->GetPath(),
              home.File(wxT("out/default.tar.gz")));
}

namespace {

// Notes how the save dialog was set up and cancels it without showing it.
// (A chosen file cannot be scripted this way: the toolkit's chooser only
// reports a path once it has been shown and the user typed one.)
class SaveDialogCancel : public wxModalDialogHook {
public:
    SaveDialogCancel() { Register(); }

    int m_seen = 0;
    wxString m_message, m_dir, m_file, m_wildcard;
    long m_style = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        wxFileDialog* dlg = dynamic_cast<wxFileDialog*>(dialog);
        if (!dlg)
            return wxID_NONE;
        ++m_seen;
        m_message = dlg->GetMessage();
        m_dir = dlg->GetDirectory();
        m_file = dlg->GetFilename();
        m_wildcard = dlg->GetWildcard();
        m_style = dlg->GetWindowStyle();
        return wxID_CANCEL;
    }
};

}  // namespace

TEST_F(ExportCommand, TheSaveDialogIsTheToolkitsWithTheExportSettings)
{
    if (!dynamic_cast<wxApp*>(wxAppConsole::GetInstance()))
        GTEST_SKIP() << "the save dialog needs a display (run under xvfb-run)";
    TempDir home;
    ScopedEnv homeEnv(wxT("HOME"), home.Path());
    ASSERT_TRUE(wxMkdir(home.File(wxT("Downloads"))));

    SaveDialogCancel cancel;
    orvCommandSiteExportSelectDestFile cmd(nullptr, wxT("default"));
    EXPECT_FALSE(cmd.Run());
    EXPECT_EQ(cancel.m_seen, 1);
    EXPECT_EQ(cancel.m_message, wxT("Export site..."));
    EXPECT_EQ(cancel.m_dir, home.File(wxT("Downloads")));
    EXPECT_EQ(cancel.m_file, wxT("default.tar.gz"));
    EXPECT_EQ(cancel.m_wildcard, wxT("All files |*"));
    EXPECT_EQ(cancel.m_style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(cmd.GetPath(), wxT(""));
    EXPECT_EQ(SavedDlgDir(), "<none>");
}
