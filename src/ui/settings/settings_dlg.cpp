#include "ui/settings/settings_dlg.h"

#include "core/bg_command.h"
#include "core/cfg.h"
#include "core/common.h"
#include "ui/settings/config_panel.h"
#include "ui/settings/logs_panel.h"
#include "ui/settings/ports_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/sites_panel.h"
#include "ui/settings/startup_panel.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

wxIMPLEMENT_ABSTRACT_CLASS(CCSettingsDialog, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CCSettingsDialog, wxPropertySheetDialog)
    EVT_BUTTON(wxID_OK, CCSettingsDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, CCSettingsDialog::OnCancel)
    EVT_CLOSE(CCSettingsDialog::OnClose)
    EVT_BOOKCTRL_PAGE_CHANGED(wxID_ANY, CCSettingsDialog::OnPageChanged)
    EVT_BG_COMMAND_DONE(CCSettingsDialog::OnApplyDone)
wxEND_EVENT_TABLE()

namespace {

void ShowError(const wxString& message, wxWindow* parent)
{
    wxMessageBox(message, wxT("Error"), wxOK | wxICON_ERROR, parent);
}

}  // namespace

CCSettingsDialog::CCSettingsDialog(wxWindow* parent, int page)
    : m_startupPanel(nullptr),
      m_portsPanel(nullptr),
      m_configPanel(nullptr),
      m_logsPanel(nullptr),
      m_sitesPanel(nullptr),
      m_pages(),
      m_applying(false)
{
    Create(parent, wxID_ANY, wxT("Settings"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
           wxT("dialog"));
    CreateButtons(wxOK | wxCANCEL);
    CreatePages();
    if (page >= 0 && page < PAGE_COUNT)
        GetBookCtrl()->SetSelection(page);  // raises the page-changed event
}

void CCSettingsDialog::CreatePages()
{
    wxBookCtrlBase* book = GetBookCtrl();

    // Every page exists before the first is added: adding a selected page
    // raises the page-changed event, whose handler looks the page up.
    m_startupPanel = new CCStartupPanel(book, wxID_ANY);
    m_portsPanel = new CCPortsPanel(book, wxID_ANY);
    m_configPanel = new orvConfigPanel(book, wxID_ANY);
    m_logsPanel = new CCLogsPanel(book, wxID_ANY);
    m_sitesPanel = new orvSitesPanel(book, wxID_ANY);
    m_pages[PAGE_STARTUP] = m_startupPanel;
    m_pages[PAGE_PORTS] = m_portsPanel;
    m_pages[PAGE_CONFIG] = m_configPanel;
    m_pages[PAGE_LOGS] = m_logsPanel;
    m_pages[PAGE_SITES] = m_sitesPanel;

    book->AddPage(m_startupPanel, wxT("Startup"), true);
    book->AddPage(m_portsPanel, wxT("Ports"));
    book->AddPage(m_configPanel, wxT("Config"));
    book->AddPage(m_logsPanel, wxT("Logs"));
    book->AddPage(m_sitesPanel, wxT("Sites"));

    LayoutDialog(wxBOTH);
}

CCSettingsPanel* CCSettingsDialog::GetPage(int index) const
{
    return index >= 0 && index < PAGE_COUNT ? m_pages[index] : nullptr;
}

CCSettings CCSettingsDialog::CollectSettings() const
{
    CCSettings settings;
    settings.startup.startStackOnPanelStart = m_startupPanel->GetStartStackOnPanelStart();
    settings.startup.stopStackOnPanelQuit = m_startupPanel->GetStopStackOnPanelQuit();
    settings.startup.openSiteOnStartup = m_startupPanel->GetOpenSiteOnStartup();
    settings.services.apachePort = m_portsPanel->GetApachePort();
    settings.services.mysqlPort = m_portsPanel->GetMySqlPort();
    settings.services.activePhp = m_configPanel->GetActivePhp();
    settings.services.isPhpFastCgi = m_configPanel->IsPhpFastCgi() ? 1 : 0;
    return settings;
}

void CCSettingsDialog::OnOK(wxCommandEvent& /*event*/)
{
    // One apply at a time: a second OK while the first is queued or running
    // would apply twice.
    if (m_applying)
        return;

    const CCSettings settings = CollectSettings();
    for (int i = 0; i < PAGE_COUNT; ++i) {
        wxString msg;
        wxWindow* ctrl = nullptr;
        if (m_pages[i]->Validate(msg, &ctrl))
            continue;
        GetBookCtrl()->SetSelection(i);
        if (ctrl)
            ctrl->SetFocus();
        ShowError(msg, this);
        return;
    }

    // The command shows the wait box over this dialog, which disables it,
    // only once the scheduler runs it; an apply queued behind a server start
    // waits. Until its done event the dialog must neither close (the
    // command would show its box over a destroyed window) nor take a second
    // OK, so it is disabled from here on; hiding the wait box enables it
    // again.
    m_applying = true;
    Disable();
    orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new orvCommandApplySettings(this, settings),
                                                                GetEventHandler());
}

void CCSettingsDialog::OnCancel(wxCommandEvent& /*event*/)
{
    // The close box ends up here too (through OnClose). While an apply is
    // pending the dialog waits for its outcome.
    if (m_applying)
        return;
    EndModal(wxID_CANCEL);
}

void CCSettingsDialog::OnClose(wxCloseEvent& event)
{
    // The toolkit closes a disabled dialog without asking its Cancel button,
    // so a pending apply is guarded here as well.
    if (m_applying && event.CanVeto()) {
        event.Veto();
        return;
    }
    event.Skip();  // the dialog's own handling: Cancel
}

void CCSettingsDialog::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    // A notebook inside a page reports its changes here as well.
    if (event.GetEventObject() != GetBookCtrl())
        return;
    if (CCSettingsPanel* page = GetPage(event.GetSelection()))
        page->OnPageShown();
}

void CCSettingsDialog::OnApplyDone(orvBgCommandDoneEvent& event)
{
    m_applying = false;
    // The wait box's hide has enabled the dialog already unless the command
    // never showed the box; the disable was this dialog's own.
    Enable();
    if (event.IsOk()) {
        EndModal(wxID_OK);
        return;
    }
    // Parented to this dialog: a box without a parent lets the main window
    // take input again once it has closed.
    ShowError(event.GetErrorMessage(), this);
}
