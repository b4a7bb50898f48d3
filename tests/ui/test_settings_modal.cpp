// Settings is modal to the whole program: while it is open the main window
// takes no input, also after an "Error" box of one of its pages has come
// and gone, and a second Settings never opens.
//
// The main window is the real one; Settings is opened by a click on its
// button, and the error comes from the Sites page as a user meets it (an
// edit that renames a site onto the default site's host fails in the
// background). The "Error" box is really shown, and closed through its own
// GTK dialog, so that what its closing does to the other windows is what a
// user gets.
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "sites/site_mgr.h"
#include "support/dialog_driver.h"
#include "support/site_cmd_support.h"
#include "support/ui_wait.h"
#include "ui/main_dlg.h"
#include "ui/settings/settings_dlg.h"
#include "ui/settings/show_settings_cmd.h"
#include "ui/settings/sites_panel.h"
#include "ui/sites/site_dlg.h"
#include "ui/skin/wxSkinButton.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <dlfcn.h>

#include <functional>
#include <vector>

using namespace orvtest;

namespace {

// The two GTK calls that tell whether a native message box is on the
// screen and close it as its OK button would.
struct GtkDialogApi {
    int (*isMapped)(void*) = nullptr;
    void (*response)(void*, int) = nullptr;

    static const GtkDialogApi& Get()
    {
        static const GtkDialogApi api = [] {
            GtkDialogApi g;
            g.isMapped = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
            g.response = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            return g;
        }();
        return api;
    }
};

const int kGtkResponseOk = -5;

// Lets every dialog and message box be shown. A message box is closed with
// its OK response once it is on the screen; a settings dialog is handed to
// the test's script, run from its modal loop; the site dialog to the next
// edit script.
class Dialogs : public wxModalDialogHook {
public:
    Dialogs() { Register(); }
    ~Dialogs() override { Unregister(); }

    std::function<void(CCSettingsDialog&)> onSettings;
    std::function<void(wxDialog&)> onSiteDialog;
    int settingsOpened = 0;
    int settingsClosed = 0;
    std::vector<wxString> boxes;       // the messages of the boxes met
    std::vector<wxWindow*> boxParents;  // and their parents
    bool boxClosed = false;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            boxes.push_back(box->GetMessage());
            boxParents.push_back(box->GetParent());
            wxTheApp->CallAfter([this, dialog] { CloseBox(dialog); });
            return wxID_NONE;
        }
        if (CCSettingsDialog* settings = dynamic_cast<CCSettingsDialog*>(dialog)) {
            ++settingsOpened;
            if (settingsOpened == 1 && onSettings)
                wxTheApp->CallAfter([this, settings] {
                    WaitUntil([&] { return settings->IsShownOnScreen(); }, 5000);
                    onSettings(*settings);
                    if (settings->IsModal())
                        settings->EndModal(wxID_CANCEL);
                });
            // A second one is not run: it is counted and refused here, so
            // that a fault cannot leave a dialog open over the test.
            return settingsOpened == 1 ? int(wxID_NONE) : int(wxID_CANCEL);
        }
        if (onSiteDialog) {
            std::function<void(wxDialog&)> script = onSiteDialog;
            onSiteDialog = nullptr;
            wxTheApp->CallAfter([dialog, script] {
                WaitUntil([&] { return dialog->IsShownOnScreen() && FocusIn(dialog); }, 5000);
                script(*dialog);
                if (dialog->IsModal())
                    dialog->EndModal(wxID_CANCEL);
            });
            return wxID_NONE;
        }
        ADD_FAILURE() << "unexpected dialog '" << dialog->GetTitle() << "'";
        return wxID_CANCEL;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dynamic_cast<CCSettingsDialog*>(dialog))
            ++settingsClosed;
    }

private:
    void CloseBox(wxDialog* box)
    {
        const GtkDialogApi& gtk = GtkDialogApi::Get();
        ASSERT_TRUE(gtk.isMapped && gtk.response);
        // Shown, with its grab taken, as a user would see it before the
        // click on OK.
        EXPECT_TRUE(WaitUntil([&] { return box->GetHandle() && gtk.isMapped(box->GetHandle()); }, 5000));
        RunEventsFor(200);
        gtk.response(box->GetHandle(), kGtkResponseOk);
        boxClosed = true;
    }
};

class SettingsModalTest : public sitecmd::SiteWindowTest {
protected:
    void TearDown() override
    {
        if (m_frame) {
            orvConfig::Get().GetDynamic().startup.stopStackOnPanelQuit = false;
            m_frame->Close(true);
            WaitUntil([&] { return !m_frame; }, 5000);
        }
        orvBgWaitMsg::Hide();
        WaitUntil([] { return !orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox(); }, 3000);
        sitecmd::SiteWindowTest::TearDown();
    }

    wxWeakRef<CCFrame> m_frame;
};

// Clicks on a window of the main window and gives the click time to
// arrive, or not. A dialog that covers it is moved aside for the click and
// back afterwards: the click must meet the main window's control.
void ClickAndSettle(wxWindow* window)
{
    const wxRect target = window->GetScreenRect();
    std::vector<std::pair<wxWindow*, wxPoint>> moved;
    for (wxWindow* top : wxTopLevelWindows) {
        if (top == wxGetTopLevelParent(window) || !top->IsShown() || !top->GetScreenRect().Intersects(target))
            continue;
        moved.emplace_back(top, top->GetPosition());
        top->Move(target.GetRight() + 20, top->GetPosition().y);
        WaitUntil([&] { return !top->GetScreenRect().Intersects(target); }, 3000);
    }
    for (wxWindow* top : wxTopLevelWindows) {
        if (top != wxGetTopLevelParent(window) && top->IsShown()) {
            EXPECT_FALSE(top->GetScreenRect().Intersects(target)) << top->GetLabel() << " covers the target";
        }
    }
    RunEventsFor(100);
    ClickOn(window);
    RunEventsFor(400);
    for (const auto& back : moved) {
        back.first->Move(back.second);
        WaitUntil([&] { return back.first->GetPosition() == back.second; }, 3000);
    }
}

}  // namespace

TEST_F(SettingsModalTest, AfterAnErrorOfTheSitesPageTheMainWindowStillTakesNoInput)
{
    // The error a user met: in FastCGI mode the site dialog lets a site be
    // renamed to "localhost", which the edit then refuses.
    Dynamic().services.isPhpFastCgi = 1;
    Mgr().CreateSite(Stack().NewSite(wxT("shop.localhost"), wxT("shop")));
    const std::vector<orvSiteInfo> before = Stack().SavedDynamic().sites.GetSites();

    m_frame = new CCFrame();
    m_frame->Show();
    ASSERT_TRUE(WaitUntil([&] { return m_frame->IsShownOnScreen(); }, 5000));
    RunEventsFor(200);

    wxWindow* settingsButton = m_frame->FindWindow(CCFrame::ID_SETTINGS);
    ASSERT_TRUE(settingsButton);
    wxSkinButton* start = nullptr;
    for (wxWindow* child : m_frame->GetChildren())
        if (wxSkinButton* button = dynamic_cast<wxSkinButton*>(child))
            if (button->IsShown() && !start)
                start = button;
    ASSERT_TRUE(start);
    // What reaches the main window's controls; the presses are kept from
    // acting (a start of the stack would outlive the test).
    int pressesOnMain = 0;
    start->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { ++pressesOnMain; });
    start->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent&) {});

    Dialogs dialogs;
    bool scriptRan = false;
    dialogs.onSettings = [&](CCSettingsDialog& settings) {
        settings.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_SITES);
        orvSitesPanel* page = dynamic_cast<orvSitesPanel*>(settings.GetPage(CCSettingsDialog::PAGE_SITES));
        ASSERT_TRUE(page);
        ASSERT_TRUE(WaitUntil([&] { return page->IsShownOnScreen(); }, 5000));
        const long row = page->GetList()->FindItem(-1, wxT("shop.localhost"), true);
        ASSERT_GE(row, 0);
        page->GetList()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        wxWindow* edit = page->FindWindow(orvSitesPanel::ID_EDIT);
        ASSERT_TRUE(WaitUntil([&] { return edit->IsEnabled(); }, 5000));

        dialogs.onSiteDialog = [&](wxDialog& dlg) {
            wxTextCtrl* subdomain = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(orvSiteDlg::ID_SUBDOMAIN));
            ASSERT_TRUE(subdomain);
            // First the dialog's own check and its "Error" box.
            subdomain->SetValue(wxT("my shop"));
            ClickOn(dlg.FindWindow(wxID_OK));
            ASSERT_TRUE(WaitUntil([&] { return dialogs.boxClosed; }, 10000));
            RunEventsFor(300);
            EXPECT_TRUE(dlg.IsModal());
            ClickAndSettle(settingsButton);
            ClickAndSettle(start);
            dialogs.boxClosed = false;
            subdomain->SetValue(wxEmptyString);
            ClickOn(dlg.FindWindow(wxID_OK));
            EXPECT_TRUE(WaitUntil([&] { return !dlg.IsModal(); }, 5000));
        };
        ClickOn(edit);
        ASSERT_TRUE(WaitUntil([&] { return dialogs.boxClosed && dialogs.boxes.size() == 2; }, 60000));
        RunEventsFor(300);
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[0], wxT("Invalid host name - 'my shop.localhost'"));
        EXPECT_TRUE(dialogs.boxes[1].StartsWith(wxT("Site already exists - 'localhost'"))) << dialogs.boxes[1];
        EXPECT_EQ(dialogs.boxParents[1], &settings);

        // Settings is still open; the main window must not answer.
        ClickAndSettle(settingsButton);
        ClickAndSettle(start);
        scriptRan = true;
    };

    int settingsClicks = 0;
    settingsButton->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        ++settingsClicks;
        event.Skip();
    });
    ClickOn(settingsButton);
    ASSERT_TRUE(WaitUntil([&] { return scriptRan && dialogs.settingsClosed == 1; }, 90000));

    EXPECT_EQ(settingsClicks, 1) << "the main window's Settings button took a click while Settings was open";
    EXPECT_EQ(pressesOnMain, 0) << "the main window's Start button took a click while Settings was open";
    EXPECT_EQ(dialogs.settingsOpened, 1);
    // The failed edit changed nothing.
    EXPECT_EQ(Stack().SavedDynamic().sites.GetSites().size(), before.size());
}

// Whatever lets the main window act, the command that shows Settings shows
// one dialog at a time.
TEST_F(SettingsModalTest, TheSettingsCommandRefusesASecondEntry)
{
    Dialogs dialogs;
    bool secondRan = true;
    dialogs.onSettings = [&](CCSettingsDialog& settings) {
        CCShowSettingsCmd second(nullptr, -1);
        secondRan = second.Run();
        EXPECT_TRUE(settings.IsModal());
    };
    CCShowSettingsCmd first(nullptr, -1);
    EXPECT_TRUE(first.Run());
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(dialogs.settingsOpened, 1);

    // Once closed, Settings opens again.
    dialogs.onSettings = [](CCSettingsDialog&) {};
    dialogs.settingsOpened = 0;
    CCShowSettingsCmd again(nullptr, -1);
    EXPECT_TRUE(again.Run());
    EXPECT_EQ(dialogs.settingsOpened, 1);
}
