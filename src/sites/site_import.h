// The site import command: registers a Drupal site that already lies in a
// codebase as a site of the stack, under a new host, and fills its new
// database from a dump file, leaves it empty, or copies it from another
// MySQL server.
//
// The import dialog fills the orvSiteImportInfo; the Sites page shows the
// wait box and queues the command, whose Run goes on the scheduler's worker
// thread: the site manager's ImportSite, the database, a forced Apache
// restart, the copy of the old site folder's subfolders and (for a new empty
// database) the site opened in the browser. Any failure leaves Run as a
// CCException; nothing is undone here, the site stays registered.
#pragma once

#include "core/utils.h"
#include "sites/site_import_info.h"

#include <wx/stream.h>
#include <wx/string.h>

class orvNewFolder;

class orvCommandSiteImport : public orvICommand {
public:
    orvCommandSiteImport(const orvSiteImportInfo& info, int tag);
    orvCommandSiteImport(const orvCommandSiteImport& other) = default;
    ~orvCommandSiteImport() override = default;

    // Returns true; every failure is thrown.
    bool Run() override;
    orvICommand* Clone() const override;

    // The dump file as an input stream owned by the caller: ".sql" read as
    // it is, ".gz" decompressed (gzip or zlib). Other extensions and
    // unreadable files are thrown.
    static wxInputStream* CreateDbDumpStream(const wxString& path);
    // Copies every subfolder of the old site folder into the new one, the
    // folder target made for it (through its descriptor, never by its
    // path again); files lying directly in the old folder are not copied.
    static void CopySiteDirs(const orvSiteImportInfo& info, const orvNewFolder& target);

    // The arguments the two database tools get, after the program's own
    // path. No name the user typed or dynamic.ini holds can be read as an
    // option there: each goes in "--name=value" form, and the dump tool's
    // source database (a positional name) after "--".
    // The client that loads into dbName on the stack's server at port.
    static wxArrayString LocalClientArgs(const wxString& dbName, int port);
    // The dump tool that reads info's source database; optionFile, when
    // not empty, is the option file that holds the password.
    static wxArrayString DumpArgs(const orvSiteImportInfo& info, const wxString& optionFile);

private:
    // Loads the dump file into the new database with the mysql client.
    void LoadDumpFile();
    // Pipes the source server's dump into the new database.
    void CopyFromServer();
    // The steps after the database: a forced Apache restart, then the
    // folder copy when the site got a new folder (siteDir, else nullptr);
    // last the site's files folder is made writable for the web server's
    // user.
    void FinishImport(const orvNewFolder* siteDir);

    orvSiteImportInfo m_info;
    // Kept for the caller and copied with the command; nothing here reads it.
    [[maybe_unused]] int m_tag;
};
