// The Startup page of the settings dialog: the three start-up options of
// the dynamic configuration as check boxes. The page only shows them; the
// dialog reads the boxes when the user presses OK.
#pragma once

#include "ui/settings/settings_panel.h"

class wxCheckBox;

class CCStartupPanel : public CCSettingsPanel {
public:
    // Ticks the boxes from the dynamic configuration as it is now.
    CCStartupPanel(wxWindow* parent, wxWindowID id);

    bool GetStartStackOnPanelStart() const;
    bool GetStopStackOnPanelQuit() const;
    bool GetOpenSiteOnStartup() const;

private:
    wxCheckBox* m_startStackCheck;
    wxCheckBox* m_stopStackCheck;
    wxCheckBox* m_openSiteCheck;
};
