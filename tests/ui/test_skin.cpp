// The skin windows: their shape from an image, best size and label, which
// image is drawn (read back from the screen), clicks through the pointer,
// the parent's pixels under transparent parts; the menu button; the help
// button's corner after the parent is resized.
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/help_button.h"
#include "ui/skin/orvButtonMenu.h"
#include "ui/skin/skin_shape.h"
#include "ui/skin/wxSkinButton.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <memory>
#include <vector>

using orvtest::CaptureWindow;
using orvtest::LogRecorder;
using orvtest::HaveDisplay;
using orvtest::WaitUntil;

namespace {

const wxColour kParentColour(255, 0, 255);
const wxColour kRed(255, 0, 0);
const wxColour kGreen(0, 255, 0);
const wxColour kBlue(0, 0, 255);
const wxColour kYellow(255, 255, 0);

// A solid image; with alpha, every pixel at that alpha.
wxImage Solid(int w, int h, const wxColour& c, int alpha = -1)
{
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), c.Red(), c.Green(), c.Blue());
    if (alpha >= 0) {
        image.InitAlpha();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.SetAlpha(x, y, static_cast<unsigned char>(alpha));
    }
    return image;
}

// Opaque on the left half, fully transparent on the right half.
wxImage LeftHalf(int w, int h, const wxColour& c)
{
    wxImage image = Solid(w, h, c, 255);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            image.SetAlpha(x, y, 0);
    return image;
}

wxColour PixelAt(const wxImage& image, int x, int y)
{
    if (!image.IsOk() || x >= image.GetWidth() || y >= image.GetHeight())
        return wxColour();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

std::string Describe(const wxColour& c)
{
    return c.IsOk() ? std::string(c.GetAsString(wxC2S_HTML_SYNTAX).utf8_str()) : "none";
}

// ---------------------------------------------------------------------------
// Shape from an image: no display needed.

TEST(SkinShape, AlphaThresholdDecidesEachPixel)
{
    // Every alpha value once, 16 x 16: the pixel at (x, y) has alpha y*16+x.
    wxImage image = Solid(16, 16, kRed, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.SetAlpha(x, y, static_cast<unsigned char>(y * 16 + x));
    wxRegion region = orvShapeFromImage(image);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(region.Contains(x, y) == wxInRegion, y * 16 + x >= 128)
                << "alpha " << (y * 16 + x);
    // The caller's image is not changed by the mask conversion.
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_FALSE(image.HasMask());
}

TEST(SkinShape, WithoutAlphaTheMaskOrTheWholeRectangle)
{
    struct Case {
        const char* name;
        bool mask;
        std::vector<wxPoint> out;  // pixels outside the shape
    };
    const std::vector<Case> cases = {
        {"no alpha, no mask", false, {}},
        {"mask colour at two pixels", true, {wxPoint(0, 0), wxPoint(4, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxImage image = Solid(5, 3, kGreen);
        if (c.mask) {
            image.SetMaskColour(1, 2, 3);
            for (const wxPoint& p : c.out)
                image.SetRGB(p.x, p.y, 1, 2, 3);
        }
        wxRegion region = orvShapeFromMask(image);
        EXPECT_EQ(region, orvShapeFromImage(image));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                bool expectedOut = false;
                for (const wxPoint& p : c.out)
                    expectedOut = expectedOut || p == wxPoint(x, y);
                EXPECT_EQ(region.Contains(x, y) == wxInRegion, !expectedOut) << x << "," << y;
            }
        EXPECT_EQ(region.GetBox(), wxRect(0, 0, 5, 3));
    }
    EXPECT_TRUE(orvShapeFromImage(wxImage()).IsEmpty());
}

// ---------------------------------------------------------------------------
// Windows.

// A skin button that counts its drawings, so that tests know it has been
// painted at least once before they read its pixels.
class CountingSkinButton : public wxSkinButton {
public:
    using wxSkinButton::wxSkinButton;
    void DrawSkin(wxDC& dc) override
    {
        ++draws;
        wxSkinButton::DrawSkin(dc);
    }
    int draws = 0;
};

// A frame with a panel that paints its own background in one colour, as the
// main window paints its background image; clicks of the buttons on it are
// recorded.
class SkinWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("skin"), wxPoint(40, 40), wxSize(400, 300));
        m_panel = new wxPanel(m_frame, wxID_ANY);
        m_panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
        m_panel->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(m_panel);
            dc.SetBrush(wxBrush(kParentColour));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(m_panel->GetClientRect());
        });
        m_panel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            m_clicks.push_back(e.GetId());
            m_clickObjects.push_back(e.GetEventObject());
        });
        m_frame->Show();
        ASSERT_TRUE(WaitUntil([this] { return m_panel->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        if (m_frame) {
            // Leave no button held for the next test.
            wxUIActionSimulator().MouseUp();
            m_frame->Destroy();
            WaitUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        }
    }

    CountingSkinButton* AddButton(int id, const wxImage& normal, const wxPoint& pos = wxPoint(20, 20))
    {
        auto* btn = new CountingSkinButton(m_panel, id, wxEmptyString, pos);
        btn->SetNormalImage(normal);
        btn->SetSize(btn->GetBestSize());
        btn->Refresh();
        EXPECT_TRUE(WaitUntil([btn] { return btn->draws > 0; })) << "button never painted";
        return btn;
    }

    // Waits until the button shows colour c at (x, y); returns what it shows.
    wxColour WaitForPixel(wxWindow* win, int x, int y, const wxColour& c)
    {
        wxColour seen;
        WaitUntil([&] {
            seen = PixelAt(CaptureWindow(win), x, y);
            return seen == c;
        }, 3000);
        return seen;
    }

    // Press at one point of the button and release at another (client
    // coordinates), through the X server.
    void PressRelease(wxWindow* btn, const wxPoint& down, const wxPoint& up)
    {
        wxUIActionSimulator sim;
        sim.MouseMove(btn->ClientToScreen(down));
        orvtest::RunEventsFor(30);
        sim.MouseDown();
        orvtest::RunEventsFor(30);
        if (up != down) {
            sim.MouseMove(btn->ClientToScreen(up));
            orvtest::RunEventsFor(30);
        }
        sim.MouseUp();
    }

    // Clicks the sentinel button and waits for its click: every event the
    // X server had for earlier actions has been handled by then.
    bool Settle()
    {
        if (!m_sentinel)
            m_sentinel = AddButton(kSentinelId, Solid(20, 20, kGreen), wxPoint(300, 200));
        const size_t before = m_clicks.size();
        PressRelease(m_sentinel, wxPoint(10, 10), wxPoint(10, 10));
        bool ok = WaitUntil([&] { return m_clicks.size() > before; });
        if (ok)
            m_clicks.pop_back(), m_clickObjects.pop_back();
        return ok;
    }

    static constexpr int kSentinelId = 9999;
    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
    CountingSkinButton* m_sentinel = nullptr;
    std::vector<int> m_clicks;
    std::vector<wxObject*> m_clickObjects;
};

TEST_F(SkinWindowTest, LabelAndBestSize)
{
    struct Case {
        const char* label;
        const char* shown;
    };
    for (const Case& c : {Case{"&Start", "Start"}, Case{"a&&b", "ab"}, Case{"&&&x&", "x"},
                          Case{"Stop", "Stop"}}) {
        auto* btn = new wxSkinButton(m_panel, wxID_ANY, c.label);
        EXPECT_EQ(btn->GetLabel(), c.shown);
        wxSize extent = wxClientDC(btn).GetTextExtent(c.shown);
        EXPECT_EQ(btn->GetBestSize(), wxSize(extent.x + 6, extent.y + 6)) << c.label;
        btn->Destroy();
    }

    auto* btn = new wxSkinButton(m_panel, wxID_ANY);
    EXPECT_EQ(btn->GetBestSize(), wxSize(10, 10));
    btn->SetNormalImage(Solid(171, 82, kRed));
    btn->InvalidateBestSize();
    EXPECT_EQ(btn->GetBestSize(), wxSize(171, 82));
    // A label wins over the image, and a new label is measured anew.
    btn->SetLabel(wxT("Go"));
    wxSize go = wxClientDC(btn).GetTextExtent(wxT("Go"));
    EXPECT_EQ(btn->GetBestSize(), wxSize(go.x + 6, go.y + 6));
    btn->SetLabel(wxT("A much longer label"));
    EXPECT_GT(btn->GetBestSize().x, go.x + 6);
    btn->SetLabel(wxEmptyString);
    EXPECT_EQ(btn->GetBestSize(), wxSize(171, 82));
}

TEST_F(SkinWindowTest, CreatedByNameWithoutWindow)
{
    std::unique_ptr<wxObject> obj(wxCreateDynamicObject(wxT("wxSkinButton")));
    ASSERT_TRUE(obj);
    EXPECT_STREQ(obj->GetClassInfo()->GetBaseClassName1(), wxT("wxWindow"));
    auto* btn = dynamic_cast<wxSkinButton*>(obj.get());
    ASSERT_TRUE(btn);
    EXPECT_EQ(btn->GetHandle(), nullptr);

    // No native window to shape: reported as the failed native call.
    LogRecorder log(wxLOG_Debug);
    EXPECT_FALSE(btn->SetShapeFromImage(Solid(4, 4, kRed)));
    EXPECT_EQ(log.Count(wxT("'SetWindowRgn' failed with error 0x00000009 (")), 1) << log.Dump();
    EXPECT_TRUE(btn->GetShape().IsEmpty());
}

TEST_F(SkinWindowTest, DrawsTheImageOfItsState)
{
    auto* btn = AddButton(101, Solid(40, 30, kRed));
    EXPECT_EQ(WaitForPixel(btn, 5, 5, kRed), kRed);

    struct Case {
        const char* name;
        bool over, disabledImage, hovered, enabled, parentEnabled;
        wxColour expected;
    };
    const std::vector<Case> cases = {
        {"normal", true, true, false, true, true, kRed},
        {"hovered", true, true, true, true, true, kGreen},
        {"hovered without over image", false, true, true, true, true, kRed},
        {"disabled", true, true, true, false, true, kBlue},
        {"parent disabled", true, true, false, true, false, kBlue},
        {"disabled without disabled image, hovered", true, false, true, false, true, kGreen},
        {"disabled without disabled image", true, false, false, false, true, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        btn->SetOverImage(c.over ? Solid(40, 30, kGreen) : wxImage());
        btn->SetDisabledImage(c.disabledImage ? Solid(40, 30, kBlue) : wxImage());
        btn->Enable(c.enabled);
        m_panel->Enable(c.parentEnabled);
        // Hover as the toolkit reports it (a disabled window gets no real
        // pointer events on GTK).
        wxMouseEvent cross(c.hovered ? wxEVT_ENTER_WINDOW : wxEVT_LEAVE_WINDOW);
        cross.SetPosition(wxPoint(5, 5));
        btn->GetEventHandler()->ProcessEvent(cross);
        EXPECT_EQ(btn->IsHovered(), c.hovered);
        btn->Refresh();
        EXPECT_EQ(Describe(WaitForPixel(btn, 5, 5, c.expected)), Describe(c.expected));
    }
    btn->Enable();
    m_panel->Enable();
}

TEST_F(SkinWindowTest, PointerHoverAndPressDrawOverAndPressedImages)
{
    auto* btn = AddButton(102, Solid(40, 30, kRed));
    btn->SetOverImage(Solid(40, 30, kGreen));
    btn->SetPressedImage(Solid(20, 15, kYellow));  // scaled to the window

    wxUIActionSimulator sim;
    sim.MouseMove(btn->ClientToScreen(wxPoint(30, 20)));
    ASSERT_TRUE(WaitUntil([btn] { return btn->IsHovered(); }));
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 20, kGreen)), Describe(kGreen));

    sim.MouseDown();
    EXPECT_EQ(Describe(WaitForPixel(btn, 35, 25, kYellow)), Describe(kYellow));
    sim.MouseUp();
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 1; }));
    EXPECT_EQ(Describe(WaitForPixel(btn, 35, 25, kGreen)), Describe(kGreen));

    // Away from the button: the normal image again.
    sim.MouseMove(m_panel->ClientToScreen(wxPoint(200, 150)));
    ASSERT_TRUE(WaitUntil([btn] { return !btn->IsHovered(); }));
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 20, kRed)), Describe(kRed));
}

TEST_F(SkinWindowTest, ClicksThroughThePointer)
{
    auto* btn = AddButton(103, Solid(40, 30, kRed));
    const int w = btn->GetClientSize().x;
    const int h = btn->GetClientSize().y;
    ASSERT_EQ(wxSize(w, h), wxSize(40, 30));

    PressRelease(btn, wxPoint(10, 10), wxPoint(12, 11));
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 1; }));
    EXPECT_EQ(m_clicks[0], 103);
    EXPECT_EQ(m_clickObjects[0], btn);

    PressRelease(btn, wxPoint(0, 0), wxPoint(0, 0));
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 2; }));
    EXPECT_EQ(m_clicks[1], 103);

    // Released one pixel right of, or below, the client area: no click.
    PressRelease(btn, wxPoint(w - 1, 5), wxPoint(w, 5));
    PressRelease(btn, wxPoint(5, h - 1), wxPoint(5, h));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_clicks.size(), 2u);

    // Disabled: no click.
    btn->Disable();
    PressRelease(btn, wxPoint(10, 10), wxPoint(10, 10));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_clicks.size(), 2u);

    // Enabled again it clicks, exactly once per press and release.
    btn->Enable();
    PressRelease(btn, wxPoint(10, 10), wxPoint(10, 10));
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 3; }));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(m_clicks.size(), 3u);
}

TEST_F(SkinWindowTest, TransparentPartsShowTheParentAndTakeNoClicks)
{
    // Opaque red everywhere first, then an image whose right half is
    // transparent: the right half must show the parent's pixels again, not
    // what the button painted there before.
    auto* btn = AddButton(104, Solid(40, 30, kRed, 255));
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 10, kRed)), Describe(kRed));
    btn->SetNormalImage(LeftHalf(40, 30, kRed));
    btn->Refresh();
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 10, kParentColour)), Describe(kParentColour));
    EXPECT_EQ(Describe(WaitForPixel(btn, 5, 10, kRed)), Describe(kRed));

    // Shaped by the image, the button draws nothing outside the shape even
    // for an image that is opaque there.
    ASSERT_TRUE(btn->SetShapeFromImage(LeftHalf(40, 30, kRed)));
    btn->SetNormalImage(Solid(40, 30, kBlue, 255));
    btn->Refresh();
    EXPECT_EQ(Describe(WaitForPixel(btn, 5, 10, kBlue)), Describe(kBlue));
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 10, kParentColour)), Describe(kParentColour));

    // Press and release on the transparent half: no click; on the opaque
    // half: one.
    PressRelease(btn, wxPoint(30, 10), wxPoint(30, 10));
    // Pressed inside, released outside the shape.
    PressRelease(btn, wxPoint(5, 10), wxPoint(25, 10));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_clicks.empty());

    // Held down on the opaque half: the pressed image, drawn outside the
    // paint handler, keeps to the shape as well; the release clicks once.
    btn->SetPressedImage(Solid(40, 30, kYellow, 255));
    wxUIActionSimulator sim;
    sim.MouseMove(btn->ClientToScreen(wxPoint(5, 10)));
    orvtest::RunEventsFor(30);
    sim.MouseDown();
    EXPECT_EQ(Describe(WaitForPixel(btn, 5, 10, kYellow)), Describe(kYellow));
    EXPECT_EQ(Describe(PixelAt(CaptureWindow(btn), 30, 10)), Describe(kParentColour));
    sim.MouseUp();
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 1; }));
    EXPECT_EQ(Describe(WaitForPixel(btn, 5, 10, kBlue)), Describe(kBlue));

    // The empty region takes the shape away: the whole window again.
    ASSERT_TRUE(btn->SetShape(wxRegion()));
    EXPECT_EQ(Describe(WaitForPixel(btn, 30, 10, kBlue)), Describe(kBlue));
}

TEST_F(SkinWindowTest, ResizingReshapesFromTheNormalImage)
{
    // Without images a resize leaves the window unshaped.
    auto* bare = new wxSkinWindow(m_panel, wxID_ANY, wxPoint(200, 20), wxSize(30, 30));
    bare->SetSize(50, 40);
    EXPECT_TRUE(bare->GetShape().IsEmpty());

    // With a masked normal image the shape follows the scaled mask; one
    // pixel more than the client area each way.
    wxImage masked = Solid(10, 10, kRed);
    masked.SetMaskColour(0, 0, 0);
    masked.SetRGB(wxRect(0, 0, 5, 10), 0, 0, 0);
    auto* win = new wxSkinWindow(m_panel, wxID_ANY, wxPoint(20, 120), wxSize(10, 10));
    win->SetNormalImage(masked);
    win->SetSize(40, 20);
    const wxRegion& shape = win->GetShape();
    ASSERT_FALSE(shape.IsEmpty());
    EXPECT_EQ(shape.Contains(5, 5), wxOutRegion);
    EXPECT_EQ(shape.Contains(35, 15), wxInRegion);
    EXPECT_EQ(shape.GetBox().GetRight(), 40);
    EXPECT_EQ(shape.GetBox().GetBottom(), 20);

    // An image with alpha and no mask gives the whole rectangle.
    win->SetNormalImage(LeftHalf(10, 10, kRed));
    win->SetSize(30, 30);
    EXPECT_EQ(win->GetShape().GetBox(), wxRect(0, 0, 31, 31));
    EXPECT_EQ(win->GetShape().Contains(25, 5), wxInRegion);
}

// A panel that records where it was asked to pop a menu up; the real
// pop-up still opens.
class MenuParent : public wxPanel {
public:
    using wxPanel::wxPanel;
    wxPoint popupAt = wxDefaultPosition;
    wxMenu* popped = nullptr;

protected:
    bool DoPopupMenu(wxMenu* menu, int x, int y) override
    {
        popupAt = wxPoint(x, y);
        popped = menu;
        return wxPanel::DoPopupMenu(menu, x, y);
    }
};

TEST(ButtonMenu, PopsItsMenuAtTheButtonAndTheClickReachesTheParent)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("menu"), wxPoint(40, 40), wxSize(400, 300));
    auto* parent = new MenuParent(frame, wxID_ANY);
    auto* btn = new orvButtonMenu(parent, 300, wxT("Export"), wxT("Export as"), wxPoint(60, 50));
    btn->Append(301, wxT("&Archive"));
    btn->Append(302, wxT("&Database only"));
    EXPECT_EQ(btn->GetMenu().GetTitle(), wxT("Export as"));
    ASSERT_TRUE(btn->GetMenu().FindItem(301));
    EXPECT_EQ(btn->GetMenu().FindItem(302)->GetItemLabelText(), wxT("Database only"));

    std::vector<int> clicks, commands;
    int opened = 0;
    parent->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicks.push_back(e.GetId()); });
    // The command comes once the click that popped the menu has been
    // handled (the click reaches the parent after the menu closed), not
    // from inside the menu's own handling of the pointer.
    size_t clicksAtCommand = 0;
    parent->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        commands.push_back(e.GetId());
        clicksAtCommand = clicks.size();
    });
    // The pop-up holds the keyboard while it is open: once it is up (the
    // toolkit's modal loop runs queued calls), choose the second item by its
    // mnemonic, as a user would.
    parent->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        ++opened;
        parent->CallAfter([] { wxUIActionSimulator().Char('d'); });
        e.Skip();
    });
    frame->Show();
    ASSERT_TRUE(WaitUntil([btn] { return btn->IsShownOnScreen(); }));
    orvtest::RunEventsFor(100);

    wxUIActionSimulator sim;
    sim.MouseMove(btn->ClientToScreen(wxPoint(5, 5)));
    orvtest::RunEventsFor(30);
    sim.MouseClick();
    EXPECT_TRUE(WaitUntil([&] { return !clicks.empty() && !commands.empty(); }, 8000))
        << "clicks " << clicks.size() << ", commands " << commands.size() << ", opened " << opened;
    EXPECT_EQ(opened, 1);
    // Popped by the parent at the button's top-left corner, in the
    // parent's client coordinates.
    EXPECT_EQ(parent->popped, &btn->GetMenu());
    EXPECT_EQ(parent->popupAt, btn->GetPosition());
    EXPECT_EQ(parent->popupAt, wxPoint(60, 50));
    EXPECT_EQ(clicks, std::vector<int>{300});
    EXPECT_EQ(commands, std::vector<int>{302});
    EXPECT_EQ(clicksAtCommand, 1u);

    frame->Destroy();
    WaitUntil([] { return wxTopLevelWindows.empty(); }, 2000);
}

// ---------------------------------------------------------------------------
// Help button.

class HelpButtonTest : public SkinWindowTest {
protected:
    // A 20 x 20 image whose top-left 6 x 6 corner is transparent.
    static wxImage HelpImage()
    {
        wxImage image = Solid(20, 20, kBlue, 255);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                image.SetAlpha(x, y, 0);
        return image;
    }
};

TEST_F(HelpButtonTest, KeepsItsMarginFromTheChosenEdges)
{
    struct Case {
        int align;
        bool right, bottom;
    };
    for (const Case& c : {Case{0, false, false}, Case{wxALIGN_RIGHT, true, false},
                          Case{wxALIGN_BOTTOM, false, true},
                          Case{wxALIGN_RIGHT | wxALIGN_BOTTOM, true, true}}) {
        SCOPED_TRACE(c.align);
        m_frame->SetSize(400, 300);
        ASSERT_TRUE(WaitUntil([this] { return m_panel->GetClientSize() == wxSize(400, 300); }));
        auto* help = new orvSettingsHelpButton(m_panel, wxID_HELP, HelpImage(), 5, c.align);
        auto expected = [&](wxSize area) {
            return wxRect(c.right ? area.x - 25 : 5, c.bottom ? area.y - 25 : 5, 20, 20);
        };
        EXPECT_EQ(help->GetRect(), expected(wxSize(400, 300)));

        for (wxSize area : {wxSize(520, 360), wxSize(250, 180)}) {
            m_frame->SetSize(area);
            EXPECT_TRUE(WaitUntil([&] { return help->GetRect() == expected(area); }))
                << "at " << area.x << "x" << area.y << " the button is at " << help->GetRect().x
                << "," << help->GetRect().y;
            EXPECT_EQ(m_panel->GetClientSize(), area);
        }
        help->Destroy();
    }
}

TEST_F(HelpButtonTest, ClicksOnlyOnItsOpaquePixelsAfterParentResizes)
{
    auto* help = new orvSettingsHelpButton(m_panel, wxID_HELP, HelpImage(), 5,
                                           wxALIGN_RIGHT | wxALIGN_BOTTOM);
    EXPECT_EQ(help->GetCursor().IsOk(), true);
    m_frame->SetSize(450, 320);
    ASSERT_TRUE(WaitUntil([&] { return help->GetPosition() == wxPoint(425, 295); }));
    orvtest::RunEventsFor(50);

    EXPECT_EQ(Describe(WaitForPixel(help, 2, 2, kParentColour)), Describe(kParentColour));
    EXPECT_EQ(Describe(WaitForPixel(help, 10, 10, kBlue)), Describe(kBlue));
    PressRelease(help, wxPoint(2, 2), wxPoint(2, 2));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(m_clicks.empty());
    PressRelease(help, wxPoint(10, 10), wxPoint(10, 10));
    ASSERT_TRUE(WaitUntil([this] { return m_clicks.size() == 1; }));
    EXPECT_EQ(m_clicks[0], wxID_HELP);
}

TEST_F(HelpButtonTest, ParentOutlivesTheButton)
{
    auto* help = new orvSettingsHelpButton(m_panel, wxID_HELP_CONTEXT, HelpImage(), 5, wxALIGN_RIGHT);
    help->Destroy();
    // The parent's size binding went with the button.
    int sized = 0;
    m_panel->Bind(wxEVT_SIZE, [&](wxSizeEvent& e) {
        ++sized;
        e.Skip();
    });
    m_frame->SetSize(300, 200);
    EXPECT_TRUE(WaitUntil([&] { return sized > 0; }));
}

}  // namespace
