// MyApp: the application object of the control panel.
//
// It decides the order in which the program comes up (administrator check,
// single instance, portable runtime, configuration, log file) and goes down
// (saving the user's settings, releasing the process-wide services in a
// fixed order, closing the log). It owns the site manager and the
// single-instance checker.
#pragma once

#include "core/autoptr.h"
#include "sites/site_mgr.h"

#include <wx/app.h>
#include <wx/snglinst.h>

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The site manager (null before start-up has created it).
    orvSiteManager* GetSiteManager() const { return m_siteManager.Get(); }

private:
    // Steps of OnInit that may throw; OnInit reports what they throw.
    bool DoInit();
    // Shows a start-up failure to the user.
    static void ShowStartupError(const wxString& message);

    orvAutoPtrBase<orvSiteManager> m_siteManager;
    orvAutoPtrBase<wxSingleInstanceChecker> m_checker;
    bool m_loopEntered;
};

wxDECLARE_APP(MyApp);
