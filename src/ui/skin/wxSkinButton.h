// A skin window that behaves as a push button: it draws its pressed image
// while the left button is held down and sends a button-clicked event with
// its id when the button is released over it.
//
// The main window's Start and Stop buttons and the help buttons are skin
// buttons. The label is kept only for the best size: the skin draws images.
// A release outside the button, or outside its shape, sends no click.
#pragma once

#include "ui/skin/wxSkinWindow.h"

class wxSkinButton : public wxSkinWindow {
public:
    // Creates no window; used when the class is created by name.
    wxSkinButton();
    wxSkinButton(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = 0, const wxString& name = "wxSkinButton");

    // Sets the label (the best size follows it) and repaints.
    void SetLabel(const wxString& label) override;

protected:
    // The label's extent plus 6 each way; without a label the normal image's
    // size; without either 10 x 10.
    wxSize DoGetBestSize() const override;

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    wxDECLARE_DYNAMIC_CLASS(wxSkinButton);
    wxDECLARE_EVENT_TABLE();
};
