// The site dialog as a person meets it: the real dialog, run modally as the
// Sites page runs it, on the stack of this test program (its MariaDB
// running, the site manager registered), typed into and clicked through
// the UI-action simulator; the records it hands back, the messages of its
// checks, its layout and its picture.
#include "sites/app_site_mgr.h"
#include "support/assert_recorder.h"
#include "support/dialog_driver.h"
#include "support/modal_hook.h"
#include "support/site_fixture.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/sites/site_dlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

// The mask the dialog writes into the password fields and into the install record at construction.
const wxString kMask = wxT("**********");

// The dynamic_cast gives nullptr when the id names no window or a window that is not a text
// control; callers that dereference the result rely on the control being there.
wxTextCtrl* Text(wxWindow* dlg, int id)
{
    return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id));
}

// The control that follows a label in the dialog's rows.
wxWindow* FieldAfter(wxWindow* dlg, const wxString& label)
{
    // Returns the child right after the first static text whose label matches exactly, so it
    // depends on each label being created just before its control; it gives nullptr when no label
    // matches or the label is the last child.
    const wxWindowList& children = dlg->GetChildren();
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (dynamic_cast<wxStaticText*>(*it) && (*it)->GetLabel() == label) {
            // Step past the label; the end check keeps the last-child case from being
            // dereferenced.
            ++it;
            return it == children.end() ? nullptr : *it;
        }
    }
    return nullptr;
}

wxTextCtrl* DbNameField(wxWindow* dlg)
{
    // The database name field is found by its label; in edit mode that row is not built, so this
    // returns nullptr.
    return dynamic_cast<wxTextCtrl*>(FieldAfter(dlg, wxT("Database name:")));
}

// What a preview shows (its text as drawn, mnemonics not taken out),
// without the line breaks of its wrapping.
wxString PreviewShown(wxWindow* dlg, const wxString& label)
{
    wxStaticText* preview = dynamic_cast<wxStaticText*>(FieldAfter(dlg, label));
    if (!preview)
        return wxT("<no preview>");
    // GetLabelText removes mnemonic markers, so an "&" can come back here only if the dialog set
    // its text literally, which the ampersand test relies on.
    wxString text = preview->GetLabelText();
    // Wrapping breaks a long preview into lines; removing the breaks lets a URL or path compare as
    // one string.
    text.Replace(wxT("\n"), wxEmptyString);
    return text;
}

wxString SiteUrlShown(wxWindow* dlg)
{
    return PreviewShown(dlg, wxT("Site URL:"));
}

void Type(wxTextCtrl* field, const wxString& text)
{
    // ASSERT_TRUE in a void helper returns only from this helper, not from the calling test.
    ASSERT_TRUE(field);
    // On failure the message shows both what was typed and what the field ended up holding.
    EXPECT_TRUE(TypeInto(field, text)) << "typed '" << text << "', the field holds '" << field->GetValue() << "'";
}

class SiteDlgWindow : public SiteStackTest {
protected:
    void SetUp() override
    {
        // Without a wxApp instance there is no display to run the dialog on, so each test is
        // skipped before the stack is set up.
        if (!dynamic_cast<wxApp*>(wxApp::GetInstance()))
            GTEST_SKIP() << "needs a display";
        SiteStackTest::SetUp();
        // The dialog's existence queries go to this manager; TearDown unregisters it before the
        // stack is torn down, the reverse of this order.
        orvSetSiteManager(m_mgr.get());
        m_asserts.Start();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp.
        m_asserts.Stop();
        orvSetSiteManager(nullptr);
        SiteStackTest::TearDown();
    }

    // Written into the dynamic config before each dialog is built; the tests show it decides
    // whether a PHP row exists and whether "localhost" is refused as reserved or as existing.
    static void SetFastCgi(bool on) { Dynamic().services.isPhpFastCgi = on ? 1 : 0; }
    // The install parameters as the Sites page hands them over: the
    // administrator of the latest-created site, the password emptied.
    static orvSiteWInfo Proposed()
    {
        // The password is left empty; the dialog replaces it with the mask when it is constructed.
        orvSiteWInfo swi;
        swi.username = wxT("admin");
        swi.email = wxT("admin@localhost");
        return swi;
    }

    // Recording starts in SetUp and stops in TearDown, around each test body.
    AssertRecorder m_asserts;
};

}  // namespace

TEST_F(SiteDlgWindow, NewSiteFollowsTheSiteNameAndFillsTheRecords)
{
    SetFastCgi(false);
    orvSiteInfo si;
    orvSiteWInfo swi = Proposed();
    // The last argument true opens the dialog for a new site; edit tests pass false and no install
    // record.
    orvSiteDlg dlg(nullptr, &si, &swi, true);
    // Written at construction, whatever the dialog's result.
    EXPECT_EQ(swi.password, kMask);

    ModalAnswerer answerer;
    // The Apache port from the dynamic config, which every URL preview includes.
    const int port = Dynamic().services.apachePort;
    // The lambda runs while the dialog is modal; rc is the code the dialog ended with.
    const int rc = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), wxT("New site"));
        // A new site dialog opens with the focus on the site name.
        EXPECT_EQ(wxWindow::FindFocus(), dlg.FindWindow(orvSiteDlg::ID_SITE_NAME));
        EXPECT_FALSE(dlg.FindWindow(orvSiteDlg::ID_PHP)) << "no PHP row in module mode";
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue(), wxT("localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_USER_NAME)->GetValue(), wxT("admin"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_EMAIL)->GetValue(), wxT("admin@localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), kMask);
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_CONFIRMATION)->GetValue(), kMask);
        // Derived fields are locked while the custom details are off.
        const int locked[] = {orvSiteDlg::ID_SERVER,   orvSiteDlg::ID_SUBDOMAIN, orvSiteDlg::ID_URL_PATH,
                              orvSiteDlg::ID_USER_NAME, orvSiteDlg::ID_PASSWORD, orvSiteDlg::ID_CONFIRMATION,
                              orvSiteDlg::ID_EMAIL};
        // Each of these, and the database field found by its label, stays disabled until the
        // custom details box is checked.
        for (int id : locked)
            EXPECT_FALSE(dlg.FindWindow(id)->IsEnabled()) << id;
        EXPECT_FALSE(DbNameField(&dlg)->IsEnabled());
        // With no site name the subdomain is empty, so the preview shows the bare server and port.
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://localhost:%d/"), port));

        // "Shop 2" derives "shop", which fills both the database name and the subdomain and makes
        // the host "shop.localhost".
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Shop 2"));
        EXPECT_EQ(DbNameField(&dlg)->GetValue(), wxT("shop"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN)->GetValue(), wxT("shop"));
        EXPECT_EQ(SiteUrlShown(&dlg), wxString::Format(wxT("http://shop.localhost:%d/"), port));
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
    });

    EXPECT_EQ(rc, wxID_OK);
    // No message box, so every check passed, including the database query against the running
    // server.
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    EXPECT_EQ(si.host, wxT("shop.localhost"));
    // The Drupal site folder is named after the host.
    EXPECT_EQ(si.drupalSiteDir, wxT("shop.localhost"));
    EXPECT_EQ(si.dbName, wxT("shop"));
    EXPECT_EQ(si.urlPath, wxT(""));
    // A new site gets the stack's site folder as its codebase.
    EXPECT_EQ(si.codebaseDir, Stack().SiteDir());
    // In module mode there is no PHP row, so the site follows the active entry.
    EXPECT_EQ(si.phpNum, ORV_PHP_NUM_ACTIVE);
    EXPECT_EQ(swi.host, wxT("shop.localhost"));
    EXPECT_EQ(swi.siteName, wxT("Shop 2"));
    EXPECT_EQ(swi.username, wxT("admin"));
    EXPECT_EQ(swi.email, wxT("admin@localhost"));
    EXPECT_EQ(swi.password, kMask);  // the Sites page puts its hash back
    EXPECT_FALSE(swi.customDetails);
}

TEST_F(SiteDlgWindow, ChecksStopOkWithTheirMessage)
{
    // A null password leaves the fields as they were; with no site name typed the host is the bare
    // "localhost", which the first two rows turn into the reserved and the existing-site message,
    // and "Drupal 9" derives the database name "drupal".
    struct Row {
        bool fastCgi;
        const wxChar* siteName;
        bool custom;
        const wxChar* password;
        const wxChar* confirmation;
        const wxChar* message;
    } const rows[] = {
        {false, wxT(""), false, nullptr, nullptr, wxT("localhost host name is reserved")},
        {true, wxT(""), false, nullptr, nullptr, wxT("Site with this host name already exists - 'localhost'")},
        // The default site's database, asked of the running server.
        {false, wxT("Drupal 9"), false, nullptr, nullptr, wxT("Database alreay exists - 'drupal'")},
        // The remembered custom values start empty.
        {false, wxT("Shop"), true, nullptr, nullptr, wxT("Password is incorrect")},
        {false, wxT("Shop"), true, wxT("one"), wxT("two"), wxT("Passwords don't match")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        // Set per row before the dialog is built, since the dialog's rows and checks depend on it.
        SetFastCgi(r.fastCgi);
        orvSiteInfo si;
        orvSiteWInfo swi = Proposed();
        orvSiteDlg dlg(nullptr, &si, &swi, true);
        ModalAnswerer answerer;
        bool stayedOpen = false;
        const int rc = RunModal(dlg, [&] {
            // An empty site name skips the typing altogether.
            if (*r.siteName)
                Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), r.siteName);
            if (r.custom) {
                ClickOn(dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS));
                // The click is handled through events, so the test waits for the password field to
                // become enabled before reading it.
                ASSERT_TRUE(WaitUntil([&] { return Text(&dlg, orvSiteDlg::ID_PASSWORD)->IsEnabled(); }));
                EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), wxT(""));
                // The remembered custom values do not include a subdomain, so without one the host
                // would be the reserved "localhost" and that message would come first.
                Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("shop"));
                if (r.password) {
                    Type(Text(&dlg, orvSiteDlg::ID_PASSWORD), r.password);
                    Type(Text(&dlg, orvSiteDlg::ID_CONFIRMATION), r.confirmation);
                }
            }
            EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
            // Lets any close that would follow the click happen before the dialog's modal state is
            // read.
            RunEventsFor(100);
            stayedOpen = dlg.IsModal();
        });
        // A refused OK keeps the dialog open; it ends with wxID_CANCEL and neither record gets a
        // host.
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(rc, wxID_CANCEL);
        // Exactly one error box, with this row's message.
        EXPECT_TRUE(OneErrorBox(answerer, r.message));
        EXPECT_EQ(si.host, wxT(""));
        EXPECT_EQ(swi.host, wxT(""));
    }
}

TEST_F(SiteDlgWindow, CustomDetailsComeBackAfterAnUncheck)
{
    SetFastCgi(false);
    orvSiteInfo si;
    orvSiteWInfo swi = Proposed();
    orvSiteDlg dlg(nullptr, &si, &swi, true);
    ModalAnswerer answerer;
    // Captures the log for the check that the typed password never reaches it.
    LogRecorder log;
    const int rc = RunModal(dlg, [&] {
        wxWindow* box = dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS);
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Blog"));
        // Checking the box enables the derived fields and moves the focus to the database name.
        ClickOn(box);
        ASSERT_TRUE(WaitUntil([&] { return DbNameField(&dlg)->IsEnabled(); }));
        EXPECT_EQ(wxWindow::FindFocus(), DbNameField(&dlg));
        // The remembered values: server "localhost", the proposed account,
        // nothing else.
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue(), wxT("localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_USER_NAME)->GetValue(), wxT("admin"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), wxT(""));

        Type(DbNameField(&dlg), wxT("blogdb"));
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("news"));
        Type(Text(&dlg, orvSiteDlg::ID_SERVER), wxT("example"));
        Type(Text(&dlg, orvSiteDlg::ID_URL_PATH), wxT("cms"));
        Type(Text(&dlg, orvSiteDlg::ID_USER_NAME), wxT("bob"));
        Type(Text(&dlg, orvSiteDlg::ID_PASSWORD), wxT("Pw 1"));
        Type(Text(&dlg, orvSiteDlg::ID_CONFIRMATION), wxT("Pw 1"));
        Type(Text(&dlg, orvSiteDlg::ID_EMAIL), wxT("bob@example"));
        // The site name no longer drives the other fields.
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Blog Two"));
        EXPECT_EQ(DbNameField(&dlg)->GetValue(), wxT("blogdb"));

        // Unchecking puts back the proposed account and the mask and derives the names anew from
        // the current site name, "Blog Two", which gives "blog".
        ClickOn(box);
        ASSERT_TRUE(WaitUntil([&] { return !DbNameField(&dlg)->IsEnabled(); }));
        EXPECT_EQ(wxWindow::FindFocus(), dlg.FindWindow(orvSiteDlg::ID_SITE_NAME));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue(), wxT("localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_URL_PATH)->GetValue(), wxT(""));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_USER_NAME)->GetValue(), wxT("admin"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_EMAIL)->GetValue(), wxT("admin@localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), kMask);
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_CONFIRMATION)->GetValue(), kMask);
        EXPECT_EQ(DbNameField(&dlg)->GetValue(), wxT("blog"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN)->GetValue(), wxT("blog"));

        // Checking again restores the custom values typed before the uncheck, as the following
        // lines read back.
        ClickOn(box);
        ASSERT_TRUE(WaitUntil([&] { return DbNameField(&dlg)->IsEnabled(); }));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue(), wxT("example"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_URL_PATH)->GetValue(), wxT("cms"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_USER_NAME)->GetValue(), wxT("bob"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_PASSWORD)->GetValue(), wxT("Pw 1"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_CONFIRMATION)->GetValue(), wxT("Pw 1"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_EMAIL)->GetValue(), wxT("bob@example"));
        // The derived fields keep what the uncheck derived.
        Type(DbNameField(&dlg), wxT("blogdb"));
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("news"));
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    // The host is composed from the typed subdomain "news" and server "example".
    EXPECT_EQ(si.host, wxT("news.example"));
    EXPECT_EQ(si.drupalSiteDir, wxT("news.example"));
    EXPECT_EQ(si.dbName, wxT("blogdb"));
    EXPECT_EQ(si.urlPath, wxT("cms"));
    EXPECT_EQ(swi.host, wxT("news.example"));
    EXPECT_EQ(swi.siteName, wxT("Blog Two"));
    EXPECT_EQ(swi.username, wxT("bob"));
    // With custom details the typed password goes into the record as typed, not as the mask.
    EXPECT_EQ(swi.password, wxT("Pw 1"));
    EXPECT_EQ(swi.email, wxT("bob@example"));
    EXPECT_TRUE(swi.customDetails);
    // The typed password reached the record and nothing else.
    EXPECT_FALSE(log.Contains(wxT("Pw 1"))) << log.Dump();
    // The dynamic config file on disk must not hold the password either.
    EXPECT_EQ(ReadBytes(Stack().DynamicIniPath()).find("Pw 1"), std::string::npos);
}

TEST_F(SiteDlgWindow, CancelLeavesTheRecordsButThePasswordMask)
{
    SetFastCgi(false);
    orvSiteInfo si;
    // A value the dialog has no reason to touch, to show that a cancel writes nothing into this
    // record.
    si.dbName = wxT("keep");
    orvSiteWInfo swi = Proposed();
    // A caller's flag never shows as a checked box over locked fields (whose
    // mask would then pass for a typed password): the details start off.
    swi.customDetails = true;
    orvSiteDlg dlg(nullptr, &si, &swi, true);
    ModalAnswerer answerer;
    const int rc = RunModal(dlg, [&] {
        EXPECT_FALSE(dynamic_cast<wxCheckBox*>(dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS))->GetValue());
        EXPECT_FALSE(Text(&dlg, orvSiteDlg::ID_PASSWORD)->IsEnabled());
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Gone"));
        ClickOn(dlg.FindWindow(wxID_CANCEL));
        // Waits for the cancel to end the modal loop.
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsModal(); }));
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(si.host, wxT(""));
    EXPECT_EQ(si.dbName, wxT("keep"));
    // The typed site name is not copied; the mask written at construction and the reset flag are
    // the only changes the install record keeps.
    EXPECT_EQ(swi.siteName, wxT(""));
    EXPECT_EQ(swi.username, wxT("admin"));
    EXPECT_EQ(swi.password, kMask);
    EXPECT_FALSE(swi.customDetails);
}

TEST_F(SiteDlgWindow, EditModeRenamesAndChoosesThePhpEntry)
{
    SetFastCgi(true);
    orvSiteInfo si = Stack().NewSite(wxT("shop.localhost"), wxT("shopdb"));
    si.urlPath = wxT("old");
    si.codebaseDir = wxT("/srv/code");
    // Entry 1 is shown as item 2, one place after the Default item.
    si.phpNum = 1;
    // Edit mode: no install record and false.
    orvSiteDlg dlg(nullptr, &si, nullptr, false);
    ModalAnswerer answerer;
    const int rc = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), wxT("Edit site"));
        // The site name, the custom details box and the database name row exist only for new
        // sites.
        EXPECT_FALSE(dlg.FindWindow(orvSiteDlg::ID_SITE_NAME));
        EXPECT_FALSE(dlg.FindWindow(orvSiteDlg::ID_CUSTOM_DETAILS));
        EXPECT_FALSE(DbNameField(&dlg));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SERVER)->GetValue(), wxT("localhost"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN)->GetValue(), wxT("shop"));
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_URL_PATH)->GetValue(), wxT("old"));
        // In edit mode the path preview shows the site's own codebase folder.
        EXPECT_EQ(PreviewShown(&dlg, wxT("Site Path:")), wxT("/srv/code"));
        wxComboBox* php = dynamic_cast<wxComboBox*>(dlg.FindWindow(orvSiteDlg::ID_PHP));
        ASSERT_TRUE(php);
        const orvConfig& cfg = orvConfig::Get();
        // One item per static PHP entry plus the Default item.
        ASSERT_EQ(php->GetCount(), cfg.GetStatic().php.size() + 1);
        EXPECT_EQ(php->GetString(0), wxT("Default (") + Dynamic().services.GetActivePhpVersion() + wxT(")"));
        EXPECT_EQ(php->GetString(1), cfg.GetVersions().php[0]);
        EXPECT_EQ(php->GetSelection(), 2);

        // Changing the subdomain updates the URL preview while the URL path stays as it was.
        Type(Text(&dlg, orvSiteDlg::ID_SUBDOMAIN), wxT("store"));
        EXPECT_EQ(SiteUrlShown(&dlg),
                  wxString::Format(wxT("http://store.localhost:%d/old"), Dynamic().services.apachePort));
        // Item 1 is entry 0, which OK stores as phpNum 0.
        php->SetSelection(1);
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(answerer.MessageBoxes().empty());
    EXPECT_EQ(si.host, wxT("store.localhost"));
    EXPECT_EQ(si.drupalSiteDir, wxT("store.localhost"));
    EXPECT_EQ(si.urlPath, wxT("old"));
    EXPECT_EQ(si.phpNum, 0);
    // An edit leaves the database name and codebase folder as they were.
    EXPECT_EQ(si.dbName, wxT("shopdb"));
    EXPECT_EQ(si.codebaseDir, wxT("/srv/code"));
}

TEST_F(SiteDlgWindow, EditModePhpEntryCases)
{
    struct Row {
        const char* what;
        bool fastCgi;
        const wxChar* host;
        int phpNum;
        int phpNumAfter;
    } const rows[] = {
        // Only the PHP entry of the default site can change.
        {"default site", true, wxT("localhost"), 0, 0},
        // Without FastCGI there is no choice, and OK follows the active entry.
        {"module mode", false, wxT("shop.localhost"), 1, ORV_PHP_NUM_ACTIVE},
        // A number that names no entry is not kept.
        {"unknown entry", true, wxT("shop.localhost"), 7, ORV_PHP_NUM_ACTIVE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetFastCgi(r.fastCgi);
        orvSiteInfo si = Stack().NewSite(r.host, wxT("db"));
        // The default site starts with its Drupal folder named "default"; after OK the record
        // holds the host there instead, as the final expectations show.
        if (si.host == wxT("localhost"))
            si.drupalSiteDir = wxT("default");
        si.phpNum = r.phpNum;
        orvSiteDlg dlg(nullptr, &si, nullptr, false);
        ModalAnswerer answerer;
        const int rc = RunModal(dlg, [&] {
            const bool defaultSite = si.host == wxT("localhost");
            // The host fields and the URL path are disabled only for the default site.
            for (int id : {orvSiteDlg::ID_SERVER, orvSiteDlg::ID_SUBDOMAIN, orvSiteDlg::ID_URL_PATH})
                EXPECT_EQ(dlg.FindWindow(id)->IsEnabled(), !defaultSite) << id;
            // The PHP row exists only in FastCGI mode.
            EXPECT_EQ(dlg.FindWindow(orvSiteDlg::ID_PHP) != nullptr, r.fastCgi);
            EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
        });
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_TRUE(answerer.MessageBoxes().empty());
        EXPECT_EQ(si.host, r.host);
        EXPECT_EQ(si.drupalSiteDir, r.host);
        // The default site keeps entry 0; module mode gives the active entry; entry 7 names no
        // item, so the selection falls back to Default and the record gets the active entry.
        EXPECT_EQ(si.phpNum, r.phpNumAfter);
    }
}

TEST_F(SiteDlgWindow, UnreachableDatabaseServerKeepsTheDialogOpen)
{
    SetFastCgi(false);
    const int mysqlPort = Dynamic().services.mysqlPort;
    // The database port is pointed at the port FreeTcpPort returns, so the existence query cannot
    // connect.
    Dynamic().services.mysqlPort = FreeTcpPort();
    orvSiteInfo si;
    orvSiteWInfo swi = Proposed();
    orvSiteDlg dlg(nullptr, &si, &swi, true);
    ModalAnswerer answerer;
    const int rc = RunModal(dlg, [&] {
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Shop"));
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
        RunEventsFor(100);
        // After the failed query the dialog stays open with the typed site name intact.
        EXPECT_TRUE(dlg.IsModal());
        EXPECT_EQ(Text(&dlg, orvSiteDlg::ID_SITE_NAME)->GetValue(), wxT("Shop"));
        // Once the server can be reached, the same input goes through.
        Dynamic().services.mysqlPort = mysqlPort;
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
    });
    // Restored again after the modal run so later tests get the real port even if the lambda ended
    // early.
    Dynamic().services.mysqlPort = mysqlPort;
    EXPECT_EQ(rc, wxID_OK);
    const std::vector<ModalSeen> boxes = answerer.MessageBoxes();
    // Only the first OK produced a box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, wxT("Error"));
    // The database binding's own text, without where it was raised.
    EXPECT_TRUE(boxes[0].message.StartsWith(wxT("MySQL Error:"))) << boxes[0].message;
    EXPECT_EQ(boxes[0].message.find(wxT(".cpp")), wxString::npos) << boxes[0].message;
    // The second OK went through and wrote the host.
    EXPECT_EQ(si.host, wxT("shop.localhost"));
}

TEST_F(SiteDlgWindow, HelpButtonAndF1OpenTheEditSiteHelp)
{
    // The help address in static.ini, and a stand-in for the desktop's
    // opener first on PATH that records what it was asked to open.
    struct Restore {
        // Members are initialized in declaration order, so the path is known before its bytes are
        // read; the destructor restores the file, the loaded config and PATH even when an
        // assertion returns early.
        wxString staticIni = orvConfig::Get().GetStaticPath();
        std::string original = ReadBytes(staticIni);
        wxString path;
        ~Restore()
        {
            WriteBytes(staticIni, original);
            orvConfig::Get().Load();
            wxSetEnv(wxT("PATH"), path);
        }
    } restore;
    // PATH is saved before it is changed below.
    ASSERT_TRUE(wxGetEnv(wxT("PATH"), &restore.path));
    std::string patched = restore.original;
    // An address with "&" and "%20" shows whether it is passed to the opener unaltered.
    ASSERT_TRUE(SetIniValue(&patched, "editSite", "http://help.test/edit-site?a=1&b=%20"));
    WriteBytes(restore.staticIni, patched);
    orvConfig::Get().Load();
    Stack().Reset();

    TempDir bin;
    const wxString record = bin.File(wxT("opened"));
    // The script appends its first argument and a line end to the record file; printf with "%s"
    // keeps "&" and "%" as given.
    WriteBytes(bin.File(wxT("xdg-open")), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + std::string(record.utf8_str()) + "'\n");
    // Mode 0755 makes the script executable.
    chmod(bin.File(wxT("xdg-open")).utf8_str(), 0755);
    // Prepending the folder makes this script the first xdg-open found on PATH.
    wxSetEnv(wxT("PATH"), bin.Path() + wxT(":") + restore.path);

    SetFastCgi(false);
    orvSiteInfo si;
    orvSiteWInfo swi = Proposed();
    orvSiteDlg dlg(nullptr, &si, &swi, true);
    ModalAnswerer answerer;
    // What the record holds after one open.
    const std::string once = "http://help.test/edit-site?a=1&b=%20\n";
    RunModal(dlg, [&] {
        ClickOn(dlg.FindWindow(wxID_HELP));
        // The opener runs as a separate process, so the wait has a longer limit than the default.
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(record) == once; }, 10000)) << ReadBytes(record);
        EXPECT_TRUE(dlg.IsModal());
        // Typing first puts the focus in a field of the dialog, where the F1 key is then received.
        Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Help"));
        wxUIActionSimulator().Char(WXK_F1);
        EXPECT_TRUE(WaitUntil([&] { return ReadBytes(record) == once + once; }, 10000)) << ReadBytes(record);
        EXPECT_TRUE(dlg.IsModal());
    });
    EXPECT_TRUE(answerer.MessageBoxes().empty());

    // Without an address there is no button, and F1 opens nothing.
    ASSERT_TRUE(SetIniValue(&patched, "editSite", ""));
    WriteBytes(restore.staticIni, patched);
    orvConfig::Get().Load();
    Stack().Reset();
    // Confirms the reloaded config really has an empty help address.
    ASSERT_EQ(orvConfig::Get().GetStatic().help.editSite, wxString());
    orvSiteWInfo bareSwi = Proposed();
    orvSiteDlg bare(nullptr, &si, &bareSwi, true);
    RunModal(bare, [&] {
        EXPECT_EQ(bare.FindWindow(wxID_HELP), nullptr);
        Type(Text(&bare, orvSiteDlg::ID_SITE_NAME), wxT("Bare"));
        wxUIActionSimulator().Char(WXK_F1);
        // Gives a stray open time to happen before the record is read.
        RunEventsFor(500);
        EXPECT_TRUE(bare.IsModal());
    });
    // The record still holds only the two opens from the first dialog.
    EXPECT_EQ(ReadBytes(record), once + once);
    EXPECT_TRUE(answerer.MessageBoxes().empty());
}

// The previews show their texts as they are: an "&" is no mnemonic, and a
// new site's folder is the site folder itself, not ".../.".
TEST_F(SiteDlgWindow, PreviewsShowAnAmpersandAsTypedAndTheSiteFolderWithoutADot)
{
    SetFastCgi(true);
    orvSiteInfo si = Stack().NewSite(wxT("shop.localhost"), wxT("shop"));
    // An "&" in the codebase folder shows whether the path preview treats it as a mnemonic.
    si.codebaseDir = wxT("/srv/R&D");
    orvSiteDlg edit(nullptr, &si, nullptr, false);
    ModalAnswerer answerer;
    RunModal(edit, [&] {
        EXPECT_EQ(PreviewShown(&edit, wxT("Site Path:")), wxT("/srv/R&D"));
        Type(Text(&edit, orvSiteDlg::ID_URL_PATH), wxT("a&b"));
        EXPECT_EQ(SiteUrlShown(&edit),
                  wxString::Format(wxT("http://shop.localhost:%d/a&b"), Dynamic().services.apachePort));
    });

    const orvCfgCommon& common = orvConfig::Get().GetStatic().common;
    // The stack's Drupal folder must be "." for the new-site preview to equal the site folder with
    // no "/." after it.
    ASSERT_EQ(common.drupalDir, wxT("."));
    orvSiteInfo fresh;
    orvSiteWInfo swi = Proposed();
    orvSiteDlg create(nullptr, &fresh, &swi, true);
    RunModal(create, [&] {
        EXPECT_EQ(PreviewShown(&create, wxT("Site Path:")), common.siteDir);
    });
    EXPECT_TRUE(answerer.MessageBoxes().empty());
}

TEST_F(SiteDlgWindow, EveryControlFitsAndIsPhotographed)
{
    struct Row {
        bool isNew;
        bool fastCgi;
        const wxChar* picture;
    } const rows[] = {
        {true, true, wxT("site_dlg_new.png")},
        {true, false, wxT("site_dlg_new_module_mode.png")},
        {false, true, wxT("site_dlg_edit.png")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.picture);
        SetFastCgi(r.fastCgi);
        // Each row builds the same record; in new mode it is passed as the record to fill.
        orvSiteInfo si = Stack().NewSite(wxT("shop.localhost"), wxT("shop"));
        si.urlPath = wxT("blog");
        orvSiteWInfo swi = Proposed();
        // Only a new site gets the install record.
        orvSiteDlg dlg(nullptr, &si, r.isNew ? &swi : nullptr, r.isNew);
        ModalAnswerer answerer;
        RunModal(dlg, [&] {
            if (r.isNew)
                Type(Text(&dlg, orvSiteDlg::ID_SITE_NAME), wxT("Shop 2"));
            // Any layout fault found is listed and joined into the failure message.
            const std::vector<std::string> faults = LayoutFaults(&dlg);
            EXPECT_TRUE(faults.empty()) << JoinFaults(faults);
            // The help button keeps to the top-right corner, outside the rows.
            const wxRect help = dlg.FindWindow(wxID_HELP)->GetRect();
            // GetRight is x plus width minus 1, so a right edge of client width minus 5 minus 1
            // leaves a 5-pixel margin.
            EXPECT_EQ(help.GetRight(), dlg.GetClientSize().x - 5 - 1);
            EXPECT_EQ(help.y, 5);
            const wxString shot = SaveScreenshotAs(&dlg, r.picture);
            EXPECT_FALSE(shot.empty());
            // Printing the path lets the saved picture be found from the test output.
            std::cout << "screenshot: " << shot.utf8_str() << std::endl;
        });
    }
}
