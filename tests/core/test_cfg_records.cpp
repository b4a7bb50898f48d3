// Configuration records on explicit files: member-name lists, defaults,
// how booleans, integers and lists are read, what a save writes and keeps,
// that loading the static part never writes static.ini, and which of the
// two files names the environment.
#include "core/cfg.h"
#include "core/cfg_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/utils.h>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

// Starts from a default-constructed record and loads over it, so any member the file does not name
// keeps its default. The record comes back by value, so each call gives a separate copy.
orvCfgDynamic LoadDynamic(const wxString& path)
{
    orvCfgDynamic dyn;
    dyn.Load(path);
    return dyn;
}

// Fills every site field from the host. The database name is the host up to its first dot, so
// "new.localhost" gives "new". The PHP number is the active-PHP marker unless one is given.
orvSiteInfo MakeSite(const wxChar* host, int phpNum = ORV_PHP_NUM_ACTIVE)
{
    orvSiteInfo s;
    s.host = host;
    s.dbName = wxString(host).BeforeFirst('.');
    s.drupalSiteDir = host;
    s.urlPath = wxT("path");
    s.codebaseDir = wxT("/srv/sites/drupal");
    s.phpNum = phpNum;
    return s;
}

// Searches the raw bytes of the file, so an expected part that contains "\r\n" checks the line
// ends as well as the text.
bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// Names are the non-empty runs between blanks and bars. The leading blank, the bar and the double
// blank in the input produce no empty names. Once the four names are used up, GetNextName keeps
// returning an empty string, however many more times Advance is called.
TEST(CfgNameLists, NamesAreRunsBetweenBlanksAndBarsAndArraysCountFromZero)
{
    orvCfgMemberNameList names(wxT(" host | dbName|phpNum  last "));
    const wxChar* expected[] = {wxT("host"), wxT("dbName"), wxT("phpNum"), wxT("last"), wxT(""), wxT("")};
    for (const wxChar* e : expected) {
        EXPECT_EQ(names.GetNextName(), wxString(e));
        names.Advance();
    }
    // An array list names its elements by index as decimal text, starting at "0". Eleven Advance
    // calls move it to "11".
    orvCfgArrayMemberNameList numbers;
    EXPECT_EQ(numbers.GetNextName(), wxT("0"));
    EXPECT_EQ(numbers.GetNextName(), wxT("0"));  // reading does not move
    for (int i = 0; i < 11; ++i)
        numbers.Advance();
    EXPECT_EQ(numbers.GetNextName(), wxT("11"));
}

// The file names only apachePort. Every other member, including the site list and its current and
// latest names, must stay at the value the record starts with.
TEST(CfgDynamic, AFileWithOnlyAnApachePortKeepsEveryOtherDefault)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    WriteBytes(path, "[services]\r\napachePort=9000\r\n");
    orvCfgDynamic dyn = LoadDynamic(path);
    EXPECT_TRUE(dyn.startup.startStackOnPanelStart);
    EXPECT_TRUE(dyn.startup.stopStackOnPanelQuit);
    EXPECT_FALSE(dyn.startup.openSiteOnStartup);
    EXPECT_EQ(dyn.services.apachePort, 9000);
    EXPECT_EQ(dyn.services.mysqlPort, 33066);
    EXPECT_EQ(dyn.services.activePhp, 0);
    EXPECT_EQ(dyn.services.isPhpFastCgi, 0);
    EXPECT_EQ(dyn.dlgDirs.selImportedSiteCodebase, wxT(""));
    EXPECT_EQ(dyn.dlgDirs.selImportedSiteDbDump, wxT(""));
    EXPECT_EQ(dyn.sites.GetSiteCount(), 0u);
    EXPECT_EQ(dyn.sites.GetLatestCreated(), wxT(""));
    EXPECT_EQ(dyn.sites.GetCurrent(), wxT(""));
}

TEST(CfgDynamic, BooleansAreTrueOnlyForOneAndIntsTakeTheLeadingNumber)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    // startStackOnPanelStart defaults to true, so false results are visible.
    const struct {
        const char* value;
        bool expected;
    } bools[] = {{"1", true}, {"0", false}, {"true", false}, {"yes", false}, {"TRUE", false},
                 {"2", false}, {"", true}};
    for (const auto& c : bools) {
        WriteBytes(path, std::string("[startup]\r\nstartStackOnPanelStart=") + c.value + "\r\n");
        EXPECT_EQ(LoadDynamic(path).startup.startStackOnPanelStart, c.expected) << '"' << c.value << '"';
    }
    // openSiteOnStartup defaults to false, so "yes" reading false shows only that it was not taken
    // as true.
    WriteBytes(path, "[startup]\r\nstopStackOnPanelQuit=0\r\nopenSiteOnStartup=yes\r\n");
    EXPECT_FALSE(LoadDynamic(path).startup.stopStackOnPanelQuit);
    EXPECT_FALSE(LoadDynamic(path).startup.openSiteOnStartup);

    const struct {
        const char* value;
        int expected;
    } ints[] = {{"3307", 3307}, {" 3307", 3307}, {"\t 3307", 3307}, {"3307abc", 3307}, {"3307 8", 3307},
                {"-12", -12}, {"+7", 7}, {"0x10", 0}, {"", 33066}, {"abc", 33066}, {"-", 33066},
                {"2147483647", 2147483647}, {"2147483648", 33066}, {"99999999999999999999", 33066}};
    for (const auto& c : ints) {
        WriteBytes(path, std::string("[services]\r\nmysqlPort=") + c.value + "\r\n");
        EXPECT_EQ(LoadDynamic(path).services.mysqlPort, c.expected) << '"' << c.value << '"';
    }
}

// Groups m_sites/0 and m_sites/1 are read. Number 2 is missing, so reading stops there and group 3
// with d.localhost is never loaded.
TEST(CfgDynamic, SitesAreReadUntilTheFirstGapAndSavedDenselyNumbered)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    WriteBytes(path,
               "[sites]\r\nlatestCreated=b.localhost\r\ncurrent=a.localhost\r\n"
               "[sites/m_sites/0]\r\nhost=a.localhost\r\ndbName=a\r\ndrupalSiteDir=a.localhost\r\n"
               "urlPath=\r\ncodebaseDir=/srv/a\r\nphpNum=1\r\n"
               "[sites/m_sites/1]\r\nhost=b.localhost\r\ndbName=b\r\n"
               "[sites/m_sites/3]\r\nhost=d.localhost\r\n");
    orvCfgDynamic dyn = LoadDynamic(path);
    ASSERT_EQ(dyn.sites.GetSiteCount(), 2u);
    EXPECT_EQ(dyn.sites.GetCurrent(), wxT("a.localhost"));
    EXPECT_EQ(dyn.sites.GetLatestCreated(), wxT("b.localhost"));
    const orvSiteInfo a = dyn.sites.GetSiteAt(0), b = dyn.sites.GetSiteAt(1);
    EXPECT_EQ(a.host, wxT("a.localhost"));
    EXPECT_EQ(a.codebaseDir, wxT("/srv/a"));
    EXPECT_EQ(a.phpNum, 1);
    EXPECT_EQ(b.host, wxT("b.localhost"));
    EXPECT_EQ(b.codebaseDir, wxT(""));  // missing: empty, the default codebase
    EXPECT_EQ(b.phpNum, 10000);         // missing: follows the active PHP

    // The save numbers the loaded sites again from 0. Because d.localhost was never loaded,
    // neither its group nor its host is written back.
    dyn.Save(path);
    const std::string text = ReadBytes(path);
    EXPECT_TRUE(Contains(text, "[sites/m_sites/0]\r\nhost=a.localhost\r\n")) << text;
    EXPECT_TRUE(Contains(text, "[sites/m_sites/1]\r\nhost=b.localhost\r\n")) << text;
    EXPECT_FALSE(Contains(text, "m_sites/3")) << text;
    EXPECT_FALSE(Contains(text, "d.localhost")) << text;
    EXPECT_EQ(LoadDynamic(path).sites.GetSiteCount(), 2u);

    // An emptied list leaves no numbered group at all.
    dyn.sites.SetSites({});
    // current is kept after the list is emptied: it lives in the [sites] group, not in a numbered
    // group.
    dyn.Save(path);
    const std::string empty = ReadBytes(path);
    EXPECT_FALSE(Contains(empty, "m_sites")) << empty;
    EXPECT_TRUE(Contains(empty, "current=a.localhost")) << empty;
}

// Element 1 counts because the group "m_sites/1" exists. Element 0 counts only because the key "0"
// sits in the m_sites group, so it is read with empty fields and host "".
TEST(CfgDynamic, AnEntryNamedByTheNextNumberAlsoCountsAsAnElement)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    WriteBytes(path, "[sites/m_sites]\r\n0=x\r\n[sites/m_sites/1]\r\nhost=b\r\n");
    orvCfgDynamic dyn = LoadDynamic(path);
    ASSERT_EQ(dyn.sites.GetSiteCount(), 2u);
    EXPECT_EQ(dyn.sites.GetSiteAt(0).host, wxT(""));
    EXPECT_EQ(dyn.sites.GetSiteAt(1).host, wxT("b"));
}

TEST(CfgDynamic, SaveWritesEveryMemberAndKeepsWhatNoRecordNames)
{
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    // A save into a missing file writes every member with its default.
    orvCfgDynamic().Save(path);
    // Groups and keys come out in the records' member order, each group holding all its members.
    // Booleans are written as 1 or 0.
    EXPECT_EQ(ReadBytes(path),
              "[startup]\r\nstartStackOnPanelStart=1\r\nstopStackOnPanelQuit=1\r\nopenSiteOnStartup=0\r\n"
              "[services]\r\napachePort=8082\r\nmysqlPort=33066\r\nactivePhp=0\r\nisPhpFastCgi=0\r\n"
              "[dlgDirs]\r\nselImportedSiteCodebase=\r\nselImportedSiteDbDump=\r\n"
              "[sites]\r\nlatestCreated=\r\ncurrent=\r\n");

    // The comment, the [registry] group, handAdded and the key mine inside a site group belong to
    // no record member. The save that follows shows which of them survive.
    WriteBytes(path,
               "; my notes\r\n[registry]\r\nexportSiteEnv=live\r\nexportSiteUsername=\r\n"
               "[services]\r\nhandAdded=x\r\napachePort=1\r\n[sites/m_sites/0]\r\nhost=old\r\nmine=y\r\n");
    orvCfgDynamic dyn = LoadDynamic(path);
    dyn.startup.openSiteOnStartup = true;
    dyn.services.apachePort = 8080;
    dyn.services.isPhpFastCgi = 1;
    dyn.dlgDirs.selImportedSiteDbDump = wxString::FromUTF8("/home/j\xC3\xB6rg/dumps");
    // The loaded list already holds "old" at index 0, so the added site becomes index 1 and the
    // count on reading back is 2.
    dyn.sites.SetSite(MakeSite(wxT("new.localhost"), 2));
    dyn.sites.SetCurrent(wxT("new.localhost"));
    dyn.Save(path);

    const std::string text = ReadBytes(path);
    EXPECT_TRUE(Contains(text, "; my notes\r\n")) << text;
    EXPECT_TRUE(Contains(text, "[registry]\r\nexportSiteEnv=live\r\nexportSiteUsername=\r\n")) << text;
    EXPECT_TRUE(Contains(text, "handAdded=x\r\n")) << text;
    // The list's group is rewritten whole: keys inside it do not survive.
    EXPECT_FALSE(Contains(text, "mine=y")) << text;

    orvCfgDynamic back = LoadDynamic(path);
    EXPECT_TRUE(back.startup.openSiteOnStartup);
    EXPECT_EQ(back.services.apachePort, 8080);
    EXPECT_EQ(back.services.isPhpFastCgi, 1);
    EXPECT_EQ(back.dlgDirs.selImportedSiteDbDump, dyn.dlgDirs.selImportedSiteDbDump);
    // The site's fields written through SetSite, including the explicit PHP number 2, must read
    // back unchanged.
    EXPECT_EQ(back.sites.GetCurrent(), wxT("new.localhost"));
    ASSERT_EQ(back.sites.GetSiteCount(), 2u);
    const orvSiteInfo s = back.sites.GetSiteAt(1);
    EXPECT_EQ(s.host, wxT("new.localhost"));
    EXPECT_EQ(s.dbName, wxT("new"));
    EXPECT_EQ(s.drupalSiteDir, wxT("new.localhost"));
    EXPECT_EQ(s.urlPath, wxT("path"));
    EXPECT_EQ(s.codebaseDir, wxT("/srv/sites/drupal"));
    EXPECT_EQ(s.phpNum, 2);
}

// Loading static.ini is only a read. The file's bytes and its modification time are compared
// afterwards to prove it was not rewritten.
TEST(CfgStatic, ReadsEveryGroupAndTheDensePhpListWithoutWritingTheFile)
{
    TempDir dir;
    const wxString path = dir.File(wxT("static.ini"));
    const std::string original =
        "[common]\nsiteDir=/srv/sites\ninstallDir=/opt/stack\noqVer=2.1\nunknown=z\n"
        "[help]\nmainPage=http://help/main\nimportSite=http://help/import\n"
        "[apache]\nname=Apache\nexecutablePath=/usr/sbin/apache2\nversionParam=-v\nversionRegex=Apache/([\\d\\.]+)\n"
        "pidFile=logs/httpd.pid\n"
        "[mysql]\nname=MariaDB\nmysqlDumpPath=bin/mysqldump\npidFile=data/mysql.pid\n"
        "[setupScript]\npath=scripts/setup.php\n"
        "[php/0]\nid=php8_2\nexecutablePath=php8_2/php\ncgiExecutablePath=php8_2/php-cgi\nconfigPath=php8_2/php.ini\n"
        "[php/1]\nid=php8_2b\n"
        "[php/3]\nid=never\n"
        "[phpMyAdmin]\nconfigPath=phpmyadmin/config.inc.php\n";
    WriteBytes(path, original);
    // The timestamp is taken before the load, so any write during Load would change it.
    const wxDateTime before = wxFileName(path).GetModificationTime();

    orvCfgStatic st;
    st.php.resize(5);  // whatever was there, the list is the file's
    st.Load(path);
    EXPECT_EQ(st.common.siteDir, wxT("/srv/sites"));
    EXPECT_EQ(st.common.installDir, wxT("/opt/stack"));
    EXPECT_EQ(st.common.oqVer, wxT("2.1"));
    EXPECT_EQ(st.common.drupalDir, wxT(""));
    EXPECT_EQ(st.help.mainPage, wxT("http://help/main"));
    EXPECT_EQ(st.help.importSite, wxT("http://help/import"));
    EXPECT_EQ(st.apache.versionRegex, wxT("Apache/([\\d\\.]+)"));
    EXPECT_EQ(st.apache.pidFile, wxT("logs/httpd.pid"));
    EXPECT_EQ(st.mysql.name, wxT("MariaDB"));
    EXPECT_EQ(st.mysql.mysqlDumpPath, wxT("bin/mysqldump"));
    EXPECT_EQ(st.setupScript.path, wxT("scripts/setup.php"));
    EXPECT_EQ(st.phpMyAdmin.configPath, wxT("phpmyadmin/config.inc.php"));
    // php/2 is missing, so php/3 ("never") is not read. The five entries set up before the load
    // are replaced, not merged.
    ASSERT_EQ(st.php.size(), 2u);
    EXPECT_EQ(st.php[0].id, wxT("php8_2"));
    EXPECT_EQ(st.php[0].cgiExecutablePath, wxT("php8_2/php-cgi"));
    EXPECT_EQ(st.php[0].configPath, wxT("php8_2/php.ini"));
    EXPECT_EQ(st.php[1].id, wxT("php8_2b"));
    // A php group that lacks a key leaves that field empty.
    EXPECT_EQ(st.php[1].executablePath, wxT(""));

    // The unknown key, the LF line ends and the key order all remain as written.
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_TRUE(wxFileName(path).GetModificationTime() == before);

    // A static.ini without php groups has no PHP entries at all.
    WriteBytes(path, "[common]\ninstallDir=/x\n");
    st.Load(path);
    EXPECT_TRUE(st.php.empty());
    EXPECT_EQ(st.apache.executablePath, wxT(""));
}

TEST(CfgFiles, DynamicValuesReadBackAsWrittenAndOnlyStaticPathsNameTheEnvironment)
{
    // Names chosen by whoever made the folders: one spells a secret of the
    // panel's environment, others its home.
    wxSetEnv(wxT("GITHUB_TOKEN"), wxT("s3cret"));
    TempDir dir;
    const wxString path = dir.File(wxT("dynamic.ini"));
    orvCfgDynamic dyn;
    orvSiteInfo site = MakeSite(wxT("a.localhost"));
    // Each form of variable reference is used here: %NAME%, ${NAME}, $NAME and $(NAME). The test
    // shows that none of them is expanded when a dynamic file is read or saved.
    site.codebaseDir = wxT("/srv/x%GITHUB_TOKEN%");
    site.urlPath = wxT("${GITHUB_TOKEN}");
    dyn.sites.SetSite(site);
    dyn.dlgDirs.selImportedSiteCodebase = wxT("/srv/x$HOME");
    dyn.dlgDirs.selImportedSiteDbDump = wxT("/srv/x%HOME%/$(GITHUB_TOKEN)");
    dyn.Save(path);

    // A fresh load, saved again as the next exit does: each value stays
    // what was chosen, and the secret is in no file.
    orvCfgDynamic back = LoadDynamic(path);
    // A second save from a fresh load is needed. A value expanded on reading would be written out
    // expanded here, and the token's value would reach the file.
    back.Save(path);
    back = LoadDynamic(path);
    ASSERT_EQ(back.sites.GetSiteCount(), 1u);
    EXPECT_EQ(back.sites.GetSiteAt(0).codebaseDir, wxT("/srv/x%GITHUB_TOKEN%"));
    EXPECT_EQ(back.sites.GetSiteAt(0).urlPath, wxT("${GITHUB_TOKEN}"));
    EXPECT_EQ(back.dlgDirs.selImportedSiteCodebase, wxT("/srv/x$HOME"));
    EXPECT_EQ(back.dlgDirs.selImportedSiteDbDump, wxT("/srv/x%HOME%/$(GITHUB_TOKEN)"));
    const std::string text = ReadBytes(path);
    // The file must hold the reference as written, never the variable's value.
    EXPECT_FALSE(Contains(text, "s3cret")) << text;
    EXPECT_TRUE(Contains(text, "codebaseDir=/srv/x%GITHUB_TOKEN%\r\n")) << text;

    // static.ini, the stack's description, may name the environment in its
    // paths; a backslash keeps a sign literal there.
    wxSetEnv(wxT("ORVT_STACK"), wxT("/opt/stack"));
    const wxString staticPath = dir.File(wxT("static.ini"));
    // In a static file %ORVT_STACK% expands to "/opt/stack", giving "/opt/stack/a". The backslash
    // before the second one keeps it literal, and the backslash itself is dropped.
    WriteBytes(staticPath, "[common]\ninstallDir=%ORVT_STACK%/a\nsiteDir=\\%ORVT_STACK%\n");
    orvCfgStatic st;
    st.Load(staticPath);
    EXPECT_EQ(st.common.installDir, wxT("/opt/stack/a"));
    EXPECT_EQ(st.common.siteDir, wxT("%ORVT_STACK%"));
    // The token variable is removed so that later tests in this process do not see it. ORVT_STACK
    // is left set.
    wxUnsetEnv(wxT("GITHUB_TOKEN"));
}
