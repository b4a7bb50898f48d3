// The shape of a skin window, computed from its image.
//
// A skin window may take the outline of its image: the pixels that are
// opaque enough belong to the window, the others let the parent show
// through. These functions compute that outline as a region in image
// coordinates; they need no display, so they are tested directly, and
// wxSkinWindow applies their result.
#pragma once

#include <wx/image.h>
#include <wx/region.h>

// Alpha at or above which a pixel belongs to the shape.
constexpr unsigned char orvSHAPE_ALPHA_THRESHOLD = 128;

// The pixels of an image that are not of its mask colour; the whole image
// rectangle when it has no mask. An invalid image gives an empty region.
wxRegion orvShapeFromMask(const wxImage& image);

// The shape of an image: with an alpha channel, the pixels whose alpha is
// at least orvSHAPE_ALPHA_THRESHOLD (a mask of the image is then not
// consulted, as the alpha replaces it); otherwise as orvShapeFromMask.
wxRegion orvShapeFromImage(const wxImage& image);
