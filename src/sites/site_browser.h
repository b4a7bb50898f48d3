// Opening the stack's web pages in the default browser: a site (or its
// installer while its database is still empty) and phpMyAdmin.
//
// orvOpenMySiteCommand is run synchronously by the main window's "Go to my
// site" button and the Sites page's Go To button, queued by the main window
// at start-up, and run directly by the site import on the worker thread; it
// lives here, below the user interface, for the import's sake. The main
// window calls OpenPhpMyAdmin.
#pragma once

#include "core/utils.h"

#include <wx/string.h>

// Opens a site in the default browser.
class orvOpenMySiteCommand : public orvICommand {
public:
    // An empty host opens the site that is current when the command runs.
    explicit orvOpenMySiteCommand(const wxString& host) : m_host(host) {}
    orvOpenMySiteCommand(const orvOpenMySiteCommand& other) = default;

    // "http://<host>:<apache port>/<urlPath>", with "install.php" after a
    // slash when the site's database is empty. Returns true; a host without
    // a site and database errors are thrown.
    bool Run() override;
    orvICommand* Clone() const override { return new orvOpenMySiteCommand(*this); }

private:
    wxString m_host;
};

// Opens phpMyAdmin, always through the host name localhost.
void OpenPhpMyAdmin();
