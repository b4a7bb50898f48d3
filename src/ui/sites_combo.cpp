#include "ui/sites_combo.h"

#include "core/cfg.h"
#include "sites/site_mgr.h"

#include <wx/combobox.h>

void FillSitesCombo(orvSiteManager* siteMgr, wxComboBox* combo)
{
    // The text of the selected entry, not the edit text: a read-only combo
    // with nothing selected shows nothing the user chose.
    const wxString remembered = combo->GetSelection() != wxNOT_FOUND ? combo->GetValue() : wxString();

    if (combo->GetCount() > 0)
        combo->Clear();

    orvSiteInfo site;
    for (int i = 0; siteMgr->FindSite(i, &site); ++i)
        combo->Append(site.host);
    if (combo->GetCount() == 0)
        return;

    const int found = remembered.empty() ? wxNOT_FOUND : combo->FindString(remembered, false);
    combo->SetSelection(found != wxNOT_FOUND ? found : 0);
}
