// orvExportSiteOCParamsDlg: the five values of an export to the Orvane
// Cloud hosting service (user name, host, site, destination environment,
// ssh private key file).
//
// The Sites page shows it modally with itself as parent and, when it ends
// with OK, reads the values through the getters and hands them to the
// export command. Every value but the site is remembered in the "registry"
// group of dynamic.ini on OK, so the next export starts from it. The
// decisions live in export_dlg_logic.h.
#pragma once

#include "ui/sites/export_dlg_logic.h"

#include <wx/dialog.h>
#include <wx/string.h>

class wxFileDialog;
class wxTextCtrl;

class orvExportSiteOCParamsDlg : public wxDialog {
public:
    enum { ID_BROWSE = wxID_HIGHEST };  // 5999

    explicit orvExportSiteOCParamsDlg(wxWindow* parent);

    // The values as OK left them (trimmed); valid after the dialog ended
    // with OK.
    wxString GetUserName() const { return m_values.userName; }
    wxString GetSite() const { return m_values.site; }
    wxString GetHost() const { return m_values.host; }
    wxString GetPrivateKeyFile() const { return m_values.privateKeyFile; }
    wxString GetEnvironment() const { return m_values.environment; }

    // Checks the values of the last copy from the controls and shows the
    // first failure in an "Error" box.
    bool Validate() override;

protected:
    // Shows the key-file chooser modally; on OK gives its path and returns
    // true. The dialog's one call into the toolkit's own (native) chooser,
    // kept apart so that tests can answer it.
    virtual bool RunKeyFileChooser(wxFileDialog& chooser, wxString* path);

private:
    void OnOK(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);

    wxTextCtrl* m_keyFileField;
    // What the controls' validators copy to and from.
    orvExportOCValues m_values;

    wxDECLARE_EVENT_TABLE();
};
