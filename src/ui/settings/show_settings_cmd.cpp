#include "ui/settings/show_settings_cmd.h"

#include "ui/settings/settings_dlg.h"

bool CCShowSettingsCmd::Run()
{
    CCSettingsDialog dialog(m_parent, m_page);
    dialog.ShowModal();
    return true;
}
