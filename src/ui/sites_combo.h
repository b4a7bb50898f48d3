// Filling a combo box with the sites' host names, keeping the user's
// choice across a refill. Used by the main window, the Logs page and the
// Sites page.
#pragma once

class orvSiteManager;
class wxComboBox;

// Replaces the combo's entries with the host of every site, in the site
// manager's order, and selects the entry that was selected before (compared
// without regard to case), else the first one. With no sites nothing is
// selected.
void FillSitesCombo(orvSiteManager* siteMgr, wxComboBox* combo);
