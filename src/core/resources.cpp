#include "core/resources.h"

#include "core/exception.h"

#include "embedded/resource_data.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

// The arrays are sized by their definitions in the generated header, so
// sizeof gives each file's length and the tables below are constant data,
// usable at any time (no start-up order to respect).
#define ORV_RESOURCE(name, array) \
    { wxT(name), wxInt32(sizeof(array)), array }

namespace {

// The order is fixed: windows and tests address entries by index as well as
// by name.
const orvResourceEntry s_resources[] = {
    ORV_RESOURCE("bg.png", orvRes_bg_png),
    ORV_RESOURCE("btn_start1.png", orvRes_btn_start1_png),
    ORV_RESOURCE("btn_start2.png", orvRes_btn_start2_png),
    ORV_RESOURCE("btn_start3.png", orvRes_btn_start3_png),
    ORV_RESOURCE("btn_start4.png", orvRes_btn_start4_png),
    ORV_RESOURCE("btn_stop1.png", orvRes_btn_stop1_png),
    ORV_RESOURCE("btn_stop2.png", orvRes_btn_stop2_png),
    ORV_RESOURCE("btn_stop3.png", orvRes_btn_stop3_png),
    ORV_RESOURCE("btn_stop4.png", orvRes_btn_stop4_png),
    ORV_RESOURCE("ind1.png", orvRes_ind1_png),
    ORV_RESOURCE("ind2.png", orvRes_ind2_png),
    ORV_RESOURCE("ind3.png", orvRes_ind3_png),
    ORV_RESOURCE("starting.gif", orvRes_starting_gif),
    ORV_RESOURCE("stopping.gif", orvRes_stopping_gif),
    ORV_RESOURCE("help.png", orvRes_help_png),
    ORV_RESOURCE("default.settings.php", orvRes_default_settings_php),
};

const orvResourceEntry s_icons[] = {
    ORV_RESOURCE("cc128.png", orvRes_icons_cc128_png),
    ORV_RESOURCE("cc64.png", orvRes_icons_cc64_png),
    ORV_RESOURCE("cc48.png", orvRes_icons_cc48_png),
    ORV_RESOURCE("cc32.png", orvRes_icons_cc32_png),
    ORV_RESOURCE("cc16.png", orvRes_icons_cc16_png),
};

const orvResourceEntry* EntryAt(const orvResourceEntry* table, int count, int index)
{
    if (index < 0 || index >= count)
        return nullptr;
    return &table[index];
}

}  // namespace

int orvGetResourceCount()
{
    return int(WXSIZEOF(s_resources));
}

const orvResourceEntry* orvGetResourceEntry(int index)
{
    return EntryAt(s_resources, orvGetResourceCount(), index);
}

int orvGetIconResourceCount()
{
    return int(WXSIZEOF(s_icons));
}

const orvResourceEntry* orvGetIconResourceEntry(int index)
{
    return EntryAt(s_icons, orvGetIconResourceCount(), index);
}

wxIconBundle orvLoadAppIconBundle()
{
    wxIconBundle bundle;
    for (const orvResourceEntry& entry : s_icons) {
        wxMemoryInputStream stream(entry.data, size_t(entry.size));
        // A handler of our own: decoding does not depend on which handlers
        // the application registered, and stays quiet on failure (the
        // exception is the one report).
        wxPNGHandler png;
        wxImage image;
        if (!png.LoadFile(&image, stream, false) || !image.IsOk())
            throw CCException(__TFILE__, __LINE__, wxString(wxT("Cannot load image - ")) + entry.name);
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}
