// What the import dialog's window tests share: the real dialog on the
// stack of the test program (its MariaDB running, the site manager
// registered) with a second private MariaDB as the server a database is
// listed and copied from; clicks and typing through the UI-action
// simulator; GTK's own directory and file choosers answered once they are
// on the screen, by selecting the path in them and accepting, as a person
// clicking the file and "Open" would.
#pragma once

#include "core/cfg.h"
#include "sites/app_site_mgr.h"
#include "support/assert_recorder.h"
#include "support/dialog_driver.h"
#include "support/impexp_support.h"
#include "support/mariadb_server.h"
#include "support/modal_hook.h"
#include "support/site_fixture.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/sites/import_site_dlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace importtest {

using namespace orvtest;

const char* const kUser = "imp_user";
const char* const kPassword = "Pw 'x\" $y;z";
const char* const kPasswordSql = "'Pw \\'x\\\" $y;z'";

// --- GTK's file chooser ---------------------------------------------------------

// The few calls of GTK's file-chooser interface a person's clicks amount to,
// looked up in the GTK the toolkit has loaded.
struct GtkChooser {
    int (*selectFilename)(void*, const char*);
    char* (*getFilename)(void*);
    char* (*getCurrentFolder)(void*);
    void (*response)(void*, int);
    void (*free)(void*);
    int (*isActive)(void*);

    static const int Accept = -3; // GTK_RESPONSE_ACCEPT
    static const int Cancel = -6; // GTK_RESPONSE_CANCEL

    static const GtkChooser& Get()
    {
        static GtkChooser api = [] {
            GtkChooser a;
            a.selectFilename = reinterpret_cast<int (*)(void*, const char*)>(
                dlsym(RTLD_DEFAULT, "gtk_file_chooser_select_filename"));
            a.getFilename = reinterpret_cast<char* (*)(void*)>(
                dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
            a.getCurrentFolder = reinterpret_cast<char* (*)(void*)>(
                dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
            a.response =
                reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            a.free = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "g_free"));
            a.isActive = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_is_active"));
            return a;
        }();
        return api;
    }
    bool Ok() const
    {
        return selectFilename && getFilename && getCurrentFolder && response && free && isActive;
    }

    // A string GTK returns, freed.
    wxString Take(char* text) const
    {
        if (!text)
            return wxString();
        wxString s = wxString::FromUTF8(text);
        free(text);
        return s;
    }
};

// Meets message boxes like ModalAnswerer and answers the toolkit's directory
// and file choosers: each is shown, and once it is on the screen the path
// given with Choose is selected in it and the chooser accepted. A path given
// with TypePath is typed instead, from the keyboard, over what the chooser's
// name field holds, and ended with Return (a file chooser only). Without a
// path the chooser is cancelled before it is shown. Other dialogs go to
// others, when given (its answer as the modal hook's), or are shown.
class ChooserAnswerer : public ModalAnswerer
{
public:
    struct Chooser {
        bool isDir = false;
        wxString message;
        wxString wildcard;
        wxString startFolder;
        bool accepted = false;
    };

    explicit ChooserAnswerer(int boxAnswer = wxID_OK,
                             std::function<int(wxDialog*)> others = nullptr)
        : ModalAnswerer(boxAnswer, [this](wxDialog* dlg) { return OnDialog(dlg); }),
          m_others(others)
    {
        m_timer.Bind(wxEVT_TIMER, &ChooserAnswerer::OnTick, this);
    }

    void Choose(const wxString& path)
    {
        m_path = path;
        m_type = false;
    }
    void TypePath(const wxString& path)
    {
        m_path = path;
        m_type = true;
    }
    const std::vector<Chooser>& Choosers() const { return m_choosers; }

protected:
    void Exit(wxDialog* dialog) override
    {
        if (dialog == m_current) {
            m_timer.Stop();
            m_current = nullptr;
        }
        ModalAnswerer::Exit(dialog);
    }

private:
    int OnDialog(wxDialog* dlg)
    {
        // The file dialog passes the hook twice on its way to the screen.
        if (dlg == m_current)
            return wxID_NONE;
        Chooser seen;
        if (wxDirDialog* dir = dynamic_cast<wxDirDialog*>(dlg)) {
            seen.isDir = true;
            seen.message = dir->GetMessage();
        } else if (wxFileDialog* file = dynamic_cast<wxFileDialog*>(dlg)) {
            seen.message = file->GetMessage();
            seen.wildcard = file->GetWildcard();
        } else {
            return m_others ? m_others(dlg) : wxID_NONE;
        }
        m_choosers.push_back(seen);
        if (m_path.empty())
            return wxID_CANCEL;
        m_current = dlg;
        m_started = false;
        m_typed = false;
        m_lastSelect = 0;
        m_deadline = wxGetLocalTimeMillis() + 15000;
        m_timer.Start(10);
        return wxID_NONE;
    }

    void OnTick(wxTimerEvent&)
    {
        const GtkChooser& gtk = GtkChooser::Get();
        if (!m_current || !gtk.Ok())
            return;
        void* widget = m_current->GetHandle();
        Chooser& seen = m_choosers.back();
        if (wxGetLocalTimeMillis() > m_deadline) {
            m_timer.Stop();
            gtk.response(widget, GtkChooser::Cancel);
            return;
        }
        if (!m_started) {
            // The folder it opened in, once it knows it.
            seen.startFolder = gtk.Take(gtk.getCurrentFolder(widget));
            if (seen.startFolder.empty())
                return;
            m_started = true;
            m_startedAt = wxGetLocalTimeMillis();
        }
        if (m_type) {
            // Typed once the chooser has the keyboard and has settled in
            // its folder: a save chooser's name field holds the proposed
            // name (selected all first), an open chooser opens its location
            // field at the "/" that starts the path.
            // Return comes once the field has settled (its completion may
            // take the first one) and again while the chooser stays; one
            // that never takes the path is cancelled at the deadline.
            const wxLongLong now = wxGetLocalTimeMillis();
            if (!m_typed) {
                if (!gtk.isActive(widget) || now - m_startedAt < 500)
                    return;
                m_typed = true;
                m_lastSelect = now;
                wxUIActionSimulator sim;
                sim.Char('a', wxMOD_CONTROL);
                sim.Text(m_path.utf8_str());
                seen.accepted = true;
            } else if (now - m_lastSelect >= 700) {
                m_lastSelect = now;
                wxUIActionSimulator().Char(WXK_RETURN);
            }
            return;
        }
        // The folder loads in the background; the selection holds once it
        // has. A selection made while the chooser was still loading its
        // start folder can be lost: it is made again, as a person would
        // click again.
        if (gtk.Take(gtk.getFilename(widget)) == m_path) {
            m_timer.Stop();
            seen.accepted = true;
            gtk.response(widget, GtkChooser::Accept);
            return;
        }
        const wxLongLong now = wxGetLocalTimeMillis();
        if (now - m_lastSelect >= 300) {
            gtk.selectFilename(widget, m_path.utf8_str());
            m_lastSelect = now;
        }
    }

    std::function<int(wxDialog*)> m_others;
    wxString m_path;
    std::vector<Chooser> m_choosers;
    wxDialog* m_current = nullptr;
    bool m_type = false;
    bool m_typed = false;
    bool m_started = false;
    wxLongLong m_startedAt;
    wxLongLong m_deadline;
    wxLongLong m_lastSelect;
    wxTimer m_timer;
};

// Watches every process's command line for a text while it lives.
class CommandLineWatch
{
public:
    explicit CommandLineWatch(const std::string& text) : m_text(text)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                wxDir proc(wxT("/proc"));
                wxString name;
                for (bool more = proc.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more;
                     more = proc.GetNext(&name)) {
                    if (!name.IsNumber())
                        continue;
                    std::string line = ReadBytes(wxT("/proc/") + name + wxT("/cmdline"));
                    if (line.find(m_text) != std::string::npos)
                        m_seen = true;
                }
                // A child that carries the text lives for far longer.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~CommandLineWatch() { Stop(); }
    bool Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }

private:
    std::string m_text;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::thread m_thread;
};

// Waits until what the window shows has stopped changing (the theme
// animates a radio button's check for a moment): two pictures taken 100 ms
// apart agree.
inline bool WaitUntilSettled(wxWindow* window, int timeoutMs = 5000)
{
    wxImage last = CaptureWindow(window);
    wxLongLong taken = wxGetLocalTimeMillis();
    return WaitUntil(
        [&] {
            if (wxGetLocalTimeMillis() - taken < 100)
                return false;
            const wxImage now = CaptureWindow(window);
            taken = wxGetLocalTimeMillis();
            const bool same =
                now.IsOk() && last.IsOk() && now.GetSize() == last.GetSize() &&
                memcmp(now.GetData(), last.GetData(), now.GetWidth() * now.GetHeight() * 3) == 0;
            last = now;
            return same;
        },
        timeoutMs);
}

// --- the dialog's controls --------------------------------------------------------

inline wxTextCtrl* Field(wxWindow* dlg, int id)
{
    return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id));
}

inline wxTextCtrl* Field(wxWindow* dlg, const wxString& name)
{
    return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(name));
}

inline wxComboBox* Combo(wxWindow* dlg, int id)
{
    return dynamic_cast<wxComboBox*>(dlg->FindWindow(id));
}

inline wxComboBox* Subsite(wxWindow* dlg)
{
    return dynamic_cast<wxComboBox*>(dlg->FindWindow(ORV_IMPORT_NAME_SUBSITE));
}

inline wxString SiteUrlShown(wxWindow* dlg)
{
    return static_cast<wxStaticText*>(dlg->FindWindow(ORV_IMPORT_NAME_SITE_URL))->GetLabelText();
}

inline wxArrayString Items(wxComboBox* combo)
{
    wxArrayString items;
    for (unsigned i = 0; i < combo->GetCount(); ++i)
        items.Add(combo->GetString(i));
    return items;
}

inline void Type(wxTextCtrl* field, const wxString& text)
{
    ASSERT_TRUE(field);
    EXPECT_TRUE(TypeInto(field, text))
        << "typed '" << text << "', the field holds '" << field->GetValue() << "'";
}

// Clicks into the field, selects what it holds and deletes it.
inline void Erase(wxTextCtrl* field)
{
    ASSERT_TRUE(field);
    ClickOn(field);
    ASSERT_TRUE(WaitUntil([&] { return wxWindow::FindFocus() == field; }));
    field->SelectAll();
    wxUIActionSimulator().Char(WXK_BACK);
    EXPECT_TRUE(WaitUntil([&] { return field->IsEmpty(); })) << field->GetValue();
}

// Clicks a radio button of the database source; waits until it is selected.
inline void ChooseSource(orvImportSiteDlg& dlg, int id)
{
    wxRadioButton* radio = dynamic_cast<wxRadioButton*>(dlg.FindWindow(id));
    ASSERT_TRUE(radio);
    ClickOn(radio);
    EXPECT_TRUE(WaitUntil(
        [&] { return radio->GetValue() && dlg.GetDbOption() == id - ID_IMPORT_OPT_DUMP; }));
}

// Clicks a button and waits until n message boxes have been seen in all.
inline void ClickAndAwaitBoxes(wxWindow* button, ModalAnswerer& answerer, size_t n)
{
    ClickOn(button);
    EXPECT_TRUE(WaitUntil([&] { return answerer.MessageBoxes().size() >= n; }))
        << answerer.MessageBoxes().size() << " boxes, " << answerer.Seen().size() << " dialogs";
}

// The message of the last box, checked to be an "Error" box.
inline wxString LastError(ModalAnswerer& answerer)
{
    const std::vector<ModalSeen> boxes = answerer.MessageBoxes();
    if (boxes.empty())
        return wxT("<no box>");
    const ModalSeen& box = boxes.back();
    EXPECT_EQ(box.title, wxT("Error"));
    return box.message;
}

// The second server the import dialog lists and copies databases from,
// with the test account: imp_src is granted to it, imp_other is not.
inline MariaDbServer& SourceServer()
{
    return MariaDbServer::Shared();
}

inline void PrepareSourceServer()
{
    MariaDbServer& other = SourceServer();
    other.RunSql("CREATE DATABASE IF NOT EXISTS imp_src; CREATE DATABASE IF NOT EXISTS imp_other;");
    for (const char* from : {"localhost", "127.0.0.1"}) {
        const std::string account = std::string("'") + kUser + "'@'" + from + "'";
        other.RunSql("CREATE OR REPLACE USER " + account + " IDENTIFIED BY " + kPasswordSql +
                     "; GRANT ALL ON imp_src.* TO " + account + ";");
    }
    // GTK's chooser keeps its settings in memory, not in a session bus.
    wxSetEnv(wxT("GSETTINGS_BACKEND"), wxT("memory"));
}

// A codebase folder whose sites folder holds these folders.
inline void MakeCodebase(const wxString& dir, const std::vector<wxString>& sites)
{
    ASSERT_TRUE(wxFileName::Mkdir(dir + wxT("/sites"), 0755, wxPATH_MKDIR_FULL));
    for (const wxString& site : sites)
        ASSERT_TRUE(wxMkdir(dir + wxT("/sites/") + site));
}

// Chooses dir through the codebase "Browse..." and its chooser.
inline void ChooseCodebase(orvImportSiteDlg& dlg, ChooserAnswerer& answerer, const wxString& dir)
{
    answerer.Choose(dir);
    const size_t before = answerer.Choosers().size();
    ClickOn(dlg.FindWindow(ID_IMPORT_CODEBASE_BROWSE));
    EXPECT_TRUE(
        WaitUntil([&] { return Field(&dlg, ID_IMPORT_SITE_PATH)->GetValue() == dir; }, 20000));
    EXPECT_EQ(answerer.Choosers().size(), before + 1);
}

// Chooses file through the dump file's "Browse..." and its chooser.
inline void ChooseDumpFile(orvImportSiteDlg& dlg, ChooserAnswerer& answerer, const wxString& file)
{
    answerer.Choose(file);
    ClickOn(dlg.FindWindow(ID_IMPORT_DUMP_BROWSE));
    EXPECT_TRUE(WaitUntil(
        [&] { return Field(&dlg, ORV_IMPORT_NAME_DUMP_FILE)->GetValue() == file; }, 20000));
}

// Picks an item of a read-only combo box from the keyboard, as a person
// who tabbed to it would: arrow keys move its choice.
inline void PickWithKeys(wxComboBox* combo, const wxString& item)
{
    ASSERT_TRUE(combo);
    const int wanted = combo->FindString(item, true);
    ASSERT_NE(wanted, wxNOT_FOUND) << item;
    combo->SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return wxWindow::FindFocus() == combo; }));
    wxUIActionSimulator sim;
    for (unsigned step = 0; step <= combo->GetCount() && combo->GetSelection() != wanted; ++step) {
        const int before = combo->GetSelection();
        sim.Char(before < wanted ? WXK_DOWN : WXK_UP);
        WaitUntil([&] { return combo->GetSelection() != before; }, 2000);
    }
    EXPECT_EQ(combo->GetValue(), item);
}

// Fills the source server's fields with the test account and lists its
// databases.
inline void ListSourceDatabases(orvImportSiteDlg& dlg)
{
    ChooseSource(dlg, ID_IMPORT_OPT_SERVER);
    Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_HOST), wxT("127.0.0.1"));
    Type(Field(&dlg, ORV_IMPORT_NAME_SOURCE_PORT), wxString::Format(wxT("%d"), SourceServer().Port()));
    Type(Field(&dlg, ORV_IMPORT_NAME_USER), wxString::FromUTF8(kUser));
    Type(Field(&dlg, ORV_IMPORT_NAME_PASSWORD), wxString::FromUTF8(kPassword));
    wxComboBox* oldDb = Combo(&dlg, ID_IMPORT_OLD_DB);
    oldDb->Clear();
    ClickOn(dlg.FindWindow(ID_IMPORT_GET_DB_LIST));
    EXPECT_TRUE(WaitUntil([&] { return oldDb->GetCount() > 0; }));
}

class ImportDlgWindow : public SiteStackTest
{
protected:
    static void SetUpTestSuite()
    {
        SiteStack::Shared();
        PrepareSourceServer();
    }

    void SetUp() override
    {
        if (!dynamic_cast<wxApp*>(wxApp::GetInstance()))
            GTEST_SKIP() << "needs a display";
        ASSERT_TRUE(GtkChooser::Get().Ok()) << "GTK's file chooser calls not found";
        SiteStackTest::SetUp();
        orvSetSiteManager(m_mgr.get());
        m_asserts.Start();
        // The desktop user is the one running the tests, with a home of
        // this test's own.
        m_home.reset(new TempDir());
        ASSERT_TRUE(wxMkdir(m_home->File(wxT("Documents"))));
        m_env.emplace_back(new ScopedEnv(wxT("HOME"), m_home->Path()));
        m_env.emplace_back(new ScopedEnv(wxT("SUDO_UID"), wxT(""), true));
        m_env.emplace_back(new ScopedEnv(wxT("PKEXEC_UID"), wxT(""), true));
    }

    void TearDown() override
    {
        m_env.clear();
        m_asserts.Stop();
        orvSetSiteManager(nullptr);
        SiteStackTest::TearDown();
    }

    static MariaDbServer& Other() { return SourceServer(); }
    wxString Documents() const { return m_home->File(wxT("Documents")); }

    std::unique_ptr<TempDir> m_home;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    AssertRecorder m_asserts;
};

}  // namespace importtest
