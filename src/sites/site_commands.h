// The site commands: creating a site (and installing it with the stack's
// setup script), editing one and deleting one.
//
// The Sites page queues the create, edit and delete commands on the
// background scheduler with its own handler; they run on the worker thread,
// report failure only by throwing a CCException, and restart the web server
// through the service controller where the change needs it (a new site
// always, unless the server is not running; an edit only when something
// changed and the server runs; a delete never). The setup-script command is
// never queued: the create command builds one and runs it inline.
//
// None of them touches the wait box; the Sites page shows and hides it.
#pragma once

#include "core/cfg.h"
#include "core/utils.h"
#include "sites/site_mgr.h"

#include <wx/string.h>

class wxWindow;

// Base64 of the text's UTF-8 bytes up to the first zero byte (standard
// alphabet, "=" padding, no line breaks); an empty text gives "". The form
// in which the setup script takes every value.
wxString orvEncodeScriptArg(const wxString& text);

// A command that works on a given site manager.
class orvSiteMgrCommand : public orvICommand {
public:
    orvSiteMgrCommand(orvSiteManager* siteMgr, int tag) : m_siteMgr(siteMgr), m_tag(tag) {}
    orvSiteMgrCommand(const orvSiteMgrCommand& other) = default;

    bool Run() override = 0;

protected:
    orvSiteManager* m_siteMgr;  // not owned
    wxInt32 m_tag;              // copied along, read by nobody
};

// Deletes a site with everything it owns. The web server keeps running with
// its old virtual hosts until its next start.
class orvDeleteSiteCommand : public orvSiteMgrCommand {
public:
    orvDeleteSiteCommand(const wxString& host, orvSiteManager* siteMgr) : orvSiteMgrCommand(siteMgr, 0), m_host(host) {}
    orvDeleteSiteCommand(const orvDeleteSiteCommand& other) = default;

    bool Run() override;
    orvICommand* Clone() const override { return new orvDeleteSiteCommand(*this); }

private:
    wxString m_host;
};

// Creates a site, restarts a running web server, installs Drupal in it with
// the setup script and, when the user took over the latest site's details,
// gives its administrator the latest site's stored password hash.
class orvCommandCreateSite : public orvICommand {
public:
    orvCommandCreateSite(const orvSiteInfo& site, const orvSiteWInfo& winfo, wxWindow* parent)
        : m_site(site), m_winfo(winfo), m_parent(parent)
    {
    }
    orvCommandCreateSite(const orvCommandCreateSite& other) = default;

    bool Run() override;
    orvICommand* Clone() const override { return new orvCommandCreateSite(*this); }

private:
    orvSiteInfo m_site;
    orvSiteWInfo m_winfo;
    // The window the Sites page hands over. Only carried along: Run runs on
    // the worker thread and must not touch a window.
    wxWindow* m_parent;
};

// Runs the setup script with the install parameters of a new site, every
// value Base64-encoded. The password (plain or a stored hash) is kept out of
// the log, in plain and in encoded form. The script loads the PHP of the
// site's codebase, which it is given: it runs as the user orvRunPhpScript
// names for that codebase, never as root.
class orvCommandSiteSetupPhpScript : public orvICommand {
public:
    orvCommandSiteSetupPhpScript(const wxString& scriptPath, const wxString& url, const orvSiteWInfo& winfo,
                                 const wxString& codebase)
        : m_scriptPath(scriptPath), m_url(url), m_winfo(winfo), m_codebase(codebase)
    {
    }

    // Throws "Web install failed.\nScript stderr contents: ..." when the
    // script ends with another code than 0.
    bool Run() override;

private:
    wxString m_scriptPath;
    wxString m_url;
    orvSiteWInfo m_winfo;
    wxString m_codebase;
};

// Applies an edited site record: host, URL path (not for the default site)
// and PHP choice, each only when it differs; restarts a running web server
// when anything changed.
class orvCommandEditSite : public orvICommand {
public:
    orvCommandEditSite(const wxString& oldHost, const orvSiteInfo& site, int tag)
        : m_oldHost(oldHost), m_site(site), m_tag(tag)
    {
    }
    orvCommandEditSite(const orvCommandEditSite& other) = default;

    bool Run() override;
    orvICommand* Clone() const override { return new orvCommandEditSite(*this); }

private:
    wxString m_oldHost;
    orvSiteInfo m_site;  // the record as edited
    wxInt32 m_tag;       // copied along, read by nobody
};
