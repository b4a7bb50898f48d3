// The Logs page of the settings dialog: the Apache access and error logs
// and the MySQL error log open in the text editor, and the Drupal log page
// (the dblog report) of a site chosen from the site list opens in the
// browser. The only page that refreshes itself each time it is shown: the
// site list may have changed on the Sites page meanwhile.
//
// Every link is handled here, never by the toolkit's own launch, so that
// the editor and the browser run as the desktop user.
#pragma once

#include "ui/settings/settings_panel.h"

class wxComboBox;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;

// The address of a site's Drupal log page: "http://host:port" followed by
// "/" and the URL path when there is one, then "/admin/reports/dblog".
wxString orvDrupalLogsUrl(const wxString& host, int apachePort, const wxString& urlPath);

class CCLogsPanel : public CCSettingsPanel
{
public:
    enum {
        ID_APACHE_ACCESS_VIEW = 5999,
        ID_APACHE_ERRORS_VIEW = 6000,
        ID_MYSQL_ERRORS_VIEW = 6001,
        ID_DRUPAL_LOGS = 6002,
        ID_SITES_COMBO = 6003,
    };

    // The site combo stays empty and the log-page link shows "http://"
    // until the page is first shown.
    CCLogsPanel(wxWindow* parent, wxWindowID id);

    // Refills the site combo, selects the current site and sets the link.
    void OnPageShown() override;

    // Sets the log-page link for the site named by the combo's text; with
    // no such site (an empty site list) the link falls back to "http://".
    void UpdateDrupalLogsLink();

private:
    void OnViewLink(wxHyperlinkEvent& event);
    void OnDrupalLogsLink(wxHyperlinkEvent& event);
    void OnSiteSelected(wxCommandEvent& event);
    void SetDrupalLogsLink(const wxString& url);

    wxComboBox* m_sitesCombo;
    wxHyperlinkCtrl* m_drupalLogsLink;

    wxDECLARE_EVENT_TABLE();
};
