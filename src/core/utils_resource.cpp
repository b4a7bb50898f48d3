// CCUtil: lookup of embedded resources by name and decoding of PNG entries.
#include "core/autoptr.h"
#include "core/exception.h"
#include "core/resources.h"
#include "core/utils.h"

#include <wx/imagpng.h>
#include <wx/mstream.h>

wxInputStream* CCUtil::GetResourceStream(const wxString& name)
{
    for (int i = 0; i < orvGetResourceCount(); ++i) {
        const orvResourceEntry* entry = orvGetResourceEntry(i);
        // Whole names, case-sensitive: "BG.PNG" and "bg" are not "bg.png".
        if (name == entry->name) {
            // The memory stream reads the table's bytes in place.
            return new wxMemoryInputStream(entry->data, size_t(entry->size));
        }
    }
    return nullptr;
}

wxImage CCUtil::LoadResourceImage(const wxString& name)
{
    orvAutoPtrBase<wxInputStream> stream(GetResourceStream(name));
    if (!stream.Get())
        throw CCException(__TFILE__, __LINE__, wxT("Resource not found - ") + name);

    // A PNG handler of our own rather than wxImage::LoadFile: it does not
    // depend on the handlers the application registered, it is safe on any
    // thread, and it decodes quietly, so a failure is reported once, by the
    // exception, and not a second time by the toolkit's own error box.
    wxPNGHandler png;
    wxImage image;
    if (!png.LoadFile(&image, *stream, false) || !image.IsOk())
        throw CCException(__TFILE__, __LINE__, wxT("Cannot load image - ") + name);

    // The toolkit turns an alpha channel of only fully opaque and fully
    // transparent pixels into a mask; callers expect no mask and the alpha
    // channel of every RGBA entry, so turn such a mask back into alpha.
    if (image.HasMask())
        image.InitAlpha();
    return image;
}
