/*
 * Window-free decisions of the Sites page. The default site is recognized by an exact host match,
 * and both the button states and the edit check build on that one test. The PHP column text picks
 * its version entry by mode.
 */
#include "ui/settings/sites_panel_logic.h"

#include "core/cfg.h"
#include "sites/site_mgr.h"

bool orvIsDefaultSiteHost(const wxString& host)
{
    return host == orvSiteManager::DefaultHost;
}

bool orvSiteEditable(const wxString& host, bool fastCgi)
{
    return !orvIsDefaultSiteHost(host) || fastCgi;
}

orvSitesButtonStates orvSitesButtonsFor(bool hasSelection, const wxString& host, bool fastCgi)
{
    orvSitesButtonStates states;
    // With no selection, every field keeps its false default.
    if (!hasSelection)
        return states;
    states.goTo = true;
    states.exportSite = true;
    states.del = !orvIsDefaultSiteHost(host);
    states.edit = orvSiteEditable(host, fastCgi);
    return states;
}

wxString orvSitesPhpText(int phpNum, bool fastCgi, int activePhp, const wxArrayString& versions)
{
    if (!fastCgi)
        return orvPhpVersionAt(versions, activePhp);
    if (phpNum == ORV_PHP_NUM_ACTIVE)
        return wxT("Default (") + orvPhpVersionAt(versions, activePhp) + wxT(")");
    return orvPhpVersionAt(versions, phpNum);
}
