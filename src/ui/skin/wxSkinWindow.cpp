#include "ui/skin/wxSkinWindow.h"

#include "ui/skin/skin_shape.h"

#include <wx/dcbuffer.h>
#include <wx/log.h>

#include <cerrno>

wxBEGIN_EVENT_TABLE(wxSkinWindow, wxWindow)
    EVT_ERASE_BACKGROUND(wxSkinWindow::OnEraseBackground)
    EVT_PAINT(wxSkinWindow::OnPaint)
    EVT_SIZE(wxSkinWindow::OnSize)
    EVT_ENTER_WINDOW(wxSkinWindow::OnEnterWindow)
    EVT_LEAVE_WINDOW(wxSkinWindow::OnLeaveWindow)
    EVT_MOTION(wxSkinWindow::OnMotion)
wxEND_EVENT_TABLE()

wxSkinWindow::wxSkinWindow() : m_hover(false) {}

wxSkinWindow::wxSkinWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size, long style, const wxString& name)
    : m_hover(false)
{
    Create(parent, id, pos, size, style, name);
}

wxSkinWindow::~wxSkinWindow() = default;

bool wxSkinWindow::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                          const wxSize& size, long style, const wxString& name)
{
    // The paint handler covers the whole window and the buffered paint
    // context requires this style; it must be set before the native window
    // exists.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxWindow::Create(parent, id, pos, size, style, name))
        return false;
    m_hover = false;
    return true;
}

bool wxSkinWindow::SetShapeFromImage(const wxImage& image)
{
    return SetShape(orvShapeFromImage(image));
}

bool wxSkinWindow::SetShapeFromBitmap(const wxBitmap& bitmap)
{
    if (!bitmap.IsOk())
        return SetShape(wxRegion());
    // A bitmap's alpha does not count here, only its mask.
    if (!bitmap.GetMask())
        return SetShape(wxRegion(0, 0, bitmap.GetWidth(), bitmap.GetHeight()));
    return SetShape(orvShapeFromMask(bitmap.ConvertToImage()));
}

bool wxSkinWindow::SetShape(const wxRegion& region)
{
    if (!GetHandle()) {
        // The counterpart of an invalid window handle: there is no native
        // window to shape yet.
        const long code = EBADF;
        wxLogDebug("%s(%d): '%s' failed with error 0x%08lx (%s).", __FILE__, __LINE__,
                   "SetWindowRgn", code, wxSysErrorMsgStr(code));
        return false;
    }
    // The region is in client coordinates, as are the paint and mouse
    // events that consult it: no border offset to apply.
    if (region.IsEmpty())
        m_shape.Clear();
    else
        m_shape = region;
    m_shapeSize = GetClientSize();
    Refresh();
    return true;
}

bool wxSkinWindow::IsInShape(const wxPoint& pt) const
{
    if (m_shape.IsEmpty())
        return GetClientRect().Contains(pt);
    return m_shape.Contains(pt) != wxOutRegion;
}

void wxSkinWindow::ClipToShape(wxDC& dc) const
{
    if (!m_shape.IsEmpty())
        dc.SetDeviceClippingRegion(m_shape);
}

void wxSkinWindow::DrawSkin(wxDC& dc)
{
    const wxImage* image = nullptr;
    if (!IsEnabled() && m_disabled.IsOk())
        image = &m_disabled;
    else if (m_hover && m_over.IsOk())
        image = &m_over;
    else if (m_normal.IsOk())
        image = &m_normal;
    if (!image)
        return;
    dc.DrawBitmap(wxBitmap(*image), 0, 0, true);
}

void wxSkinWindow::OnEraseBackground(wxEraseEvent&)
{
    // The paint handler draws everything there is to draw; erasing would
    // cover the parent's pixels that must show through transparent parts.
}

void wxSkinWindow::OnPaint(wxPaintEvent&)
{
    // On GTK this is the toolkit's own double buffer, which starts from what
    // the parent painted underneath; a memory buffer would replace those
    // pixels with its own background.
    wxAutoBufferedPaintDC dc(this);
    ClipToShape(dc);
    DrawSkin(dc);
}

void wxSkinWindow::OnSize(wxSizeEvent&)
{
    const wxSize client = GetClientSize();
    if (!m_normal.IsOk() || client.x < 1 || client.y < 1)
        return;
    // GTK reports the size of a window in a shown parent later, once it
    // has been laid out: by then the owner may have shaped the window for
    // that very size, and that shape stays.
    if (client == m_shapeSize)
        return;
    // One pixel more than the client area each way, so that the shape
    // reaches the last row and column after rounding in the scaling.
    wxImage scaled = m_normal.Scale(client.x + 1, client.y + 1, wxIMAGE_QUALITY_NORMAL);
    SetShapeFromBitmap(wxBitmap(scaled));
}

void wxSkinWindow::OnEnterWindow(wxMouseEvent& event)
{
    UpdateHover(event.GetPosition());
}

void wxSkinWindow::OnLeaveWindow(wxMouseEvent&)
{
    Leave();
}

void wxSkinWindow::OnMotion(wxMouseEvent& event)
{
    // Crossing the outline inside the window is entering or leaving it.
    UpdateHover(event.GetPosition());
    event.Skip();
}

void wxSkinWindow::UpdateHover(const wxPoint& pt)
{
    const bool inside = IsInShape(pt);
    if (inside && !m_hover)
        Enter();
    else if (!inside && m_hover)
        Leave();
}

void wxSkinWindow::Enter()
{
    m_hover = true;
    if (m_over.IsOk())
        Refresh();
}

void wxSkinWindow::Leave()
{
    m_hover = false;
    if (HasCapture())
        ReleaseMouse();
    Refresh();
}
