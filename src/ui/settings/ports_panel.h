// The Ports page of the settings dialog: the Apache and MySQL ports as text
// fields, a button that puts the default ports back, and the one check of
// the dialog that can refuse the user's input (orvValidatePorts).
#pragma once

#include "ui/settings/settings_panel.h"

class wxTextCtrl;

// Which field a refused port value is in.
enum orvPortsField { orvPortsFieldNone, orvPortsFieldApache, orvPortsFieldMySql };

// The checks of the Ports page on the two fields' texts, in this order:
// each text is a port (a decimal number from 2 to 65535); a changed Apache
// port, then a changed MySQL port, is not in use (its owning process named
// when one is found); the two differ. A port equal to the configured one is
// never probed: the stack's own server normally holds it. On the first
// failure *msg gets the text to show, *which the field, and false is
// returned; on success neither is touched.
bool orvValidatePorts(const wxString& apacheText, const wxString& mysqlText, int configuredApache,
                      int configuredMysql, wxString* msg, orvPortsField* which);

// A field's text as a decimal number; 0 when it is none.
int orvPortFromText(const wxString& text);

class CCPortsPanel : public CCSettingsPanel {
public:
    enum {
        ID_APACHE_PORT = 5999,
        ID_MYSQL_PORT = 6000,
        ID_REVERT_TO_DEFAULTS = 6001,
    };

    // Fills the fields from the dynamic configuration as it is now.
    CCPortsPanel(wxWindow* parent, wxWindowID id);

    int GetApachePort() const;
    int GetMySqlPort() const;

    using CCSettingsPanel::Validate;
    // orvValidatePorts against the ports configured now.
    bool Validate(wxString& msg, wxWindow** ctrl) override;

private:
    void OnRevertToDefaults(wxCommandEvent& event);

    wxTextCtrl* m_apachePortText;
    wxTextCtrl* m_mysqlPortText;

    wxDECLARE_EVENT_TABLE();
};
