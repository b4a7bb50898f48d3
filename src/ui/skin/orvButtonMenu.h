// A push button that opens its own pop-up menu when clicked; the Sites
// page's export button.
//
// The menu pops up at the button's top-left corner, over the button. Its
// commands go to the button's parent (queued: after the click has been
// handled), which handles them by id; the click
// itself also continues to the parent's handlers.
#pragma once

#include <wx/button.h>
#include <wx/menu.h>

class orvButtonMenu : public wxButton {
public:
    orvButtonMenu(wxWindow* parent, wxWindowID id, const wxString& label,
                  const wxString& menuTitle, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator,
                  const wxString& name = wxButtonNameStr);

    // Adds a normal item with that id and text.
    void Append(int id, const wxString& text);

    wxMenu& GetMenu() { return m_menu; }

private:
    void OnClick(wxCommandEvent& event);

    wxMenu m_menu;

    wxDECLARE_EVENT_TABLE();
};
