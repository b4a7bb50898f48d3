// The dialog of an export to Orvane Cloud: the values it starts from on
// first use and later, its trimming and checks, what it remembers in the
// "registry" group of dynamic.ini and hands to its caller; first as tables
// on its plain functions, then through the real dialog, typed into and
// clicked under the test program's private X display.
#include "support/dialog_driver.h"
#include "support/modal_hook.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"
#include "support/ui_wait.h"
#include "ui/sites/export_dlg.h"
#include "ui/sites/export_dlg_logic.h"

#include "core/cfg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

// The laid-out stack's configuration, dynamic.ini brought back to its
// laid-out text before every test, and a home folder of the test's own
// (HOME, with no sudo or pkexec user named) for the key file.
class ExportDlgTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StackFixture::Shared();
        s_dynamicIni = ReadBytes(orvConfig::Get().GetDynamicPath());
    }
    void SetUp() override
    {
        WriteBytes(orvConfig::Get().GetDynamicPath(), s_dynamicIni);
        m_home.reset(new TempDir());
        const wxChar* names[] = {wxT("HOME"), wxT("SUDO_UID"), wxT("SUDO_GID"), wxT("SUDO_USER"), wxT("PKEXEC_UID")};
        for (const wxChar* name : names) {
            wxString value;
            m_env.push_back({name, wxGetEnv(name, &value), value});
            wxUnsetEnv(name);
        }
        wxSetEnv(wxT("HOME"), m_home->Path());
    }
    void TearDown() override
    {
        for (const SavedVar& v : m_env) {
            if (v.set)
                wxSetEnv(v.name, v.value);
            else
                wxUnsetEnv(v.name);
        }
        WriteBytes(orvConfig::Get().GetDynamicPath(), s_dynamicIni);
    }

    // Puts a key file at the home's .ssh/id_rsa; its path.
    wxString MakeHomeKey()
    {
        wxMkdir(m_home->File(wxT(".ssh")), 0700);
        const wxString key = m_home->File(wxT(".ssh/id_rsa"));
        WriteBytes(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        return key;
    }
    // dynamic.ini's text, whatever its line ends.
    static std::string DynamicIni()
    {
        std::string text = ReadBytes(orvConfig::Get().GetDynamicPath());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    static const orvConfig& Cfg() { return orvConfig::Get(); }

    struct SavedVar {
        wxString name;
        bool set;
        wxString value;
    };
    std::vector<SavedVar> m_env;
    std::unique_ptr<TempDir> m_home;
    static std::string s_dynamicIni;
};

std::string ExportDlgTest::s_dynamicIni;

// ---------------------------------------------------------------------------
// plain functions

TEST_F(ExportDlgTest, StartingValuesOnFirstUseAndLater)
{
    // First use, no key in the home folder: only the environment is set.
    orvExportOCValues v = orvExportLoadValues(Cfg(), orvExportDefaultKeyFile(m_home->Path()));
    EXPECT_EQ(v.userName, wxT(""));
    EXPECT_EQ(v.host, wxT(""));
    EXPECT_EQ(v.site, wxT(""));
    EXPECT_EQ(v.environment, wxT("dev"));
    EXPECT_EQ(v.privateKeyFile, wxT(""));

    // First use with a key: its full path.
    const wxString key = MakeHomeKey();
    v = orvExportLoadValues(Cfg(), orvExportDefaultKeyFile(m_home->Path()));
    EXPECT_EQ(v.privateKeyFile, key);

    // Remembered values win over the defaults, an empty key file included.
    Cfg().SetRegistryValue(wxT("exportSiteUsername"), wxT("bob"));
    Cfg().SetRegistryValue(wxT("exportSiteOqcHost"), wxT("oc.example"));
    Cfg().SetRegistryValue(wxT("exportSiteEnv"), wxT("prod"));
    Cfg().SetRegistryValue(wxT("exportSitePKFile"), wxT(""));
    v = orvExportLoadValues(Cfg(), orvExportDefaultKeyFile(m_home->Path()));
    EXPECT_EQ(v.userName, wxT("bob"));
    EXPECT_EQ(v.host, wxT("oc.example"));
    EXPECT_EQ(v.environment, wxT("prod"));
    EXPECT_EQ(v.privateKeyFile, wxT(""));
    EXPECT_EQ(v.site, wxT(""));
}

TEST_F(ExportDlgTest, TheKeyOfferedIsTheDesktopUsersNotRoots)
{
    // HOME (the panel's own, root's when sudo resets it) holds a key.
    MakeHomeKey();
    struct Row {
        const char* what;
        std::vector<std::pair<wxString, wxString>> env;
        wxString home;
    } const rows[] = {
        {"root at the desktop", {}, m_home->Path()},
        {"started through sudo by nobody", {{wxT("SUDO_UID"), wxT("65534")}, {wxT("SUDO_GID"), wxT("65534")}},
         wxT("/nonexistent")},
        {"started through pkexec by nobody", {{wxT("PKEXEC_UID"), wxT("65534")}}, wxT("/nonexistent")},
        {"a user that cannot be found", {{wxT("SUDO_UID"), wxT("4000000")}}, wxT("")},
    };
    for (const Row& r : rows) {
        orvEnvVarMap env;
        for (const auto& var : r.env)
            env[var.first] = var.second;
        EXPECT_EQ(orvExportDesktopHomeDir(env), r.home) << r.what;
        // Nobody's home has no key: root's is not offered in its place.
        const wxString key = orvExportDefaultKeyFile(orvExportDesktopHomeDir(env));
        EXPECT_EQ(key.empty(), r.home != m_home->Path()) << r.what << ": " << key;
    }
}

TEST_F(ExportDlgTest, TrimmingAndChecksInTheirOrder)
{
    const wxString key = MakeHomeKey();
    struct Row {
        const char* what;
        orvExportOCValues values;
        const wxChar* message;
    } const rows[] = {
        {"all set", {wxT("bob"), wxT("site"), wxT("oc.example"), key, wxT("dev")}, wxT("")},
        {"no key file passes", {wxT("bob"), wxT("site"), wxT("oc.example"), wxT(""), wxT("dev")}, wxT("")},
        {"blanks around every value", {wxT(" bob\t"), wxT("  site "), wxT(" oc.example"), wxT(" ") + key, wxT("dev")},
         wxT("")},
        {"user name of blanks", {wxT("   "), wxT("site"), wxT("oc.example"), wxT(""), wxT("dev")},
         wxT("User name is empty")},
        {"site before host", {wxT("bob"), wxT(""), wxT(""), wxT(""), wxT("dev")}, wxT("Site is empty")},
        {"host", {wxT("bob"), wxT("site"), wxT(" "), wxT(""), wxT("dev")}, wxT("Host is empty")},
        {"missing key file first, named as typed after trimming",
         {wxT(""), wxT(""), wxT(""), wxT(" /no/such/key "), wxT("dev")},
         wxT("Private key file /no/such/key not found or cannot be read")},
        {"a folder is no key file", {wxT("bob"), wxT("site"), wxT("h"), wxT("/no/such/"), wxT("dev")},
         wxT("Private key file /no/such/ not found or cannot be read")},
        // What is remembered goes into dynamic.ini, which a line break or a
        // quote would break; the site is not remembered.
        {"line break inside the user name", {wxT("bob\nx=1"), wxT("site"), wxT("h"), wxT(""), wxT("dev")},
         wxT("User name must not hold a line break or another control character, '\"', '<', '>' or '\\' - "
             "'bob\\nx=1'")},
        {"quote in the host", {wxT("bob"), wxT("site"), wxT("h\"x"), wxT(""), wxT("dev")},
         wxT("Host must not hold a line break or another control character, '\"', '<', '>' or '\\' - 'h\"x'")},
        {"angle bracket in the site is not remembered", {wxT("bob"), wxT("s<x"), wxT("h"), wxT(""), wxT("dev")},
         wxT("")},
        // Every value reaches scp's or ssh's command line: one that begins
        // with a dash is refused first, naming its field, in every spelling
        // of an option; a dash inside a name passes.
        {"proxy command as the user name",
         {wxT("-oProxyCommand=touch /tmp/x"), wxT("site"), wxT("h"), wxT("/no/such/key"), wxT("dev")},
         wxT("User name must not begin with '-' - '-oProxyCommand=touch /tmp/x'")},
        {"short option as the host, after trimming", {wxT("bob"), wxT("site"), wxT(" -x"), wxT(""), wxT("dev")},
         wxT("Host must not begin with '-' - '-x'")},
        {"long option with a value as the site", {wxT("bob"), wxT("--x=y"), wxT("h"), wxT(""), wxT("dev")},
         wxT("Site must not begin with '-' - '--x=y'")},
        {"long option as the environment", {wxT("bob"), wxT("site"), wxT("h"), wxT(""), wxT("--x")},
         wxT("Destination environment must not begin with '-' - '--x'")},
        {"option as the key file, before it is looked for", {wxT(""), wxT(""), wxT(""), wxT("-i/k"), wxT("dev")},
         wxT("Private key file must not begin with '-' - '-i/k'")},
        {"dashes inside names", {wxT("jane-doe"), wxT("my-site"), wxT("oc-1.example"), wxT(""), wxT("dev")},
         wxT("")},
        // scp reads "user@host:/home/user": a '/' makes it a local path, a
        // further '@' or ':' another host or path.
        {"an address as the user name", {wxT("jane@evil.test"), wxT("site"), wxT("h"), wxT(""), wxT("dev")},
         wxT("User name must not hold '/', ':' or '@' - 'jane@evil.test'")},
        {"a path as the host", {wxT("bob"), wxT("site"), wxT("/tmp/x"), wxT(""), wxT("dev")},
         wxT("Host must not hold '/', ':' or '@' - '/tmp/x'")},
        {"a host with a port", {wxT("bob"), wxT("site"), wxT("h:22"), wxT(""), wxT("dev")},
         wxT("Host must not hold '/', ':' or '@' - 'h:22'")},
    };
    for (const Row& r : rows) {
        orvExportOCValues v = r.values;
        orvExportTrimValues(&v);
        EXPECT_EQ(orvExportCheckValues(v), r.message) << r.what;
        for (const wxString* field : {&v.userName, &v.site, &v.host, &v.privateKeyFile, &v.environment})
            EXPECT_EQ(*field, wxString(*field).Trim(true).Trim(false)) << r.what;
    }
}

TEST_F(ExportDlgTest, RemembersFourValuesButNotTheSite)
{
    orvExportOCValues v{wxT("bob"), wxT("mysite"), wxT("oc.example"), wxT("/keys/k1"), wxT("test")};
    orvExportRememberValues(Cfg(), v);
    const std::string ini = DynamicIni();
    EXPECT_NE(ini.find("exportSiteUsername=bob\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("exportSiteOqcHost=oc.example\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("exportSiteEnv=test\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("exportSitePKFile=/keys/k1\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("mysite"), std::string::npos) << ini;
    // Stored in that order.
    EXPECT_LT(ini.find("exportSiteUsername"), ini.find("exportSiteOqcHost"));
    EXPECT_LT(ini.find("exportSiteOqcHost"), ini.find("exportSiteEnv"));
    EXPECT_LT(ini.find("exportSiteEnv"), ini.find("exportSitePKFile"));

    const orvExportOCValues back = orvExportLoadValues(Cfg(), wxT("/default"));
    EXPECT_EQ(back.userName, wxT("bob"));
    EXPECT_EQ(back.host, wxT("oc.example"));
    EXPECT_EQ(back.environment, wxT("test"));
    EXPECT_EQ(back.privateKeyFile, wxT("/keys/k1"));
    EXPECT_EQ(back.site, wxT(""));
}

// ---------------------------------------------------------------------------
// the real dialog

class ExportDlgWindow : public ExportDlgTest {
protected:
    void SetUp() override
    {
        if (!dynamic_cast<wxApp*>(wxApp::GetInstance()))
            GTEST_SKIP() << "needs a display";
        ExportDlgTest::SetUp();
    }

    static wxTextCtrl* Field(wxWindow* dlg, int row)
    {
        // The text fields in their rows: user name, host, site, key file.
        int n = 0;
        for (wxWindow* child : dlg->GetChildren())
            if (wxTextCtrl* text = dynamic_cast<wxTextCtrl*>(child))
                if (n++ == row)
                    return text;
        return nullptr;
    }
    static wxTextCtrl* UserField(wxWindow* dlg) { return Field(dlg, 0); }
    static wxTextCtrl* HostField(wxWindow* dlg) { return Field(dlg, 1); }
    static wxTextCtrl* SiteField(wxWindow* dlg) { return Field(dlg, 2); }
    static wxTextCtrl* KeyField(wxWindow* dlg) { return Field(dlg, 3); }
    static wxComboBox* EnvChoice(wxWindow* dlg)
    {
        return dynamic_cast<wxComboBox*>(wxWindow::FindWindowByName(wxT("comboBox"), dlg));
    }
};

TEST_F(ExportDlgWindow, FirstUseShowsTheDefaults)
{
    const wxString key = MakeHomeKey();
    orvExportSiteOCParamsDlg dlg(nullptr);
    ModalAnswerer answerer;
    RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), wxT("Export site"));
        EXPECT_EQ(dlg.GetName(), wxT("dialog"));
        EXPECT_EQ(wxWindow::FindFocus(), UserField(&dlg));
        EXPECT_EQ(UserField(&dlg)->GetValue(), wxT(""));
        EXPECT_EQ(HostField(&dlg)->GetValue(), wxT(""));
        EXPECT_EQ(SiteField(&dlg)->GetValue(), wxT(""));
        EXPECT_EQ(KeyField(&dlg)->GetValue(), key);
        ASSERT_TRUE(EnvChoice(&dlg));
        EXPECT_EQ(EnvChoice(&dlg)->GetValue(), wxT("dev"));
        EXPECT_EQ(EnvChoice(&dlg)->GetCount(), 3u);
        EXPECT_EQ(EnvChoice(&dlg)->GetString(2), wxT("prod"));
        EXPECT_EQ(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE)->GetLabel(), wxT("Browse..."));
        EXPECT_EQ(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE)->GetName(), wxT("button"));
    });
}

TEST_F(ExportDlgWindow, OkTrimsRemembersAndHandsTheValuesOn)
{
    const wxString key = MakeHomeKey();
    {
        orvExportSiteOCParamsDlg dlg(nullptr);
        ModalAnswerer answerer;
        const int rc = RunModal(dlg, [&] {
            TypeInto(UserField(&dlg), wxT("  bob "));
            TypeInto(HostField(&dlg), wxT(" oc.example"));
            TypeInto(SiteField(&dlg), wxT("mysite  "));
            TypeInto(KeyField(&dlg), wxT(" ") + key + wxT(" "));
            EnvChoice(&dlg)->SetSelection(2);
            EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
        });
        ASSERT_EQ(rc, wxID_OK);
        EXPECT_TRUE(answerer.MessageBoxes().empty());
        EXPECT_EQ(dlg.GetUserName(), wxT("bob"));
        EXPECT_EQ(dlg.GetHost(), wxT("oc.example"));
        EXPECT_EQ(dlg.GetSite(), wxT("mysite"));
        EXPECT_EQ(dlg.GetPrivateKeyFile(), key);
        EXPECT_EQ(dlg.GetEnvironment(), wxT("prod"));
        const std::string ini = DynamicIni();
        EXPECT_NE(ini.find("exportSiteUsername=bob\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("exportSiteEnv=prod\n"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("mysite"), std::string::npos) << ini;
    }
    // The next export starts from them, with an empty site.
    orvExportSiteOCParamsDlg dlg(nullptr);
    ModalAnswerer answerer;
    RunModal(dlg, [&] {
        EXPECT_EQ(UserField(&dlg)->GetValue(), wxT("bob"));
        EXPECT_EQ(HostField(&dlg)->GetValue(), wxT("oc.example"));
        EXPECT_EQ(SiteField(&dlg)->GetValue(), wxT(""));
        EXPECT_EQ(KeyField(&dlg)->GetValue(), key);
        EXPECT_EQ(EnvChoice(&dlg)->GetValue(), wxT("prod"));
    });
}

TEST_F(ExportDlgWindow, ChecksKeepTheDialogOpenAndStoreNothing)
{
    struct Row {
        const wxChar* user;
        const wxChar* host;
        const wxChar* site;
        const wxChar* keyFile;
        const wxChar* message;
    } const rows[] = {
        {wxT("   "), wxT("oc.example"), wxT("mysite"), wxT(""), wxT("User name is empty")},
        {wxT("bob"), wxT("oc.example"), wxT(""), wxT(""), wxT("Site is empty")},
        {wxT("bob"), wxT(""), wxT(""), wxT(""), wxT("Site is empty")},
        {wxT("bob"), wxT(""), wxT("mysite"), wxT(""), wxT("Host is empty")},
        {wxT("bob"), wxT("oc.example"), wxT("mysite"), wxT(" /no/such/key"),
         wxT("Private key file /no/such/key not found or cannot be read")},
        {wxT("-oProxyCommand=touch /tmp/x"), wxT("oc.example"), wxT("mysite"), wxT(""),
         wxT("User name must not begin with '-' - '-oProxyCommand=touch /tmp/x'")},
        {wxT("bob"), wxT("--x=y"), wxT("mysite"), wxT(""), wxT("Host must not begin with '-' - '--x=y'")},
    };
    const std::string before = DynamicIni();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        orvExportSiteOCParamsDlg dlg(nullptr);
        ModalAnswerer answerer;
        bool stayedOpen = false;
        const int rc = RunModal(dlg, [&] {
            const std::pair<wxTextCtrl*, const wxChar*> typed[] = {{UserField(&dlg), r.user},
                                                                    {HostField(&dlg), r.host},
                                                                    {SiteField(&dlg), r.site},
                                                                    {KeyField(&dlg), r.keyFile}};
            for (const auto& t : typed) {
                if (*t.second) {
                    EXPECT_TRUE(TypeInto(t.first, t.second));
                }
            }
            EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
            RunEventsFor(100);
            stayedOpen = dlg.IsModal();
            // What was checked is what the fields show now: trimmed.
            EXPECT_EQ(UserField(&dlg)->GetValue(), wxString(r.user).Trim(true).Trim(false));
            EXPECT_EQ(KeyField(&dlg)->GetValue(), wxString(r.keyFile).Trim(true).Trim(false));
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(rc, wxID_CANCEL);
        EXPECT_TRUE(OneErrorBox(answerer, r.message));
        EXPECT_EQ(DynamicIni(), before);
    }
}

TEST_F(ExportDlgWindow, CancelStoresNothing)
{
    const std::string before = DynamicIni();
    orvExportSiteOCParamsDlg dlg(nullptr);
    ModalAnswerer answerer;
    const int rc = RunModal(dlg, [&] {
        TypeInto(UserField(&dlg), wxT("bob"));
        TypeInto(HostField(&dlg), wxT("oc.example"));
        TypeInto(SiteField(&dlg), wxT("mysite"));
        ClickOn(dlg.FindWindow(wxID_CANCEL));
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsModal(); }));
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(DynamicIni(), before);
}

// The dialog with the toolkit's chooser answered by the test: the chooser
// is the one the dialog built, inspected instead of shown.
class AnsweredExportDlg : public orvExportSiteOCParamsDlg {
public:
    struct Seen {
        wxString message, directory, filename, wildcard, name;
        long style = 0;
        wxWindow* parent = nullptr;
    };
    AnsweredExportDlg() : orvExportSiteOCParamsDlg(nullptr) {}

    std::vector<Seen> seen;
    wxString answer;  // empty: the chooser is cancelled

protected:
    bool RunKeyFileChooser(wxFileDialog& chooser, wxString* path) override
    {
        seen.push_back({chooser.GetMessage(), chooser.GetDirectory(), chooser.GetFilename(), chooser.GetWildcard(),
                        chooser.GetName(), chooser.GetWindowStyle(), chooser.GetParent()});
        *path = answer;
        return !answer.empty();
    }
};

TEST_F(ExportDlgWindow, BrowseStartsAtTheKeyFileAndTakesTheChosenOne)
{
    MakeHomeKey();
    const wxString other = m_home->File(wxT("other_key"));
    WriteBytes(other, "key\n");

    AnsweredExportDlg dlg;
    ModalAnswerer answerer;
    const int rc = RunModal(dlg, [&] {
        // Text typed since the dialog opened does not move the chooser,
        // and a cancelled chooser changes nothing.
        TypeInto(KeyField(&dlg), wxT("/typed/elsewhere"));
        ClickOn(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE));
        ASSERT_TRUE(WaitUntil([&] { return dlg.seen.size() == 1; }));
        EXPECT_EQ(KeyField(&dlg)->GetValue(), wxT("/typed/elsewhere"));

        dlg.answer = other;
        ClickOn(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE));
        ASSERT_TRUE(WaitUntil([&] { return dlg.seen.size() == 2; }));
        EXPECT_EQ(KeyField(&dlg)->GetValue(), other);

        // After OK the chooser starts at the key file kept.
        EXPECT_TRUE(ClickOkAndWait(dlg, answerer));
        EXPECT_TRUE(OneErrorBox(answerer, wxT("User name is empty")));
        ClickOn(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE));
        ASSERT_TRUE(WaitUntil([&] { return dlg.seen.size() == 3; }));
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    ASSERT_EQ(dlg.seen.size(), 3u);
    for (const AnsweredExportDlg::Seen& s : dlg.seen) {
        EXPECT_EQ(s.message, wxT("Open private key file"));
        // Every file: key files have no extension.
        EXPECT_EQ(s.wildcard, wxT("*"));
        EXPECT_EQ(s.name, wxT("filedlg"));
        EXPECT_EQ(s.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), long(wxFD_OPEN | wxFD_FILE_MUST_EXIST));
        EXPECT_EQ(s.parent, &dlg);
    }
    EXPECT_EQ(dlg.seen[0].directory, m_home->File(wxT(".ssh")));
    EXPECT_EQ(dlg.seen[0].filename, wxT("id_rsa"));
    EXPECT_EQ(dlg.seen[1].directory, m_home->File(wxT(".ssh")));
    EXPECT_EQ(dlg.seen[2].directory, m_home->Path());
    EXPECT_EQ(dlg.seen[2].filename, wxT("other_key"));
}

TEST_F(ExportDlgWindow, BrowseWithoutAKeyFileStartsNowhere)
{
    AnsweredExportDlg dlg;
    ModalAnswerer answerer;
    RunModal(dlg, [&] {
        ClickOn(dlg.FindWindow(orvExportSiteOCParamsDlg::ID_BROWSE));
        ASSERT_TRUE(WaitUntil([&] { return dlg.seen.size() == 1; }));
    });
    ASSERT_EQ(dlg.seen.size(), 1u);
    EXPECT_EQ(dlg.seen[0].filename, wxT(""));
    EXPECT_EQ(dlg.seen[0].directory, wxT(""));
    EXPECT_EQ(KeyField(&dlg)->GetValue(), wxT(""));
}

TEST_F(ExportDlgWindow, EveryControlFitsAndIsPhotographed)
{
    MakeHomeKey();
    orvExportSiteOCParamsDlg dlg(nullptr);
    ModalAnswerer answerer;
    RunModal(dlg, [&] {
        TypeInto(UserField(&dlg), wxT("bob"));
        const std::vector<std::string> faults = LayoutFaults(&dlg);
        EXPECT_TRUE(faults.empty()) << JoinFaults(faults);
        const wxString shot = SaveScreenshotAs(&dlg, wxT("export_oc_dlg.png"));
        EXPECT_FALSE(shot.empty());
        std::cout << "screenshot: " << shot.utf8_str() << std::endl;
    });
}

}  // namespace
