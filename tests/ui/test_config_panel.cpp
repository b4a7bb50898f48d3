// The Config page on a real display with a laid-out stack: what it shows
// of the configuration and gives back to the dialog, the "Edit" links, the
// phpinfo page written into the shared temporary folder and handed to the
// desktop user, its layout, and the PHP choice reaching the running Apache
// through the settings dialog's OK.
//
// Editor and browser openings go to a recording xdg-open put first on
// PATH; it runs as the desktop user, as the real one would, and reads the
// file it was given, to show that this user can. The temporary folder is a
// sticky folder of the test's own, like /tmp.
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "core/common.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "support/dialog_driver.h"
#include "support/impexp_support.h"
#include "support/modal_hook.h"
#include "support/settings_page_support.h"
#include "support/settings_support.h"
#include "support/site_cmd_support.h"
#include "support/site_fixture.h"
#include "support/stack_fixture.h"
#include "support/ui_wait.h"
#include "ui/settings/config_panel.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/combobox.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvtest;

namespace
{

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The children of window of type T, in creation order, optionally only
// those with id.
template <class T> std::vector<T*> ChildrenOf(wxWindow* window, int id = wxID_ANY)
{
    std::vector<T*> found;
    for (wxWindow* child : window->GetChildren())
        if (T* t = dynamic_cast<T*>(child))
            if (id == wxID_ANY || child->GetId() == id)
                found.push_back(t);
    return found;
}

class ConfigPanelTest : public sitecmd::SiteCommandTest
{
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        ms_original = ReadAll(SettingsFiles());
        orvSingleton<orvBgWaitMsg>::Instance();
        // Adopts the stack's running MariaDB.
        orvSingleton<orvSvcController>::Instance();

        ms_tmp = new TempDir();
        // An opener that writes down who it runs as and what it got, and
        // copies a file:// page it was given (as that user) to show it can
        // be read. Everything it writes goes where any user may write.
        wxFileName::Mkdir(ms_tmp->File(wxT("bin")), 0755);
        wxFileName::Mkdir(ms_tmp->File(wxT("out")), 0777);
        chmod(ms_tmp->File(wxT("out")).utf8_str(), 0777);
        WriteScript(ms_tmp->File(wxT("bin/xdg-open")),
                    "echo \"$(id -u) $1\" >> '" + Utf8(OpenerLog()) +
                        "'\n"
                        "case \"$1\" in file://*) cat \"${1#file://}\" > '" +
                        Utf8(ms_tmp->File(wxT("out"))) + "/read-by-'\"$(id -u)\" ;; esac\n");
        chmod(ms_tmp->File(wxT("bin/xdg-open")).utf8_str(), 0755);
        wxString path;
        wxGetEnv(wxT("PATH"), &path);
        wxSetEnv(wxT("PATH"), ms_tmp->File(wxT("bin")) + wxT(":") + path);

        // A shared temporary folder like /tmp: everybody writes, only an
        // entry's owner removes it.
        wxFileName::Mkdir(SharedTmp(), 0755);
        chmod(SharedTmp().utf8_str(), 01777);
        wxSetEnv(wxT("TMPDIR"), SharedTmp());
    }

    static void TearDownTestSuite()
    {
        orvSingleton<orvBgCommandScheduler>::Destroy();
        orvSingleton<orvSvcController>::Destroy();
        orvSingleton<orvBgWaitMsg>::Destroy();
        wxUnsetEnv(wxT("TMPDIR"));
        delete ms_tmp;
        ms_tmp = nullptr;
    }

    void SetUp() override
    {
        sitecmd::SiteCommandTest::SetUp();
        wxRemoveFile(OpenerLog());
        m_env.emplace_back(new ScopedEnv(wxT("SUDO_UID"), wxT(""), true));
        m_env.emplace_back(new ScopedEnv(wxT("PKEXEC_UID"), wxT(""), true));
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        m_frame = nullptr;
        m_env.clear();
        RestoreLaidOutServers(ms_original);
        sitecmd::SiteCommandTest::TearDown();
    }

    static wxString OpenerLog() { return ms_tmp->File(wxT("out/opener.log")); }
    static wxString SharedTmp() { return ms_tmp->File(wxT("shared")); }
    static wxString ReadBy(int uid)
    {
        return ms_tmp->File(wxString::Format(wxT("out/read-by-%d"), uid));
    }
    static std::string PhpId(int index)
    {
        return Utf8(orvConfig::Get().GetStatic().php.at(index).id);
    }
    static std::string PhpIniPath(int index)
    {
        return Utf8(Stack().Dir()) + "/" + PhpId(index) + "/php.ini";
    }

    // The opener's lines once there are count of them (or the time is up).
    static std::vector<std::string> OpenerCalls(size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil([&] { return (lines = FileLines(OpenerLog())).size() >= count; }, 10000);
        return lines;
    }

    // The page in a frame of its own, shown and drawn.
    orvConfigPanel* ShowPage() { return ShowPageInFrame<orvConfigPanel>(&m_frame, wxT("Config")); }

    static wxHyperlinkCtrl* Link(wxWindow* page, int id, size_t which = 0)
    {
        std::vector<wxHyperlinkCtrl*> links = ChildrenOf<wxHyperlinkCtrl>(page, id);
        return which < links.size() ? links[which] : nullptr;
    }

    static void SendLinkClick(wxHyperlinkCtrl* link)
    {
        ASSERT_NE(link, nullptr);
        wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* m_frame = nullptr;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    static TempDir* ms_tmp;
    static FileBytes ms_original;
};

TempDir* ConfigPanelTest::ms_tmp = nullptr;
FileBytes ConfigPanelTest::ms_original;

} // namespace

TEST_F(ConfigPanelTest, ShowsTheConfiguredPhpEntryAndModeAndGivesBackWhatTheUserChose)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    const orvConfig& cfg = orvConfig::Get();
    const std::vector<orvCfgPhp>& php = cfg.GetStatic().php;
    ASSERT_EQ(php.size(), 2u);

    struct Case {
        int activePhp;
        int fastCgi;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "activePhp " << c.activePhp << " fastCgi " << c.fastCgi);
        Dynamic().services.activePhp = c.activePhp;
        Dynamic().services.isPhpFastCgi = c.fastCgi;
        orvConfigPanel* page = ShowPage();

        std::vector<wxComboBox*> combos = ChildrenOf<wxComboBox>(page);
        ASSERT_EQ(combos.size(), 1u);
        wxComboBox* combo = combos[0];
        ASSERT_EQ(combo->GetCount(), php.size());
        for (unsigned i = 0; i < combo->GetCount(); ++i)
            EXPECT_EQ(Utf8(combo->GetString(i)), "PHP " + Utf8(cfg.GetVersions().php[i]));
        EXPECT_EQ(combo->GetSelection(), c.activePhp);

        std::vector<wxRadioButton*> radios = ChildrenOf<wxRadioButton>(page);
        ASSERT_EQ(radios.size(), 2u);
        EXPECT_EQ(Utf8(radios[0]->GetLabel()), "Apache module (mod_php)");
        EXPECT_EQ(Utf8(radios[1]->GetLabel()), "Fast CGI (mod_fcgid)");
        EXPECT_EQ(radios[0]->GetValue(), c.fastCgi == 0);
        EXPECT_EQ(radios[1]->GetValue(), c.fastCgi != 0);

        wxListBox* list = ChildrenOf<wxListBox>(page, orvConfigPanel::ID_PHP_INI_LIST).at(0);
        ASSERT_EQ(list->GetCount(), php.size());
        for (unsigned i = 0; i < list->GetCount(); ++i)
            EXPECT_EQ(Utf8(list->GetString(i)), PhpIniPath(int(i)));
        EXPECT_EQ(list->GetSelection(), c.activePhp);
        EXPECT_EQ(Utf8(Link(page, orvConfigPanel::ID_PHP_INI_EDIT)->GetURL()),
                  PhpIniPath(c.activePhp));

        // One phpinfo link per entry, labelled with its version, addressed
        // with its index.
        std::vector<wxHyperlinkCtrl*> infos =
            ChildrenOf<wxHyperlinkCtrl>(page, orvConfigPanel::ID_PHP_INFO);
        ASSERT_EQ(infos.size(), php.size());
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i]->GetLabel(), cfg.GetVersions().php[i]);
            EXPECT_EQ(Utf8(infos[i]->GetURL()), std::to_string(i));
        }

        EXPECT_EQ(page->GetActivePhp(), c.activePhp);
        EXPECT_EQ(page->IsPhpFastCgi(), c.fastCgi != 0);

        // The user picks the other entry and the other mode (the radio
        // button through the pointer).
        const int other = 1 - c.activePhp;
        combo->SetSelection(other);
        wxRadioButton* otherMode = radios[c.fastCgi ? 0 : 1];
        ClickOn(otherMode);
        EXPECT_TRUE(WaitUntil([&] { return otherMode->GetValue(); }));
        EXPECT_EQ(page->GetActivePhp(), other);
        EXPECT_EQ(page->IsPhpFastCgi(), c.fastCgi == 0);
        // Nothing reaches the configuration before OK.
        EXPECT_EQ(Dynamic().services.activePhp, c.activePhp);
        EXPECT_EQ(Dynamic().services.isPhpFastCgi, c.fastCgi);

        m_frame->Destroy();
        m_frame = nullptr;
    }
}

TEST_F(ConfigPanelTest, EditLinksOpenTheirFilesThroughTheEditorAndThePhpLinkFollowsTheList)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    orvConfigPanel* page = ShowPage();
    const orvConfig& cfg = orvConfig::Get();
    const std::string apacheConf = Utf8(cfg.GetInstallPath(cfg.GetStatic().apache.configPath));
    const std::string mysqlConf = Utf8(cfg.GetInstallPath(cfg.GetStatic().mysql.configPath));

    // Through the pointer, as the user clicks; each opening is awaited, as
    // the openers run on their own.
    std::vector<std::string> expected;
    auto clickAndAwait = [&](int id, const std::string& file) {
        ClickOn(Link(page, id));
        expected.push_back("0 " + file);
        EXPECT_EQ(OpenerCalls(expected.size()), expected);
    };
    clickAndAwait(orvConfigPanel::ID_APACHE_EDIT, apacheConf);
    clickAndAwait(orvConfigPanel::ID_MYSQL_EDIT, mysqlConf);
    clickAndAwait(orvConfigPanel::ID_PHP_INI_EDIT, PhpIniPath(0));

    // Another php.ini chosen in the list: the PHP link opens that one; the
    // Apache and MySQL links keep their files.
    wxListBox* list = ChildrenOf<wxListBox>(page, orvConfigPanel::ID_PHP_INI_LIST).at(0);
    list->SetSelection(1);
    wxCommandEvent select(wxEVT_LISTBOX, list->GetId());
    select.SetEventObject(list);
    select.SetInt(1);
    list->GetEventHandler()->ProcessEvent(select);
    clickAndAwait(orvConfigPanel::ID_PHP_INI_EDIT, PhpIniPath(1));
    clickAndAwait(orvConfigPanel::ID_MYSQL_EDIT, mysqlConf);
    clickAndAwait(orvConfigPanel::ID_APACHE_EDIT, apacheConf);
}

// The page goes into a new folder of root's in the shared temporary folder:
// whatever another user left at the page's name there is not touched, nobody
// else can change the folder or the page, and the desktop user's browser
// reads it. The next page's folder replaces it; at the end none is left.
TEST_F(ConfigPanelTest, PhpInfoPageLiesInAFolderOfRootsAndLeavesWhatOthersPutAtItsName)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    const wxString victim = ms_tmp->File(wxT("victim"));
    const wxString planted = SharedTmp() + wxT("/_qtTmpPhpInfo1.html");

    struct Case {
        const char* name;
        bool link;      // a link to the victim, else another user's file
        int desktopUid; // 0: the panel runs without sudo
    };
    const Case cases[] = {
        {"a link to a root file, panel started by nobody", true, 65534},
        {"a link to a root file, panel run by root", true, 0},
        {"another user's writable file, panel started by nobody", false, 65534},
    };
    std::string lastFolder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxRemoveFile(OpenerLog());
        wxRemoveFile(ReadBy(c.desktopUid));
        WriteBytes(victim, "keep me\n");
        unlink(planted.utf8_str());
        if (c.link) {
            ASSERT_EQ(symlink(victim.utf8_str(), planted.utf8_str()), 0);
        } else {
            WriteBytes(planted, "planted\n");
            ASSERT_EQ(chown(planted.utf8_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(planted.utf8_str(), 0666), 0);
        }
        struct stat before;
        ASSERT_EQ(lstat(planted.utf8_str(), &before), 0);
        std::unique_ptr<ScopedEnv> sudoUid, sudoGid;
        if (c.desktopUid != 0) {
            sudoUid.reset(
                new ScopedEnv(wxT("SUDO_UID"), wxString::Format(wxT("%d"), c.desktopUid)));
            sudoGid.reset(
                new ScopedEnv(wxT("SUDO_GID"), wxString::Format(wxT("%d"), c.desktopUid)));
        }

        orvConfigPanel* page = ShowPage();
        ModalAnswerer answerer;
        ClickOn(Link(page, orvConfigPanel::ID_PHP_INFO, 1));
        const std::vector<std::string> calls = OpenerCalls(1);
        EXPECT_TRUE(answerer.MessageBoxes().empty());
        // What lay at the name in the shared folder is as it was.
        EXPECT_EQ(ReadBytes(victim), "keep me\n");
        struct stat after;
        ASSERT_EQ(lstat(planted.utf8_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.link) {
            EXPECT_EQ(ReadBytes(planted), "planted\n");
        }

        ASSERT_EQ(calls.size(), 1u);
        // "<uid> file://<shared>/orv-phpinfo-XXXX/_qtTmpPhpInfo1.html"
        const std::string head = std::to_string(c.desktopUid) + " file://";
        const std::string prefix = head + Utf8(SharedTmp()) + "/orv-phpinfo-";
        const std::string tail = "/_qtTmpPhpInfo1.html";
        ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
        ASSERT_GT(calls[0].size(), prefix.size() + tail.size());
        ASSERT_EQ(calls[0].compare(calls[0].size() - tail.size(), tail.size(), tail), 0) << calls[0];
        const std::string pagePath = calls[0].substr(head.size());
        const std::string folder = pagePath.substr(0, pagePath.size() - tail.size());
        EXPECT_EQ(folder.find('/', prefix.size() - head.size()), std::string::npos) << folder;

        // Root's folder and page, which only root can change.
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat(pagePath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        const std::string html = ReadBytes(wxString::FromUTF8(pagePath.c_str()));
        EXPECT_EQ(html.rfind("<!DOCTYPE html", 0), 0u) << html.substr(0, 200);
        EXPECT_TRUE(Has(html, PhpIniPath(1))) << "the page of another PHP entry";
        // The opener, running as the desktop user, read the page whole.
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(ReadBy(c.desktopUid)) == html; }, 5000));
        // The page before this one is gone with its folder.
        if (!lastFolder.empty()) {
            EXPECT_NE(access(lastFolder.c_str(), F_OK), 0) << lastFolder;
        }
        lastFolder = folder;

        m_frame->Destroy();
        m_frame = nullptr;
    }
    // The program's end takes the last one.
    orvGetPhpInfoCommand::RemovePage();
    EXPECT_NE(access(lastFolder.c_str(), F_OK), 0) << lastFolder;
    wxArrayString left;
    wxDir::GetAllFiles(SharedTmp(), &left, wxT("*"), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    for (const wxString& f : left)
        EXPECT_FALSE(f.Contains(wxT("orv-phpinfo-"))) << Utf8(f);
    unlink(planted.utf8_str());
}

// In a folder where anybody could swap the page after it was written, no
// page is written and no browser opens; the user gets one "Error" box.
TEST_F(ConfigPanelTest, PhpInfoRefusesAFolderWhereOthersCouldReplaceThePage)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    const wxString open = ms_tmp->File(wxT("open"));
    wxFileName::Mkdir(open, 0755);
    ASSERT_EQ(chmod(open.utf8_str(), 0777), 0);
    ScopedEnv tmpdir(wxT("TMPDIR"), open);
    const wxString pagePath = open + wxT("/_qtTmpPhpInfo0.html");
    const wxString victim = ms_tmp->File(wxT("victim"));
    WriteBytes(victim, "keep me\n");
    ASSERT_EQ(symlink(victim.utf8_str(), pagePath.utf8_str()), 0);

    orvConfigPanel* page = ShowPage();
    ModalAnswerer answerer;
    SendLinkClick(Link(page, orvConfigPanel::ID_PHP_INFO, 0));

    EXPECT_TRUE(OneErrorBox(answerer, wxT("Cannot write file - ") + pagePath +
                                          wxT("\nThe folder can be changed by other users.")));
    RunEventsFor(300);
    EXPECT_EQ(ReadBytes(OpenerLog()), "");
    EXPECT_EQ(ReadBytes(victim), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(pagePath.utf8_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(wxFindFirstFile(open + wxT("/orv-phpinfo-*"), wxDIR), wxString());
}

TEST_F(ConfigPanelTest, EveryControlFitsAtTheDefaultThemeAndAScreenshotIsSaved)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    orvConfigPanel* page = ShowPage();
    EXPECT_EQ(JoinFaults(LayoutFaults(page)), "");
    EXPECT_TRUE(wxRect(wxPoint(0, 0), m_frame->GetClientSize()).Contains(page->GetRect()));
    EXPECT_NE(SaveScreenshotAs(page, wxT("config_page.png")), wxString());
}

// Through the settings dialog as the user meets it: the Config page's
// choice of PHP entry and mode reaches the running Apache on OK, and
// Cancel leaves everything as it was.
TEST_F(ConfigPanelTest, OkOfTheSettingsDialogRunsApacheWithTheChosenPhpEntryAndMode)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    Controller()->StartSvc(svcApache);
    ASSERT_EQ(Controller()->GetSvcState(svcApache), ssRunning);
    const int port = Stack().ApachePort();
    ASSERT_TRUE(Has(HttpGet(port, "/index.php"), "SAPI: apache2handler\n"));

    struct Case {
        int okOrCancel;
        int activePhp;
        int fastCgi;
    };
    // Cancel first: the chosen values are dropped.
    for (const Case& c : {Case{wxID_CANCEL, 1, 1}, Case{wxID_OK, 1, 1}}) {
        SCOPED_TRACE(c.okOrCancel == wxID_OK ? "OK" : "Cancel");
        const std::vector<ModalSeen> boxes =
            RunSettingsDialog(CCSettingsDialog::PAGE_CONFIG, [&](CCSettingsDialog& settings) {
                orvConfigPanel* page =
                    dynamic_cast<orvConfigPanel*>(settings.GetPage(CCSettingsDialog::PAGE_CONFIG));
                ASSERT_NE(page, nullptr) << "the settings dialog has no orvConfigPanel";
                EXPECT_EQ(settings.GetBookCtrl()->GetCurrentPage(), page);
                ChildrenOf<wxComboBox>(page).at(0)->SetSelection(c.activePhp);
                wxRadioButton* mode = ChildrenOf<wxRadioButton>(page).at(c.fastCgi ? 1 : 0);
                ClickOn(mode);
                EXPECT_TRUE(WaitUntil([&] { return mode->GetValue(); }));
                EXPECT_EQ(JoinFaults(LayoutFaults(page)), "");
                RunEventsFor(100);
                EXPECT_NE(SaveScreenshotAs(&settings, wxT("settings_config_page.png")), wxString());

                ClickOn(settings.FindWindow(c.okOrCancel));
                EXPECT_TRUE(WaitUntil([&] { return !settings.IsModal(); }, 90000));
            });
        EXPECT_TRUE(boxes.empty()) << Utf8(boxes.empty() ? wxString() : boxes[0].message);

        const orvCfgServices saved = Stack().SavedDynamic().services;
        const pid_t apache =
            std::atoi(ReadBytes(Stack().Dir() + wxT("/apache/logs/httpd.pid")).c_str());
        const std::vector<std::string> args = ProcessArgs(apache);
        const std::string page = HttpGet(port, "/index.php");
        const bool fcgiArg = std::find(args.begin(), args.end(), "php_fcgi") != args.end();
        const std::string vhosts = ReadBytes(SettingsFiles().at("vhosts"));
        if (c.okOrCancel == wxID_CANCEL) {
            EXPECT_EQ(saved.activePhp, 0);
            EXPECT_EQ(saved.isPhpFastCgi, 0);
            EXPECT_EQ(Dynamic().services.isPhpFastCgi, 0);
            EXPECT_FALSE(fcgiArg);
            EXPECT_EQ(vhosts, ms_original.at("vhosts"));
            EXPECT_TRUE(Has(page, "SAPI: apache2handler\n")) << page;
            EXPECT_TRUE(Has(page, "php.ini: " + PhpIniPath(0) + "\n")) << page;
            continue;
        }
        EXPECT_EQ(saved.activePhp, c.activePhp);
        EXPECT_EQ(saved.isPhpFastCgi, c.fastCgi);
        EXPECT_NE(std::find(args.begin(), args.end(), PhpId(c.activePhp)), args.end());
        EXPECT_TRUE(fcgiArg);
        EXPECT_TRUE(Has(vhosts, "Fcgid")) << vhosts;
        EXPECT_TRUE(Has(page, "SAPI: cgi-fcgi\n")) << page;
        EXPECT_TRUE(Has(page, "php.ini: " + PhpIniPath(c.activePhp) + "\n")) << page;
    }
}
