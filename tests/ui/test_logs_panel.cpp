// The Logs page on a real display with a laid-out stack: the Drupal log
// address of a site, the "View" links, the sites combo refilled and set to
// the current site each time the page is shown (also through the settings
// dialog's page change), the log-page link following the chosen site and
// opening through the panel's own launch, an empty site list, and the
// page's layout.
//
// Editor and browser openings go to a recording xdg-open put first on PATH.
#include "core/bg_command.h"
#include "core/cfg.h"
#include "core/common.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "support/dialog_driver.h"
#include "support/impexp_support.h"
#include "support/modal_hook.h"
#include "support/settings_page_support.h"
#include "support/site_fixture.h"
#include "support/ui_wait.h"
#include "ui/settings/logs_panel.h"
#include "ui/sites_combo.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/utils.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvtest;

namespace
{

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

TEST(DrupalLogsUrl, IsHostPortOptionalUrlPathAndTheReportPath)
{
    struct Case {
        const char* host;
        int port;
        const char* urlPath;
        const char* url;
    };
    const Case cases[] = {
        {"localhost", 8082, "", "http://localhost:8082/admin/reports/dblog"},
        {"shop.local", 8082, "shop", "http://shop.local:8082/shop/admin/reports/dblog"},
        {"big.local", 40000, "", "http://big.local:40000/admin/reports/dblog"},
        // A path is data, never a format.
        {"odd.local", 8082, "a%sb", "http://odd.local:8082/a%sb/admin/reports/dblog"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(orvDrupalLogsUrl(wxString::FromUTF8(c.host), c.port,
                                        wxString::FromUTF8(c.urlPath))),
                  c.url);
}

class LogsPanelTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        ms_tmp = new TempDir();
        wxFileName::Mkdir(ms_tmp->File(wxT("bin")), 0755);
        WriteScript(ms_tmp->File(wxT("bin/xdg-open")),
                    "echo \"$1\" >> '" + Utf8(OpenerLog()) + "'\n");
        chmod(ms_tmp->File(wxT("bin/xdg-open")).utf8_str(), 0755);
        wxString path;
        wxGetEnv(wxT("PATH"), &path);
        wxSetEnv(wxT("PATH"), ms_tmp->File(wxT("bin")) + wxT(":") + path);
    }

    static void TearDownTestSuite()
    {
        orvSingleton<orvBgCommandScheduler>::Destroy();
        delete ms_tmp;
        ms_tmp = nullptr;
    }

    void SetUp() override
    {
        SiteStack::Shared().Reset();
        m_mgr = SiteStack::Shared().NewSiteManager();
        orvSetSiteManager(m_mgr.get());
        wxRemoveFile(OpenerLog());
        // The openers run as root here, whatever started the tests.
        m_env.emplace_back(new ScopedEnv(wxT("SUDO_UID"), wxT(""), true));
        m_env.emplace_back(new ScopedEnv(wxT("PKEXEC_UID"), wxT(""), true));

        // Two more sites beside the default one (records only: the page
        // reads nothing else of them); "Shop.local" is the current site.
        orvCfgSites& sites = Dynamic().sites;
        sites.SetSite(Site(wxT("Shop.local"), wxT("shop")));
        sites.SetSite(Site(wxT("blog.local"), wxT("")));
        sites.SetCurrent(wxT("Shop.local"));
        Dynamic().services.apachePort = 40123;
    }

    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        m_frame = nullptr;
        m_env.clear();
        Dynamic() = SiteStack::Shared().SavedDynamic();
        orvSetSiteManager(nullptr);
        m_mgr.reset();
    }

    static orvSiteInfo Site(const wxString& host, const wxString& urlPath)
    {
        orvSiteInfo site;
        site.host = host;
        site.dbName = wxT("db");
        site.drupalSiteDir = host;
        site.urlPath = urlPath;
        return site;
    }

    static orvCfgDynamic& Dynamic() { return orvConfig::Get().GetDynamic(); }
    static wxString OpenerLog() { return ms_tmp->File(wxT("opener.log")); }

    static std::vector<std::string> OpenerCalls(size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil([&] { return (lines = FileLines(OpenerLog())).size() >= count; }, 10000);
        return lines;
    }

    CCLogsPanel* ShowPage() { return ShowPageInFrame<CCLogsPanel>(&m_frame, wxT("Logs")); }

    static wxComboBox* Combo(wxWindow* page)
    {
        return dynamic_cast<wxComboBox*>(page->FindWindow(CCLogsPanel::ID_SITES_COMBO));
    }
    static wxHyperlinkCtrl* Link(wxWindow* page, int id)
    {
        return dynamic_cast<wxHyperlinkCtrl*>(page->FindWindow(id));
    }

    // The user picks a site from the combo's list.
    static void Choose(wxComboBox* combo, const wxString& host)
    {
        const int at = combo->FindString(host, true);
        ASSERT_NE(at, wxNOT_FOUND) << Utf8(host);
        combo->SetSelection(at);
        wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
        event.SetEventObject(combo);
        event.SetInt(at);
        event.SetString(host);
        combo->GetEventHandler()->ProcessEvent(event);
    }

    static std::vector<std::string> Entries(wxComboBox* combo)
    {
        std::vector<std::string> entries;
        for (unsigned i = 0; i < combo->GetCount(); ++i)
            entries.push_back(Utf8(combo->GetString(i)));
        return entries;
    }

    wxFrame* m_frame = nullptr;
    std::unique_ptr<orvSiteManager> m_mgr;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    static TempDir* ms_tmp;
};

TempDir* LogsPanelTest::ms_tmp = nullptr;

} // namespace

TEST_F(LogsPanelTest, ViewLinksOpenTheLogFilesThroughTheEditor)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    CCLogsPanel* page = ShowPage();
    const orvConfig& cfg = orvConfig::Get();
    const orvCfgStatic& st = cfg.GetStatic();
    const struct {
        int id;
        wxString path;
    } links[] = {
        {CCLogsPanel::ID_APACHE_ACCESS_VIEW, cfg.GetInstallPath(st.apache.accessLogPath)},
        {CCLogsPanel::ID_APACHE_ERRORS_VIEW, cfg.GetInstallPath(st.apache.errLogPath)},
        {CCLogsPanel::ID_MYSQL_ERRORS_VIEW, cfg.GetInstallPath(st.mysql.errLogPath)},
    };
    std::vector<std::string> expected;
    for (const auto& l : links) {
        ASSERT_TRUE(wxFileName(l.path).IsAbsolute()) << Utf8(l.path);
        wxHyperlinkCtrl* link = Link(page, l.id);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(Utf8(link->GetLabel()), "View");
        ClickOn(link);
        expected.push_back(Utf8(l.path));
        EXPECT_EQ(OpenerCalls(expected.size()), expected);
    }
    // The three paths are three different files.
    EXPECT_NE(expected[0], expected[1]);
    EXPECT_NE(expected[1], expected[2]);
}

TEST_F(LogsPanelTest, ShowingThePageSelectsTheCurrentSiteAndTheLinkFollowsTheChosenSite)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    CCLogsPanel* page = ShowPage();
    wxComboBox* combo = Combo(page);
    wxHyperlinkCtrl* link = Link(page, CCLogsPanel::ID_DRUPAL_LOGS);
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(link, nullptr);
    // Nothing until the page is first shown.
    EXPECT_EQ(combo->GetCount(), 0u);
    EXPECT_EQ(Utf8(link->GetLabel()), "http://");
    EXPECT_EQ(Utf8(link->GetURL()), "http://");

    page->OnPageShown();
    EXPECT_EQ(Entries(combo), (std::vector<std::string>{"localhost", "Shop.local", "blog.local"}));
    EXPECT_EQ(Utf8(combo->GetValue()), "Shop.local");
    const std::string shop = "http://Shop.local:40123/shop/admin/reports/dblog";
    EXPECT_EQ(Utf8(link->GetLabel()), shop);
    EXPECT_EQ(Utf8(link->GetURL()), shop);
    // The longer label is shown whole.
    EXPECT_EQ(JoinFaults(LayoutFaults(page)), "");

    Choose(combo, wxT("localhost"));
    EXPECT_EQ(Utf8(link->GetURL()), "http://localhost:40123/admin/reports/dblog");
    EXPECT_EQ(Utf8(link->GetLabel()), "http://localhost:40123/admin/reports/dblog");
    Choose(combo, wxT("blog.local"));
    EXPECT_EQ(Utf8(link->GetURL()), "http://blog.local:40123/admin/reports/dblog");

    // Clicked, it opens through the panel's own launch.
    ClickOn(link);
    EXPECT_EQ(OpenerCalls(1),
              (std::vector<std::string>{"http://blog.local:40123/admin/reports/dblog"}));

    // Shown again (after the Sites page changed the list and the current
    // site, matched without regard to case): refilled, the current site
    // chosen again.
    Dynamic().sites.SetSite(Site(wxT("new.local"), wxT("x/y")));
    Dynamic().sites.SetCurrent(wxT("NEW.LOCAL"));
    page->OnPageShown();
    EXPECT_EQ(Entries(combo),
              (std::vector<std::string>{"localhost", "Shop.local", "blog.local", "new.local"}));
    EXPECT_EQ(Utf8(combo->GetValue()), "new.local");
    EXPECT_EQ(Utf8(link->GetURL()), "http://new.local:40123/x/y/admin/reports/dblog");
}

TEST_F(LogsPanelTest, WithNoSitesTheLinkKeepsNoAddressAndNothingFails)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    CCLogsPanel* page = ShowPage();
    page->OnPageShown();
    ASSERT_EQ(Utf8(Link(page, CCLogsPanel::ID_DRUPAL_LOGS)->GetURL()),
              "http://Shop.local:40123/shop/admin/reports/dblog");

    // The list emptied meanwhile: no stale address of a site that is gone.
    orvCfgSites& sites = Dynamic().sites;
    while (sites.GetSiteCount() > 0)
        sites.RemoveSite(sites.GetSiteAt(0).host);
    sites.SetCurrent(wxString());
    ModalAnswerer answerer;
    page->OnPageShown();
    EXPECT_EQ(Combo(page)->GetCount(), 0u);
    EXPECT_EQ(Utf8(Link(page, CCLogsPanel::ID_DRUPAL_LOGS)->GetURL()), "http://");
    EXPECT_EQ(Utf8(Link(page, CCLogsPanel::ID_DRUPAL_LOGS)->GetLabel()), "http://");
    EXPECT_TRUE(answerer.MessageBoxes().empty());
}

TEST_F(LogsPanelTest, ARefillKeepsTheChosenSiteWhateverItsCaseElseSelectsTheFirst)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    CCLogsPanel* page = ShowPage();
    page->OnPageShown();
    wxComboBox* combo = Combo(page);
    Choose(combo, wxT("blog.local"));

    FillSitesCombo(m_mgr.get(), combo);
    EXPECT_EQ(Utf8(combo->GetValue()), "blog.local");
    EXPECT_EQ(combo->GetCount(), unsigned(m_mgr->GetSiteCount()));

    // The same site under another case is still the user's choice.
    orvCfgSites& sites = Dynamic().sites;
    sites.RemoveSite(wxT("blog.local"));
    sites.SetSite(Site(wxT("BLOG.Local"), wxT("")));
    FillSitesCombo(m_mgr.get(), combo);
    EXPECT_EQ(Utf8(combo->GetValue()), "BLOG.Local");

    // The chosen site gone: the first entry.
    sites.RemoveSite(wxT("BLOG.Local"));
    FillSitesCombo(m_mgr.get(), combo);
    ASSERT_GT(combo->GetCount(), 0u);
    EXPECT_EQ(combo->GetSelection(), 0);
    EXPECT_EQ(combo->GetValue(), combo->GetString(0));
}

TEST_F(LogsPanelTest, EveryControlFitsAtTheDefaultThemeAndAScreenshotIsSaved)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    CCLogsPanel* page = ShowPage();
    page->OnPageShown();
    m_frame->SetClientSize(page->GetBestSize());
    RunEventsFor(100);
    EXPECT_EQ(JoinFaults(LayoutFaults(page)), "");
    EXPECT_NE(SaveScreenshotAs(page, wxT("logs_page.png")), wxString());
}

// In the settings dialog the page is refreshed through the page-changed
// event each time it comes to the front.
TEST_F(LogsPanelTest, TheSettingsDialogRefreshesThePageEachTimeItIsShown)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no display";
    const std::vector<ModalSeen> boxes =
        RunSettingsDialog(CCSettingsDialog::PAGE_LOGS, [&](CCSettingsDialog& settings) {
            CCLogsPanel* page =
                dynamic_cast<CCLogsPanel*>(settings.GetPage(CCSettingsDialog::PAGE_LOGS));
            ASSERT_NE(page, nullptr) << "the settings dialog has no CCLogsPanel";
            wxComboBox* combo = Combo(page);
            EXPECT_EQ(Utf8(combo->GetValue()), "Shop.local");
            Choose(combo, wxT("blog.local"));
            EXPECT_EQ(Utf8(Link(page, CCLogsPanel::ID_DRUPAL_LOGS)->GetURL()),
                      "http://blog.local:40123/admin/reports/dblog");
            EXPECT_EQ(JoinFaults(LayoutFaults(page)), "");
            RunEventsFor(200);
            EXPECT_NE(SaveScreenshotAs(&settings, wxT("settings_logs_page.png")), wxString());

            // Away and back: the current site again.
            settings.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_STARTUP);
            settings.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_LOGS);
            EXPECT_EQ(Utf8(combo->GetValue()), "Shop.local");
            EXPECT_EQ(Utf8(Link(page, CCLogsPanel::ID_DRUPAL_LOGS)->GetURL()),
                      "http://Shop.local:40123/shop/admin/reports/dblog");
        });
    EXPECT_TRUE(boxes.empty());
}
