// The command that opens the settings dialog: the main window runs it
// through CCUtil::ExecuteCommand (page -1 from its "Settings..." button,
// the Sites page from the sites combo box's "More..." entry), so a failure
// to build the dialog is shown in an "Error" box.
#pragma once

#include "core/utils.h"

class wxWindow;

class CCShowSettingsCmd : public orvICommand {
public:
    // page: the page to bring to the front, -1 for the first one.
    CCShowSettingsCmd(wxWindow* parent, int page) : m_parent(parent), m_page(page) {}

    // Shows the dialog modally; true once it has closed, whichever button
    // closed it. While a dialog of this command is shown, a second run
    // shows none: it brings that dialog to the front and returns false.
    bool Run() override;

private:
    wxWindow* m_parent;
    int m_page;
};
