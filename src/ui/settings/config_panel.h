// The Config page of the settings dialog: which PHP version the stack uses
// and how Apache runs it (module or FastCGI), and direct access to the
// stack's configuration files (opened in the text editor) and to each PHP
// version's phpinfo page (opened in the browser).
//
// The PHP choice and mode reach the configuration only through the
// dialog's OK, which reads them with GetActivePhp and IsPhpFastCgi; the
// file and phpinfo links act at once. Every link is handled here, never by
// the toolkit's own launch, so that the editor and the browser run as the
// desktop user (CCUtil::OpenInEditor, CCUtil::OpenBrowser).
#pragma once

#include "core/utils.h"
#include "ui/settings/settings_panel.h"

class wxComboBox;
class wxHyperlinkCtrl;
class wxHyperlinkEvent;
class wxListBox;
class wxRadioButton;

// Writes the phpinfo page of one PHP entry as "_qtTmpPhpInfo<index>.html"
// and opens it in the browser as a file:// address. The page lies in a new
// folder of root's in the temporary folder, made for it: nobody else can
// change the folder or the page, everybody can read them (0755, 0644), so
// the desktop user's browser reads the page and no other user's file at a
// fixed name in the shared folder is touched. The folder stays while the
// browser may still read the page: until the next page or RemovePage.
class orvGetPhpInfoCommand : public orvICommand
{
public:
    explicit orvGetPhpInfoCommand(int phpIndex) : m_phpIndex(phpIndex) {}

    // Throws CCException when the page cannot be made or written; the
    // browser is then not started.
    bool Run() override;

    // Removes the last page and its folder (the program's end).
    static void RemovePage();

private:
    int m_phpIndex;
};

class orvConfigPanel : public CCSettingsPanel
{
public:
    enum {
        ID_APACHE_EDIT = 5999,
        ID_MYSQL_EDIT = 6000,
        ID_PHP_INI_EDIT = 6001,
        ID_PHP_INFO = 6002,
        ID_PHP_INI_LIST = 6003,
    };

    // Shows the configuration as it is now.
    orvConfigPanel(wxWindow* parent, wxWindowID id);

    // The index of the chosen PHP entry (services.activePhp).
    int GetActivePhp() const;
    // True unless the module is chosen (services.isPhpFastCgi).
    bool IsPhpFastCgi() const;

private:
    void OnEditLink(wxHyperlinkEvent& event);
    void OnPhpInfoLink(wxHyperlinkEvent& event);
    void OnPhpIniSelected(wxCommandEvent& event);

    wxComboBox* m_phpCombo;
    wxRadioButton* m_modPhpRadio;
    wxRadioButton* m_fcgidRadio;
    wxListBox* m_phpIniList;
    wxHyperlinkCtrl* m_phpIniLink;

    wxDECLARE_EVENT_TABLE();
};
