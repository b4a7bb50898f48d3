// The decisions of the Sites page that need no window: which of its buttons
// a selection enables, and what the list's PHP column says for a site.
// Kept apart from the page so that every combination can be checked as a
// table.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// The buttons that depend on the selection ("New..." and "Import..." are
// always enabled).
struct orvSitesButtonStates {
    bool goTo = false;
    bool exportSite = false;
    bool edit = false;
    bool del = false;

    bool operator==(const orvSitesButtonStates& o) const
    {
        return goTo == o.goTo && exportSite == o.exportSite && edit == o.edit && del == o.del;
    }
};

// Whether host is the default site's (exactly "localhost", letter case
// counted).
bool orvIsDefaultSiteHost(const wxString& host);

// Whether the site with that host may be opened in the site dialog: any
// site but the default one, and the default one too in FastCGI mode (where
// its PHP entry can be chosen).
bool orvSiteEditable(const wxString& host, bool fastCgi);

// The enabled buttons for a selection: hasSelection false means no row is
// selected (host is then ignored); otherwise host is the selected site's.
orvSitesButtonStates orvSitesButtonsFor(bool hasSelection, const wxString& host, bool fastCgi);

// The PHP column of a site: in module mode every site runs the active PHP
// entry; in FastCGI mode a site following the active entry (phpNum 10000)
// says "Default (<version>)", any other its own entry's version. versions
// are the detected version texts by PHP entry; an entry they do not cover
// (a PHP entry removed from static.ini, an active entry out of range)
// shows "[N/A]" instead of reading past the list.
wxString orvSitesPhpText(int phpNum, bool fastCgi, int activePhp, const wxArrayString& versions);
