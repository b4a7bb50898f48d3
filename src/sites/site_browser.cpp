#include "sites/site_browser.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "sites/app_site_mgr.h"
#include "sites/site_mgr.h"

#include <wx/debug.h>

bool orvOpenMySiteCommand::Run()
{
    const int port = orvConfig::Get().GetDynamic().services.apachePort;
    orvSiteManager* siteMgr = &orvRequireSiteManager();

    const wxString host = m_host.empty() ? siteMgr->GetCurrentSite() : m_host;
    orvSiteInfo site;
    siteMgr->GetSiteByHost(host, &site);

    wxString url = wxString::Format(wxT("http://%s:%d/%s"), host, port, site.urlPath);
    // A site whose database has no tables yet is not installed: its
    // front page would fail, its installer is what the user wants.
    if (siteMgr->IsSiteDbEmpty(host)) {
        if (!url.EndsWith(wxT("/")))
            url += wxT("/");
        url += wxT("install.php");
    }
    CCUtil::OpenBrowser(url);
    return true;
}

void OpenPhpMyAdmin()
{
    orvConfig& cfg = orvConfig::Get();
    CCUtil::OpenBrowser(wxString::Format(wxT("http://localhost:%d/%s"), cfg.GetDynamic().services.apachePort,
                                         cfg.GetStatic().common.phpmyadminDir));
}
