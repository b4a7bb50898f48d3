// What the site dialog decides without a window: the host that the server
// and subdomain fields describe, the fields derived from a site name, the
// address preview, the folder shown as the site's path, the items of the
// PHP choice and the checks of OK with their messages.
//
// orvSiteDlg (site_dlg.h) reads its controls into these functions and shows
// what they return; the tests drive them directly with tables of cases. The
// import dialog composes its host, its address preview and its database
// name check with the same functions.
#pragma once

#include "core/cfg.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <vector>

// What the password and confirmation fields of a new site show.
extern const wxChar* const ORV_SITE_DLG_PASSWORD_MASK;  // ten asterisks

// The host the fields describe: the subdomain, a "." when both parts are
// non-empty, then the server ('shop' + 'localhost' -> 'shop.localhost').
wxString orvSiteDlgComposeHost(const wxString& subdomain, const wxString& server);

// The part of a site name that becomes the database name and the subdomain
// while the custom details are off: the leading run of word characters in
// lower case ('My Site 2' -> 'my'; a leading blank -> ""). False when the
// name does not match the pattern, in which case nothing is derived.
bool orvSiteDlgDeriveName(const wxString& siteName, wxString* derived);

// The address preview: "http://host:port/urlPath" (an empty path leaves the
// final "/").
wxString orvSiteDlgSiteUrl(const wxString& host, int apachePort, const wxString& urlPath);

// A database name a site may be given: word characters and "-" only, the
// whole text (a final line end included) matched, and not beginning with
// "-".
bool orvSiteDlgIsValidDbName(const wxString& name);

// "Invalid URL path - '%s'" when the site manager's rule
// (orvSiteManager::IsValidUrlPath) refuses urlPath, else an empty text.
wxString orvSiteDlgCheckUrlPath(const wxString& urlPath);

// The folder shown as the site's path: the configured site folder and
// Drupal folder joined, with "." and ".." parts resolved (a Drupal folder
// "." adds nothing), for a new site or a record without a codebase; else
// the record's codebase.
wxString orvSiteDlgSitePath(const orvSiteInfo& site, bool isNew, const orvCfgCommon& common);

// One item of the PHP choice: its text and the phpNum it stands for.
struct orvSiteDlgPhpItem {
    wxString label;
    int phpNum;
};

// "Default (<version of the active entry>)" standing for the active entry,
// then one item per configured PHP entry with its detected version.
// versions: one text per entry, in list order; a missing text reads
// "[N/A]".
std::vector<orvSiteDlgPhpItem> orvSiteDlgPhpItems(const wxString& activeVersion, const wxArrayString& versions,
                                                  size_t entryCount);

// The item to select for a stored phpNum: the default item for
// ORV_PHP_NUM_ACTIVE and for a number that names no entry (the record is
// then saved with the active entry rather than with a number the
// virtual-hosts writer cannot use), else the entry's item.
int orvSiteDlgPhpSelection(int phpNum, size_t entryCount);

// What OK checks. The new-site fields are looked at only in new mode.
struct orvSiteDlgInput {
    bool isNew = false;
    bool isPhpFastCgi = false;
    wxString host;  // composed from the server and subdomain fields
    wxString urlPath;
    // New site only.
    wxString dbName;
    wxString siteName;
    wxString username;
    bool customDetails = false;
    wxString password;
    wxString confirmation;
};

// The site manager's answers the checks need. Either may throw (the
// database server may be unreachable); the checks let that pass.
struct orvSiteDlgQueries {
    std::function<bool(const wxString& host)> siteExists;
    std::function<bool(const wxString& dbName)> databaseExists;
};

// The checks of OK in their order; the message of the first that fails, or
// an empty text when the input is acceptable. The default site's host
// (orvSiteManager::DefaultHost) is reserved, compared case-sensitively.
wxString orvSiteDlgCheck(const orvSiteDlgInput& in, const orvSiteDlgQueries& queries);
