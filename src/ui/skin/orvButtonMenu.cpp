#include "ui/skin/orvButtonMenu.h"

wxBEGIN_EVENT_TABLE(orvButtonMenu, wxButton)
    EVT_BUTTON(wxID_ANY, orvButtonMenu::OnClick)
wxEND_EVENT_TABLE()

orvButtonMenu::orvButtonMenu(wxWindow* parent, wxWindowID id, const wxString& label,
                             const wxString& menuTitle, const wxPoint& pos, const wxSize& size,
                             long style, const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, pos, size, style, validator, name), m_menu(menuTitle, 0)
{
}

void orvButtonMenu::Append(int id, const wxString& text)
{
    m_menu.Append(id, text, wxEmptyString, wxITEM_NORMAL);
}

void orvButtonMenu::OnClick(wxCommandEvent& event)
{
    // Popped up by the parent, at the button's place in the parent's client
    // coordinates; returns once the menu has closed. The chosen command is
    // queued to the parent rather than handled while the menu's own click
    // is still being handled: a dialog the command opens from inside that
    // click gets none of the pointer's clicks until it is closed.
    if (wxWindow* parent = GetParent()) {
        const int id = parent->GetPopupMenuSelectionFromUser(m_menu, GetPosition());
        if (id != wxID_NONE) {
            wxCommandEvent* command = new wxCommandEvent(wxEVT_MENU, id);
            command->SetEventObject(this);
            parent->GetEventHandler()->QueueEvent(command);
        }
    }
    event.Skip();
}
