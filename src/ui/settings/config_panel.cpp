#include "ui/settings/config_panel.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "platform/safe_files.h"
#include "server/php_runner.h"
#include "ui/settings/page_link.h"
#include "ui/settings/path_field.h"

#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// The folder of the last phpinfo page: the browser reads the page after the
// command has returned. The program's end may come on another thread.
wxMutex g_pageLock;
std::unique_ptr<orvPrivateDir> g_pageDir;

wxString PageName(int phpIndex)
{
    return wxString::Format(wxT("_qtTmpPhpInfo%d.html"), phpIndex);
}

wxStaticText* Heading(wxWindow* parent, const wxString& text, const wxFont& bold)
{
    wxStaticText* heading = new wxStaticText(parent, wxID_ANY, text);
    heading->SetFont(bold);
    // The label took its minimum size from the normal font when it was
    // made, and GTK measures it with the new font only once it has been
    // drawn: the sizer would give the bold text the normal width and cut
    // it. The size is the text's own in the bold font, with the pixel GTK
    // adds when it rounds the text's width up (the extent rounds it to the
    // nearest).
    heading->SetInitialSize(heading->GetTextExtent(text) + wxSize(1, 0));
    return heading;
}

wxTextCtrl* PathField(wxWindow* parent, const wxString& path)
{
    return orvNewPathField(parent, path, 420);
}

} // namespace

// ---------------------------------------------------------------------------
// orvGetPhpInfoCommand

bool orvGetPhpInfoCommand::Run()
{
    const wxString name = PageName(m_phpIndex);
    const wxString text = orvGetPhpInfo(m_phpIndex);

    auto cannotWrite = [](const wxString& path, int code) {
        return CCException(__TFILE__, __LINE__,
                           wxT("Cannot write file - ") + path + wxT("\n") + orvFailureReason(code));
    };
    // Root never opens a name in the shared folder: the page goes into a
    // new folder of the program's own, made there through the folder's
    // descriptor.
    std::unique_ptr<orvPrivateDir> dir(new orvPrivateDir);
    const int err = dir->Create(wxT("orv-phpinfo-"));
    if (err != 0)
        throw cannotWrite(wxFileName::GetTempDir() + wxT("/") + name, err);
    const wxString path = dir->File(name);
    CCUtil::WriteTextFile(path, text, wxCSConv(wxFONTENCODING_ISO8859_1));
    // Readable by everybody only once written, the folder last: the
    // browser runs as the desktop user.
    if (fchmodat(dir->GetFd(), std::string(name.fn_str()).c_str(), 0644, 0) != 0 ||
        fchmod(dir->GetFd(), 0755) != 0)
        throw cannotWrite(path, errno);
    {
        // The previous page's folder goes now.
        wxMutexLocker lock(g_pageLock);
        g_pageDir.swap(dir);
    }

    // The path is absolute, so "file://" and the path make the three
    // slashes of a local address.
    CCUtil::OpenBrowser(wxT("file://") + path);
    return true;
}

void orvGetPhpInfoCommand::RemovePage()
{
    wxMutexLocker lock(g_pageLock);
    g_pageDir.reset();
}

// ---------------------------------------------------------------------------
// orvConfigPanel

wxBEGIN_EVENT_TABLE(orvConfigPanel, CCSettingsPanel)
    EVT_HYPERLINK(orvConfigPanel::ID_APACHE_EDIT, orvConfigPanel::OnEditLink)
    EVT_HYPERLINK(orvConfigPanel::ID_MYSQL_EDIT, orvConfigPanel::OnEditLink)
    EVT_HYPERLINK(orvConfigPanel::ID_PHP_INI_EDIT, orvConfigPanel::OnEditLink)
    EVT_HYPERLINK(orvConfigPanel::ID_PHP_INFO, orvConfigPanel::OnPhpInfoLink)
    EVT_LISTBOX(orvConfigPanel::ID_PHP_INI_LIST, orvConfigPanel::OnPhpIniSelected)
wxEND_EVENT_TABLE()

orvConfigPanel::orvConfigPanel(wxWindow* parent, wxWindowID id)
    : CCSettingsPanel(parent, wxEmptyString, id)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgStatic& st = cfg.GetStatic();
    const orvCfgServices& services = cfg.GetDynamic().services;

    wxFont bold = *wxNORMAL_FONT;
    bold.SetWeight(wxFONTWEIGHT_BOLD);

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);

    // PHP version and mode.
    wxFlexGridSizer* phpGrid = new wxFlexGridSizer(2, 2, 0, 0);
    phpGrid->AddGrowableCol(0);
    phpGrid->AddGrowableCol(1);
    phpGrid->Add(Heading(this, wxT("Default PHP version:"), bold), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    phpGrid->Add(Heading(this, wxT("PHP mode:"), bold), 0, wxLEFT | wxRIGHT | wxTOP, 5);

    wxArrayString versions;
    for (size_t i = 0; i < st.php.size(); ++i)
        versions.Add(wxT("PHP ") + orvPhpVersionAt(cfg.GetVersions().php, int(i)));
    m_phpCombo = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                versions, wxCB_READONLY, wxDefaultValidator, wxT("comboBox"));
    if (services.activePhp >= 0 && size_t(services.activePhp) < versions.size())
        m_phpCombo->SetSelection(services.activePhp);
    phpGrid->Add(m_phpCombo, 0, wxALL, 10);

    wxBoxSizer* modes = new wxBoxSizer(wxVERTICAL);
    m_modPhpRadio =
        new wxRadioButton(this, wxID_ANY, wxT("Apache module (mod_php)"), wxDefaultPosition,
                          wxDefaultSize, wxRB_GROUP, wxDefaultValidator, wxT("radioButton"));
    m_fcgidRadio = new wxRadioButton(this, wxID_ANY, wxT("Fast CGI (mod_fcgid)"), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, wxT("radioButton"));
    if (services.isPhpFastCgi)
        m_fcgidRadio->SetValue(true);
    else
        m_modPhpRadio->SetValue(true);
    modes->Add(m_modPhpRadio, 0, wxALL, 5);
    modes->Add(m_fcgidRadio, 0, wxALL, 5);
    phpGrid->Add(modes);
    sizer->Add(phpGrid, 0, wxEXPAND);

    sizer->Add(400, 10);
    sizer->Add(Heading(this, wxT("Stack configuration files:"), bold), 0,
               wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // The files, each with its "Edit" link.
    const int cell = wxALL | wxALIGN_CENTER_VERTICAL;
    wxFlexGridSizer* files = new wxFlexGridSizer(3, 0, 0);

    const wxString apacheConf = cfg.GetInstallPath(st.apache.configPath);
    files->Add(new wxStaticText(this, wxID_ANY, wxT("Apache:")), 0, cell, 5);
    files->Add(PathField(this, apacheConf), 0, cell, 5);
    files->Add(orvNewPageLink(this, ID_APACHE_EDIT, wxT("Edit"), apacheConf), 0, cell, 5);

    const wxString mysqlConf = cfg.GetInstallPath(st.mysql.configPath);
    files->Add(new wxStaticText(this, wxID_ANY, wxT("MySQL:")), 0, cell, 5);
    wxTextCtrl* mysqlText = PathField(this, mysqlConf);
    files->Add(mysqlText, 0, cell, 5);
    files->Add(orvNewPageLink(this, ID_MYSQL_EDIT, wxT("Edit"), mysqlConf), 0, cell, 5);

    wxArrayString iniPaths;
    for (const orvCfgPhp& php : st.php)
        iniPaths.Add(cfg.GetInstallPath(php.configPath));
    const wxSize textSize = mysqlText->GetBestSize();
    // At least its best width, that of its longest path, so that each shows
    // whole; it fills its column, as wide as the widest path field above.
    m_phpIniList =
        new wxListBox(this, ID_PHP_INI_LIST, wxDefaultPosition, wxSize(wxDefaultCoord, textSize.y * 5 / 2),
                      iniPaths, wxLB_SINGLE, wxDefaultValidator, wxT("listBox"));
    wxString activeIni;
    if (services.activePhp >= 0 && size_t(services.activePhp) < iniPaths.size()) {
        m_phpIniList->SetSelection(services.activePhp);
        activeIni = iniPaths[size_t(services.activePhp)];
    }
    files->Add(new wxStaticText(this, wxID_ANY, wxT("PHP:")), 0, cell, 5);
    files->Add(m_phpIniList, 0, wxALL | wxEXPAND, 5);
    m_phpIniLink = orvNewPageLink(this, ID_PHP_INI_EDIT, wxT("Edit"), activeIni);
    files->Add(m_phpIniLink, 0, cell, 5);

    // One phpinfo link per PHP entry; its address is the entry's index.
    files->Add(new wxStaticText(this, wxID_ANY, wxT("PHP info:")), 0, cell, 5);
    wxBoxSizer* infoLinks = new wxBoxSizer(wxHORIZONTAL);
    for (size_t i = 0; i < st.php.size(); ++i)
        infoLinks->Add(orvNewPageLink(this, ID_PHP_INFO, orvPhpVersionAt(cfg.GetVersions().php, int(i)),
                                      wxString::Format(wxT("%d"), int(i))),
                       0, wxRIGHT, i + 1 < st.php.size() ? 10 : 0);
    files->Add(infoLinks, 0, cell, 5);
    files->AddSpacer(0);
    sizer->Add(files);

    sizer->Add(new wxStaticText(
                   this, wxID_ANY,
                   wxT("Changing these files will require restarting the Orvane Drupal Stack.")),
               0, wxALL, 5);
    SetSizer(sizer);

    SetHelpUrl(st.help.settingsConfigs);
}

int orvConfigPanel::GetActivePhp() const
{
    return m_phpCombo->GetSelection();
}

bool orvConfigPanel::IsPhpFastCgi() const
{
    return !m_modPhpRadio->GetValue();
}

void orvConfigPanel::OnEditLink(wxHyperlinkEvent& event)
{
    // Not skipped: the toolkit would open the address itself, as root.
    CCUtil::OpenInEditor(event.GetURL());
}

void orvConfigPanel::OnPhpInfoLink(wxHyperlinkEvent& event)
{
    long index = 0;
    if (!event.GetURL().ToLong(&index))
        return;
    orvGetPhpInfoCommand cmd{static_cast<int>(index)};
    CCUtil::ExecuteCommand(cmd, this);
}

void orvConfigPanel::OnPhpIniSelected(wxCommandEvent& /*event*/)
{
    const int sel = m_phpIniList->GetSelection();
    if (sel != wxNOT_FOUND)
        m_phpIniLink->SetURL(m_phpIniList->GetString(unsigned(sel)));
}
