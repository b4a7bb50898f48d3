// The base of the settings dialog's pages.
//
// Every page of CCSettingsDialog is a CCSettingsPanel: a panel with a help
// button in its top-right corner that opens the page's help address in the
// browser (none when the page has no address). The dialog asks each page whether its input is acceptable
// before it applies anything (Validate) and tells a page when it has been
// brought to the front (OnPageShown), so that a page can refresh what it
// shows.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxCommandEvent;

class CCSettingsPanel : public wxPanel {
public:
    // Builds the panel, and its help button when helpUrl is not empty. A
    // missing "help.png" resource fails the construction of a page with an
    // address with the resource loader's CCException.
    CCSettingsPanel(wxWindow* parent, const wxString& helpUrl, wxWindowID id = wxID_ANY,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxTAB_TRAVERSAL | wxNO_BORDER, const wxString& name = wxT("panel"));

    // The toolkit's own validation of the panel's children stays callable.
    using wxPanel::Validate;

    // True when the page's input is acceptable. On false, msg holds the text
    // to show and *ctrl may name the window that holds the offending value
    // (left untouched otherwise). The base accepts everything.
    virtual bool Validate(wxString& msg, wxWindow** ctrl);

    // Called each time the page becomes the dialog's selected page.
    virtual void OnPageShown();

    const wxString& GetHelpUrl() const { return m_helpUrl; }

protected:
    // Sets the address the help button opens and adds the button when the
    // address is not empty; pages call it once they are built.
    void SetHelpUrl(const wxString& url);

private:
    wxString m_helpUrl;
    bool m_hasHelpButton;

    void OnHelp(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
