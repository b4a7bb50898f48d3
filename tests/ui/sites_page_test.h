// What the Sites page's window tests share: the real page in a
// settings-like dialog (a notebook page inside a dialog), on the stack of the
// test program (its MariaDB running, the site manager registered, the web
// server started through the service controller where a test asks a site
// over HTTP). Rows are clicked and dialogs filled through the toolkit's
// UI-action simulator; the dialogs the page opens are met as they open;
// results are checked outside the program (SQL through the mariadb client,
// HTTP with a Host header, the files themselves).
#pragma once

#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "sites/site_export.h"
#include "support/assert_recorder.h"
#include "support/dialog_driver.h"
#include "support/impexp_support.h"
#include "support/modal_hook.h"
#include "support/site_cmd_support.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/settings/sites_panel.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/site_dlg.h"
#include "ui/skin/orvButtonMenu.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sitespage {

using namespace orvtest;
using namespace orvtest::sitecmd;

inline wxDialog* WaitBox()
{
    return orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox();
}

inline wxString WaitBoxText(wxDialog* box)
{
    for (wxWindow* child : box->GetChildren())
        if (dynamic_cast<wxStaticText*>(child))
            return child->GetLabel();
    return wxT("<no text>");
}

inline wxTextCtrl* Text(wxWindow* dlg, int id)
{
    return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id));
}

inline void Type(wxTextCtrl* field, const wxString& text)
{
    ASSERT_TRUE(field);
    EXPECT_TRUE(TypeInto(field, text)) << "typed '" << text << "', the field holds '" << field->GetValue() << "'";
}

// Meets the dialogs the page opens: each is handed, once it is on the
// screen, to the next script in line (which leaves it with OK or Cancel;
// one it left open is cancelled). A dialog nobody expected is a failure.
// Meet is the answer to a modal hook's "a dialog opens".
class DialogScriptQueue {
public:
    typedef std::function<void(wxDialog&)> Script;

    void Then(const Script& script) { m_scripts.push_back(script); }
    size_t Pending() const { return m_scripts.size(); }
    int Met() const { return m_met; }

    int Meet(wxDialog* dlg)
    {
        ++m_met;
        if (m_scripts.empty()) {
            ADD_FAILURE() << "unexpected dialog '" << dlg->GetTitle() << "'";
            return wxID_CANCEL;
        }
        Script script = m_scripts.front();
        m_scripts.pop_front();
        wxTheApp->CallAfter([dlg, script] {
            WaitUntil([&] { return dlg->IsShownOnScreen() && FocusIn(dlg); }, 5000);
            RunEventsFor(50);
            script(*dlg);
            if (dlg->IsModal())
                dlg->EndModal(wxID_CANCEL);
        });
        return wxID_NONE;
    }

private:
    std::deque<Script> m_scripts;
    int m_met = 0;
};

// The queue with message boxes answered.
class DialogScripts : public ModalAnswerer, public DialogScriptQueue {
public:
    explicit DialogScripts(int messageBoxAnswer = wxID_OK)
        : ModalAnswerer(messageBoxAnswer, [this](wxDialog* dlg) { return Meet(dlg); })
    {
    }
};

class SitesPageTest : public SiteCommandTest {
protected:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << "needs a display";
        SiteCommandTest::SetUp();
        m_asserts.Start();
        Dynamic().services.isPhpFastCgi = 0;
    }
    void TearDown() override
    {
        if (m_host) {
            m_host->Destroy();
            m_host = nullptr;
            WaitUntil([] { return wxTopLevelWindows.empty(); }, 3000);
        }
        orvBgWaitMsg::Hide();
        WaitUntil([] { return !WaitBox(); }, 3000);
        m_asserts.Stop();
        SiteCommandTest::TearDown();
    }

    // The page in a dialog "Settings", as the settings dialog holds it.
    template <class Page = orvSitesPanel>
    Page* OpenPage()
    {
        m_host = new wxDialog(nullptr, wxID_ANY, wxT("Settings"));
        wxNotebook* book = new wxNotebook(m_host, wxID_ANY);
        Page* page = new Page(book, wxID_ANY);
        book->AddPage(page, wxT("Sites"), true);
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(book, 1, wxEXPAND | wxALL, 5);
        m_host->SetSizerAndFit(sizer);
        m_page = page;
        // Seen before the page's own handler: the wait box is still up.
        page->Bind(orvEVT_BG_COMMAND_DONE, [this](orvBgCommandDoneEvent& e) {
            ++m_done;
            wxDialog* box = WaitBox();
            m_boxAtDone = box ? WaitBoxText(box) : wxT("<none>");
            m_boxParentOk = box && box->GetParent() == m_host;
            m_hostEnabledAtDone = m_host->IsEnabled();
            e.Skip();
        });
        m_host->Show();
        EXPECT_TRUE(WaitUntil([page] { return page->IsShownOnScreen(); }));
        RunEventsFor(100);
        return page;
    }

    orvSitesListView* List() { return m_page->GetList(); }
    wxButton* Button(int id) { return dynamic_cast<wxButton*>(m_page->FindWindow(id)); }
    orvButtonMenu* ExportButton()
    {
        for (wxWindow* child : m_page->GetChildren())
            if (dynamic_cast<orvButtonMenu*>(child) && child->GetLabel() == wxT("Export..."))
                return static_cast<orvButtonMenu*>(child);
        return nullptr;
    }
    // Enabled state of Go To, Export, Edit, Delete as four letters (G E D X
    // or "-").
    std::string Enabled()
    {
        std::string s;
        s += Button(orvSitesPanel::ID_GO_TO)->IsEnabled() ? 'G' : '-';
        s += ExportButton()->IsEnabled() ? 'E' : '-';
        s += Button(orvSitesPanel::ID_EDIT)->IsEnabled() ? 'D' : '-';
        s += Button(orvSitesPanel::ID_DELETE)->IsEnabled() ? 'X' : '-';
        return s;
    }
    wxString Cell(long row, int col) { return List()->GetItemText(row, col); }
    int RowOf(const wxString& host)
    {
        for (int i = 0; i < List()->GetItemCount(); ++i)
            if (Cell(i, 0).StartsWith(host + wxT(":")))
                return i;
        return -1;
    }
    wxString Url(const wxString& host, const wxString& path = wxString())
    {
        return wxString::Format(wxT("%s:%d/%s"), host, Stack().ApachePort(), path);
    }

    // Clicks (or double-clicks) the row, as a person would.
    void ClickRow(int row, bool twice = false)
    {
        wxRect r;
        ASSERT_TRUE(List()->GetItemRect(row, r));
        wxUIActionSimulator sim;
        sim.MouseMove(List()->ClientToScreen(wxPoint(r.x + 40, r.y + r.height / 2)));
        RunEventsFor(30);
        if (twice)
            sim.MouseDblClick();
        else
            sim.MouseClick();
        RunEventsFor(30);
    }
    void SelectRow(int row)
    {
        ClickRow(row);
        EXPECT_TRUE(WaitUntil([&] { return List()->GetItemState(row, wxLIST_STATE_SELECTED) != 0; }));
        RunEventsFor(50);
    }
    void ClickEmptyPartOfList()
    {
        wxUIActionSimulator sim;
        const wxSize size = List()->GetClientSize();
        sim.MouseMove(List()->ClientToScreen(wxPoint(size.x / 2, size.y - 8)));
        RunEventsFor(30);
        sim.MouseClick();
        RunEventsFor(50);
    }
    // Chooses an item of the export button's menu (ID_EXPORT_TO_CLOUD or
    // ID_EXPORT_TO_FILE) with the pointer: a click on the button, and once
    // its menu has popped up, a click on the item where GTK shows it. The
    // pop-up runs a loop of its own until it closes, so the item is
    // clicked from inside it.
    void ChooseExport(int id)
    {
        ASSERT_TRUE(ExportButton()->IsEnabled());
        wxMenuItem* item = ExportButton()->GetMenu().FindItem(id);
        ASSERT_TRUE(item);
        int opened = 0;
        bool clicked = false;
        auto onOpen = [&](wxMenuEvent& e) {
            ++opened;
            e.Skip();
            wxTheApp->CallAfter([&, item] { clicked = ClickMenuItem(item); });
        };
        m_page->Bind(wxEVT_MENU_OPEN, onOpen);
        ClickOn(ExportButton());
        EXPECT_TRUE(WaitUntil([&] { return clicked && !ItemShown(item); }, 10000))
            << "opened " << opened << ", clicked " << clicked;
        m_page->Unbind(wxEVT_MENU_OPEN, onOpen);
        EXPECT_EQ(opened, 1);
    }
    // The few GTK calls that say where a menu item lies on the screen.
    struct GtkGeometry {
        struct Rect {
            int x, y, width, height;
        };
        void* (*getWindow)(void*);
        int (*isMapped)(void*);
        void (*getAllocation)(void*, Rect*);
        int (*getOrigin)(void*, int*, int*);

        static const GtkGeometry& Get()
        {
            static const GtkGeometry api = [] {
                GtkGeometry g;
                g.getWindow = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
                g.isMapped = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
                g.getAllocation =
                    reinterpret_cast<void (*)(void*, Rect*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
                g.getOrigin =
                    reinterpret_cast<int (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
                return g;
            }();
            return api;
        }
        bool Ok() const { return getWindow && isMapped && getAllocation && getOrigin; }
    };
    static bool ItemShown(wxMenuItem* item)
    {
        const GtkGeometry& gtk = GtkGeometry::Get();
        return gtk.Ok() && item->GetMenuItem() && gtk.isMapped(item->GetMenuItem());
    }
    // Moves the pointer onto the shown item, lets the menu notice it, and
    // clicks.
    static bool ClickMenuItem(wxMenuItem* item)
    {
        const GtkGeometry& gtk = GtkGeometry::Get();
        if (!WaitUntil([&] { return ItemShown(item); }, 5000))
            return false;
        GtkGeometry::Rect r{0, 0, 0, 0};
        int x = 0;
        int y = 0;
        gtk.getAllocation(item->GetMenuItem(), &r);
        void* window = gtk.getWindow(item->GetMenuItem());
        if (!window || r.width <= 0 || r.height <= 0)
            return false;
        gtk.getOrigin(window, &x, &y);
        wxUIActionSimulator sim;
        // The menu takes no click in the moment after it opened.
        RunEventsFor(300);
        sim.MouseMove(x + r.x + r.width / 2, y + r.y + r.height / 2);
        RunEventsFor(200);
        sim.MouseClick();
        return true;
    }
    // Waits for the next done event to be handled by the page.
    bool WaitDone(int count, int timeoutMs = 180000)
    {
        return WaitUntil([&] { return m_done >= count && !WaitBox(); }, timeoutMs);
    }

    static std::string Sql(const std::string& sql)
    {
        std::string out = Stack().RunSql(sql);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    static bool PasswordVerifies(const wxString& plain, const std::string& hash)
    {
        TempDir tmp;
        return RunProgram({"/usr/bin/php", "-r", "exit(password_verify($argv[1], $argv[2]) ? 0 : 1);", U8(plain),
                           hash},
                          "", tmp.Path())
                   .exitCode == 0;
    }
    static wxString SetupScript()
    {
        orvConfig& cfg = orvConfig::Get();
        return cfg.GetInstallPath(cfg.GetStatic().setupScript.path);
    }

    wxDialog* m_host = nullptr;
    orvSitesPanel* m_page = nullptr;
    int m_done = 0;
    wxString m_boxAtDone;
    bool m_boxParentOk = false;
    bool m_hostEnabledAtDone = true;
    AssertRecorder m_asserts;
};

}  // namespace sitespage
