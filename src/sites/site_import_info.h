// orvSiteImportInfo: what the import dialog hands to the import command.
//
// A plain copyable value. The site manager's ImportSite uses the codebase,
// the old site folder, the new database, the new host and the URL path; the
// import command uses the rest to fill the new database (a dump file, an
// empty database, or a copy from another MySQL server).
#pragma once

#include <wx/string.h>

struct orvSiteImportInfo {
    // The Drupal codebase folder that holds the site.
    wxString codebaseDir;
    // Name of the existing site folder under the codebase's sites folder.
    wxString oldSiteDir;
    // 0: load a dump file; 1: new empty database; 2: copy the database from
    // a MySQL server.
    int dbOption = 0;
    // Dump file, ending in ".sql" or ".gz" (option 0).
    wxString dumpFile;
    // The new site database.
    wxString dbName;
    // The database on the source server (option 2).
    wxString oldDbName;
    // Socket of the source server; when set it is used in place of TCP.
    wxString socket;
    // Host name of the source server; empty leaves the dump tool's default.
    wxString server;
    // TCP port of the source server; 0 leaves the dump tool's default.
    int port = 0;
    // Account on the source server; empty gives none.
    wxString user;
    wxString password;
    // The new host of the site.
    wxString host;
    wxString urlPath;
};
