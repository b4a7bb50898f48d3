// What the dialog of an export to Orvane Cloud decides without a window:
// the values it starts from (remembered in the "registry" group of
// dynamic.ini, with their defaults), the trimming and the checks of OK, and
// what it remembers for the next export.
//
// orvExportSiteOCParamsDlg (export_dlg.h) calls these; the tests drive them
// directly.
#pragma once

#include "core/cfg.h"
#include "platform/os_linux.h"

#include <wx/string.h>

// Keys of the "registry" group. The site is never remembered.
extern const wxChar* const ORV_EXPORT_OC_USERNAME_KEY;  // "exportSiteUsername"
extern const wxChar* const ORV_EXPORT_OC_HOST_KEY;      // "exportSiteOqcHost"
extern const wxChar* const ORV_EXPORT_OC_ENV_KEY;       // "exportSiteEnv"
extern const wxChar* const ORV_EXPORT_OC_KEYFILE_KEY;   // "exportSitePKFile"

// The five values of an export to the hosting service.
struct orvExportOCValues {
    wxString userName;
    wxString site;
    wxString host;
    wxString privateKeyFile;
    wxString environment;
};

// The home folder of the person at the desktop (the user who started the
// panel through sudo or pkexec, found in env), or the panel's own home when
// root runs it at the desktop itself. Empty when env names a user that
// cannot be found: root's home is never offered in that user's place.
wxString orvExportDesktopHomeDir(const orvEnvVarMap& env);

// homeDir's ".ssh/id_rsa" when that file exists, else empty.
wxString orvExportDefaultKeyFile(const wxString& homeDir);

// The remembered values (user name, host, environment, private key file, in
// this order) with their defaults: empty, empty, "dev" and
// defaultKeyFile; the site starts empty.
orvExportOCValues orvExportLoadValues(const orvConfig& cfg, const wxString& defaultKeyFile);

// White space removed at both ends of all five values.
void orvExportTrimValues(orvExportOCValues* values);

// The checks of OK in their order; the message of the first that fails, or
// an empty text. First a value that begins with "-" is refused, naming its
// field. An empty key file passes (the export command reports it).
// After them, each value OK remembers (user name, host, environment, key
// file) is refused when dynamic.ini cannot take it as it is
// (CCUtil::ConfValueFault).
wxString orvExportCheckValues(const orvExportOCValues& values);

// Stores user name, host, environment and key file, in this order.
void orvExportRememberValues(const orvConfig& cfg, const orvExportOCValues& values);
