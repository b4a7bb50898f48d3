// Every one-line label of every page and dialog shows its whole text: the
// width its text needs in the font it is drawn in (a bold heading in bold)
// fits in the width the layout gave it. So does the value of every one-line
// text field (as GTK lays it out in the field's text area), every row of a
// list box and every cell and column title of a report list. The windows are the real ones on the
// stack of this test program, shown at the default theme and font.
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "server/svcctl.h"
#include "support/dialog_driver.h"
#include "support/site_cmd_support.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/settings/settings_dlg.h"
#include "ui/settings/settings_panel.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/import_site_dlg.h"
#include "ui/sites/site_dlg.h"

#include <gtest/gtest.h>

#include <wx/bookctrl.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

std::string Describe(wxWindow* w, const wxString& text)
{
    return std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) + " '" + std::string(text.utf8_str()) + "'";
}

// GTK's own measures of a one-line field: the width of the text as the
// entry lays it out, and the width of the area it shows text in. Looked up
// at run time, as the toolkit's library is already loaded.
struct GtkEntryMeasures {
    struct Area {
        int x, y, width, height;  // GdkRectangle
    };
    void (*textArea)(void* entry, Area* area) = nullptr;
    void* (*layout)(void* entry) = nullptr;
    void (*pixelSize)(void* layout, int* width, int* height) = nullptr;

    GtkEntryMeasures()
    {
        textArea = reinterpret_cast<void (*)(void*, Area*)>(dlsym(RTLD_DEFAULT, "gtk_entry_get_text_area"));
        layout = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_entry_get_layout"));
        pixelSize = reinterpret_cast<void (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "pango_layout_get_pixel_size"));
    }
    bool Ok() const { return textArea && layout && pixelSize; }
};

// The report view of a list draws a cell's text with 8 pixels of its
// column's width left around it, and a column's title with 12 (the generic
// list of wxGTK); the rest of a wider text is cut off.
const int kListCellRoom = 8;
const int kListTitleRoom = 12;
// A list box row of GTK keeps a few pixels of padding on either side of
// its text.
const int kListBoxRoom = 8;

// Every shown one-line text field and every list below parent whose text
// is cut: a field whose value is wider than its text area, a list box
// narrower than one of its rows, a report list's column narrower than one
// of its cells or its title.
void WalkCutTexts(wxWindow* parent, const GtkEntryMeasures& gtk, std::vector<std::string>* faults)
{
    for (wxWindow* w : parent->GetChildren()) {
        if (!w->IsShown() || w->IsTopLevel())
            continue;
        WalkCutTexts(w, gtk, faults);
        if (wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(w)) {
            if (field->IsMultiLine() || field->GetValue().empty())
                continue;
            GtkEntryMeasures::Area area{};
            gtk.textArea(field->GetHandle(), &area);
            int width = 0, height = 0;
            gtk.pixelSize(gtk.layout(field->GetHandle()), &width, &height);
            if (width > area.width)
                faults->push_back(Describe(field, field->GetValue()) + " needs " + std::to_string(width) +
                                  " pixels for its text, shows " + std::to_string(area.width));
        } else if (wxListBox* box = dynamic_cast<wxListBox*>(w)) {
            const int given = box->GetClientSize().x;
            for (unsigned row = 0; row < box->GetCount(); ++row) {
                const int needed = box->GetTextExtent(box->GetString(row)).x + kListBoxRoom;
                if (needed > given)
                    faults->push_back(Describe(box, box->GetString(row)) + " needs " + std::to_string(needed) +
                                      " pixels, has " + std::to_string(given));
            }
        } else if (wxListCtrl* list = dynamic_cast<wxListCtrl*>(w)) {
            if (!list->InReportView())
                continue;
            // The titles are drawn by the list's header window, in its font.
            wxWindow* header = list;
            for (wxWindow* inner : list->GetChildren())
                if (wxString(inner->GetClassInfo()->GetClassName()) == wxT("wxListHeaderWindow"))
                    header = inner;
            for (int column = 0; column < list->GetColumnCount(); ++column) {
                const int given = list->GetColumnWidth(column);
                wxListItem title;
                title.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(column, title);
                std::vector<wxString> cells;
                for (long row = 0; row < list->GetItemCount(); ++row)
                    cells.push_back(list->GetItemText(row, column));
                const auto check = [&](wxWindow* drawer, const wxString& text, int room) {
                    const int needed = drawer->GetTextExtent(text).x + room;
                    if (needed > given)
                        faults->push_back(Describe(list, text) + " in column " + std::to_string(column) + " needs " +
                                          std::to_string(needed) + " pixels, has " + std::to_string(given));
                };
                check(header, title.GetText(), kListTitleRoom);
                for (const wxString& cell : cells)
                    check(list, cell, kListCellRoom);
            }
        }
    }
}

std::vector<std::string> CutTexts(wxWindow* window)
{
    static const GtkEntryMeasures gtk;
    std::vector<std::string> faults;
    if (!gtk.Ok())
        faults.push_back("GTK's entry measures not found");
    else if (window)
        WalkCutTexts(window, gtk, &faults);
    return faults;
}

class LabelWidthTest : public sitecmd::SiteWindowTest {
protected:
    static void SetUpTestSuite()
    {
        // The stack is laid out a few folders deeper than the fixture's
        // own temporary folder, as an install under a longer path is: its
        // log paths are then wider than a field of a fixed width.
        static TempDir deep;
        const wxString base = deep.File(wxT("an-install-folder-with-a-longer-name"));
        ASSERT_TRUE(wxFileName::Mkdir(base, 0755));
        ASSERT_EQ(setenv("TMPDIR", base.fn_str(), 1), 0);
        sitecmd::SiteWindowTest::SetUpTestSuite();
    }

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
    // A site whose address and database name are wider than the Sites
    // list's columns at their least: the columns widen to them.
    Dynamic().sites.SetSite(Stack().NewSite(wxT("a-site-with-a-rather-long-host-name-for-its-column.localhost"),
                                            wxT("a_database_with_a_rather_long_name")));

    Shown(new CCSettingsDialog(nullptr, -1), [](wxDialog& dlg) {
        CCSettingsDialog& settings = static_cast<CCSettingsDialog&>(dlg);
        for (int i = 0; i < CCSettingsDialog::PAGE_COUNT; ++i) {
            settings.GetBookCtrl()->SetSelection(i);
            wxWindow* page = settings.GetPage(i);
            ASSERT_TRUE(WaitUntil([&] { return page->IsShownOnScreen(); }, 5000));
            RunEventsFor(50);
            SCOPED_TRACE(settings.GetBookCtrl()->GetPageText(i).utf8_str().data());
            EXPECT_EQ(JoinFaults(CutLabels(page)), "");
            EXPECT_EQ(JoinFaults(CutTexts(page)), "");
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
