#include "sites/site_commands.h"

#include "core/common.h"
#include "core/exception.h"
#include "core/log_secrets.h"
#include "server/php_runner.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"

#include <wx/arrstr.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cstring>

wxString orvEncodeScriptArg(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* bytes = utf8.data();
    // Up to the first zero byte: a text with an embedded zero ends there.
    return CCUtil::Base64Encode(bytes, static_cast<int>(std::strlen(bytes)));
}

bool orvDeleteSiteCommand::Run()
{
    m_siteMgr->DeleteSite(m_host);
    return true;
}

bool orvCommandCreateSite::Run()
{
    orvSiteManager& siteMgr = orvRequireSiteManager();
    orvSvcController* svcCtl = orvSingleton<orvSvcController>::Instance();
    orvConfig& cfg = orvConfig::Get();

    // The password goes to the setup script, and a taken-over hash into the
    // new site's database afterwards: both stay out of this thread's log
    // lines for the whole command.
    orvLogSecretScope secrets(m_winfo.password);
    secrets.Add(orvEncodeScriptArg(m_winfo.password));

    siteMgr.CreateSite(m_site);
    svcCtl->RestartSvc(svcApache, false);

    const wxString url = wxString::Format(wxT("http://%s:%d/%s/"), m_winfo.host,
                                          cfg.GetDynamic().services.apachePort, m_site.urlPath);
    const wxString scriptPath = cfg.GetInstallPath(cfg.GetStatic().setupScript.path);
    orvCommandSiteSetupPhpScript setup(scriptPath, url, m_winfo, siteMgr.GetSiteDirCodebase(m_site));
    setup.Run();
    // The script may have left files in the files folder as its own (the
    // codebase owner's): the web server must write them.
    siteMgr.MakeSiteFilesDirWritable(m_site.host);

    if (!m_winfo.customDetails)
        siteMgr.SetUserPassword(m_site.host, 1, m_winfo.password, true);
    return true;
}

bool orvCommandSiteSetupPhpScript::Run()
{
    wxLogMessage("orvCommandSiteSetupPhpScript() launched");

    orvLogSecretScope secrets(m_winfo.password);
    secrets.Add(orvEncodeScriptArg(m_winfo.password));

    wxArrayString args;
    args.Add(wxT("finishinst"));
    args.Add(wxT("--profile=") + orvEncodeScriptArg(wxT("orvane")));
    args.Add(wxT("--site_name=") + orvEncodeScriptArg(m_winfo.siteName));
    args.Add(wxT("--username=") + orvEncodeScriptArg(m_winfo.username));
    args.Add(wxT("--password=") + orvEncodeScriptArg(m_winfo.password));
    args.Add(wxT("--email=") + orvEncodeScriptArg(m_winfo.email));
    args.Add(wxT("--baseurl=") + orvEncodeScriptArg(m_url));

    // The same call with the values readable, for the log; the password is
    // masked there like everywhere else.
    const wxString line = wxT(" \"") + m_scriptPath + wxT("\"") + wxT(" finishinst") + wxT(" --profile=") +
                          wxT("orvane") + wxT(" --site_name=") + m_winfo.siteName + wxT(" --username=") +
                          m_winfo.username + wxT(" --password=") + m_winfo.password + wxT(" --email=") +
                          m_winfo.email + wxT(" --baseurl=") + m_url;
    wxLogMessage("%s", orvMaskLogSecrets(line));

    wxString out;
    wxString err;
    const int code = orvRunPhpScript(m_scriptPath, args, m_codebase, &out, &err);
    if (code != 0) {
        // The exception logs its message: a script that echoes its command
        // line on error must not bring the password back that way.
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Web install failed.\nScript stderr contents: %s"),
                                           orvMaskLogSecrets(err)));
    }
    return true;
}

bool orvCommandEditSite::Run()
{
    orvSiteInfo old;
    orvSiteManager& siteMgr = orvRequireSiteManager();
    orvSvcController* svcCtl = orvSingleton<orvSvcController>::Instance();

    siteMgr.GetSiteByHost(m_oldHost, &old);
    bool changed = false;

    // The default site keeps its host and URL path whatever the dialog
    // sent; only its PHP choice can change, and that under the host it
    // keeps (the edited record's host may name no site at all).
    wxString host = old.host;
    if (old.host != orvSiteManager::DefaultHost) {
        host = m_site.host;
        // A URL path that would be refused is refused before the rename:
        // the edit changes nothing then.
        if (old.urlPath != m_site.urlPath)
            orvSiteManager::CheckUrlPath(m_site.urlPath);
        if (old.host != m_site.host) {
            siteMgr.RenameSite(old.host, m_site.host);
            changed = true;
        }
        if (old.urlPath != m_site.urlPath) {
            siteMgr.SetSiteUrlPath(m_site.host, m_site.urlPath);
            changed = true;
        }
    }
    if (old.phpNum != m_site.phpNum) {
        siteMgr.SetSitePhp(host, m_site.phpNum);
        changed = true;
    }

    if (changed && svcCtl->GetSvcState(svcApache) == ssRunning)
        svcCtl->RestartSvc(svcApache, false);
    return true;
}
