// The main window on a real display with the real stack: its layout and
// pixels, Start and Stop through the pointer, the servers' states on the
// indicators, the start-up and closing options, the browser buttons, the
// sites combo and help.
//
// The window is made in this test program, as the application makes it,
// against the stack laid out for the program (its static.ini and
// dynamic.ini beside the test executable). Browser openings go to a
// recording xdg-open put first on PATH.
#include "core/bg_command.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/db_mysql.h"
#include "core/resources.h"
#include "core/utils.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "support/modal_hook.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/main_dlg.h"
#include "ui/skin/wxSkinButton.h"

#include <gtest/gtest.h>

#include <wx/animate.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/propdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using namespace orvtest;

namespace {

const wxColour kNameColour(0, 129, 198);

// Everything a test leaves set is put back by the fixture.
class MainWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StackFixture& stack = StackFixture::Shared();
        ms_tmp = new TempDir();
        // The hosts file of a private system root, never the machine's.
        wxFileName::Mkdir(ms_tmp->File(wxT("root/etc")), 0755, wxPATH_MKDIR_FULL);
        WriteBytes(ms_tmp->File(wxT("root/etc/hosts")), "127.0.0.1       localhost\n");
        wxSetEnv(wxT("ORV_SYSTEM_ROOT"), ms_tmp->File(wxT("root")));

        // A browser that only writes down what it was asked to open.
        wxFileName::Mkdir(ms_tmp->File(wxT("bin")), 0755);
        WriteBytes(ms_tmp->File(wxT("bin/xdg-open")),
                   "#!/bin/sh\necho \"$*\" >> '" + std::string(BrowserLog().utf8_str()) + "'\n");
        chmod(ms_tmp->File(wxT("bin/xdg-open")).utf8_str(), 0755);
        wxString path;
        wxGetEnv(wxT("PATH"), &path);
        wxSetEnv(wxT("PATH"), ms_tmp->File(wxT("bin")) + wxT(":") + path);

        orvConfig& cfg = orvConfig::Get();
        const orvCfgStatic& st = cfg.GetStatic();
        orvDbMySQL::Init(stack.Dir() + wxT("/") + st.php.at(0).id + wxT("/libmysql.so"));
        ms_siteMgr = new orvSiteManager(st.common.siteDir + wxT("/") + st.common.drupalDir,
                                        st.common.installDir + wxT("/") + st.apache.configVhostsPath,
                                        wxT("drupaluser"), wxEmptyString);
        orvSetSiteManager(ms_siteMgr);
    }

    static void TearDownTestSuite()
    {
        orvSingleton<orvBgCommandScheduler>::Destroy();
        orvSingleton<orvSvcController>::Destroy();
        orvSetSiteManager(nullptr);
        delete ms_siteMgr;
        ms_siteMgr = nullptr;
        delete ms_tmp;
        ms_tmp = nullptr;
    }

    void SetUp() override
    {
        StartupOptions(false, false, false);
        ForgetBrowserCalls();
    }

    void TearDown() override
    {
        if (m_frame) {
            // Closing without the stop option destroys it at once.
            orvConfig::Get().GetDynamic().startup.stopStackOnPanelQuit = false;
            m_frame->Close(true);
            WaitUntil([&] { return !m_frame; }, 5000);
        }
        // Whatever a test left queued or running ends before the servers
        // are ended, and the next test's window meets a new controller.
        orvSingleton<orvBgCommandScheduler>::Destroy();
        orvSingleton<orvSvcController>::Destroy();
        // The tests leave the servers they started running on purpose.
        StackFixture& stack = StackFixture::Shared();
        stack.KillStrays();
        EXPECT_TRUE(WaitPortState(stack.ApachePort(), false, 5000));
        EXPECT_TRUE(WaitPortState(stack.MySqlPort(), false, 5000));
    }

    static wxString BrowserLog() { return ms_tmp->File(wxT("browser.log")); }
    static void ForgetBrowserCalls()
    {
        if (wxFileExists(BrowserLog()))
            wxRemoveFile(BrowserLog());
    }
    static std::string BrowserCalls() { return ReadBytes(BrowserLog()); }

    static void StartupOptions(bool start, bool stop, bool openSite)
    {
        orvCfgStartup& startup = orvConfig::Get().GetDynamic().startup;
        startup.startStackOnPanelStart = start;
        startup.stopStackOnPanelQuit = stop;
        startup.openSiteOnStartup = openSite;
    }

    // Makes and shows the window as start-up does, and makes its first
    // loop-entry call.
    void OpenFrame()
    {
        m_frame = new CCFrame();
        m_frame->Show();
        m_frame->Refresh();
        m_frame->Update();
        ASSERT_TRUE(WaitUntil([&] { return m_frame->IsShownOnScreen(); }, 5000));
        m_frame->OnAppStarted();
    }

    wxSkinButton* SkinButton(int which) const
    {
        int seen = 0;
        for (wxWindow* child : m_frame->GetChildren()) {
            wxSkinButton* button = dynamic_cast<wxSkinButton*>(child);
            if (button && child->GetId() == CCFrame::ID_START_STOP && seen++ == which)
                return button;
        }
        return nullptr;
    }
    wxSkinButton* StartButton() const { return SkinButton(0); }
    wxSkinButton* StopButton() const { return SkinButton(1); }
    wxAnimationCtrl* Animation() const
    {
        for (wxWindow* child : m_frame->GetChildren())
            if (wxAnimationCtrl* anim = dynamic_cast<wxAnimationCtrl*>(child))
                return anim;
        return nullptr;
    }
    wxWindow* Control(int id) const { return m_frame->FindWindow(id); }
    wxComboBox* Combo() const { return dynamic_cast<wxComboBox*>(Control(CCFrame::ID_SITES_COMBO)); }

    // Press and release of the left button through the pointer, at a point
    // of a window's client area; the release may be moved elsewhere.
    static void PressRelease(wxWindow* win, const wxPoint& press, const wxPoint& release)
    {
        wxUIActionSimulator sim;
        const wxPoint down = win->ClientToScreen(press);
        sim.MouseMove(down);
        WaitUntil([&] { return wxGetMousePosition() == down; }, 3000);
        sim.MouseDown();
        const wxPoint up = win->ClientToScreen(release);
        if (up != down) {
            sim.MouseMove(up);
            WaitUntil([&] { return wxGetMousePosition() == up; }, 3000);
        }
        sim.MouseUp();
    }
    static void Click(wxWindow* win)
    {
        const wxPoint centre(win->GetClientSize().x / 2, win->GetClientSize().y / 2);
        PressRelease(win, centre, centre);
    }

    bool BothRunning() const
    {
        return orvSingleton<orvSvcController>::Instance()->GetSvcState(svcApache) == ssRunning &&
               orvSingleton<orvSvcController>::Instance()->GetSvcState(svcMySql) == ssRunning;
    }
    // The window is idle again: no animation, one of the two buttons shown.
    bool Idle() const
    {
        return !Animation()->IsShown() && (StartButton()->IsShown() != StopButton()->IsShown()) &&
               Control(CCFrame::ID_SETTINGS)->IsEnabled();
    }

    // The indicator a capture shows at a place: 0, 1 or 2 for "ind1.png",
    // "ind2.png", "ind3.png", -1 when it matches none. Compared on the
    // image's opaque pixels where the three images differ.
    static int IndicatorAt(const wxImage& shot, const wxPoint& at)
    {
        wxImage ind[3] = {CCUtil::LoadResourceImage(wxT("ind1.png")), CCUtil::LoadResourceImage(wxT("ind2.png")),
                          CCUtil::LoadResourceImage(wxT("ind3.png"))};
        int best = -1;
        long bestScore = -1;
        for (int i = 0; i < 3; ++i) {
            long score = 0, total = 0;
            for (int y = 0; y < ind[i].GetHeight(); ++y)
                for (int x = 0; x < ind[i].GetWidth(); ++x) {
                    if (ind[i].HasAlpha() && ind[i].GetAlpha(x, y) < 255)
                        continue;
                    ++total;
                    const int sx = at.x + x, sy = at.y + y;
                    if (std::abs(shot.GetRed(sx, sy) - ind[i].GetRed(x, y)) <= 8 &&
                        std::abs(shot.GetGreen(sx, sy) - ind[i].GetGreen(x, y)) <= 8 &&
                        std::abs(shot.GetBlue(sx, sy) - ind[i].GetBlue(x, y)) <= 8)
                        ++score;
                }
            // All opaque pixels must match.
            if (total > 0 && score == total && score > bestScore) {
                best = i;
                bestScore = score;
            }
        }
        return best;
    }

    // Indicators of both servers as the window shows them now.
    std::pair<int, int> Indicators() const
    {
        wxImage shot = CaptureWindow(m_frame);
        if (!shot.IsOk())
            return {-2, -2};
        return {IndicatorAt(shot, wxPoint(290, 155)), IndicatorAt(shot, wxPoint(290, 220))};
    }

    static TempDir* ms_tmp;
    static orvSiteManager* ms_siteMgr;
    wxWeakRef<CCFrame> m_frame;
};

TempDir* MainWindowTest::ms_tmp = nullptr;
orvSiteManager* MainWindowTest::ms_siteMgr = nullptr;

TEST_F(MainWindowTest, LayoutAndPixelsFollowTheSkin)
{
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 5000));

    EXPECT_EQ(m_frame->GetClientSize(), wxSize(541, 337));
    EXPECT_EQ(m_frame->GetTitle(), wxT("Orvane Quillet Control Panel"));
    EXPECT_EQ(StartButton()->GetRect(), wxRect(348, 103, 171, 82));
    EXPECT_TRUE(StartButton()->IsShown());
    EXPECT_FALSE(StopButton()->IsShown());
    EXPECT_EQ(Animation()->GetPosition(), wxPoint(348, 103));

    struct Expected {
        int id;
        wxString label;
        wxRect rect;  // height -1: the control's own
    } const controls[] = {
        {CCFrame::ID_GO_TO_SITE, wxT("Go to my site"), wxRect(354, 190, 153, 25)},
        {CCFrame::ID_MANAGE_DB, wxT("Manage my database"), wxRect(354, 245, 153, 25)},
        {CCFrame::ID_SETTINGS, wxT("Settings..."), wxRect(354, 275, 153, 25)},
        {CCFrame::ID_SITES_COMBO, wxEmptyString, wxRect(361, 218, 146, -1)},
    };
    for (const Expected& c : controls) {
        wxWindow* w = Control(c.id);
        ASSERT_TRUE(w) << c.id;
        wxRect want = c.rect;
        if (want.height < 0)
            want.height = w->GetSize().y;
        EXPECT_EQ(w->GetRect(), want) << c.id;
        if (!c.label.empty()) {
            EXPECT_EQ(w->GetLabel(), c.label);
        }
    }

    // The help button: bottom-right corner, 5 pixels from both edges.
    wxWindow* help = Control(wxID_HELP);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->GetRect().GetRight(), 541 - 5 - 1);
    EXPECT_EQ(help->GetRect().GetBottom(), 337 - 5 - 1);

    // Shown controls lie inside the client area, overlap no sibling and
    // have at least their best size.
    const wxRect client(wxPoint(0, 0), m_frame->GetClientSize());
    std::vector<wxWindow*> shown;
    for (wxWindow* child : m_frame->GetChildren())
        if (child->IsShown())
            shown.push_back(child);
    for (size_t i = 0; i < shown.size(); ++i) {
        const wxRect r = shown[i]->GetRect();
        EXPECT_TRUE(client.Contains(r)) << shown[i]->GetName() << " " << r.x << "," << r.y;
        const wxSize best = shown[i]->GetBestSize();
        EXPECT_GE(r.width, best.x) << shown[i]->GetName() << " at " << r.x << "," << r.y;
        EXPECT_GE(r.height, best.y) << shown[i]->GetName() << " at " << r.x << "," << r.y;
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(r.Intersects(shown[j]->GetRect()))
                << shown[i]->GetName() << " at " << r.x << "," << r.y << " overlaps "
                << shown[j]->GetName() << " at " << shown[j]->GetRect().x << "," << shown[j]->GetRect().y;
    }

    wxImage shot = CaptureWindow(m_frame);
    ASSERT_TRUE(shot.IsOk());
    const char* out = std::getenv("ORV_SCREENSHOT_DIR");
    shot.SaveFile(wxString::FromUTF8(out ? out : ".") + wxT("/main_window.png"), wxBITMAP_TYPE_PNG);

    // Both servers are stopped: the "not running" indicator twice.
    EXPECT_EQ(IndicatorAt(shot, wxPoint(290, 155)), 0);
    EXPECT_EQ(IndicatorAt(shot, wxPoint(290, 220)), 0);

    // The names in their colour at their places.
    const orvCfgStatic& st = orvConfig::Get().GetStatic();
    const wxString names[2] = {st.apache.name, st.mysql.name};
    const wxPoint places[2] = {wxPoint(45, 160), wxPoint(45, 225)};
    for (int n = 0; n < 2; ++n) {
        wxClientDC dc(m_frame);
        dc.SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
        const wxSize extent = dc.GetTextExtent(names[n]);
        int coloured = 0;
        for (int y = places[n].y; y < places[n].y + extent.y; ++y)
            for (int x = places[n].x; x < places[n].x + extent.x; ++x)
                if (wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)) == kNameColour)
                    ++coloured;
        EXPECT_GT(coloured, 10) << names[n];
        // And nowhere left of its place.
        int before = 0;
        for (int y = places[n].y; y < places[n].y + extent.y; ++y)
            for (int x = 0; x < places[n].x - 2; ++x)
                if (wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)) == kNameColour)
                    ++before;
        EXPECT_EQ(before, 0) << names[n];
    }

    // Where a skin button's image is transparent (the help button's round
    // image; the Start and Stop images are opaque) the window's background
    // shows, and the Start image covers its whole place.
    struct Skin {
        const char* image;
        wxPoint at;
    } const skins[] = {{"help.png", wxPoint(541 - 20 - 5, 337 - 20 - 5)}, {"btn_start1.png", wxPoint(348, 103)}};
    wxImage bg = CCUtil::LoadResourceImage(wxT("bg.png"));
    ASSERT_TRUE(CCUtil::LoadResourceImage(wxT("help.png")).HasAlpha());
    for (const Skin& skin : skins) {
        wxImage image = CCUtil::LoadResourceImage(wxString::FromUTF8(skin.image));
        int transparent = 0, showsBackground = 0, opaque = 0, showsImage = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const int sx = skin.at.x + x, sy = skin.at.y + y;
                const int alpha = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
                auto near = [&](const wxImage& ref, int rx, int ry) {
                    return std::abs(shot.GetRed(sx, sy) - ref.GetRed(rx, ry)) <= 8 &&
                           std::abs(shot.GetGreen(sx, sy) - ref.GetGreen(rx, ry)) <= 8 &&
                           std::abs(shot.GetBlue(sx, sy) - ref.GetBlue(rx, ry)) <= 8;
                };
                if (alpha == 0) {
                    ++transparent;
                    showsBackground += near(bg, sx, sy);
                } else if (alpha == 255) {
                    ++opaque;
                    showsImage += near(image, x, y);
                }
            }
        SCOPED_TRACE(skin.image);
        EXPECT_EQ(showsBackground, transparent);
        EXPECT_EQ(showsImage, opaque);
        EXPECT_GT(opaque, 0);
    }
}

TEST_F(MainWindowTest, StartAndStopThroughThePointer)
{
    StackFixture& stack = StackFixture::Shared();
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && StartButton()->IsShown(); }, 5000));

    // The animation shows and Settings is off while the batch runs. Seen
    // from the frame's own handler, before anything else runs.
    bool sawTransition = false;
    m_frame->Bind(orvEVT_BG_COMMAND_DONE, [&](orvBgCommandDoneEvent& event) {
        if (Animation()->IsShown() && Animation()->IsPlaying() && !Control(CCFrame::ID_SETTINGS)->IsEnabled() &&
            !StartButton()->IsShown() && !StopButton()->IsShown())
            sawTransition = true;
        event.Skip();
    });

    Click(StartButton());
    ASSERT_TRUE(WaitUntil([&] { return BothRunning() && Idle(); }, 30000));
    EXPECT_TRUE(sawTransition);
    EXPECT_TRUE(PortAccepts(stack.ApachePort()));
    EXPECT_TRUE(PortAccepts(stack.MySqlPort()));
    EXPECT_TRUE(StopButton()->IsShown());
    EXPECT_FALSE(StartButton()->IsShown());
    EXPECT_TRUE(WaitUntil([&] { return Indicators() == std::make_pair(2, 2); }, 5000))
        << Indicators().first << " " << Indicators().second;

    sawTransition = false;
    Click(StopButton());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Idle() && StartButton()->IsShown() &&
                   orvSingleton<orvSvcController>::Instance()->GetSvcState(svcMySql) == ssNotRunning;
        },
        30000));
    EXPECT_TRUE(sawTransition);
    EXPECT_TRUE(WaitPortState(stack.ApachePort(), false, 5000));
    EXPECT_TRUE(WaitPortState(stack.MySqlPort(), false, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Indicators() == std::make_pair(0, 0); }, 5000))
        << Indicators().first << " " << Indicators().second;
}

TEST_F(MainWindowTest, ReleaseOutsideTheButtonSendsNothing)
{
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && StartButton()->IsShown(); }, 5000));
    wxSkinButton* start = StartButton();

    int releases = 0, clicks = 0;
    start->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent& event) {
        ++releases;
        event.Skip();
    });
    m_frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        if (event.GetId() == CCFrame::ID_START_STOP)
            ++clicks;
        event.Skip();
    });

    // Released one pixel right of the client area: the press was the
    // button's, the release is not a click.
    const wxSize size = start->GetClientSize();
    PressRelease(start, wxPoint(size.x / 2, size.y / 2), wxPoint(size.x, size.y / 2));
    ASSERT_TRUE(WaitUntil([&] { return releases == 1; }, 3000));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(Animation()->IsShown());
    EXPECT_TRUE(StartButton()->IsShown());
}

TEST_F(MainWindowTest, ApacheStartFailureShowsOneErrorThenStart)
{
    StackFixture& stack = StackFixture::Shared();
    // Somebody else holds the web server's port: it cannot start.
    PortHolder holder(stack.ApachePort());
    ASSERT_TRUE(holder.Ok());
    ModalAnswerer boxes;

    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle() && StartButton()->IsShown(); }, 5000));
    Click(StartButton());
    ASSERT_TRUE(WaitUntil([&] { return !boxes.MessageBoxes().empty() && Idle(); }, 40000));
    // Let anything else that was coming arrive.
    RunEventsFor(300);

    const std::vector<ModalSeen> seen = boxes.MessageBoxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, wxT("Error"));
    EXPECT_FALSE(seen[0].message.empty());
    EXPECT_TRUE(StartButton()->IsShown());
    EXPECT_FALSE(StopButton()->IsShown());
    // The batch went on: the database server was started.
    EXPECT_EQ(orvSingleton<orvSvcController>::Instance()->GetSvcState(svcMySql), ssRunning);
}

// The window follows the servers' states, whoever changes them.
TEST_F(MainWindowTest, StatesFromOutside)
{
    StackFixture& stack = StackFixture::Shared();

    struct Case {
        const char* name;
        bool apache, mysql;      // started by hand before the window opens
        bool stopShown;          // after start-up
        std::pair<int, int> ind;  // indicators after start-up
    } const cases[] = {
        {"both adopted", true, true, true, {2, 2}},
        {"MySQL alone", false, true, false, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pid_t> started;
        if (c.mysql)
            started.push_back(SpawnProgram({"/usr/sbin/mariadbd", "--defaults-file=" + std::string(stack.MySqlConf().utf8_str()), "--user=root"}));
        if (c.apache) {
            started.push_back(SpawnProgram(stack.ApacheCommand()));
            ASSERT_TRUE(WaitPortState(stack.ApachePort(), true, 10000));
        }
        if (c.mysql) {
            ASSERT_TRUE(WaitPortState(stack.MySqlPort(), true, 10000));
        }

        OpenFrame();
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 10000));
        EXPECT_EQ(StopButton()->IsShown(), c.stopShown);
        EXPECT_EQ(StartButton()->IsShown(), !c.stopShown);
        EXPECT_TRUE(WaitUntil([&] { return Indicators() == c.ind; }, 5000));

        if (c.apache) {
            // The web server ends by itself: Start and "not running" show.
            pid_t apache = CCUtil::GetPortOwnerPID(stack.ApachePort());
            ASSERT_GT(apache, 0);
            KillTree(apache);
            EXPECT_TRUE(WaitUntil([&] { return StartButton()->IsShown() && !StopButton()->IsShown(); }, 15000));
            EXPECT_TRUE(WaitUntil([&] { return Indicators().first == 0; }, 5000));
        } else {
            // Start with only the database server running starts both.
            Click(StartButton());
            EXPECT_TRUE(WaitUntil([&] { return BothRunning() && Idle() && StopButton()->IsShown(); }, 30000));
            EXPECT_TRUE(PortAccepts(stack.ApachePort()));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MainWindowTest, StartupOptionsStartTheStackAndOpenTheSite)
{
    StackFixture& stack = StackFixture::Shared();
    StartupOptions(true, false, true);
    OpenFrame();
    // The animation plays from the start.
    EXPECT_TRUE(Animation()->IsShown());
    EXPECT_FALSE(Control(CCFrame::ID_SETTINGS)->IsEnabled());
    ASSERT_TRUE(WaitUntil([&] { return BothRunning() && Idle() && StopButton()->IsShown(); }, 30000));
    const std::string url = "http://localhost:" + std::to_string(stack.ApachePort()) + "/";
    EXPECT_TRUE(WaitUntil([&] { return BrowserCalls().find(url) != std::string::npos; }, 10000))
        << BrowserCalls();
    // Opened after the servers were up: the page answers.
    EXPECT_NE(HttpGet(stack.ApachePort(), "/").find("200"), std::string::npos);
}

TEST_F(MainWindowTest, ClosingStopsTheStackOnlyWithTheOption)
{
    StackFixture& stack = StackFixture::Shared();
    for (bool stopOnQuit : {true, false}) {
        SCOPED_TRACE(stopOnQuit ? "stop on quit" : "keep running");
        StartupOptions(true, stopOnQuit, false);
        LogRecorder log;
        OpenFrame();
        ASSERT_TRUE(WaitUntil([&] { return BothRunning() && Idle(); }, 30000));

        // Two close requests in a row, as an impatient user makes them.
        m_frame->Close(false);
        if (m_frame)
            m_frame->Close(false);
        ASSERT_TRUE(WaitUntil([&] { return !m_frame; }, 30000));
        EXPECT_EQ(log.Count(wxT("orvSvcController::StopSvc() SvcId:0")), stopOnQuit ? 1 : 0) << log.Dump();
        if (stopOnQuit) {
            EXPECT_TRUE(WaitPortState(stack.ApachePort(), false, 5000));
            EXPECT_TRUE(WaitPortState(stack.MySqlPort(), false, 5000));
        } else {
            EXPECT_TRUE(PortAccepts(stack.ApachePort()));
            EXPECT_TRUE(PortAccepts(stack.MySqlPort()));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MainWindowTest, BrowserButtonsAndHelp)
{
    StackFixture& stack = StackFixture::Shared();
    StartupOptions(true, false, false);
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return BothRunning() && Idle(); }, 30000));
    const std::string port = std::to_string(stack.ApachePort());

    Click(Control(CCFrame::ID_GO_TO_SITE));
    EXPECT_TRUE(WaitUntil([&] { return BrowserCalls().find("http://localhost:" + port + "/\n") != std::string::npos; },
                          10000))
        << BrowserCalls();

    Click(Control(CCFrame::ID_MANAGE_DB));
    const std::string pma =
        "http://localhost:" + port + "/" + std::string(orvConfig::Get().GetStatic().common.phpmyadminDir.utf8_str());
    EXPECT_TRUE(WaitUntil([&] { return BrowserCalls().find(pma) != std::string::npos; }, 10000)) << BrowserCalls();

    // F1 with an empty help address opens nothing; with one, that address.
    orvCfgHelp& help = const_cast<orvCfgHelp&>(orvConfig::Get().GetStatic().help);
    const wxString saved = help.mainPage;
    for (const wxString& page : {wxString(), wxString(wxT("http://help.example/panel"))}) {
        help.mainPage = page;
        ForgetBrowserCalls();
        LogRecorder log;
        wxCommandEvent f1(wxEVT_MENU, wxID_HELP);
        m_frame->GetEventHandler()->ProcessEvent(f1);
        if (page.empty()) {
            RunEventsFor(300);
            EXPECT_FALSE(log.Contains(wxT("Open URL in browser")));
            EXPECT_EQ(BrowserCalls(), "");
        } else {
            EXPECT_TRUE(WaitUntil([&] { return BrowserCalls() == "http://help.example/panel\n"; }, 10000))
                << BrowserCalls();
        }
    }
    help.mainPage = saved;
}

TEST_F(MainWindowTest, SitesComboAndMore)
{
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 5000));
    wxComboBox* combo = Combo();
    ASSERT_TRUE(combo);
    const wxString current = ms_siteMgr->GetCurrentSite();
    ASSERT_GE(combo->GetCount(), 2u);
    EXPECT_EQ(combo->GetString(combo->GetCount() - 1), wxT("More..."));
    EXPECT_EQ(combo->GetValue(), current);

    // "More..." opens the settings dialog on the Sites page; afterwards the
    // combo shows the current site again and the current site is kept.
    int openedOnPage = -1;
    ModalAnswerer dialogs(wxID_OK, [&](wxDialog* dlg) {
        if (wxPropertySheetDialog* sheet = dynamic_cast<wxPropertySheetDialog*>(dlg))
            openedOnPage = sheet->GetBookCtrl()->GetSelection();
        return int(wxID_CANCEL);
    });
    combo->SetSelection(int(combo->GetCount()) - 1);
    wxCommandEvent select(wxEVT_COMBOBOX, CCFrame::ID_SITES_COMBO);
    select.SetEventObject(combo);
    select.SetInt(combo->GetSelection());
    combo->GetEventHandler()->ProcessEvent(select);

    EXPECT_EQ(openedOnPage, 4);
    EXPECT_EQ(combo->GetValue(), current);
    EXPECT_EQ(ms_siteMgr->GetCurrentSite(), current);
    EXPECT_EQ(combo->GetString(combo->GetCount() - 1), wxT("More..."));
}

// A site chosen while dynamic.ini cannot be written (a full disk): an
// "Error" box with the write's message, the window goes on, and the choice
// holds for the run.
TEST_F(MainWindowTest, AChoiceThatCannotBeSavedIsAnErrorNotAnEnd)
{
    // A second site to choose, in the record only: choosing it touches no
    // file of the site.
    orvCfgSites& sites = orvConfig::Get().GetDynamic().sites;
    orvSiteInfo second;
    second.host = wxT("second.localhost");
    second.dbName = wxT("second");
    second.drupalSiteDir = wxT("second.localhost");
    sites.SetSite(second);
    struct RemoveAfter {
        orvCfgSites& sites;
        ~RemoveAfter() { sites.RemoveSite(wxT("second.localhost")); }
    } removeAfter{sites};
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 5000));
    wxComboBox* combo = Combo();
    ASSERT_TRUE(combo);
    const wxString current = ms_siteMgr->GetCurrentSite();
    int other = wxNOT_FOUND;
    for (unsigned i = 0; i + 1 < combo->GetCount(); ++i)
        if (combo->GetString(i) != current)
            other = int(i);
    ASSERT_NE(other, wxNOT_FOUND) << "the stack lists a single site";
    const wxString chosen = combo->GetString(unsigned(other));

    ModalAnswerer boxes;
    {
        FullDisk full(16);
        combo->SetSelection(other);
        wxCommandEvent select(wxEVT_COMBOBOX, CCFrame::ID_SITES_COMBO);
        select.SetEventObject(combo);
        select.SetInt(other);
        combo->GetEventHandler()->ProcessEvent(select);
    }
    const std::vector<ModalSeen> seen = boxes.MessageBoxes();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, wxT("Error"));
    EXPECT_TRUE(seen[0].message.StartsWith(wxT("Cannot write file - "))) << seen[0].message;
    EXPECT_TRUE(m_frame);
    EXPECT_EQ(ms_siteMgr->GetCurrentSite(), chosen);

    // With room on the disk again the next choice is saved as usual.
    const int back = combo->FindString(current, true);
    ASSERT_NE(back, wxNOT_FOUND);
    combo->SetSelection(back);
    wxCommandEvent again(wxEVT_COMBOBOX, CCFrame::ID_SITES_COMBO);
    again.SetEventObject(combo);
    again.SetInt(back);
    combo->GetEventHandler()->ProcessEvent(again);
    EXPECT_EQ(boxes.MessageBoxes().size(), 1u);
    EXPECT_EQ(ms_siteMgr->GetCurrentSite(), current);
}

// A close while the start batch still runs: the window stays until the
// stop batch that the close queued has ended, so the stack is stopped, and
// the end of the start batch does not bring the buttons back while the
// stop batch runs; a settings dialog opened meanwhile is cancelled first,
// not destroyed under its own loop.
TEST_F(MainWindowTest, CloseDuringAStartWaitsForItsStopBatch)
{
    StackFixture& stack = StackFixture::Shared();
    for (bool withDialog : {false, true}) {
        SCOPED_TRACE(withDialog ? "settings dialog open" : "no dialog");
        StartupOptions(true, true, false);
        OpenFrame();
        // The start batch is queued; the close comes before it has ended.
        ASSERT_TRUE(Animation()->IsShown());
        // The program ends with the window, and with it the command queue:
        // the servers must be stopped by the time the window goes.
        wxUint32 atDestroy[2] = {0, 0};
        m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == m_frame.get()) {
                atDestroy[0] = orvSingleton<orvSvcController>::Instance()->GetSvcState(svcApache);
                atDestroy[1] = orvSingleton<orvSvcController>::Instance()->GetSvcState(svcMySql);
            }
            event.Skip();
        });
        m_frame->Close(false);
        ASSERT_TRUE(m_frame);
        // Until the end marker of the stop batch (the second batch) has
        // arrived, no Start or Stop button is shown again and "Settings..."
        // stays disabled. Bound handlers run before the window's own.
        int markers = 0;
        m_frame->Bind(orvEVT_BG_COMMAND_DONE, [&](orvBgCommandDoneEvent& event) {
            if (dynamic_cast<orvCommandSignal*>(event.GetCommand()))
                ++markers;
            event.Skip();
        });
        auto stopRuns = [&] { return markers < 2; };
        bool buttonShown = false, settingsEnabled = false;
        for (wxSkinButton* button : {StartButton(), StopButton()})
            button->Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
                buttonShown = buttonShown || (event.IsShown() && stopRuns());
                event.Skip();
            });
        wxWindow* settings = Control(CCFrame::ID_SETTINGS);

        bool dialogRan = false;
        if (withDialog) {
            // "More..." runs the settings dialog modally until the window
            // closes itself at the end of the stop batch.
            ModalAnswerer dialogs(wxID_OK, [&](wxDialog*) {
                dialogRan = true;
                return int(wxID_NONE);
            });
            wxComboBox* combo = Combo();
            combo->SetSelection(int(combo->GetCount()) - 1);
            wxCommandEvent select(wxEVT_COMBOBOX, CCFrame::ID_SITES_COMBO);
            select.SetEventObject(combo);
            select.SetInt(combo->GetSelection());
            combo->GetEventHandler()->ProcessEvent(select);
            EXPECT_TRUE(dialogRan);
        }
        ASSERT_TRUE(WaitUntil(
            [&] {
                settingsEnabled = settingsEnabled || (m_frame && settings->IsEnabled() && stopRuns());
                return !m_frame;
            },
            40000));
        EXPECT_FALSE(buttonShown);
        EXPECT_FALSE(settingsEnabled);
        EXPECT_EQ(atDestroy[0], ssNotRunning);
        EXPECT_EQ(atDestroy[1], ssNotRunning);
        EXPECT_TRUE(WaitPortState(stack.ApachePort(), false, 5000));
        EXPECT_TRUE(WaitPortState(stack.MySqlPort(), false, 5000));
        TearDown();
        SetUp();
    }
}

// With no site listed, "More..." is the only entry: choosing it must not
// make "More..." (or nothing) the current site.
TEST_F(MainWindowTest, MoreWithoutSitesKeepsTheCurrentSite)
{
    orvCfgSites& sites = orvConfig::Get().GetDynamic().sites;
    const orvCfgSites saved = sites;
    while (sites.GetSiteCount() > 0)
        sites.RemoveSite(sites.GetSiteAt(0).host);
    OpenFrame();
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 5000));
    wxComboBox* combo = Combo();
    ASSERT_EQ(combo->GetCount(), 1u);

    ModalAnswerer dialogs(wxID_OK, [](wxDialog*) { return int(wxID_CANCEL); });
    combo->SetSelection(0);
    wxCommandEvent select(wxEVT_COMBOBOX, CCFrame::ID_SITES_COMBO);
    select.SetEventObject(combo);
    select.SetInt(0);
    combo->GetEventHandler()->ProcessEvent(select);

    EXPECT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(sites.GetCurrent(), saved.GetCurrent());
    sites = saved;
}

}  // namespace
