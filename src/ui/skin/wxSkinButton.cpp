#include "ui/skin/wxSkinButton.h"

#include <wx/dcclient.h>

// Registered under wxWindow, as it is created by name like any window.
wxIMPLEMENT_DYNAMIC_CLASS(wxSkinButton, wxWindow);

wxBEGIN_EVENT_TABLE(wxSkinButton, wxSkinWindow)
    EVT_LEFT_DOWN(wxSkinButton::OnLeftDown)
    EVT_LEFT_UP(wxSkinButton::OnLeftUp)
wxEND_EVENT_TABLE()

wxSkinButton::wxSkinButton() = default;

wxSkinButton::wxSkinButton(wxWindow* parent, wxWindowID id, const wxString& label,
                           const wxPoint& pos, const wxSize& size, long style,
                           const wxString& name)
    : wxSkinWindow(parent, id, pos, size, style, name)
{
    // The skin shows no mnemonics: every "&" goes, escaped ones ("&&") too.
    wxString text(label);
    text.Replace(wxT("&"), wxEmptyString, true);
    SetLabel(text);
}

void wxSkinButton::SetLabel(const wxString& label)
{
    wxSkinWindow::SetLabel(label);
    // The cached best size was measured for the old label.
    InvalidateBestSize();
    Refresh(true);
}

wxSize wxSkinButton::DoGetBestSize() const
{
    const wxString label = GetLabel();
    if (!label.empty()) {
        // The client context's own font, not one selected for the purpose.
        wxClientDC dc(const_cast<wxSkinButton*>(this));
        wxSize extent = dc.GetTextExtent(label);
        return wxSize(extent.x + 6, extent.y + 6);
    }
    if (GetNormalImage().IsOk())
        return GetNormalImage().GetSize();
    return wxSize(10, 10);
}

void wxSkinButton::OnLeftDown(wxMouseEvent& event)
{
    // Not passed on, and the mouse is not captured: GTK already sends the
    // release to the window that saw the press.
    if (!IsEnabled() || !GetPressedImage().IsOk() || !IsInShape(event.GetPosition()))
        return;
    const wxSize client = GetClientSize();
    if (client.x < 1 || client.y < 1)
        return;
    wxClientDC dc(this);
    ClipToShape(dc);
    wxBitmap pressed(GetPressedImage().Scale(client.x, client.y, wxIMAGE_QUALITY_NORMAL));
    dc.DrawBitmap(pressed, 0, 0, false);
}

void wxSkinButton::OnLeftUp(wxMouseEvent& event)
{
    if (!IsEnabled())
        return;
    // The normal or over image returns with the next paint.
    Refresh();
    if (HasCapture())
        ReleaseMouse();

    const wxPoint pt = event.GetPosition();
    const wxSize client = GetClientSize();
    if (pt.x < 0 || pt.y < 0 || pt.x >= client.x || pt.y >= client.y || !IsInShape(pt))
        return;
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    // Last: a handler of the click may destroy this button.
    ProcessWindowEvent(click);
}
