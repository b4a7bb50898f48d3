// orvSiteDlg: the modal dialog in which the user describes a new site or
// changes the host, URL path and PHP version of an existing one.
//
// The Sites page builds it on its own stack with its records and runs it
// with ShowModal. The dialog only collects and checks input: on OK
// (wxID_OK) it has filled the caller's orvSiteInfo and, for a new site, the
// orvSiteWInfo; any other result leaves them as they were, except that a
// new-site dialog writes the password mask into the install record's
// password at construction (the Sites page puts its own value back when
// the custom details stay off) and clears its custom-details flag (the
// details always start off). The caller then queues the create or edit
// command. What can be decided without a window lives in site_dlg_logic.h.
#pragma once

#include "core/cfg.h"

#include <wx/dialog.h>
#include <wx/string.h>

class wxCheckBox;
class wxComboBox;
class wxStaticText;
class wxTextCtrl;
class orvSiteManager;
struct orvSiteWInfo;

class orvSiteDlg : public wxDialog {
public:
    // Control ids: the toolkit's highest standard id and the nine above it.
    enum {
        ID_SERVER = wxID_HIGHEST,  // 5999
        ID_SUBDOMAIN,              // 6000
        ID_URL_PATH,               // 6001
        ID_PHP,                    // 6002
        ID_SITE_NAME,              // 6003
        ID_USER_NAME,              // 6004
        ID_PASSWORD,               // 6005
        ID_CONFIRMATION,           // 6006
        ID_EMAIL,                  // 6007
        ID_CUSTOM_DETAILS          // 6008
    };

    // isNew: a new site (swi required) or an existing one (swi null). si is
    // required in both modes; neither record is owned.
    orvSiteDlg(wxWindow* parent, orvSiteInfo* si, orvSiteWInfo* swi, bool isNew);
    ~orvSiteDlg() override;

    // Checks the input in a fixed order and shows the first failure in an
    // "Error" box; the dialog then stays open with the input intact.
    bool Validate() override;

    // Splits a host at its last "." into subdomain and server. Without a
    // dot the host is the server and the subdomain is left as it was; a
    // host ending with a dot leaves the server as it was.
    static void ParseHostName(const wxString& host, wxString* server, wxString* subdomain);

    // The host the server and subdomain fields describe.
    wxString GetHostName() const;

private:
    void CreateControls(bool isNew);
    void FillPhpChoice();

    void OnBtnOk(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnCustomDetailsChecked(wxCommandEvent& event);
    void OnSiteNameChanged(wxCommandEvent& event);
    void UpdateSiteUrl(wxCommandEvent& event);

    void SyncFieldsWithSiteName();
    void FillCustomFields();
    void ReadCustomFields();
    void EnableCustomFields();
    void RefreshSiteUrl();

    wxTextCtrl* m_dbName;
    wxTextCtrl* m_server;
    wxTextCtrl* m_subdomain;
    wxTextCtrl* m_urlPath;
    wxComboBox* m_php;
    wxTextCtrl* m_siteName;
    wxTextCtrl* m_userName;
    wxTextCtrl* m_password;
    wxTextCtrl* m_confirmation;
    wxTextCtrl* m_email;
    wxCheckBox* m_customDetails;

    // The custom values last typed, brought back when the box is checked
    // again.
    wxString m_customServer;
    wxString m_customUrlPath;
    wxString m_customUserName;
    wxString m_customPassword;
    wxString m_customConfirmation;
    wxString m_customEmail;

    wxStaticText* m_siteUrl;
    orvSiteManager* m_siteMgr;
    orvSiteInfo* m_si;
    orvSiteWInfo* m_swi;

    wxDECLARE_EVENT_TABLE();
};
