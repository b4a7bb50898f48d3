// Every one-line label of every page and dialog shows its whole text: the
// width its text needs in the font it is drawn in (a bold heading in bold)
// fits in the width the layout gave it. The windows are the real ones on
// the stack of this test program, shown at the default theme and font.
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "server/svcctl.h"
#include "support/dialog_driver.h"
#include "support/site_cmd_support.h"
#include "support/ui_wait.h"
#include "ui/settings/settings_dlg.h"
#include "ui/settings/settings_panel.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/import_site_dlg.h"
#include "ui/sites/site_dlg.h"

#include <gtest/gtest.h>

#include <wx/bookctrl.h>
#include <wx/radiobut.h>

#include <functional>
#include <memory>

using namespace orvtest;

namespace {

class LabelWidthTest : public sitecmd::SiteWindowTest {
protected:
    // Shows the dialog (not modally: nothing here waits for an answer),
    // lets it settle, runs check and destroys it.
    static void Shown(wxDialog* dlg, const std::function<void(wxDialog&)>& check)
    {
        std::unique_ptr<wxDialog, void (*)(wxDialog*)> owner(dlg, [](wxDialog* d) { d->Destroy(); });
        dlg->Show();
        ASSERT_TRUE(WaitUntil([&] { return dlg->IsShownOnScreen(); }, 5000));
        RunEventsFor(100);
        check(*dlg);
    }
};

}  // namespace

TEST_F(LabelWidthTest, EveryOneLineLabelOfEveryPageAndDialogShowsItsWholeText)
{
    Dynamic().services.isPhpFastCgi = 1;

    Shown(new CCSettingsDialog(nullptr, -1), [](wxDialog& dlg) {
        CCSettingsDialog& settings = static_cast<CCSettingsDialog&>(dlg);
        for (int i = 0; i < CCSettingsDialog::PAGE_COUNT; ++i) {
            settings.GetBookCtrl()->SetSelection(i);
            wxWindow* page = settings.GetPage(i);
            ASSERT_TRUE(WaitUntil([&] { return page->IsShownOnScreen(); }, 5000));
            RunEventsFor(50);
            SCOPED_TRACE(settings.GetBookCtrl()->GetPageText(i).utf8_str().data());
            EXPECT_EQ(JoinFaults(CutLabels(page)), "");
        }
        // The wait box the pages show over the dialog.
        orvBgWaitMsg::Show(&settings, wxT("Your new site is being initialized..."));
        EXPECT_TRUE(WaitUntil(
            [] {
                wxDialog* box = orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox();
                return box && box->IsShownOnScreen();
            },
            5000));
        RunEventsFor(100);
        wxDialog* box = orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox();
        EXPECT_EQ(JoinFaults(CutLabels(box)), "") << "wait box";
        orvBgWaitMsg::Hide();
        EXPECT_TRUE(WaitUntil([] { return !orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox(); }, 5000));
    });

    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new site" : "edit site");
        orvSiteInfo si = Stack().NewSite(wxT("shop.localhost"), wxT("shop"));
        orvSiteWInfo swi;
        Shown(new orvSiteDlg(nullptr, &si, isNew ? &swi : nullptr, isNew),
              [](wxDialog& dlg) { EXPECT_EQ(JoinFaults(CutLabels(&dlg)), ""); });
    }

    orvSiteImportInfo sii;
    Shown(new orvImportSiteDlg(nullptr, &sii), [](wxDialog& dlg) {
        // Each source shows rows of its own.
        for (int id : {ID_IMPORT_OPT_DUMP, ID_IMPORT_OPT_SERVER, ID_IMPORT_OPT_NEW_DB}) {
            wxRadioButton* option = dynamic_cast<wxRadioButton*>(dlg.FindWindow(id));
            ASSERT_TRUE(option);
            option->SetValue(true);
            wxCommandEvent chosen(wxEVT_RADIOBUTTON, id);
            chosen.SetEventObject(option);
            chosen.SetInt(1);
            option->GetEventHandler()->ProcessEvent(chosen);
            RunEventsFor(100);
            SCOPED_TRACE(option->GetLabel().utf8_str().data());
            EXPECT_EQ(JoinFaults(CutLabels(&dlg)), "");
        }
    });

    Shown(new orvExportSiteOCParamsDlg(nullptr), [](wxDialog& dlg) { EXPECT_EQ(JoinFaults(CutLabels(&dlg)), ""); });
}
