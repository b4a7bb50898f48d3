#include "ui/help_button.h"

#include "core/utils.h"

#include <wx/cursor.h>

orvSettingsHelpButton::orvSettingsHelpButton(wxWindow* parent, int id, const wxImage& image,
                                             int margin, int align)
    : wxSkinButton(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                   "wxSkinButton"),
      m_margin(margin),
      m_align(align)
{
    SetNormalImage(image);
    SetCursor(wxCursor(wxCURSOR_HAND));
    // Bound with this button as the handler: wx drops the binding when the
    // button is destroyed, so a parent that outlives it is safe to resize.
    parent->Bind(wxEVT_SIZE, &orvSettingsHelpButton::OnParentSize, this);
    Reposition();
    // After Reposition: resizing the button reshapes it to its rectangle.
    SetShapeFromImage(image);
}

void orvSettingsHelpButton::Reposition()
{
    wxWindow* parent = GetParent();
    if (!parent)
        return;
    const wxSize area = parent->GetClientSize();
    const wxSize image = GetNormalImage().IsOk() ? GetNormalImage().GetSize() : wxSize(0, 0);
    const int x = (m_align & wxALIGN_RIGHT) ? area.x - image.x - m_margin : m_margin;
    const int y = (m_align & wxALIGN_BOTTOM) ? area.y - image.y - m_margin : m_margin;
    const wxSize best = GetBestSize();
    // A narrow parent may put the button at -1, which is a position here,
    // not "keep the current one".
    SetSize(x, y, best.x, best.y, wxSIZE_ALLOW_MINUS_ONE);
}

void orvSettingsHelpButton::OnParentSize(wxSizeEvent& event)
{
    Reposition();
    // The parent's own handlers (its layout) still run.
    event.Skip();
}

orvSettingsHelpButton* orvAddHelpButton(wxWindow* parent, int id, const wxString& url, int margin,
                                        int align)
{
    if (url.empty())
        return nullptr;
    // A child of parent, destroyed with it.
    return new orvSettingsHelpButton(parent, id, CCUtil::LoadResourceImage(wxT("help.png")), margin,
                                     align);
}
