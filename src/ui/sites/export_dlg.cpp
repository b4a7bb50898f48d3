/*
 * Collects the cloud export parameters in a modal dialog. The constructor loads remembered values
 * into m_values, and each field is bound to one of its members through a generic validator, so
 * window transfers move text between the fields and m_values. On OK the values are read, trimmed,
 * shown back and checked; if they pass, they are remembered in the configuration before the
 * standard OK handling ends the dialog. Browse fills the key file field from a file chooser.
 */
#include "ui/sites/export_dlg.h"

#include "core/cfg.h"
#include "ui/sites/check_message.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxBEGIN_EVENT_TABLE(orvExportSiteOCParamsDlg, wxDialog)
    EVT_BUTTON(wxID_OK, orvExportSiteOCParamsDlg::OnOK)
    EVT_BUTTON(orvExportSiteOCParamsDlg::ID_BROWSE, orvExportSiteOCParamsDlg::OnBrowse)
wxEND_EVENT_TABLE()

namespace {

const int kBorder = 5;

wxStaticText* NewLabel(wxWindow* parent, const wxString& text)
{
    return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxT("staticText"));
}

wxTextCtrl* NewText(wxWindow* parent, wxString* value, const wxSize& size = wxDefaultSize)
{
    return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, size, 0, wxGenericValidator(value),
                          wxT("text"));
}

}  // namespace

orvExportSiteOCParamsDlg::orvExportSiteOCParamsDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxT("Export site"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               wxT("dialog")),
      m_keyFileField(nullptr)
{
    const orvConfig& cfg = orvConfig::Get();
    // The default key file comes from the desktop home directory, found through the process
    // environment, and is handed to the loader together with the configuration.
    const wxString defaultKeyFile = orvExportDefaultKeyFile(orvExportDesktopHomeDir(LinuxUtil::GetEnv()));
    m_values = orvExportLoadValues(cfg, defaultKeyFile);

    wxGridBagSizer* grid = new wxGridBagSizer(0, 0);
    const int labelFlags = wxALL | wxALIGN_CENTER_VERTICAL;
    const int fieldFlags = labelFlags | wxEXPAND;
    // Fields span columns 1 and 2; only the key file row leaves column 2 free for its Browse
    // button.
    const wxGBSpan both(1, 2);

    grid->Add(NewLabel(this, wxT("User name:")), wxGBPosition(0, 0), wxDefaultSpan, labelFlags, kBorder);
    wxTextCtrl* userName = NewText(this, &m_values.userName);
    grid->Add(userName, wxGBPosition(0, 1), both, fieldFlags, kBorder);

    grid->Add(NewLabel(this, wxT("Host:")), wxGBPosition(1, 0), wxDefaultSpan, labelFlags, kBorder);
    grid->Add(NewText(this, &m_values.host), wxGBPosition(1, 1), both, fieldFlags, kBorder);

    grid->Add(NewLabel(this, wxT("Site:")), wxGBPosition(2, 0), wxDefaultSpan, labelFlags, kBorder);
    grid->Add(NewText(this, &m_values.site), wxGBPosition(2, 1), both, fieldFlags, kBorder);

    grid->Add(NewLabel(this, wxT("Destination environment:")), wxGBPosition(3, 0), wxDefaultSpan, labelFlags,
              kBorder);
    const wxString environments[] = {wxT("dev"), wxT("test"), wxT("prod")};
    wxComboBox* environment = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3,
                                             environments, wxCB_READONLY, wxGenericValidator(&m_values.environment),
                                             wxT("comboBox"));
    // Selects the first entry, so the read-only box starts with a choice.
    environment->SetSelection(0);
    grid->Add(environment, wxGBPosition(3, 1), both, fieldFlags, kBorder);

    grid->Add(NewLabel(this, wxT("Private key file:")), wxGBPosition(4, 0), wxDefaultSpan, labelFlags, kBorder);
    // m_keyFileField is kept because OnBrowse writes the chosen path straight into it.
    m_keyFileField = NewText(this, &m_values.privateKeyFile, wxSize(300, -1));
    grid->Add(m_keyFileField, wxGBPosition(4, 1), wxDefaultSpan, fieldFlags, kBorder);
    wxButton* browse = new wxButton(this, ID_BROWSE, wxT("Browse..."), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, wxT("button"));
    grid->Add(browse, wxGBPosition(4, 2), wxDefaultSpan, labelFlags | wxALIGN_RIGHT, kBorder);

    wxBoxSizer* box = new wxBoxSizer(wxVERTICAL);
    box->Add(grid, 0, wxALL, kBorder);
    box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, kBorder);
    SetSizerAndFit(box);
    Centre();
    userName->SetFocus();
}

bool orvExportSiteOCParamsDlg::Validate()
{
    // The checks run on m_values as a whole, not on the fields, and a failure shows its message
    // before returning false.
    return orvCheckPassed(orvExportCheckValues(m_values));
}

void orvExportSiteOCParamsDlg::OnOK(wxCommandEvent& event)
{
    // Reading first is required: Validate looks only at m_values, so skipping this would check the
    // values from the last transfer instead.
    TransferDataFromWindow();
    orvExportTrimValues(&m_values);
    // The user sees what is checked and kept: the trimmed texts.
    TransferDataToWindow();

    if (!Validate())
        return;
    // Remembered only once the check has passed, so rejected input is never saved.
    orvExportRememberValues(orvConfig::Get(), m_values);
    // The dialog's standard OK goes on: it checks again, copies the values
    // once more and ends the dialog with OK.
    event.Skip();
}

void orvExportSiteOCParamsDlg::OnBrowse(wxCommandEvent& /*event*/)
{
    // The chooser starts at the key file the dialog holds (what it was
    // opened with, or what the last OK kept), not at text typed since.
    wxString dir;
    wxString name;
    // With no key file held, dir and name stay empty and the chooser opens at its own default.
    if (!m_values.privateKeyFile.empty()) {
        const wxFileName file(m_values.privateKeyFile);
        dir = file.GetPath(wxPATH_GET_VOLUME);
        name = file.GetFullName();
    }
    // "*": every file; key files usually have no extension, which "*.*"
    // would hide here.
    wxFileDialog chooser(this, wxT("Open private key file"), dir, name, wxT("*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                         wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    // The toolkit's own chooser takes a name of its own at creation.
    chooser.SetName(wxT("filedlg"));
    wxString path;
    // Cancelling leaves the field untouched; a chosen path goes only into the field and reaches
    // m_values at the next transfer, on OK.
    if (RunKeyFileChooser(chooser, &path))
        m_keyFileField->SetValue(path);
}

// Returns false for any result but OK, and writes path only when it returns true.
bool orvExportSiteOCParamsDlg::RunKeyFileChooser(wxFileDialog& chooser, wxString* path)
{
    if (chooser.ShowModal() != wxID_OK)
        return false;
    *path = chooser.GetPath();
    return true;
}
