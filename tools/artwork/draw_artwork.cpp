// Draws the control panel's skin: the background, the Start and Stop button
// sets, the status indicators, the two busy animations, the help icon and the
// window icon, and writes them into the resources folder that the build
// embeds into the program.
//
// Usage: orv_draw_artwork <resources folder>
//
// The files it writes are committed, so the normal build never runs this
// program; run it (target orv_draw_artwork_run) after changing the drawing.
// Everything is drawn with wxGraphicsContext on wxImage (cairo), which needs
// no display. The window layout is fixed by the main window: the background
// is 541 x 337, the Start/Stop button and the animations take 171 x 82 at
// (348, 103), the indicators 34 x 34 at (290, 155) and (290, 220), and the
// window draws the server names and versions itself in blue and black, so
// those places are kept light.
#include "quantize.h"

#include <wx/anidecod.h>
#include <wx/brush.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/init.h>
#include <wx/palette.h>
#include <wx/wfstream.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

const double kPi = 3.14159265358979323846;

// Theme colours.
const wxColour kTitleTop(20, 26, 36);
const wxColour kTitleBottom(31, 40, 54);
const wxColour kBodyTop(39, 49, 64);
const wxColour kBodyBottom(27, 34, 46);
const wxColour kAccent(0, 129, 198);
const wxColour kCard(242, 245, 249);
const wxColour kCardEdge(198, 207, 219);
const wxColour kDivider(221, 227, 235);
const wxColour kMuted(98, 112, 130);
const wxColour kFooterTop(229, 234, 240);
const wxColour kFooterBottom(214, 221, 230);

// Where the main window puts the skin's parts.
const wxRect kButtonRect(348, 103, 171, 82);
const int kBgWidth = 541;
const int kBgHeight = 337;

using GcPtr = std::unique_ptr<wxGraphicsContext>;

// The context writes its pixels back into the image when it is destroyed,
// so every drawing step keeps its context in a scope of its own.
GcPtr Context(wxImage& img)
{
    GcPtr gc(wxGraphicsContext::Create(img));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    gc->SetInterpolationQuality(wxINTERPOLATION_BEST);
    return gc;
}

wxImage NewImage(int w, int h, bool transparent)
{
    wxImage img(w, h);
    if (transparent) {
        img.InitAlpha();
        memset(img.GetAlpha(), 0, size_t(w) * h);
    }
    return img;
}

wxColour WithAlpha(const wxColour& c, int alpha)
{
    return wxColour(c.Red(), c.Green(), c.Blue(), (unsigned char)alpha);
}

wxColour Mix(const wxColour& a, const wxColour& b, double t)
{
    auto m = [t](int x, int y) { return (unsigned char)std::lround(x + (y - x) * t); };
    return wxColour(m(a.Red(), b.Red()), m(a.Green(), b.Green()), m(a.Blue(), b.Blue()),
                    m(a.Alpha(), b.Alpha()));
}

wxFont Font(double points, bool bold)
{
    wxFontInfo info(points);
    info.Family(wxFONTFAMILY_SWISS).FaceName("DejaVu Sans");
    if (bold)
        info.Bold();
    return wxFont(info);
}

void FillRounded(wxGraphicsContext& gc, double x, double y, double w, double h, double r,
                 const wxGraphicsBrush& brush)
{
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(brush);
    gc.DrawRoundedRectangle(x, y, w, h, r);
}

void StrokeRounded(wxGraphicsContext& gc, double x, double y, double w, double h, double r,
                   const wxColour& colour, double width)
{
    gc.SetBrush(wxNullGraphicsBrush);
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(colour).Width(width)));
    gc.DrawRoundedRectangle(x, y, w, h, r);
}

// A soft shadow under a rounded shape: a few widening layers of faint black.
void SoftShadow(wxGraphicsContext& gc, double x, double y, double w, double h, double r,
                int layers, int alpha, double dy)
{
    for (int i = layers; i >= 1; --i) {
        double g = i;
        FillRounded(gc, x - g / 2, y + dy - g / 2 + 1, w + g, h + g, r + g / 2,
                    gc.CreateBrush(wxBrush(wxColour(0, 0, 0, (unsigned char)(alpha / layers)))));
    }
}

// Text with its top-left corner at (x, y).
void Text(wxGraphicsContext& gc, const wxString& text, double x, double y, const wxFont& font,
          const wxColour& colour)
{
    gc.SetFont(font, colour);
    gc.DrawText(text, x, y);
}

wxSize TextSize(wxGraphicsContext& gc, const wxString& text, const wxFont& font)
{
    gc.SetFont(font, *wxBLACK);
    double w = 0, h = 0, d = 0, e = 0;
    gc.GetTextExtent(text, &w, &h, &d, &e);
    return wxSize(int(std::ceil(w)), int(std::ceil(h)));
}

// The program's mark: a rounded tile with a power symbol, used for the
// window icon and at the left of the title.
void DrawLogo(wxGraphicsContext& gc, double x, double y, double s)
{
    const double r = std::max(2.0, s * 0.22);
    const double edge = std::max(1.0, s / 48.0);
    FillRounded(gc, x, y, s, s, r,
                gc.CreateLinearGradientBrush(x, y, x, y + s, wxColour(52, 68, 92), wxColour(18, 24, 34)));
    StrokeRounded(gc, x + edge / 2, y + edge / 2, s - edge, s - edge, r - edge / 2,
                  wxColour(96, 120, 150, 200), edge);

    const double cx = x + s / 2;
    const double cy = y + s * 0.54;
    const double ring = s * 0.25;
    const double width = std::max(1.6, s * 0.095);
    wxGraphicsGradientStops stops(wxColour(64, 200, 255), wxColour(60, 214, 120));
    wxGraphicsPen pen = gc.CreatePen(wxGraphicsPenInfo()
                                         .Width(width)
                                         .Cap(wxCAP_ROUND)
                                         .LinearGradient(cx, cy - ring, cx, cy + ring, stops));
    gc.SetPen(pen);
    gc.SetBrush(wxNullGraphicsBrush);
    wxGraphicsPath arc = gc.CreatePath();
    // The gap of the ring opens upwards around the bar.
    arc.AddArc(cx, cy, ring, -kPi / 2 + 0.62, -kPi / 2 - 0.62 + 2 * kPi, true);
    gc.StrokePath(arc);
    wxGraphicsPath bar = gc.CreatePath();
    bar.MoveToPoint(cx, cy - ring * 1.28);
    bar.AddLineToPoint(cx, cy - ring * 0.22);
    gc.StrokePath(bar);
}

// --- background ----------------------------------------------------------

void DrawCard(wxGraphicsContext& gc, double x, double y, double w, double h)
{
    SoftShadow(gc, x, y, w, h, 8, 6, 90, 2);
    FillRounded(gc, x, y, w, h, 8,
                gc.CreateLinearGradientBrush(x, y, x, y + h, kCard, Mix(kCard, kCardEdge, 0.35)));
    StrokeRounded(gc, x + 0.5, y + 0.5, w - 1, h - 1, 8, kCardEdge, 1);
}

void DrawLegendDot(wxGraphicsContext& gc, double x, double y, const wxColour& c)
{
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Mix(c, *wxBLACK, 0.3)).Width(1)));
    gc.SetBrush(gc.CreateBrush(wxBrush(c)));
    gc.DrawEllipse(x, y, 8, 8);
}

wxImage DrawBackground()
{
    wxImage img = NewImage(kBgWidth, kBgHeight, false);
    GcPtr gcp = Context(img);
    wxGraphicsContext& gc = *gcp;

    // Body, title band and its accent rule.
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 84, 0, 312, kBodyTop, kBodyBottom));
    gc.DrawRectangle(0, 0, kBgWidth, kBgHeight);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, 0, 84, kTitleTop, kTitleBottom));
    gc.DrawRectangle(0, 0, kBgWidth, 84);
    // Two faint rings give the title band some depth on the right.
    gc.SetBrush(wxNullGraphicsBrush);
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(255, 255, 255, 10)).Width(18)));
    gc.DrawEllipse(400, -70, 180, 180);
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(0, 129, 198, 22)).Width(10)));
    gc.DrawEllipse(455, -20, 130, 130);
    gc.SetPen(wxNullGraphicsPen);
    wxGraphicsGradientStops rule(kAccent, wxColour(60, 214, 120, 0));
    rule.Add(wxColour(40, 170, 200), 0.6);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, kBgWidth, 0, rule));
    gc.DrawRectangle(0, 84, kBgWidth, 2);

    DrawLogo(gc, 20, 17, 50);
    Text(gc, wxT("Orvane Quillet"), 84, 16, Font(19, true), wxColour(244, 247, 250));
    Text(gc, wxT("Control Panel  \u00b7  Apache  \u00b7  MariaDB  \u00b7  PHP  \u00b7  Drupal"), 85, 51,
         Font(9, false), wxColour(146, 164, 186));

    // Left card: the two servers. The window writes each name at x 45 and
    // its version below it, and puts the indicator at x 290 of each row.
    DrawCard(gc, 16, 96, 318, 206);
    Text(gc, wxT("SERVICES"), 37, 109, Font(8, true), kMuted);
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(gc.CreateBrush(wxBrush(kDivider)));
    gc.DrawRectangle(30, 135, 290, 1);
    gc.DrawRectangle(30, 206, 290, 1);
    gc.DrawRectangle(30, 271, 290, 1);
    // Rails left of the names, in the accent colour of the names.
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 156, 0, 196, kAccent, WithAlpha(kAccent, 60)));
    gc.DrawRoundedRectangle(32, 157, 3, 38, 1.5);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 221, 0, 261, kAccent, WithAlpha(kAccent, 60)));
    gc.DrawRoundedRectangle(32, 222, 3, 38, 1.5);
    // Legend of the indicator colours.
    const wxFont small = Font(7.5, false);
    double lx = 37;
    const struct {
        wxColour colour;
        const wchar_t* label;
    } legend[] = {{wxColour(150, 158, 168), L"stopped"},
                  {wxColour(242, 166, 36), L"starting / stopping"},
                  {wxColour(52, 190, 92), L"running"}};
    for (const auto& item : legend) {
        DrawLegendDot(gc, lx, 282, item.colour);
        Text(gc, item.label, lx + 12, 278, small, kMuted);
        lx += 12 + TextSize(gc, item.label, small).GetWidth() + 16;
    }

    // Right card: the Start/Stop button and the site controls.
    DrawCard(gc, 340, 94, 188, 212);

    // Footer: the window writes the product version at its left in black,
    // and the help button sits 5 pixels from the corner.
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 310, 0, kBgHeight, kFooterTop, kFooterBottom));
    gc.DrawRectangle(0, 310, kBgWidth, kBgHeight - 310);
    gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(12, 16, 22))));
    gc.DrawRectangle(0, 309, kBgWidth, 1);
    return img;
}

// --- buttons and animations -----------------------------------------------

struct Look {
    wxColour top;
    wxColour bottom;
    wxColour edge;
    wxColour text;
    wxColour glow;  // alpha 0: none
    double dy;      // pressed buttons sink by a pixel
    bool shadow;
};

const double kPillX = 7, kPillY = 9, kPillW = 157, kPillH = 63, kPillR = 14;

void DrawPill(wxGraphicsContext& gc, const Look& look)
{
    const double y = kPillY + look.dy;
    if (look.glow.Alpha()) {
        for (int i = 4; i >= 1; --i)
            StrokeRounded(gc, kPillX - i, y - i, kPillW + 2 * i, kPillH + 2 * i, kPillR + i,
                          WithAlpha(look.glow, look.glow.Alpha() / (i + 1)), 2);
    }
    if (look.shadow)
        SoftShadow(gc, kPillX, y, kPillW, kPillH, kPillR, 5, 110, 3);
    FillRounded(gc, kPillX, y, kPillW, kPillH, kPillR,
                gc.CreateLinearGradientBrush(0, y, 0, y + kPillH, look.top, look.bottom));
    // Gloss on the upper half.
    FillRounded(gc, kPillX + 2, y + 2, kPillW - 4, kPillH / 2 - 2, kPillR - 2,
                gc.CreateLinearGradientBrush(0, y + 2, 0, y + kPillH / 2, wxColour(255, 255, 255, 70),
                                             wxColour(255, 255, 255, 8)));
    StrokeRounded(gc, kPillX + 0.5, y + 0.5, kPillW - 1, kPillH - 1, kPillR - 0.5, look.edge, 1);
}

enum class Glyph { Play, Stop };

// The round badge at the left of a button, with a play or stop sign.
void DrawBadge(wxGraphicsContext& gc, const Look& look, Glyph glyph)
{
    const double cx = 43, cy = kPillY + kPillH / 2 + look.dy, r = 19;
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(255, 255, 255, 235))));
    gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, cy - 9, 0, cy + 9, look.top, look.bottom));
    wxGraphicsPath path = gc.CreatePath();
    if (glyph == Glyph::Play) {
        path.MoveToPoint(cx - 6, cy - 10);
        path.AddLineToPoint(cx + 11, cy);
        path.AddLineToPoint(cx - 6, cy + 10);
        path.CloseSubpath();
    } else {
        path.AddRoundedRectangle(cx - 8, cy - 8, 16, 16, 2.5);
    }
    gc.FillPath(path);
}

// The label, centred in the part of the pill right of the badge together
// with `trailing` pixels kept free after it; returns where the text ends.
double DrawLabel(wxGraphicsContext& gc, const Look& look, const wxString& label, double size,
                 double trailing = 0)
{
    const wxFont font = Font(size, true);
    const wxSize ext = TextSize(gc, label, font);
    const double x = 68 + (kPillX + kPillW - 68 - ext.GetWidth() - trailing) / 2;
    const double y = kPillY + look.dy + (kPillH - ext.GetHeight()) / 2;
    Text(gc, label, x, y + 1, font, wxColour(0, 0, 0, 60));
    Text(gc, label, x, y, font, look.text);
    return x + ext.GetWidth();
}

// Colours of one button state; state 1 normal, 2 pressed, 3 mouse over,
// 4 disabled.
Look ButtonLook(bool start, int state)
{
    const wxColour top = start ? wxColour(84, 200, 110) : wxColour(236, 92, 78);
    const wxColour bottom = start ? wxColour(34, 146, 68) : wxColour(176, 40, 34);
    const wxColour edge = start ? wxColour(22, 108, 48) : wxColour(128, 26, 22);
    const wxColour white(255, 255, 255);
    switch (state) {
    case 2:
        return {Mix(bottom, *wxBLACK, 0.12), Mix(top, *wxBLACK, 0.1), Mix(edge, *wxBLACK, 0.2), white,
                wxColour(0, 0, 0, 0), 1, false};
    case 3:
        return {Mix(top, white, 0.18), Mix(bottom, white, 0.12), edge, white, WithAlpha(top, 150), 0, true};
    case 4:
        return {wxColour(196, 202, 209), wxColour(160, 168, 177), wxColour(138, 146, 156),
                wxColour(236, 239, 242), wxColour(0, 0, 0, 0), 0, true};
    default:
        return {top, bottom, edge, white, wxColour(0, 0, 0, 0), 0, true};
    }
}

wxImage DrawButton(const wxImage& backdrop, bool start, int state)
{
    wxImage img = backdrop.Copy();
    {
        GcPtr gcp = Context(img);
        const Look look = ButtonLook(start, state);
        DrawPill(*gcp, look);
        DrawBadge(*gcp, look, start ? Glyph::Play : Glyph::Stop);
        DrawLabel(*gcp, look, start ? wxT("START") : wxT("STOP"), 16);
    }
    return img;
}

// One frame of a busy animation: the pill in the colour of the transition
// with a spinner of eight dots in the badge, the head at position frame.
wxImage DrawBusyFrame(const wxImage& backdrop, bool starting, int frame)
{
    wxImage img = backdrop.Copy();
    {
        GcPtr gcp = Context(img);
        wxGraphicsContext& gc = *gcp;
        const Look look = starting
                              ? Look{wxColour(250, 190, 64), wxColour(214, 132, 16), wxColour(160, 96, 8),
                                     wxColour(255, 255, 255), wxColour(0, 0, 0, 0), 0, true}
                              : Look{wxColour(236, 132, 84), wxColour(184, 66, 40), wxColour(132, 44, 24),
                                     wxColour(255, 255, 255), wxColour(0, 0, 0, 0), 0, true};
        DrawPill(gc, look);
        const double cx = 43, cy = kPillY + kPillH / 2, r = 19;
        gc.SetPen(wxNullGraphicsPen);
        gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(255, 255, 255, 235))));
        gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
        for (int i = 0; i < 8; ++i) {
            // Dots trail behind the head; a stopping spinner turns the other way.
            const int age = ((starting ? frame - i : i - frame) % 8 + 8) % 8;
            const double a = -kPi / 2 + i * kPi / 4;
            const double dr = 3.4 - age * 0.22;
            const wxColour dot = Mix(look.bottom, wxColour(255, 255, 255), age / 9.0);
            gc.SetBrush(gc.CreateBrush(wxBrush(dot)));
            gc.DrawEllipse(cx + 11 * std::cos(a) - dr, cy + 11 * std::sin(a) - dr, 2 * dr, 2 * dr);
        }
        // The word, then three dots that fill one by one.
        const double tx = DrawLabel(gc, look, starting ? wxT("Starting") : wxT("Stopping"), 11, 16) + 2;
        for (int d = 0; d < 3; ++d) {
            const int alpha = (frame / 2) % 4 > d ? 255 : 70;
            gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(255, 255, 255, (unsigned char)alpha))));
            gc.DrawEllipse(tx + d * 5, cy + 4, 3, 3);
        }
    }
    return img;
}

// --- indicators, help, icon -------------------------------------------------

wxImage DrawIndicator(int kind)
{
    wxImage img = NewImage(34, 34, true);
    GcPtr gcp = Context(img);
    wxGraphicsContext& gc = *gcp;
    const double c = 17;
    static const wxColour light[] = {wxColour(204, 210, 217), wxColour(255, 220, 120), wxColour(150, 240, 160)};
    static const wxColour deep[] = {wxColour(120, 128, 139), wxColour(226, 136, 14), wxColour(26, 158, 66)};
    gc.SetPen(wxNullGraphicsPen);
    if (kind > 0) {
        gc.SetBrush(gc.CreateRadialGradientBrush(c, c, c, c, 17, WithAlpha(deep[kind], 150),
                                                 WithAlpha(deep[kind], 0)));
        gc.DrawEllipse(0, 0, 34, 34);
    }
    // Bezel, then the lens, then its reflection.
    gc.SetBrush(gc.CreateLinearGradientBrush(0, c - 12, 0, c + 12, wxColour(236, 240, 245),
                                             wxColour(120, 130, 144)));
    gc.DrawEllipse(c - 12, c - 12, 24, 24);
    gc.SetBrush(gc.CreateBrush(wxBrush(wxColour(60, 68, 80))));
    gc.DrawEllipse(c - 10.2, c - 10.2, 20.4, 20.4);
    gc.SetBrush(gc.CreateRadialGradientBrush(c - 2, c - 3, c, c, 10, light[kind], deep[kind]));
    gc.DrawEllipse(c - 9.2, c - 9.2, 18.4, 18.4);
    gc.SetBrush(gc.CreateLinearGradientBrush(0, c - 8, 0, c, wxColour(255, 255, 255, 190),
                                             wxColour(255, 255, 255, 0)));
    gc.DrawEllipse(c - 6, c - 8, 12, 7.5);
    gcp.reset();
    return img;
}

wxImage DrawHelp()
{
    wxImage img = NewImage(20, 20, true);
    GcPtr gcp = Context(img);
    wxGraphicsContext& gc = *gcp;
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(0, 96, 150)).Width(1)));
    gc.SetBrush(gc.CreateLinearGradientBrush(0, 1, 0, 19, wxColour(40, 160, 228), wxColour(0, 112, 176)));
    gc.DrawEllipse(1, 1, 18, 18);
    const wxFont font = Font(10, true);
    const wxSize ext = TextSize(gc, wxT("?"), font);
    Text(gc, wxT("?"), (20 - ext.GetWidth()) / 2.0, (20 - ext.GetHeight()) / 2.0, font, *wxWHITE);
    gcp.reset();
    return img;
}

wxImage DrawIcon(int size)
{
    wxImage img = NewImage(size, size, true);
    GcPtr gcp = Context(img);
    DrawLogo(*gcp, 0, 0, size);
    gcp.reset();
    return img;
}

// --- output ----------------------------------------------------------------

bool Save(wxImage img, const wxString& path)
{
    if (!img.SaveFile(path, wxBITMAP_TYPE_PNG)) {
        fprintf(stderr, "cannot write %s\n", (const char*)path.utf8_str());
        return false;
    }
    return true;
}

// Palette PNG: the image must already hold the palette's colours only; the
// PNG handler then writes one PLTE entry per distinct colour.
bool SavePalette(wxImage img, const wxString& path)
{
    img.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_PALETTE);
    return Save(img, path);
}

wxImage WithPalette(const wxImage& src, const std::set<std::uint32_t>& keep)
{
    std::vector<std::uint32_t> pal;
    wxImage out = art::ReduceColours(src, 256, keep, &pal);
    std::vector<unsigned char> r, g, b;
    for (std::uint32_t c : pal) {
        r.push_back((unsigned char)(c >> 16));
        g.push_back((unsigned char)(c >> 8));
        b.push_back((unsigned char)c);
    }
    out.SetPalette(wxPalette(int(pal.size()), r.data(), g.data(), b.data()));
    return out;
}

bool SaveAnimation(const wxImage& backdrop, bool starting, const wxString& path)
{
    const std::set<std::uint32_t> keep = art::DistinctColours(backdrop);
    wxImageArray frames;
    for (int i = 0; i < 8; ++i)
        frames.Add(WithPalette(DrawBusyFrame(backdrop, starting, i), keep));
    wxFileOutputStream out(path);
    wxGIFHandler gif;
    if (!out.IsOk() || !gif.SaveAnimation(frames, &out, true, 70)) {
        fprintf(stderr, "cannot write %s\n", (const char*)path.utf8_str());
        return false;
    }
    return out.Close();
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    if (!init.IsOk() || argc != 2) {
        fprintf(stderr, "usage: orv_draw_artwork <resources folder>\n");
        return 2;
    }
    wxImage::AddHandler(new wxPNGHandler);
    const wxString dir = wxString::FromUTF8(argv[1]);
    auto at = [&dir](const wxString& name) { return dir + wxFILE_SEP_PATH + name; };
    wxFileName::Mkdir(at(wxT("icons")), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);

    std::vector<std::uint32_t> pal;
    const wxImage bg = art::ReduceColours(DrawBackground(), 128, {}, &pal);
    if (pal.size() != 128 || art::DistinctColours(bg).size() != 128) {
        fprintf(stderr, "background reduced to %zu colours, not 128\n", pal.size());
        return 1;
    }
    bool ok = SavePalette(bg, at(wxT("bg.png")));

    // Buttons and animations carry the background behind them, so the
    // window shows no seam around them.
    const wxImage backdrop = bg.GetSubImage(kButtonRect);
    for (int state = 1; state <= 4; ++state) {
        ok = ok && Save(DrawButton(backdrop, true, state), at(wxString::Format("btn_start%d.png", state)));
        ok = ok && Save(DrawButton(backdrop, false, state), at(wxString::Format("btn_stop%d.png", state)));
    }
    for (int kind = 0; kind < 3; ++kind)
        ok = ok && Save(DrawIndicator(kind), at(wxString::Format("ind%d.png", kind + 1)));
    ok = ok && SaveAnimation(backdrop, true, at(wxT("starting.gif")));
    ok = ok && SaveAnimation(backdrop, false, at(wxT("stopping.gif")));
    ok = ok && Save(DrawHelp(), at(wxT("help.png")));
    for (int size : {128, 64, 48, 32, 16})
        ok = ok && Save(DrawIcon(size), at(wxString::Format("icons/cc%d.png", size)));
    return ok ? 0 : 1;
}
