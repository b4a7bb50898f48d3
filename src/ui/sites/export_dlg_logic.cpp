#include "ui/sites/export_dlg_logic.h"

#include "core/utils.h"
#include "platform/desktop_launch.h"
#include "sites/site_export.h"

#include <wx/filename.h>
#include <wx/utils.h>

const wxChar* const ORV_EXPORT_OC_USERNAME_KEY = wxT("exportSiteUsername");
const wxChar* const ORV_EXPORT_OC_HOST_KEY = wxT("exportSiteOqcHost");
const wxChar* const ORV_EXPORT_OC_ENV_KEY = wxT("exportSiteEnv");
const wxChar* const ORV_EXPORT_OC_KEYFILE_KEY = wxT("exportSitePKFile");

wxString orvExportDesktopHomeDir(const orvEnvVarMap& env)
{
    // The panel runs as root: its own HOME is root's (or whatever sudo left
    // there), while the key to offer is the desktop user's.
    orvUserIdentity user;
    wxString error;
    if (!LinuxDesktop::FindUser(env, &user, &error))
        return wxString();
    if (user.IsRoot())
        return wxGetHomeDir();
    return user.home;
}

wxString orvExportDefaultKeyFile(const wxString& homeDir)
{
    if (homeDir.empty())
        return wxString();
    const wxString path = homeDir + wxFILE_SEP_PATH + wxT(".ssh") + wxFILE_SEP_PATH + wxT("id_rsa");
    return wxFileName::FileExists(path) ? path : wxString();
}

orvExportOCValues orvExportLoadValues(const orvConfig& cfg, const wxString& defaultKeyFile)
{
    orvExportOCValues values;
    values.userName = cfg.GetRegistryValueOr(ORV_EXPORT_OC_USERNAME_KEY, wxEmptyString);
    values.host = cfg.GetRegistryValueOr(ORV_EXPORT_OC_HOST_KEY, wxEmptyString);
    values.environment = cfg.GetRegistryValueOr(ORV_EXPORT_OC_ENV_KEY, wxT("dev"));
    values.privateKeyFile = cfg.GetRegistryValueOr(ORV_EXPORT_OC_KEYFILE_KEY, defaultKeyFile);
    return values;
}

void orvExportTrimValues(orvExportOCValues* values)
{
    wxString* fields[] = {&values->userName, &values->site, &values->host, &values->privateKeyFile,
                          &values->environment};
    for (wxString* field : fields)
        field->Trim(true).Trim(false);
}

wxString orvExportCheckValues(const orvExportOCValues& values)
{
    // Every value reaches scp's or ssh's command line (as a value there, or
    // inside one), and all but the site go into dynamic.ini.
    const struct {
        const wxChar* what;
        const wxString& value;
        bool remembered;
    } fields[] = {{wxT("User name"), values.userName, true},
                  {wxT("Host"), values.host, true},
                  {wxT("Site"), values.site, false},
                  {wxT("Destination environment"), values.environment, true},
                  {wxT("Private key file"), values.privateKeyFile, true}};
    // A leading "-" is no name of the service's: refused before anything
    // else, whichever field holds it.
    for (const auto& item : fields) {
        if (item.value.StartsWith(wxT("-")))
            return wxString::Format(wxT("%s must not begin with '-' - '%s'"), item.what, item.value);
    }
    if (!values.privateKeyFile.empty() && !orvIsFileReadable(values.privateKeyFile))
        return wxString::Format(wxT("Private key file %s not found or cannot be read"), values.privateKeyFile);
    if (values.userName.empty())
        return wxT("User name is empty");
    if (values.site.empty())
        return wxT("Site is empty");
    if (values.host.empty())
        return wxT("Host is empty");
    // Refused here, where they were typed, rather than by the export once
    // the archive is made.
    for (const auto& item : {fields[0], fields[1]}) {
        const wxString fault = orvServiceNameFault(item.what, item.value);
        if (!fault.empty())
            return fault;
    }
    // dynamic.ini has no escapes.
    for (const auto& item : fields) {
        const wxString fault = item.remembered ? CCUtil::ConfValueFault(item.what, item.value) : wxString();
        if (!fault.empty())
            return fault;
    }
    return wxString();
}

void orvExportRememberValues(const orvConfig& cfg, const orvExportOCValues& values)
{
    cfg.SetRegistryValue(ORV_EXPORT_OC_USERNAME_KEY, values.userName);
    cfg.SetRegistryValue(ORV_EXPORT_OC_HOST_KEY, values.host);
    cfg.SetRegistryValue(ORV_EXPORT_OC_ENV_KEY, values.environment);
    cfg.SetRegistryValue(ORV_EXPORT_OC_KEYFILE_KEY, values.privateKeyFile);
}
