// Site export: a site packed by the stack's drush ("archive-dump") into one
// .tar.gz archive, either at a place the user chooses or sent to the Orvane
// Cloud hosting service with scp and imported there through ssh.
//
// The Sites page runs orvCommandSiteExportSelectDestFile on the
// user-interface thread (through CCUtil::ExecuteCommand) to ask for the
// destination, then queues orvCommandSiteExportToFile; the export dialog's
// values go to orvCommandSiteExportToOC, which is queued as well. Both queued
// commands run on the scheduler's worker thread and leave the wait box to
// the Sites page. The shell quoting helper is shared with the site import,
// which builds a shell line of its own.
#pragma once

#include "core/cfg.h"
#include "core/utils.h"

#include <wx/string.h>

class wxWindow;

// Asks for the archive's destination in a save dialog. Run returns true
// when a file was chosen (GetPath then gives it) and false on cancel.
class orvCommandSiteExportSelectDestFile : public orvICommand {
public:
    orvCommandSiteExportSelectDestFile(wxWindow* parent, const wxString& defaultName);
    orvCommandSiteExportSelectDestFile(const orvCommandSiteExportSelectDestFile& other) = default;
    ~orvCommandSiteExportSelectDestFile() override = default;

    bool Run() override;
    orvICommand* Clone() const override;

    wxString GetPath() const { return m_path; }

    // The "registry" key of the folder of the last chosen file.
    static const wxChar* const DlgDirKey;

protected:
    // Shows the save dialog modally; on OK fills the chosen file and returns
    // true. The only window call of the command, kept apart so that the
    // folder rule and the stored key can be driven without a display.
    virtual bool ShowSaveDialog(const wxString& startDir, const wxString& defaultFile, wxString* path);

private:
    wxWindow* m_parent;  // not owned
    wxString m_defaultName;
    wxString m_path;
};

// Makes the drush archive of a site at a given path (an earlier file or link
// there is deleted first) and gives it to the desktop user who started the
// panel (see platform/user_file.h): the user chose the place, and a
// root-owned archive there could not be moved or deleted by them. Throws
// CCException when the archive cannot be made or given.
class orvCommandSiteExportToFile : public orvICommand {
public:
    orvCommandSiteExportToFile(const orvSiteInfo& site, const wxString& dest);
    orvCommandSiteExportToFile(const orvCommandSiteExportToFile& other) = default;
    ~orvCommandSiteExportToFile() override = default;

    bool Run() override;
    orvICommand* Clone() const override;

private:
    orvSiteInfo m_site;
    wxString m_dest;
};

// Makes the archive in a private folder of its own in the temporary folder
// (removed again when the command ends), copies it to the user's home
// folder on the hosting service and has the service import it.
class orvCommandSiteExportToOC : public orvICommand {
public:
    orvCommandSiteExportToOC(const orvSiteInfo& site, const wxString& user, const wxString& siteName,
                             const wxString& host, const wxString& keyFile, const wxString& environment);
    orvCommandSiteExportToOC(const orvCommandSiteExportToOC& other) = default;
    ~orvCommandSiteExportToOC() override = default;

    bool Run() override;
    orvICommand* Clone() const override;

    // The fixed name of the temporary archive, locally (in a private folder
    // of the command's own) and on the service.
    static const wxChar* const ArchiveName;

    // The arguments of the copy of archive to the service (scp, with the
    // tools folder's ssh) and of the import there (ssh). Whatever was typed
    // stays a value: the key file is -i's, the user -l's (scp gets it in
    // its destination and hands it to ssh the same way), the host and the
    // destination come after "--", the site and environment lie inside
    // the words of the remote command.
    wxArrayString ScpArgs(const wxString& archive) const;
    wxArrayString SshArgs() const;

private:
    orvSiteInfo m_site;
    wxString m_user;
    wxString m_siteName;
    wxString m_host;
    wxString m_keyFile;
    wxString m_environment;
};

// The path as the stack's ssh tools expect it: backslashes become slashes
// and a drive letter "X:" becomes "/cygdrive/X". Paths shorter than two
// characters and plain Linux paths come back unchanged.
wxString orvToCygwinPath(const wxString& path);

// Runs the tool name from common.binToolsDir without input and returns its
// exit code; an empty environment map lets it inherit ours.
int orvRunBinTool(const wxString& name, const wxArrayString& args, const orvEnvVarMap& env, wxString* out,
                  wxString* err);

// Why name cannot stand as the user or the host in scp's "user@host:/home/
// user" and ssh's arguments, for a message that begins with what; empty
// when it can. One that begins with '-' would be read as an option; a '/'
// before the ':' makes scp's destination a local path (root's archive
// copied there), and a further ':' or '@' moves where the host and the
// path begin.
wxString orvServiceNameFault(const wxString& what, const wxString& name);

// The text as one word of a /bin/sh command line: in single quotes, each
// quote inside written as '\''. Nothing in it is then expanded by the shell.
wxString orvShellQuote(const wxString& text);
