// The wait box: requests from a worker thread carried out later and in
// order, replacing a shown box, the box the user cannot close, the centred
// text, and windows destroyed while a box is shown or a request waits.
// Needs a display: run under xvfb-run.
#include "core/bg_wait_msg.h"
#include "support/ui_wait.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <thread>
#include <utility>
#include <vector>

using orvtest::HaveDisplay;
using orvtest::WaitUntil;

namespace {

orvBgWaitMsg* WaitMsg()
{
    return orvSingleton<orvBgWaitMsg>::Instance();
}

// The wait boxes that exist, shown or about to be destroyed.
std::vector<wxWindow*> Boxes()
{
    std::vector<wxWindow*> boxes;
    for (wxWindow* top : wxTopLevelWindows)
        if (top->GetName() == wxT("dialog") && top->GetLabel() == wxT("Please wait"))
            boxes.push_back(top);
    return boxes;
}

bool AnyBoxShown()
{
    for (wxWindow* box : Boxes())
        if (box->IsShown())
            return true;
    return false;
}

// Runs the requests queued so far: the marker is queued behind them on the
// same handler, so they have all run once it has.
bool RunQueuedRequests()
{
    bool reached = false;
    WaitMsg()->CallAfter([&reached] { reached = true; });
    return WaitUntil([&] { return reached; });
}

// A panel that records every change of its enabled state, and whether a
// wait box was shown at that moment.
class RecordingPanel : public wxPanel {
public:
    using wxPanel::wxPanel;
    bool Enable(bool enable = true) override
    {
        changes.emplace_back(enable, AnyBoxShown());
        return wxPanel::Enable(enable);
    }
    std::vector<std::pair<bool, bool>> changes;
};

class WaitBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        WaitMsg();
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("owner"), wxPoint(100, 100), wxSize(500, 400));
        m_parent = new RecordingPanel(m_frame, wxID_ANY);
        m_frame->Show();
        ASSERT_TRUE(WaitUntil([this] { return m_parent->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        if (!HaveDisplay())
            return;
        orvBgWaitMsg::Hide();
        RunQueuedRequests();
        if (m_frame)
            m_frame->Destroy();
        EXPECT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }, 3000));
    }

    wxStaticText* TextOf(wxWindow* box)
    {
        return dynamic_cast<wxStaticText*>(box->FindWindow(wxT("staticText")));
    }

    wxFrame* m_frame = nullptr;
    RecordingPanel* m_parent = nullptr;
};

TEST_F(WaitBoxTest, WorkerRequestsRunLaterAndInOrder)
{
    // The user-interface thread is busy (here: joining the worker) while
    // the worker asks for the box and then for its end.
    std::thread worker([this] {
        orvBgWaitMsg::Show(m_parent, wxT("Applying settings"));
        orvBgWaitMsg::Hide();
    });
    worker.join();
    EXPECT_TRUE(m_parent->changes.empty());
    EXPECT_EQ(WaitMsg()->GetShownBox(), nullptr);
    EXPECT_TRUE(Boxes().empty());

    ASSERT_TRUE(RunQueuedRequests());
    // Disabled with no box yet, then enabled again while the box was still
    // shown: the show ran first, then the hide.
    std::vector<std::pair<bool, bool>> expected = {{false, false}, {true, true}};
    EXPECT_EQ(m_parent->changes, expected);
    EXPECT_TRUE(m_parent->IsEnabled());
    EXPECT_EQ(WaitMsg()->GetShownBox(), nullptr);
    EXPECT_TRUE(WaitUntil([] { return Boxes().empty(); }));
}

TEST_F(WaitBoxTest, HideWithoutBoxDoesNothing)
{
    m_parent->Disable();
    m_parent->changes.clear();
    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(m_parent->changes.empty());
    EXPECT_FALSE(m_parent->IsEnabled());
    EXPECT_TRUE(Boxes().empty());
    m_parent->Enable();
}

TEST_F(WaitBoxTest, ShowWhileShownReplacesTheBox)
{
    orvBgWaitMsg::Show(m_parent, wxT("Importing..."));
    ASSERT_TRUE(RunQueuedRequests());
    wxDialog* first = WaitMsg()->GetShownBox();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsShown());
    EXPECT_EQ(TextOf(first)->GetLabel(), wxT("Importing..."));

    orvBgWaitMsg::Show(m_parent, wxT("Exporting..."));
    ASSERT_TRUE(RunQueuedRequests());
    wxDialog* second = WaitMsg()->GetShownBox();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The replaced box is gone once the loop has been idle.
    EXPECT_TRUE(WaitUntil([] { return Boxes().size() == 1; })) << Boxes().size() << " boxes";
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], second);
    EXPECT_EQ(TextOf(second)->GetLabel(), wxT("Exporting..."));
    // The parent stayed disabled throughout.
    for (const auto& change : m_parent->changes)
        EXPECT_FALSE(change.first);
    EXPECT_FALSE(m_parent->IsEnabled());

    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(m_parent->IsEnabled());
    EXPECT_TRUE(WaitUntil([] { return Boxes().empty(); }));
}

TEST_F(WaitBoxTest, ReplacingTheBoxOfAnotherWindowEnablesThatWindow)
{
    auto* other = new RecordingPanel(m_frame, wxID_ANY, wxPoint(0, 200), wxSize(100, 100));
    orvBgWaitMsg::Show(m_parent, wxT("Deleting..."));
    orvBgWaitMsg::Show(other, wxT("Importing..."));
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(m_parent->IsEnabled());
    EXPECT_FALSE(other->IsEnabled());
    ASSERT_TRUE(WaitMsg()->GetShownBox());
    EXPECT_EQ(WaitMsg()->GetShownBox()->GetParent(), other);

    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(other->IsEnabled());
    EXPECT_TRUE(m_parent->IsEnabled());
}

TEST_F(WaitBoxTest, TheUserCannotCloseTheBox)
{
    orvBgWaitMsg::Show(m_parent, wxT("Deleting..."));
    ASSERT_TRUE(RunQueuedRequests());
    wxDialog* box = WaitMsg()->GetShownBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetTitle(), wxT("Please wait"));
    EXPECT_EQ(box->GetName(), wxT("dialog"));
    EXPECT_EQ(box->GetParent(), m_parent);
    const long style = box->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxCAPTION);
    EXPECT_FALSE(style & (wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER));

    box->Close();
    wxCloseEvent forced(wxEVT_CLOSE_WINDOW, box->GetId());
    forced.SetEventObject(box);
    forced.SetCanVeto(false);
    box->GetEventHandler()->ProcessEvent(forced);
    orvtest::RunEventsFor(100);
    EXPECT_EQ(WaitMsg()->GetShownBox(), box);
    EXPECT_TRUE(box->IsShown());
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(m_parent->IsEnabled());
}

TEST_F(WaitBoxTest, TextIsCentredByItsExtent)
{
    const wxString texts[] = {
        wxT("Your new site is being initialized..."),
        wxT("Applying changes..."),
        // Wider than the box: the position goes negative, centred still.
        wxString(wxT('W'), 80),
    };
    for (const wxString& text : texts) {
        SCOPED_TRACE(text.utf8_str().data());
        orvBgWaitMsg::Show(m_parent, text);
        ASSERT_TRUE(RunQueuedRequests());
        wxDialog* box = WaitMsg()->GetShownBox();
        ASSERT_TRUE(box);
        // After the box's own size and show events have been handled too.
        orvtest::RunEventsFor(50);
        wxStaticText* label = TextOf(box);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->GetLabel(), text);
        const wxSize client = box->GetClientSize();
        EXPECT_EQ(client, wxSize(300, 80));
        const wxSize extent = label->GetTextExtent(text);
        EXPECT_EQ(label->GetPosition(),
                  wxPoint((client.x - extent.x) / 2, (client.y - extent.y) / 2));
        if (extent.x > client.x)
            EXPECT_LT(label->GetPosition().x, 0);
        else
            EXPECT_GT(label->GetPosition().x, 0);
    }
}

TEST_F(WaitBoxTest, ParentDestroyedWhileShown)
{
    orvBgWaitMsg::Show(m_parent, wxT("Exporting..."));
    ASSERT_TRUE(RunQueuedRequests());
    ASSERT_TRUE(WaitMsg()->GetShownBox());

    // The box goes with its parent and is forgotten.
    m_parent->Destroy();
    m_parent = nullptr;
    EXPECT_EQ(WaitMsg()->GetShownBox(), nullptr);
    EXPECT_TRUE(WaitUntil([] { return Boxes().empty(); }));
    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());

    // The same for a top-level parent, destroyed the toolkit's delayed way.
    auto* owner = new wxFrame(nullptr, wxID_ANY, wxT("second owner"), wxPoint(50, 50), wxSize(300, 200));
    owner->Show();
    orvBgWaitMsg::Show(owner, wxT("Importing..."));
    ASSERT_TRUE(RunQueuedRequests());
    ASSERT_TRUE(WaitMsg()->GetShownBox());
    owner->Destroy();
    EXPECT_TRUE(WaitUntil([] { return WaitMsg()->GetShownBox() == nullptr; }));
    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(Boxes().empty());

    // A new box after all that works as before.
    orvBgWaitMsg::Show(m_frame, wxT("Deleting..."));
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(WaitMsg()->GetShownBox());
    EXPECT_FALSE(m_frame->IsEnabled());
    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_TRUE(m_frame->IsEnabled());
}

TEST_F(WaitBoxTest, ParentDestroyedBeforeTheRequestRuns)
{
    // The request carries a window pointer from another thread; the window
    // is gone by the time the request runs.
    std::thread worker([this] { orvBgWaitMsg::Show(m_parent, wxT("Applying settings")); });
    worker.join();
    m_parent->Destroy();
    m_parent = nullptr;
    ASSERT_TRUE(RunQueuedRequests());
    EXPECT_EQ(WaitMsg()->GetShownBox(), nullptr);
    EXPECT_TRUE(Boxes().empty());
    orvBgWaitMsg::Hide();
    ASSERT_TRUE(RunQueuedRequests());
}

}  // namespace
