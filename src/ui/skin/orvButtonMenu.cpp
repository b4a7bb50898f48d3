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
    // Popped up by the parent so that the menu's commands reach it; the
    // button's position is already in the parent's client coordinates.
    // Modal: returns once the menu has closed.
    if (wxWindow* parent = GetParent())
        parent->PopupMenu(&m_menu, GetPosition());
    event.Skip();
}
