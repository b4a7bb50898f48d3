// The embedded resource table, the lookup by name, the PNG loader and the
// window icon: every entry is checked in its file format, decoded with the
// toolkit, and compared byte for byte with the committed file.
#include "core/exception.h"
#include "core/resources.h"
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/animate.h>
#include <wx/app.h>
#include <wx/gifdecod.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/regex.h>
#include <wx/utils.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Kind { Palette, Rgb, Rgba, Gif, Text };

struct Expected {
    const char* name;
    Kind kind;
    int width;
    int height;
};

// The table as the windows use it: order, names, formats and sizes.
const Expected kTable[] = {
    {"bg.png", Kind::Palette, 541, 337},
    {"btn_start1.png", Kind::Rgb, 171, 82},
    {"btn_start2.png", Kind::Rgb, 171, 82},
    {"btn_start3.png", Kind::Rgb, 171, 82},
    {"btn_start4.png", Kind::Rgb, 171, 82},
    {"btn_stop1.png", Kind::Rgb, 171, 82},
    {"btn_stop2.png", Kind::Rgb, 171, 82},
    {"btn_stop3.png", Kind::Rgb, 171, 82},
    {"btn_stop4.png", Kind::Rgb, 171, 82},
    {"ind1.png", Kind::Rgba, 34, 34},
    {"ind2.png", Kind::Rgba, 34, 34},
    {"ind3.png", Kind::Rgba, 34, 34},
    {"starting.gif", Kind::Gif, 171, 82},
    {"stopping.gif", Kind::Gif, 171, 82},
    {"help.png", Kind::Rgba, 20, 20},
    {"default.settings.php", Kind::Text, 0, 0},
};

std::string Bytes(const orvResourceEntry& e)
{
    return std::string(reinterpret_cast<const char*>(e.data), size_t(e.size));
}

// The committed file an entry was built from.
std::string SourceFile(const wxString& relative)
{
    const char* src = std::getenv("ORV_SOURCE_DIR");
    if (!src) {
        ADD_FAILURE() << "ORV_SOURCE_DIR is not set (run the test through ctest)";
        return std::string();
    }
    return orvtest::ReadBytes(wxString::FromUTF8(src) + wxT("/resources/") + relative);
}

std::string ReadAll(wxInputStream& in)
{
    std::string out;
    char buf[1000];
    while (true) {
        in.Read(buf, sizeof(buf));
        if (in.LastRead() == 0)
            break;
        out.append(buf, in.LastRead());
    }
    return out;
}

unsigned Be32(const std::string& s, size_t at)
{
    return (unsigned(uint8_t(s[at])) << 24) | (unsigned(uint8_t(s[at + 1])) << 16) |
           (unsigned(uint8_t(s[at + 2])) << 8) | unsigned(uint8_t(s[at + 3]));
}

// What the chunks of a PNG file say about it.
struct PngInfo {
    bool valid = false;
    unsigned width = 0, height = 0;
    int bitDepth = -1, colourType = -1;
    unsigned paletteBytes = 0;
    bool hasTrns = false;
};

PngInfo ParsePng(const std::string& s)
{
    PngInfo info;
    if (s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return info;
    for (size_t at = 8; at + 12 <= s.size();) {
        const unsigned len = Be32(s, at);
        const std::string type = s.substr(at + 4, 4);
        if (type == "IHDR" && len == 13) {
            info.width = Be32(s, at + 8);
            info.height = Be32(s, at + 12);
            info.bitDepth = uint8_t(s[at + 16]);
            info.colourType = uint8_t(s[at + 17]);
        } else if (type == "PLTE") {
            info.paletteBytes = len;
        } else if (type == "tRNS") {
            info.hasTrns = true;
        } else if (type == "IEND") {
            info.valid = info.width > 0;
            break;
        }
        at += 12 + len;
    }
    return info;
}

// Loop count of the NETSCAPE2.0 application block, -1 when there is none
// (then a viewer plays the animation once).
int GifLoopCount(const std::string& s)
{
    const size_t at = s.find("\x21\xff\x0bNETSCAPE2.0");
    if (at == std::string::npos || at + 19 > s.size() || s[at + 14] != 3 || s[at + 15] != 1)
        return -1;
    return uint8_t(s[at + 16]) | (uint8_t(s[at + 17]) << 8);
}

bool HasDisplay()
{
    return wxTheApp && wxTheApp->IsGUI();
}

// Collects the error lines logged while it is installed.
class ErrorCollector : public wxLog {
public:
    ErrorCollector() : m_prev(wxLog::SetActiveTarget(this)) {}
    ~ErrorCollector() override { wxLog::SetActiveTarget(m_prev); }
    std::vector<wxString> errors;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level == wxLOG_Error)
            errors.push_back(msg);
    }

private:
    wxLog* m_prev;
};

}  // namespace

TEST(ResourceTable, SixteenEntriesInOrderHoldingTheCommittedFiles)
{
    ASSERT_EQ(orvGetResourceCount(), 16);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(kTable[i].name);
        const orvResourceEntry* e = orvGetResourceEntry(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(wxString(e->name), wxString(kTable[i].name));
        ASSERT_NE(e->data, nullptr);
        ASSERT_GT(e->size, 0);
        const std::string file = SourceFile(kTable[i].name);
        EXPECT_EQ(size_t(e->size), file.size());
        EXPECT_TRUE(Bytes(*e) == file) << "embedded bytes differ from resources/" << kTable[i].name;
    }
}

TEST(ResourceTable, IndexOutsideTheTableGivesNull)
{
    for (int bad : {-1, 16, 17, INT_MIN, INT_MAX})
        EXPECT_EQ(orvGetResourceEntry(bad), nullptr) << bad;
    ASSERT_NE(orvGetResourceEntry(0), nullptr);
    EXPECT_EQ(wxString(orvGetResourceEntry(0)->name), wxT("bg.png"));
    ASSERT_NE(orvGetResourceEntry(15), nullptr);
    EXPECT_EQ(wxString(orvGetResourceEntry(15)->name), wxT("default.settings.php"));

    for (int bad : {-1, 5, INT_MAX})
        EXPECT_EQ(orvGetIconResourceEntry(bad), nullptr) << bad;
}

TEST(ResourceImages, PngEntriesHaveTheirFormatAndDecodeWithoutMask)
{
    for (const Expected& x : kTable) {
        if (x.kind == Kind::Gif || x.kind == Kind::Text)
            continue;
        SCOPED_TRACE(x.name);
        std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(x.name));
        ASSERT_TRUE(in);
        const PngInfo png = ParsePng(ReadAll(*in));
        ASSERT_TRUE(png.valid);
        EXPECT_EQ(png.width, unsigned(x.width));
        EXPECT_EQ(png.height, unsigned(x.height));
        EXPECT_EQ(png.bitDepth, 8);
        // PNG colour types: 3 palette, 2 RGB, 6 RGB with alpha.
        EXPECT_EQ(png.colourType, x.kind == Kind::Palette ? 3 : x.kind == Kind::Rgb ? 2 : 6);
        if (x.kind == Kind::Palette) {
            EXPECT_EQ(png.paletteBytes, 128u * 3) << "a palette of 128 colours";
            EXPECT_FALSE(png.hasTrns) << "the background has no transparency";
        }

        const wxImage img = CCUtil::LoadResourceImage(x.name);
        ASSERT_TRUE(img.IsOk());
        EXPECT_EQ(img.GetWidth(), x.width);
        EXPECT_EQ(img.GetHeight(), x.height);
        EXPECT_EQ(img.HasAlpha(), x.kind == Kind::Rgba);
        EXPECT_FALSE(img.HasMask());
    }
}

TEST(ResourceImages, ArtworkFitsTheWindowItIsDrawnIn)
{
    const wxImage bg = CCUtil::LoadResourceImage(wxT("bg.png"));
    ASSERT_TRUE(bg.IsOk());
    // The buttons and the animation frames are shown at (348, 103) with no
    // shape: their outer ring of pixels must be the background there, or
    // the window shows a seam around them.
    auto expectBlends = [&bg](const wxImage& img, const wxString& what) {
        int mismatches = 0;
        for (int x = 0; x < img.GetWidth(); ++x) {
            for (int y = 0; y < img.GetHeight(); ++y) {
                if (x != 0 && y != 0 && x != img.GetWidth() - 1 && y != img.GetHeight() - 1)
                    continue;
                if (img.GetRed(x, y) != bg.GetRed(348 + x, 103 + y) ||
                    img.GetGreen(x, y) != bg.GetGreen(348 + x, 103 + y) ||
                    img.GetBlue(x, y) != bg.GetBlue(348 + x, 103 + y))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << what;
    };

    for (const char* set : {"btn_start", "btn_stop"}) {
        std::vector<std::string> states;
        for (int s = 1; s <= 4; ++s) {
            const wxString name = wxString::Format("%s%d.png", set, s);
            expectBlends(CCUtil::LoadResourceImage(name), name);
            std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(name));
            states.push_back(ReadAll(*in));
        }
        // Normal, pressed, mouse-over and disabled are four different images.
        for (size_t a = 0; a < states.size(); ++a)
            for (size_t b = a + 1; b < states.size(); ++b)
                EXPECT_NE(states[a], states[b]) << set << " states " << a + 1 << " and " << b + 1;
    }
    for (const char* gif : {"starting.gif", "stopping.gif"}) {
        std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(gif));
        wxGIFDecoder dec;
        ASSERT_EQ(dec.LoadGIF(*in), wxGIF_OK) << gif;
        for (unsigned f = 0; f < dec.GetFrameCount(); ++f) {
            wxImage frame;
            ASSERT_TRUE(dec.ConvertToImage(f, &frame));
            expectBlends(frame, wxString::Format("%s frame %u", gif, f));
        }
    }

    // Indicators and the help icon are round: transparent corners, opaque
    // centre, so a shape taken from the alpha channel is a disc.
    for (const char* name : {"ind1.png", "ind2.png", "ind3.png", "help.png"}) {
        const wxImage img = CCUtil::LoadResourceImage(name);
        const int w = img.GetWidth();
        EXPECT_EQ(img.GetAlpha(0, 0), 0) << name;
        EXPECT_EQ(img.GetAlpha(w - 1, w - 1), 0) << name;
        EXPECT_EQ(img.GetAlpha(w / 2, w / 2), 255) << name;
    }
}

TEST(ResourceAnimations, EightFramesOf70MsRepeatingForever)
{
    for (const char* name : {"starting.gif", "stopping.gif"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(name));
        ASSERT_TRUE(in);
        const std::string bytes = ReadAll(*in);
        EXPECT_EQ(bytes.compare(0, 6, "GIF89a"), 0);
        EXPECT_EQ(GifLoopCount(bytes), 0) << "loop count 0 repeats without end";

        wxMemoryInputStream mem(bytes.data(), bytes.size());
        wxGIFDecoder dec;
        ASSERT_EQ(dec.LoadGIF(mem), wxGIF_OK);
        EXPECT_EQ(dec.GetAnimationSize(), wxSize(171, 82));
        ASSERT_EQ(dec.GetFrameCount(), 8u);
        for (unsigned f = 0; f < 8; ++f) {
            EXPECT_EQ(dec.GetDelay(f), 70) << "frame " << f;
            EXPECT_EQ(dec.GetFrameSize(f), wxSize(171, 82)) << "frame " << f;
            EXPECT_EQ(dec.GetFramePosition(f), wxPoint(0, 0)) << "frame " << f;
        }

        // The main window's road: the toolkit's animation loader with
        // automatic type detection on the resource stream. (On GTK it is
        // gdk-pixbuf's loader, which reports no frames of its own; frames
        // and timing are checked through the decoder above.)
        std::unique_ptr<wxInputStream> again(CCUtil::GetResourceStream(name));
        wxAnimation anim;
        ASSERT_TRUE(anim.Load(*again, wxANIMATION_TYPE_ANY));
        EXPECT_TRUE(anim.IsOk());
        EXPECT_EQ(anim.GetSize(), wxSize(171, 82));
    }
}

TEST(ResourceLookup, EveryNameGivesAStreamOverItsBytesInPlace)
{
    for (const Expected& x : kTable) {
        SCOPED_TRACE(x.name);
        const orvResourceEntry* e = nullptr;
        for (int i = 0; i < orvGetResourceCount(); ++i)
            if (wxString(orvGetResourceEntry(i)->name) == x.name)
                e = orvGetResourceEntry(i);
        ASSERT_NE(e, nullptr);
        std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(x.name));
        ASSERT_TRUE(in);
        EXPECT_EQ(in->GetLength(), wxFileOffset(e->size));
        // The stream reads the table itself; nothing is copied out of it.
        auto* mem = dynamic_cast<wxMemoryInputStream*>(in.get());
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(static_cast<const void*>(mem->GetInputStreamBuffer()->GetBufferStart()),
                  static_cast<const void*>(e->data));
        EXPECT_TRUE(ReadAll(*in) == Bytes(*e));
    }
}

TEST(ResourceLookup, NamesAreComparedExactlyAndInFull)
{
    const char* missing[] = {"BG.PNG", "Bg.png", "bg", "", "bg.png ", " bg.png", "resources/bg.png",
                             "bg.pn", "help.PNG", "cc", "cc128.png"};
    for (const char* name : missing) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CCUtil::GetResourceStream(name), nullptr);
        try {
            CCUtil::LoadResourceImage(name);
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), wxString(wxT("Resource not found - ")) + name);
        }
    }
}

TEST(ResourceImages, EntriesThatAreNotPngCannotBeLoadedAsImages)
{
    for (const char* name : {"starting.gif", "stopping.gif", "default.settings.php"}) {
        SCOPED_TRACE(name);
        ErrorCollector log;
        try {
            CCUtil::LoadResourceImage(name);
            ADD_FAILURE() << "no exception";
        } catch (const CCException& e) {
            EXPECT_EQ(e.GetMessage(), wxString(wxT("Cannot load image - ")) + name);
        }
        // The exception's own log line is the only report: the decoder adds
        // no error of its own (start-up would show it as a second box).
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_TRUE(log.errors[0].Contains(wxString(wxT("Cannot load image - ")) + name)) << log.errors[0];
    }
}

TEST(ResourceTemplate, SettingsTemplateIsPhpTheSiteManagerCanEdit)
{
    const orvResourceEntry* e = orvGetResourceEntry(15);
    ASSERT_NE(e, nullptr);
    std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(wxT("default.settings.php")));
    ASSERT_TRUE(in);
    const std::string text = ReadAll(*in);
    EXPECT_EQ(text.size(), size_t(e->size));
    EXPECT_EQ(text.compare(0, 5, "<?php"), 0);
    // Written back with the ISO-8859-1 converter and line feeds only.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80) << "ASCII only";

    // The first update of a site comments out the empty $databases line;
    // the template must hold exactly one such line, uncommented.
    wxRegEx empty(wxT("^\\s*\\$databases\\s*=\\s*array\\s*\\(\\s*\\)\\s*;.*$"), wxRE_ADVANCED | wxRE_NEWLINE);
    ASSERT_TRUE(empty.IsValid());
    wxString all = wxString::FromAscii(text.c_str());
    EXPECT_EQ(empty.ReplaceAll(&all, wxT("//\\0")), 1);
    EXPECT_NE(text.find("\n$db_url = 'mysql://username:password@localhost/databasename';\n"), std::string::npos);
    EXPECT_NE(text.find("\n$db_prefix = '';\n"), std::string::npos);

    // PHP itself accepts it, and running it prints nothing (no warning of a
    // setting PHP 8 refuses).
    orvtest::TempDir dir;
    const wxString path = dir.File(wxT("settings.php"));
    orvtest::WriteBytes(path, text);
    wxArrayString out, err;
    const wxString php = wxT("php -n -d error_reporting=-1 -d display_errors=stderr ");
    EXPECT_EQ(wxExecute(php + wxT("-l ") + path, out, err, wxEXEC_SYNC | wxEXEC_NODISABLE), 0)
        << wxJoin(out, '\n') << wxJoin(err, '\n');
    out.clear();
    err.clear();
    EXPECT_EQ(wxExecute(php + path, out, err, wxEXEC_SYNC | wxEXEC_NODISABLE), 0);
    EXPECT_TRUE(out.empty() && err.empty()) << wxJoin(out, '\n') << wxJoin(err, '\n');
}

TEST(ResourceLookup, LookupsAndDecodingAreSafeFromManyThreads)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int round = 0; round < 10; ++round) {
                for (const Expected& x : kTable) {
                    std::unique_ptr<wxInputStream> in(CCUtil::GetResourceStream(x.name));
                    if (!in || ReadAll(*in).size() != size_t(in->GetLength())) {
                        ++failures;
                        continue;
                    }
                    if (x.kind == Kind::Gif || x.kind == Kind::Text)
                        continue;
                    const wxImage img = CCUtil::LoadResourceImage(x.name);
                    if (img.GetWidth() != x.width || img.GetHeight() != x.height)
                        ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ResourceIcon, FiveRgbaSizesLargestFirst)
{
    const int sizes[] = {128, 64, 48, 32, 16};
    ASSERT_EQ(orvGetIconResourceCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const orvResourceEntry* e = orvGetIconResourceEntry(i);
        ASSERT_NE(e, nullptr);
        const wxString name = wxString::Format("cc%d.png", sizes[i]);
        EXPECT_EQ(wxString(e->name), name);
        EXPECT_TRUE(Bytes(*e) == SourceFile(wxT("icons/") + name)) << name;
        const PngInfo png = ParsePng(Bytes(*e));
        ASSERT_TRUE(png.valid) << name;
        EXPECT_EQ(png.width, unsigned(sizes[i]));
        EXPECT_EQ(png.height, unsigned(sizes[i]));
        EXPECT_EQ(png.colourType, 6) << "32-bit RGBA";
        EXPECT_EQ(png.bitDepth, 8);
    }
}

TEST(ResourceIcon, BundleHoldsEverySizeOfTheWindowIcon)
{
    if (!HasDisplay())
        GTEST_SKIP() << "icons need the toolkit's display (run under xvfb-run)";
    const wxIconBundle bundle = orvLoadAppIconBundle();
    ASSERT_EQ(bundle.GetIconCount(), 5u);
    for (int size : {128, 64, 48, 32, 16}) {
        const wxIcon icon = bundle.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(icon.GetHeight(), size);
    }
}
