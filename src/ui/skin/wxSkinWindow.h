// A window drawn entirely from images: the base of the skin buttons of the
// main window and of the help buttons.
//
// Four images stand for the states: normal, pressed (drawn by the skin
// button while the left button is down), mouse over and disabled. The window
// may take the outline of an image as its shape.
//
// GTK shapes only top-level windows, and the skin windows are children; so
// the shape is kept here and obeyed by the window itself: painting is
// clipped to it, and the mouse outside it counts as outside the window (no
// hover, presses and releases there are ignored). Where the image is
// transparent nothing is painted, and as GTK draws a window's children over
// the parent's own drawing, the parent's background shows through there.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/region.h>
#include <wx/window.h>

class wxSkinWindow : public wxWindow {
public:
    // Creates no window; Create() does.
    wxSkinWindow();
    wxSkinWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = 0,
                 const wxString& name = "wxSkinWindow");
    ~wxSkinWindow() override;

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0,
                const wxString& name = "wxSkinWindow");

    // The setters only store the image: the caller refreshes when the new
    // image must show at once.
    void SetNormalImage(const wxImage& image) { m_normal = image; }
    void SetPressedImage(const wxImage& image) { m_pressed = image; }
    void SetOverImage(const wxImage& image) { m_over = image; }
    void SetDisabledImage(const wxImage& image) { m_disabled = image; }

    const wxImage& GetNormalImage() const { return m_normal; }
    const wxImage& GetPressedImage() const { return m_pressed; }
    const wxImage& GetOverImage() const { return m_over; }
    const wxImage& GetDisabledImage() const { return m_disabled; }

    // Shape from the image's alpha (pixels of alpha 128 and more), else its
    // mask, else its whole rectangle.
    bool SetShapeFromImage(const wxImage& image);
    // Shape from the bitmap's mask, else its whole rectangle.
    bool SetShapeFromBitmap(const wxBitmap& bitmap);
    // Applies a region in client coordinates; an empty region removes the
    // shape (the whole window again). False when the window has not been
    // created.
    bool SetShape(const wxRegion& region);

    // The shape in force; empty when the window has none.
    const wxRegion& GetShape() const { return m_shape; }
    // Whether a point in client coordinates belongs to the window's shape.
    bool IsInShape(const wxPoint& pt) const;
    // True while the mouse is over the window's shape.
    bool IsHovered() const { return m_hover; }

    // Draws the image of the current state; the paint handler calls it.
    virtual void DrawSkin(wxDC& dc);

protected:
    // Clips drawing outside the paint handler (the pressed image) to the
    // shape as the paint handler does.
    void ClipToShape(wxDC& dc) const;

private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);

    // Hover on for a point inside the shape, off otherwise.
    void UpdateHover(const wxPoint& pt);
    void Enter();
    void Leave();

    bool m_hover;
    wxImage m_normal;
    wxImage m_pressed;
    wxImage m_over;
    wxImage m_disabled;
    wxRegion m_shape;
    // The client size when the shape was last set.
    wxSize m_shapeSize;

    wxDECLARE_EVENT_TABLE();
};
