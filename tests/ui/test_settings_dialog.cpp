// The settings dialog as the user meets it, on a laid-out stack with its
// MariaDB running: the pages it opens with, the Startup values and Cancel,
// the Ports checks reached through OK, the help buttons, and OK applying
// new ports to the running servers (also after a failed apply, and while
// another command still holds the scheduler).
//
// The dialog runs modally through CCShowSettingsCmd, as the main window
// runs it. A modal-dialog hook meets it when it opens and drives it from a
// call queued into its modal loop; the same hook answers the "Error" boxes
// and records them. Buttons are pressed by sending their own click event.
#include "core/bg_command.h"
#include "core/bg_wait_msg.h"
#include "core/cfg.h"
#include "core/common.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"
#include "support/settings_support.h"
#include "support/site_cmd_support.h"
#include "support/site_fixture.h"
#include "support/stack_fixture.h"
#include "support/ui_wait.h"
#include "ui/help_button.h"
#include "ui/settings/ports_panel.h"
#include "ui/settings/settings_dlg.h"
#include "ui/settings/show_settings_cmd.h"
#include "ui/settings/startup_panel.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// The help addresses the test stack's static.ini gets, by page; the Sites
// page gets an empty one.
const char* const kHelpKeys[] = {"settingsStartup", "settingsPorts", "settingsConfigs", "settingsLogs",
                                 "settingsSites"};
const char* const kHelpUrls[] = {"https://help.invalid/startup", "https://help.invalid/ports",
                                 "https://help.invalid/configs?a=1&b=%20", "https://help.invalid/logs", ""};

struct Box {
    wxString caption;
    wxString message;
    long style;
    wxWindow* parent;
};

// Meets the modal dialogs of one CCShowSettingsCmd run: the settings dialog
// is driven by `drive` from a call queued into its modal loop (and ended
// with wxID_ABORT if the driver leaves it open); message boxes are
// recorded and answered with OK without being shown.
class SettingsSession : public wxModalDialogHook {
public:
    typedef std::function<void(CCSettingsDialog&, SettingsSession&)> Driver;

    explicit SettingsSession(Driver drive) : m_drive(std::move(drive)) { Register(); }
    ~SettingsSession() override { Unregister(); }

    // Opens the dialog on page and returns how it ended.
    int Run(int page)
    {
        CCShowSettingsCmd cmd(nullptr, page);
        EXPECT_TRUE(CCUtil::ExecuteCommand(cmd, nullptr));
        EXPECT_TRUE(m_driven) << "the settings dialog was not opened";
        return m_result;
    }

    std::vector<Box> m_boxes;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            m_boxes.push_back(Box{box->GetCaption(), box->GetMessage(), box->GetMessageDialogStyle(),
                                  box->GetParent()});
            return wxID_OK;
        }
        if (CCSettingsDialog* settings = dynamic_cast<CCSettingsDialog*>(dialog))
            wxTheApp->CallAfter([this, settings] { Drive(*settings); });
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        if (dynamic_cast<CCSettingsDialog*>(dialog))
            m_result = dialog->GetReturnCode();
    }

private:
    void Drive(CCSettingsDialog& dialog)
    {
        m_driven = true;
        EXPECT_TRUE(WaitUntil([&] { return dialog.IsShownOnScreen(); }, 10000));
        m_drive(dialog, *this);
        if (dialog.IsModal()) {
            ADD_FAILURE() << "the driver left the dialog open";
            // An apply may still be on its way: let it arrive first.
            WaitUntil([&] { return !dialog.IsApplying(); }, 60000);
            dialog.EndModal(wxID_ABORT);
        }
    }

    Driver m_drive;
    bool m_driven = false;
    int m_result = wxID_NONE;
};

// Sees every event before it is handled, for as long as it lives.
class EventSpy : public wxEventFilter {
public:
    explicit EventSpy(std::function<void(wxEvent&)> see) : m_see(std::move(see)) { wxEvtHandler::AddFilter(this); }
    ~EventSpy() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        m_see(event);
        return Event_Skip;
    }

private:
    std::function<void(wxEvent&)> m_see;
};

// What the wait box looked like when its hide request arrived, i.e. while
// the apply was running.
struct WaitBoxSeen {
    int shows = 0;
    int hides = 0;
    wxString shownText;     // the text of the last show request
    bool boxShown = false;  // a box was up when the hide request came
    wxString title;
    wxString label;
    bool overDialog = false;
    bool dialogDisabled = false;
    bool survivedClose = false;
};

// Records the wait-box requests; at each hide request looks at the box and
// asks it to close.
std::unique_ptr<EventSpy> WatchWaitBox(WaitBoxSeen& seen, wxWindow* dialog)
{
    return std::unique_ptr<EventSpy>(new EventSpy([&seen, dialog](wxEvent& event) {
        if (event.GetEventType() != orvEVT_BG_WAIT_MSG)
            return;
        if (event.GetId() == 1) {
            ++seen.shows;
            seen.shownText = static_cast<wxCommandEvent&>(event).GetString();
            return;
        }
        ++seen.hides;
        wxDialog* box = orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox();
        seen.boxShown = box != nullptr;
        if (!box)
            return;
        seen.title = box->GetTitle();
        if (wxWindow* text = wxWindow::FindWindowByName(wxT("staticText"), box))
            seen.label = text->GetLabel();
        seen.overDialog = box->GetParent() == dialog;
        seen.dialogDisabled = !dialog->IsEnabled();
        box->Close();
        seen.survivedClose = orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox() == box &&
                             !box->IsBeingDeleted() && !wxPendingDelete.Member(box);
    }));
}

void Click(wxWindow* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void ClickButton(CCSettingsDialog& dialog, int id)
{
    Click(dialog.FindWindow(id));
}

wxTextCtrl* Field(CCSettingsDialog& dialog, int id)
{
    return dynamic_cast<wxTextCtrl*>(dialog.GetPage(CCSettingsDialog::PAGE_PORTS)->FindWindow(id));
}

void SetPorts(CCSettingsDialog& dialog, const wxString& apache, const wxString& mysql)
{
    Field(dialog, CCPortsPanel::ID_APACHE_PORT)->SetValue(apache);
    Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->SetValue(mysql);
}

// The Startup page's check boxes, top to bottom.
std::vector<wxCheckBox*> StartupChecks(CCSettingsDialog& dialog)
{
    std::vector<wxCheckBox*> checks;
    for (wxWindow* child : dialog.GetPage(CCSettingsDialog::PAGE_STARTUP)->GetChildren())
        if (wxCheckBox* check = dynamic_cast<wxCheckBox*>(child))
            checks.push_back(check);
    return checks;
}

// OK, then the event loop until the apply's outcome has arrived (the dialog
// closed, or an answer box came up).
void PressOkAndAwaitTheApply(CCSettingsDialog& dialog, SettingsSession& session)
{
    const size_t boxes = session.m_boxes.size();
    ClickButton(dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsApplying() || session.m_boxes.size() > boxes);
    EXPECT_TRUE(WaitUntil([&] { return !dialog.IsModal() || session.m_boxes.size() > boxes; }, 90000));
}

wxString Num(int port)
{
    return wxString::Format(wxT("%d"), port);
}

// "\nOwning process: <this program> (PID:<id>)", the name as this program
// was started.
wxString OwnerLineOfThisProgram()
{
    return wxString::Format(wxT("\nOwning process: %s (PID:%d)"), wxFileName(wxTheApp->argv[0]).GetFullName(),
                            int(getpid()));
}

// Holds the scheduler's worker until released, as a long server start would.
class Blocker : public orvICommand {
public:
    explicit Blocker(std::shared_ptr<std::atomic<int>> state) : m_state(std::move(state)) {}
    bool Run() override
    {
        *m_state = 1;
        for (int waited = 0; *m_state != 2 && waited < 60000; waited += 5)
            wxMilliSleep(5);
        return true;
    }
    orvICommand* Clone() const override { return new Blocker(m_state); }

private:
    std::shared_ptr<std::atomic<int>> m_state;
};

class SettingsDialogTest : public sitecmd::SiteCommandTest {
protected:
    static void SetUpTestSuite()
    {
        // The help addresses go into static.ini after the layout wrote it and
        // before the configuration is loaded.
        StackFixture::Shared();
        const wxString staticIni = ExeDir() + wxT("/static.ini");
        std::string text = ReadBytes(staticIni);
        for (int i = 0; i < CCSettingsDialog::PAGE_COUNT; ++i) {
            // In place of the address the layout wrote, whatever its line end.
            ASSERT_TRUE(SetIniValue(&text, kHelpKeys[i], kHelpUrls[i])) << kHelpKeys[i];
        }
        WriteBytes(staticIni, text);
        SiteStack::Shared();
        ms_original = ReadAll(SettingsFiles());
        // Made on this thread, as the application makes it at start-up.
        orvSingleton<orvBgWaitMsg>::Instance();
        // Adopts the stack's running MariaDB.
        orvSingleton<orvSvcController>::Instance();
        // The help buttons open addresses: the browser is a program that
        // does nothing.
        wxSetEnv(wxT("BROWSER"), wxT("true"));
    }

    static void TearDownTestSuite()
    {
        // The scheduler's worker must end before the toolkit's clean-up,
        // which would otherwise wait for it forever.
        orvSingleton<orvBgCommandScheduler>::Destroy();
        orvSingleton<orvSvcController>::Destroy();
        orvSingleton<orvBgWaitMsg>::Destroy();
    }

    void SetUp() override
    {
        sitecmd::SiteCommandTest::SetUp();
        ASSERT_EQ(Controller()->GetSvcState(svcMySql), ssRunning);
    }

    // Back to the layout: Apache stopped, files and settings as laid out,
    // MariaDB running on the laid-out port.
    void TearDown() override
    {
        // The rest of the reset needs the database server: the next SetUp.
        RestoreLaidOutServers(ms_original);
        sitecmd::SiteCommandTest::TearDown();
    }

    static wxString File(const std::string& name) { return SettingsFiles().at(name); }

    static FileBytes ms_original;
};

FileBytes SettingsDialogTest::ms_original;

}  // namespace

TEST_F(SettingsDialogTest, OpensOnTheRequestedPageThroughThePageChangedEvent)
{
    for (int page : {-1, int(CCSettingsDialog::PAGE_SITES)}) {
        SCOPED_TRACE(page);
        std::vector<std::pair<wxObject*, int>> changes;
        EventSpy spy([&changes](wxEvent& event) {
            if (event.GetEventType() == wxEVT_BOOKCTRL_PAGE_CHANGED)
                changes.push_back(std::make_pair(event.GetEventObject(),
                                                 static_cast<wxBookCtrlEvent&>(event).GetSelection()));
        });
        SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession&) {
            wxBookCtrlBase* book = dialog.GetBookCtrl();
            EXPECT_EQ(Utf8(dialog.GetTitle()), "Settings");
            // Known to the toolkit by name, on the property sheet, with no
            // factory.
            const wxClassInfo* info = wxClassInfo::FindClass(wxT("CCSettingsDialog"));
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(wxString(info->GetBaseClassName1()), wxT("wxPropertySheetDialog"));
            EXPECT_FALSE(info->IsDynamic());
            EXPECT_EQ(dialog.GetClassInfo(), info);
            ASSERT_EQ(book->GetPageCount(), 5u);
            const char* labels[] = {"Startup", "Ports", "Config", "Logs", "Sites"};
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(Utf8(book->GetPageText(i)), labels[i]);
                EXPECT_EQ(book->GetPage(i), dialog.GetPage(i));
            }
            const bool sites = page == CCSettingsDialog::PAGE_SITES;
            EXPECT_EQ(book->GetSelection(), sites ? 4 : 0);
            // The Sites page was brought to the front by the change-raising
            // call, so that the dialog told it it is shown.
            bool sitesChange = false;
            for (const auto& change : changes)
                sitesChange = sitesChange || (change.first == book && change.second == 4);
            EXPECT_EQ(sitesChange, sites);
            ClickButton(dialog, wxID_CANCEL);
        });
        EXPECT_EQ(session.Run(page), wxID_CANCEL);
        EXPECT_TRUE(session.m_boxes.empty());
    }
}

TEST_F(SettingsDialogTest, StartupPageShowsTheStoredOptionsAndCancelKeepsThem)
{
    const char* labels[] = {"Start stack when starting Orvane Quillet Control Panel",
                            "Stop stack when quitting Orvane Quillet Control Panel", "Open my site at startup"};
    // Two stored combinations; the first dialog closes with Cancel, the
    // second with its close box.
    const bool stored[2][3] = {{false, true, true}, {true, false, false}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        orvCfgStartup& startup = Dynamic().startup;
        startup.startStackOnPanelStart = stored[round][0];
        startup.stopStackOnPanelQuit = stored[round][1];
        startup.openSiteOnStartup = stored[round][2];
        Dynamic().Save();
        const wxString ini = File("dynamic.ini");
        AgeFile(ini);
        const FileStamp before = Stamp(ini);

        SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession&) {
            const std::vector<wxCheckBox*> checks = StartupChecks(dialog);
            ASSERT_EQ(checks.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(Utf8(checks[i]->GetLabel()), labels[i]);
                EXPECT_EQ(checks[i]->GetValue(), stored[round][i]);
                checks[i]->SetValue(!stored[round][i]);
            }
            SetPorts(dialog, Num(FreeTcpPort()), Num(FreeTcpPort()));
            if (round == 0)
                ClickButton(dialog, wxID_CANCEL);
            else
                dialog.Close();
        });
        EXPECT_EQ(session.Run(-1), wxID_CANCEL);
        EXPECT_TRUE(session.m_boxes.empty());
        EXPECT_TRUE(Stamp(ini) == before) << "dynamic.ini was written";
        const orvCfgDynamic saved = Stack().SavedDynamic();
        EXPECT_EQ(saved.startup.startStackOnPanelStart, stored[round][0]);
        EXPECT_EQ(saved.startup.openSiteOnStartup, stored[round][2]);
        EXPECT_EQ(saved.services.apachePort, Stack().ApachePort());
        EXPECT_EQ(Dynamic().startup.stopStackOnPanelQuit, stored[round][1]);
    }
}

// OK whose save of dynamic.ini fails (the disk is full), then Cancel: the
// values in force stay those from before, and Settings opened again shows
// them.
TEST_F(SettingsDialogTest, CancelAfterAFailedSaveLeavesTheSettingsInForceAsTheyWere)
{
    const bool stored[3] = {false, true, false};
    orvCfgStartup& startup = Dynamic().startup;
    startup.startStackOnPanelStart = stored[0];
    startup.stopStackOnPanelQuit = stored[1];
    startup.openSiteOnStartup = stored[2];
    Dynamic().Save();
    const int apachePort = Dynamic().services.apachePort;
    const wxString ini = File("dynamic.ini");

    // One session (modal hook) at a time: each meets every dialog opened.
    {
        SettingsSession failed([&](CCSettingsDialog& dialog, SettingsSession& s) {
            for (wxCheckBox* check : StartupChecks(dialog))
                check->SetValue(!check->GetValue());
            {
                FullDisk full(16);
                PressOkAndAwaitTheApply(dialog, s);
            }
            ASSERT_EQ(s.m_boxes.size(), 1u);
            EXPECT_EQ(Utf8(s.m_boxes[0].message), Utf8(wxT("Cannot write file - ") + ini + wxT("\nFile too large")));
            EXPECT_TRUE(dialog.IsModal());
            ClickButton(dialog, wxID_CANCEL);
        });
        EXPECT_EQ(failed.Run(-1), wxID_CANCEL);
    }
    EXPECT_EQ(Dynamic().startup.startStackOnPanelStart, stored[0]);
    EXPECT_EQ(Dynamic().startup.stopStackOnPanelQuit, stored[1]);
    EXPECT_EQ(Dynamic().startup.openSiteOnStartup, stored[2]);
    EXPECT_EQ(Dynamic().services.apachePort, apachePort);
    EXPECT_EQ(Stack().SavedDynamic().startup.startStackOnPanelStart, stored[0]);

    SettingsSession again([&](CCSettingsDialog& dialog, SettingsSession&) {
        const std::vector<wxCheckBox*> checks = StartupChecks(dialog);
        ASSERT_EQ(checks.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(checks[i]->GetValue(), stored[i]) << i;
        ClickButton(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(again.Run(-1), wxID_CANCEL);
    EXPECT_TRUE(again.m_boxes.empty());
}

TEST_F(SettingsDialogTest, OkWithARefusedPortSelectsThePortsPageFocusesTheFieldAndApplyNothing)
{
    const int held = FreeTcpPort();
    PortHolder holder(held);
    ASSERT_TRUE(holder.Ok());
    // The default Apache port, taken (by this program unless another one
    // holds it already), so that the reverted fields are refused.
    PortHolder defaultApache(8082);
    const int freePort = FreeTcpPort();
    const wxString ini = File("dynamic.ini");
    AgeFile(ini);
    const FileStamp before = Stamp(ini);

    struct Row {
        const char* what;
        wxString apache;  // "" : press "Revert to defaults" instead
        wxString mysql;
        wxString message;
        int field;
    };
    const std::vector<Row> rows = {
        {"a number and a letter", wxT("80x"), Num(Stack().MysqlPort()), wxT("Invalid port - 80x"),
         CCPortsPanel::ID_APACHE_PORT},
        {"both invalid", wxT("1"), wxT("65536"), wxT("Invalid port - 1"), CCPortsPanel::ID_APACHE_PORT},
        {"a port another listener holds", Num(held), Num(Stack().MysqlPort()),
         wxT("Port is in use - ") + Num(held) + OwnerLineOfThisProgram(), CCPortsPanel::ID_APACHE_PORT},
        {"the same free port twice", Num(freePort), Num(freePort), wxT("Ports must be different"),
         CCPortsPanel::ID_MYSQL_PORT},
        {"reverted to the defaults", wxString(), wxString(), wxT("Port is in use - 8082"),
         CCPortsPanel::ID_APACHE_PORT},
    };

    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession& s) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            s.m_boxes.clear();
            dialog.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_CONFIG);
            if (row.apache.empty()) {
                Click(dialog.GetPage(CCSettingsDialog::PAGE_PORTS)->FindWindow(CCPortsPanel::ID_REVERT_TO_DEFAULTS));
                EXPECT_EQ(Utf8(Field(dialog, CCPortsPanel::ID_APACHE_PORT)->GetValue()), "8082");
                EXPECT_EQ(Utf8(Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->GetValue()), "33066");
            } else {
                SetPorts(dialog, row.apache, row.mysql);
            }
            ClickButton(dialog, wxID_OK);

            ASSERT_EQ(s.m_boxes.size(), 1u);
            const Box& box = s.m_boxes[0];
            if (row.apache.empty())
                EXPECT_TRUE(box.message.StartsWith(row.message)) << Utf8(box.message);
            else
                EXPECT_EQ(Utf8(box.message), Utf8(row.message));
            EXPECT_EQ(Utf8(box.caption), "Error");
            EXPECT_TRUE((box.style & wxICON_ERROR) && (box.style & wxOK));
            EXPECT_EQ(box.parent, &dialog);
            EXPECT_EQ(dialog.GetBookCtrl()->GetSelection(), CCSettingsDialog::PAGE_PORTS);
            EXPECT_TRUE(WaitUntil([&] { return wxWindow::FindFocus() == Field(dialog, row.field); }, 5000));
            EXPECT_FALSE(dialog.IsApplying());
            EXPECT_TRUE(dialog.IsEnabled());
        }
        ClickButton(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(session.Run(-1), wxID_CANCEL);
    EXPECT_TRUE(Stamp(ini) == before) << "dynamic.ini was written";
}

// A page with an address has a help button that opens it; a page without
// one has no button, which would open nothing.
TEST_F(SettingsDialogTest, EveryHelpButtonOpensItsPagesAddressAndAPageWithoutOneHasNone)
{
    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession&) {
        for (int i = 0; i < CCSettingsDialog::PAGE_COUNT; ++i) {
            SCOPED_TRACE(i);
            dialog.GetBookCtrl()->SetSelection(i);
            CCSettingsPanel* page = dialog.GetPage(i);
            EXPECT_EQ(Utf8(page->GetHelpUrl()), kHelpUrls[i]);
            orvSettingsHelpButton* button = dynamic_cast<orvSettingsHelpButton*>(page->FindWindow(wxID_HELP_CONTEXT));
            if (*kHelpUrls[i] == 0) {
                EXPECT_EQ(button, nullptr);
                EXPECT_EQ(page->FindWindow(wxID_HELP_CONTEXT), nullptr);
                continue;
            }
            ASSERT_NE(button, nullptr);
            // In the page's top-right corner, 5 pixels in.
            EXPECT_TRUE(WaitUntil([&] { return button->IsShownOnScreen(); }, 5000));
            const wxRect rect = button->GetRect();
            EXPECT_EQ(rect.GetRight() + 1, page->GetClientSize().x - 5);
            EXPECT_EQ(rect.y, 5);

            LogRecorder log;
            Click(button);
            EXPECT_EQ(log.Count(wxT("Open URL in browser:'") + wxString::FromUTF8(kHelpUrls[i]) + wxT("'")), 1)
                << log.Dump();
        }
        ClickButton(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(session.Run(-1), wxID_CANCEL);
}

TEST_F(SettingsDialogTest, OkAppliesNewPortsAndTheServersComeUpOnThem)
{
    // Both servers are the panel's own children, as after the panel's own
    // start: the fixture's database server, adopted, was seen to leave the
    // controller 'notR' before the apply now and then, and the move of the
    // port then had no server to restart.
    Controller()->RestartSvc(svcMySql, true);
    ASSERT_EQ(Controller()->GetSvcState(svcMySql), ssRunning);
    Controller()->StartSvc(svcApache);
    ASSERT_TRUE(PortAccepts(Stack().ApachePort()));
    const int apache = FreeTcpPort(), mysql = FreeTcpPort();
    WaitBoxSeen seen;
    wxDialog* shown = nullptr;
    std::unique_ptr<EventSpy> spy;

    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession& s) {
        shown = &dialog;
        spy = WatchWaitBox(seen, &dialog);
        dialog.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_PORTS);
        SetPorts(dialog, Num(apache), Num(mysql));
        PressOkAndAwaitTheApply(dialog, s);
    });
    EXPECT_EQ(session.Run(-1), wxID_OK);
    spy.reset();
    EXPECT_TRUE(session.m_boxes.empty()) << Utf8(session.m_boxes.empty() ? wxString() : session.m_boxes[0].message);

    // While the apply ran: the wait box over the disabled dialog, deaf to a
    // close request.
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    EXPECT_EQ(Utf8(seen.shownText), "Applying settings");
    EXPECT_TRUE(seen.boxShown);
    EXPECT_EQ(Utf8(seen.title), "Please wait");
    EXPECT_EQ(Utf8(seen.label), "Applying settings");
    EXPECT_TRUE(seen.overDialog);
    EXPECT_TRUE(seen.dialogDisabled);
    EXPECT_TRUE(seen.survivedClose);
    EXPECT_NE(shown, nullptr);
    EXPECT_EQ(orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox(), nullptr);

    const orvCfgDynamic saved = Stack().SavedDynamic();
    EXPECT_EQ(saved.services.apachePort, apache);
    EXPECT_EQ(saved.services.mysqlPort, mysql);
    EXPECT_TRUE(WaitPortState(Stack().ApachePort(), false, 5000));
    EXPECT_TRUE(WaitPortState(Stack().MysqlPort(), false, 5000));
    // The front page over the new Apache port reaches its database on the
    // new MySQL port.
    const std::string page = HttpGet(apache, "/index.php");
    EXPECT_NE(page.find("Database: OK drupal"), std::string::npos) << page;
}

TEST_F(SettingsDialogTest, AFailedApplyKeepsTheDialogOpenAndOkAgainApplies)
{
    const orvCfgPhp& php = Dynamic().services.GetActivePhp();
    const wxString phpIni = orvConfig::Get().GetInstallPath(php.configPath);
    const std::string phpIniText = ReadBytes(phpIni);
    ASSERT_TRUE(wxRemoveFile(phpIni));
    const int mysql = FreeTcpPort();
    const wxString apacheText = Num(Stack().ApachePort());
    WaitBoxSeen seen;
    std::unique_ptr<EventSpy> spy;

    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession& s) {
        spy = WatchWaitBox(seen, &dialog);
        dialog.GetBookCtrl()->SetSelection(CCSettingsDialog::PAGE_PORTS);
        SetPorts(dialog, apacheText, Num(mysql));
        StartupChecks(dialog)[2]->SetValue(true);
        PressOkAndAwaitTheApply(dialog, s);

        ASSERT_EQ(s.m_boxes.size(), 1u);
        EXPECT_EQ(Utf8(s.m_boxes[0].message), Utf8(wxT("Cannot read file - ") + phpIni + wxT("\nNo such file or directory")));
        EXPECT_EQ(Utf8(s.m_boxes[0].caption), "Error");
        EXPECT_TRUE(s.m_boxes[0].style & wxICON_ERROR);
        // Over the dialog: a box without a parent would leave the main
        // window taking input once it closed.
        EXPECT_EQ(s.m_boxes[0].parent, &dialog);
        EXPECT_EQ(seen.hides, 1);
        EXPECT_EQ(orvSingleton<orvBgWaitMsg>::Instance()->GetShownBox(), nullptr);
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_TRUE(dialog.IsEnabled());
        EXPECT_FALSE(dialog.IsApplying());
        EXPECT_EQ(Utf8(Field(dialog, CCPortsPanel::ID_APACHE_PORT)->GetValue()), Utf8(apacheText));
        EXPECT_EQ(Utf8(Field(dialog, CCPortsPanel::ID_MYSQL_PORT)->GetValue()), Utf8(Num(mysql)));
        EXPECT_TRUE(StartupChecks(dialog)[2]->GetValue());
        // The port was not stored; the startup flags were.
        EXPECT_EQ(Stack().SavedDynamic().services.mysqlPort, Stack().MysqlPort());
        EXPECT_TRUE(Stack().SavedDynamic().startup.openSiteOnStartup);

        WriteBytes(phpIni, phpIniText);
        s.m_boxes.clear();
        PressOkAndAwaitTheApply(dialog, s);
        EXPECT_TRUE(s.m_boxes.empty());
    });
    EXPECT_EQ(session.Run(-1), wxID_OK);
    spy.reset();
    EXPECT_EQ(seen.shows, 2);
    EXPECT_EQ(seen.hides, 2);
    EXPECT_TRUE(seen.dialogDisabled);

    EXPECT_EQ(Stack().SavedDynamic().services.mysqlPort, mysql);
    EXPECT_TRUE(WaitPortState(Stack().MysqlPort(), false, 5000));
    EXPECT_TRUE(PortAccepts(mysql));
    EXPECT_NE(ReadBytes(phpIni).find("mysql.default_port = " + std::to_string(mysql)), std::string::npos);
}

TEST_F(SettingsDialogTest, WhileItsApplyWaitsForTheSchedulerTheDialogCannotBeClosedOrConfirmedAgain)
{
    auto state = std::make_shared<std::atomic<int>>(0);
    orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new Blocker(state), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return *state == 1; }, 10000));
    const bool openSite = Dynamic().startup.openSiteOnStartup;
    WaitBoxSeen seen;
    std::unique_ptr<EventSpy> spy;

    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession& s) {
        spy = WatchWaitBox(seen, &dialog);
        StartupChecks(dialog)[2]->SetValue(!openSite);
        ClickButton(dialog, wxID_OK);
        EXPECT_TRUE(dialog.IsApplying());
        EXPECT_FALSE(dialog.IsEnabled());

        // Neither closes it nor queues a second apply.
        ClickButton(dialog, wxID_CANCEL);
        dialog.Close();
        ClickButton(dialog, wxID_OK);
        RunEventsFor(100);
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_EQ(seen.shows, 0);

        *state = 2;
        EXPECT_TRUE(WaitUntil([&] { return !dialog.IsModal() || !s.m_boxes.empty(); }, 30000));
    });
    EXPECT_EQ(session.Run(-1), wxID_OK);
    *state = 2;
    spy.reset();
    EXPECT_TRUE(session.m_boxes.empty());
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    EXPECT_EQ(Stack().SavedDynamic().startup.openSiteOnStartup, !openSite);
}

TEST_F(SettingsDialogTest, OkWithoutAChangeStillRunsTheApplyAndWritesNothing)
{
    const FileStamps before = StampAll(SettingsFiles(), true);
    WaitBoxSeen seen;
    std::unique_ptr<EventSpy> spy;
    SettingsSession session([&](CCSettingsDialog& dialog, SettingsSession& s) {
        spy = WatchWaitBox(seen, &dialog);
        PressOkAndAwaitTheApply(dialog, s);
    });
    EXPECT_EQ(session.Run(-1), wxID_OK);
    spy.reset();
    EXPECT_TRUE(session.m_boxes.empty());
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.hides, 1);
    EXPECT_TRUE(ChangedFiles(before, StampAll(SettingsFiles(), false)).empty());
}
