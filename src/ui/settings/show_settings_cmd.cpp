#include "ui/settings/show_settings_cmd.h"

#include "ui/settings/settings_dlg.h"

#include <wx/utils.h>

namespace {

// The dialog this command shows, while it is shown. Window code: the UI
// thread only.
CCSettingsDialog* g_shown = nullptr;

}  // namespace

bool CCShowSettingsCmd::Run()
{
    // One Settings at a time: a second one would apply its settings over
    // the first one's, and the first one's pages would show stale values.
    if (g_shown) {
        g_shown->Raise();
        return false;
    }
    CCSettingsDialog dialog(m_parent, m_page);
    // GTK's modal grab alone does not hold: after a message box over a
    // dialog of the pages has come and gone, the main window can take
    // clicks again. The program's other windows are disabled for as long
    // as Settings is shown (the dialogs and boxes it opens come later and
    // are not).
    wxWindowDisabler others(&dialog);
    g_shown = &dialog;
    struct Reset {
        ~Reset() { g_shown = nullptr; }
    } reset;
    dialog.ShowModal();
    return true;
}
