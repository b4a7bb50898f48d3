// The main window: construction, painting, the start/stop batches and their
// animation, the sites combo, and closing with the stack's stop.
#include "ui/main_dlg.h"

#include "core/cfg.h"
#include "core/common.h"
#include "core/exception.h"
#include "core/resources.h"
#include "core/utils.h"
#include "platform/gtk_style.h"
#include "sites/site_browser.h"
#include "sites/site_mgr.h"
#include "sites/app_site_mgr.h"
#include "ui/help_button.h"
#include "ui/settings/show_settings_cmd.h"
#include "ui/sites_combo.h"
#include "ui/skin/wxSkinButton.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <memory>

namespace {

// Client data of the sites combo's last entry.
const intptr_t kMoreEntry = -3;

// Indicator image index for a state: running, in transition, not running.
int IndicatorIndex(wxUint32 state)
{
    if (state == ssRunning)
        return 2;
    if (state == ssStarting || state == ssStopping)
        return 1;
    return 0;
}

wxAnimation LoadAnimation(const wxString& name)
{
    std::unique_ptr<wxInputStream> stream(CCUtil::GetResourceStream(name));
    wxAnimation anim;
    if (!stream || !anim.Load(*stream, wxANIMATION_TYPE_ANY))
        throw CCException(__TFILE__, __LINE__, wxT("Cannot load image - ") + name);
    return anim;
}

wxSkinButton* CreateSkinButton(wxWindow* parent, const wxString& base)
{
    wxSkinButton* button = new wxSkinButton(parent, CCFrame::ID_START_STOP, wxEmptyString, wxDefaultPosition,
                                            wxDefaultSize, wxBORDER_NONE, wxT("wxSkinButton"));
    button->SetNormalImage(CCUtil::LoadResourceImage(base + wxT("1.png")));
    button->SetPressedImage(CCUtil::LoadResourceImage(base + wxT("2.png")));
    button->SetOverImage(CCUtil::LoadResourceImage(base + wxT("3.png")));
    button->SetDisabledImage(CCUtil::LoadResourceImage(base + wxT("4.png")));
    // Automatic width and height: the button takes its best size, the
    // normal image's.
    button->Move(348, 103, wxSIZE_AUTO);
    return button;
}

orvSvcController& Controller()
{
    return *orvSingleton<orvSvcController>::Instance();
}

}  // namespace

wxBEGIN_EVENT_TABLE(CCFrame, wxFrame)
    EVT_PAINT(CCFrame::OnPaintEvent)
    EVT_BUTTON(CCFrame::ID_START_STOP, CCFrame::OnBtnStartStop)
    EVT_BUTTON(CCFrame::ID_GO_TO_SITE, CCFrame::OnBtnGoToMySite)
    EVT_BUTTON(CCFrame::ID_MANAGE_DB, CCFrame::OnBtnManageDb)
    EVT_BUTTON(CCFrame::ID_SETTINGS, CCFrame::OnBtnSettings)
    EVT_MENU(wxID_HELP, CCFrame::OnHelp)
    EVT_BUTTON(wxID_HELP, CCFrame::OnHelp)
    EVT_COMBOBOX(CCFrame::ID_SITES_COMBO, CCFrame::OnSitesComboSelect)
    EVT_CLOSE(CCFrame::OnClose)
    wx__DECLARE_EVT1(orvEVT_BG_COMMAND_DONE, 0, orvBgCommandDoneEventHandler(CCFrame::OnBgCommandDone))
    wx__DECLARE_EVT1(orvEVT_SVC_STATUS, 0, orvSvcStatusEventHandler(CCFrame::OnSvcStatusChanged))
wxEND_EVENT_TABLE()

CCFrame::CCFrame()
    : wxFrame(nullptr, wxID_ANY, wxT("Orvane Quillet Control Panel"), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX, wxT("frame")),
      m_startButton(nullptr),
      m_stopButton(nullptr),
      m_goToSiteButton(nullptr),
      m_manageDbButton(nullptr),
      m_settingsButton(nullptr),
      m_animation(nullptr),
      m_sitesCombo(nullptr),
      m_closing(false),
      m_pendingBatches(0),
      m_inSettings(false),
      m_closeAfterSettings(false)
{
    m_states[0] = m_states[1] = ssNotRunning;
    // Before any control exists: the fixed places below are sized for
    // compact controls.
    orvUseCompactControls(this);

    SetIcons(orvLoadAppIconBundle());

    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxAcceleratorEntry help(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    SetAcceleratorTable(wxAcceleratorTable(1, &help));

    m_startingAnim = LoadAnimation(wxT("starting.gif"));
    m_stoppingAnim = LoadAnimation(wxT("stopping.gif"));

    m_background = CCUtil::LoadResourceImage(wxT("bg.png"));
    SetClientSize(m_background.GetWidth(), m_background.GetHeight());

    m_indicators[0] = CCUtil::LoadResourceImage(wxT("ind1.png"));
    m_indicators[1] = CCUtil::LoadResourceImage(wxT("ind2.png"));
    m_indicators[2] = CCUtil::LoadResourceImage(wxT("ind3.png"));

    m_nameFont = wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
    m_versionFont = wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);

    m_startButton = CreateSkinButton(this, wxT("btn_start"));
    m_startButton->Show(m_states[0] == ssNotRunning && m_states[1] == ssNotRunning);
    m_stopButton = CreateSkinButton(this, wxT("btn_stop"));
    m_stopButton->Show(!m_startButton->IsShown());

    m_animation = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxPoint(348, 103), wxDefaultSize,
                                      wxBORDER_NONE, wxT("animationctrl"));
    m_animation->Hide();

    // Exact fit: the toolkit would otherwise raise a button's best height to
    // that of a stock button with an icon, taller than the 25 pixels here.
    m_goToSiteButton = new wxButton(this, ID_GO_TO_SITE, wxT("Go to my site"), wxPoint(354, 190),
                                    wxSize(153, 25), wxBU_EXACTFIT, wxDefaultValidator, wxT("button"));
    m_sitesCombo = new wxComboBox(this, ID_SITES_COMBO, wxEmptyString, wxPoint(361, 218), wxSize(146, -1), 0,
                                  nullptr, wxCB_READONLY, wxDefaultValidator, wxT("comboBox"));
    m_manageDbButton = new wxButton(this, ID_MANAGE_DB, wxT("Manage my database"), wxPoint(354, 245),
                                    wxSize(153, 25), wxBU_EXACTFIT, wxDefaultValidator, wxT("button"));
    m_settingsButton = new wxButton(this, ID_SETTINGS, wxT("Settings..."), wxPoint(354, 275), wxSize(153, 25),
                                    wxBU_EXACTFIT, wxDefaultValidator, wxT("button"));

    orvAddHelpButton(this, wxID_HELP, orvConfig::Get().GetStatic().help.mainPage, 5,
                     wxALIGN_RIGHT | wxALIGN_BOTTOM);

    UpdateSitesCombo();
    LoadServerInfo();
    Centre(wxBOTH);
}

CCFrame::~CCFrame()
{
    // Status events must stop before the handler goes. A controller that
    // was never made (the window closed before the loop ran) is not made now.
    if (orvSvcController* ctl = orvSingleton<orvSvcController>::Peek())
        ctl->SetEventSink(nullptr);
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

void CCFrame::LoadServerInfo()
{
    const orvConfig& cfg = orvConfig::Get();
    m_names[0] = cfg.GetStatic().apache.name;
    m_names[1] = cfg.GetStatic().mysql.name;
    m_versions[0] = cfg.GetVersions().apache;
    m_versions[1] = cfg.GetVersions().mysql;
}

void CCFrame::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.DrawBitmap(wxBitmap(m_background), 0, 0, true);

    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(m_nameFont);
    dc.SetTextForeground(wxColour(0, 129, 198));
    dc.DrawText(m_names[0], 45, 160);
    dc.DrawText(m_names[1], 45, 225);

    dc.SetFont(m_versionFont);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(wxT("Version: ") + m_versions[0], 55, 180);
    dc.DrawText(wxT("Version: ") + m_versions[1], 55, 245);

    int oneWidth = 0, oneHeight = 0;
    dc.GetTextExtent(wxT("1"), &oneWidth, &oneHeight);
    dc.DrawText(orvConfig::Get().GetStatic().common.oqVer, 5, GetClientSize().GetHeight() - oneHeight - 5);

    dc.DrawBitmap(wxBitmap(m_indicators[IndicatorIndex(m_states[0])]), 290, 155, false);
    dc.DrawBitmap(wxBitmap(m_indicators[IndicatorIndex(m_states[1])]), 290, 220, false);
}

void CCFrame::UpdateButtons(int mode)
{
    m_startButton->Show(mode == 1);
    m_stopButton->Show(mode == 2);
}

void CCFrame::SetButtonsByState()
{
    UpdateButtons(m_states[0] == ssRunning ? 2 : 1);
}

void CCFrame::BeginTransition(bool start)
{
    m_animation->SetAnimation(start ? m_startingAnim : m_stoppingAnim);
    m_animation->Show();
    m_animation->Play();
    UpdateButtons(0);
    Refresh(false);
    m_settingsButton->Disable();
}

void CCFrame::EndTransition(bool running)
{
    m_animation->Stop();
    m_animation->Hide();
    UpdateButtons(running ? 2 : 1);
    Refresh(false);
    m_settingsButton->Enable();
}

void CCFrame::StartStop(bool start)
{
    BeginTransition(start);

    m_states[0] = Controller().GetSvcState(svcApache);
    m_states[1] = Controller().GetSvcState(svcMySql);

    const wxUint32 op = start ? orvSvcOpStart : orvSvcOpStop;
    orvBgCommandScheduler* scheduler = orvSingleton<orvBgCommandScheduler>::Instance();
    scheduler->AddCommand(new orvControlSvcCommand(op, svcApache), GetEventHandler());
    scheduler->AddCommand(new orvControlSvcCommand(op, svcMySql), GetEventHandler());
    scheduler->AddCommand(new orvCommandSignal(0), GetEventHandler());
    ++m_pendingBatches;
}

void CCFrame::OnAppStarted()
{
    Controller().SetEventSink(GetEventHandler());
    m_states[0] = Controller().GetSvcState(svcApache);
    m_states[1] = Controller().GetSvcState(svcMySql);
    Refresh(true);
    AutoStart();
}

void CCFrame::AutoStart()
{
    const orvCfgStartup& startup = orvConfig::Get().GetDynamic().startup;
    if (startup.startStackOnPanelStart)
        StartStop(true);
    else
        SetButtonsByState();

    if (startup.openSiteOnStartup)
        orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new orvOpenMySiteCommand(wxEmptyString),
                                                                    GetEventHandler());
}

void CCFrame::OnBtnStartStop(wxCommandEvent&)
{
    const bool start = m_states[0] == ssNotRunning;
    // The click arrives inside the skin button's own release handler, and
    // the transition hides that button: GTK stops repainting the window when
    // a widget is hidden in the middle of its own button handling. The
    // transition therefore begins right after the handler has returned.
    CallAfter([this, start] { StartStop(start); });
}

void CCFrame::OnSvcStatusChanged(orvSvcStatusEvent& event)
{
    const int num = event.GetSvcId() == svcMySql ? 1 : 0;
    m_states[num] = event.GetState();
    Refresh(true);
    if (!m_animation->IsPlaying())
        SetButtonsByState();
}

void CCFrame::OnBgCommandDone(orvBgCommandDoneEvent& event)
{
    if (dynamic_cast<orvCommandSignal*>(event.GetCommand())) {
        if (m_pendingBatches > 0)
            --m_pendingBatches;
        // Only the last queued batch ends the transition: a batch queued
        // behind this one (the stop that a close queued during a start)
        // still runs, and the buttons must not come back under it. The
        // window goes with that last batch too: the program ends with the
        // window, and a stop batch queued behind would be dropped with the
        // stack left running.
        if (m_pendingBatches == 0) {
            EndTransition(m_states[0] == ssRunning);
            if (m_closing)
                CloseForGood();
        }
    }
    if (!event.IsOk())
        wxMessageBox(event.GetErrorMessage(), wxT("Error"), wxOK | wxICON_ERROR);
}

void CCFrame::CloseForGood()
{
    if (m_inSettings) {
        // The settings dialog is our child and runs its own loop: destroying
        // the window under it would pull the dialog from under that loop.
        // The dialog is cancelled, and the window closes once it has gone.
        m_closeAfterSettings = true;
        for (wxWindow* child : GetChildren()) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(child);
            if (dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        }
        return;
    }
    Close(true);
}

void CCFrame::ShowSettings(int page)
{
    // A second entry is refused by the command while the first dialog is
    // still shown, whose flag must stand.
    const bool wasInSettings = m_inSettings;
    m_inSettings = true;
    CCShowSettingsCmd cmd(this, page);
    CCUtil::ExecuteCommand(cmd, this);
    m_inSettings = wasInSettings;
}

void CCFrame::OnBtnGoToMySite(wxCommandEvent&)
{
    orvOpenMySiteCommand cmd(wxEmptyString);
    CCUtil::ExecuteCommand(cmd, this);
}

void CCFrame::OnBtnManageDb(wxCommandEvent&)
{
    OpenPhpMyAdmin();
}

void CCFrame::OnBtnSettings(wxCommandEvent&)
{
    wxLogMessage(wxT("Open Settings dialog"));
    ShowSettings(-1);
    if (m_closeAfterSettings) {
        Close(true);
        return;
    }
    UpdateSitesCombo();
}

void CCFrame::OnHelp(wxCommandEvent&)
{
    const wxString url = orvConfig::Get().GetStatic().help.mainPage;
    if (!url.empty())
        CCUtil::OpenBrowser(url);
}

void CCFrame::UpdateSitesCombo()
{
    orvSiteManager* siteMgr = orvGetSiteManager();
    FillSitesCombo(siteMgr, m_sitesCombo);
    m_sitesCombo->Append(wxT("More..."), reinterpret_cast<void*>(kMoreEntry));

    const int current = m_sitesCombo->FindString(siteMgr->GetCurrentSite(), true);
    if (current != wxNOT_FOUND)
        m_sitesCombo->SetSelection(current);
}

void CCFrame::OnSitesComboSelect(wxCommandEvent&)
{
    orvSiteManager* siteMgr = orvGetSiteManager();
    wxASSERT_MSG(siteMgr != nullptr, wxT("mgr != 0"));
    if (!siteMgr)
        return;

    const int sel = m_sitesCombo->GetSelection();
    if (sel != wxNOT_FOUND &&
        reinterpret_cast<intptr_t>(m_sitesCombo->GetClientData(unsigned(sel))) == kMoreEntry) {
        const int current = m_sitesCombo->FindString(siteMgr->GetCurrentSite(), true);
        m_sitesCombo->SetSelection(current != wxNOT_FOUND ? current : 0);
        ShowSettings(4);
        if (m_closeAfterSettings) {
            Close(true);
            return;
        }
        UpdateSitesCombo();
    }
    // Only a site's host becomes the current site: with no site listed the
    // selection may be "More..." itself or nothing at all, and storing that
    // text would leave a current site that does not exist.
    const int chosen = m_sitesCombo->GetSelection();
    if (chosen == wxNOT_FOUND ||
        reinterpret_cast<intptr_t>(m_sitesCombo->GetClientData(unsigned(chosen))) == kMoreEntry)
        return;
    try {
        siteMgr->SetCurrentSite(m_sitesCombo->GetString(unsigned(chosen)));
    } catch (const CCExceptionBase& e) {
        // dynamic.ini could not be written (a full disk): the choice holds
        // for this run and is saved with the next change; the user is told
        // instead of the program ending in the middle of an event.
        wxMessageBox(e.GetMessage(), wxT("Error"), wxOK | wxICON_ERROR, this);
    }
}

void CCFrame::OnClose(wxCloseEvent& event)
{
    if (orvConfig::Get().GetDynamic().startup.stopStackOnPanelQuit && !m_closing) {
        StartStop(false);
        m_closing = true;
    }
    if (m_closing && event.CanVeto()) {
        event.Veto();
        return;
    }
    Destroy();
}
