/*
 * Computes a window's shape as a region from a skin image, without needing a display.
 * orvShapeFromImage copies the image, turns its alpha into a mask at orvSHAPE_ALPHA_THRESHOLD and
 * passes the copy to orvShapeFromMask. orvShapeFromMask scans each row, skips runs of
 * mask-coloured pixels and unions one 1-pixel-high rectangle per run of kept pixels.
 */
#include "ui/skin/skin_shape.h"

wxRegion orvShapeFromMask(const wxImage& image)
{
    wxRegion region;
    if (!image.IsOk())
        return region;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (!image.HasMask())
        return wxRegion(0, 0, width, height);

    const unsigned char mr = image.GetMaskRed();
    const unsigned char mg = image.GetMaskGreen();
    const unsigned char mb = image.GetMaskBlue();
    const unsigned char* rgb = image.GetData();
    // One rectangle per run of kept pixels in a row: few rectangles for the
    // usual skins, whose outlines are a handful of runs per row.
    for (int y = 0; y < height; ++y) {
        // The data is packed RGB, three bytes per pixel with no row padding, so row y starts at y
        // * width * 3 (width 4, y 2: byte 24); the size_t cast keeps that product out of int
        // arithmetic.
        const unsigned char* row = rgb + size_t(y) * width * 3;
        int x = 0;
        while (x < width) {
            while (x < width && row[x * 3] == mr && row[x * 3 + 1] == mg && row[x * 3 + 2] == mb)
                ++x;
            const int start = x;
            while (x < width && !(row[x * 3] == mr && row[x * 3 + 1] == mg && row[x * 3 + 2] == mb))
                ++x;
            if (x > start)
                region.Union(start, y, x - start, 1);
        }
    }
    return region;
}

wxRegion orvShapeFromImage(const wxImage& image)
{
    if (!image.IsOk())
        return wxRegion();
    // ConvertAlphaToMask changes the image it is called on, so it works on a copy and the caller's
    // image keeps its alpha.
    wxImage copy = image.Copy();
    if (copy.HasAlpha())
        copy.ConvertAlphaToMask(orvSHAPE_ALPHA_THRESHOLD);
    return orvShapeFromMask(copy);
}
