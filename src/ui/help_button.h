// The small skinned help button of the settings pages, the main window, the
// site dialog and the import dialog.
//
// It keeps itself at a fixed margin from its parent's edges: by default from
// the left and top edges; with wxALIGN_RIGHT from the right edge and with
// wxALIGN_BOTTOM from the bottom edge, also after the parent is resized. Its
// outline is the image's opaque pixels. The owner handles its click by id.
#pragma once

#include "ui/skin/wxSkinButton.h"

class orvSettingsHelpButton : public wxSkinButton {
public:
    // align: wxALIGN_RIGHT and/or wxALIGN_BOTTOM, or 0 for the top-left
    // corner.
    orvSettingsHelpButton(wxWindow* parent, int id, const wxImage& image, int margin, int align);

    // Moves the button to its corner of the parent and gives it its best
    // size (the image's size).
    void Reposition();

private:
    void OnParentSize(wxSizeEvent& event);

    int m_margin;
    int m_align;
};

// The help button of a window whose help address is url (the "help.png"
// image; a missing resource throws the loader's CCException), or none when
// the address is empty: a button that opens nothing only puzzles.
orvSettingsHelpButton* orvAddHelpButton(wxWindow* parent, int id, const wxString& url, int margin,
                                        int align);
