// Colour reduction for the artwork generator.
//
// The skin's background must be stored as a PNG with a palette of exactly
// 128 colours, and every frame of the two GIF animations needs a palette of
// at most 256. Both are drawn in full colour first and reduced here with a
// median cut. Colours passed as "keep" survive unchanged, so the parts of a
// GIF frame that show the (already reduced) background match it exactly.
#pragma once

#include <wx/image.h>

#include <cstdint>
#include <set>
#include <vector>

namespace art {

inline std::uint32_t PackRgb(unsigned char r, unsigned char g, unsigned char b)
{
    return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

// Distinct colours of an RGB image.
std::set<std::uint32_t> DistinctColours(const wxImage& img);

// Returns a copy of src (alpha ignored) whose colours are at most maxColours,
// the "keep" colours among them unchanged. When src holds more than
// maxColours colours the result holds exactly maxColours distinct ones.
// The palette of the result is stored in *palette (keep colours first).
wxImage ReduceColours(const wxImage& src, int maxColours, const std::set<std::uint32_t>& keep,
                      std::vector<std::uint32_t>* palette);

}  // namespace art
