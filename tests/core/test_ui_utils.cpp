// Helpers of the user interface: wrapping a text to a window's width (needs
// a display: run under xvfb-run), state codes, the editor and the browser.
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using orvtest::ReadBytes;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

bool HaveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d && *d && wxTheApp && wxTheApp->IsGUI();
}

int Width(wxWindow* win, const wxString& s)
{
    int w = 0, h = 0;
    win->GetTextExtent(s, &w, &h);
    return w;
}

constexpr wxUint32 Code(char a, char b, char c, char d)
{
    return (wxUint32((unsigned char)a) << 24) | (wxUint32((unsigned char)b) << 16) |
           (wxUint32((unsigned char)c) << 8) | wxUint32((unsigned char)d);
}

// Puts a folder with a fake "xdg-open" first on PATH for one test. The
// fake records its argument count and arguments in a file, then lingers so
// that a caller that waited for it would be seen waiting.
class FakeXdgOpen {
public:
    explicit FakeXdgOpen(const TempDir& dir, int lingerSec)
        : m_out(dir.File(wxT("args.txt")))
    {
        wxString bin = dir.File(wxT("bin"));
        mkdir(bin.utf8_str(), 0755);
        wxString script = bin + wxT("/xdg-open");
        WriteBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + std::string(m_out.utf8_str()) +
                               ".tmp'\nmv '" + std::string(m_out.utf8_str()) + ".tmp' '" +
                               std::string(m_out.utf8_str()) + "'\nsleep " + std::to_string(lingerSec) +
                               "\n");
        chmod(script.utf8_str(), 0755);
        m_hadPath = wxGetEnv(wxT("PATH"), &m_oldPath);
        wxSetEnv(wxT("PATH"), bin + wxT(":") + m_oldPath);
    }
    ~FakeXdgOpen()
    {
        if (m_hadPath)
            wxSetEnv(wxT("PATH"), m_oldPath);
    }

    // The recorded lines, once the fake has run (empty on time-out).
    std::string WaitForArgs()
    {
        orvtest::PumpUntil([&] { return orvtest::FileExists(m_out); }, 5000);
        return ReadBytes(m_out);
    }
    void Reset() { wxRemoveFile(m_out); }

private:
    wxString m_out;
    wxString m_oldPath;
    bool m_hadPath = false;
};

// Collects the message-level lines logged on this thread.
class CaptureLog : public wxLog {
public:
    std::vector<wxString> lines;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level == wxLOG_Message)
            lines.push_back(msg);
    }
};

}  // namespace

TEST(WrapText, FitsTextToTheWidthBreakingBetweenAnyCharacters)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxT("wrap"));
    wxStaticText* label = new wxStaticText(frame, wxID_ANY, wxT(""), wxDefaultPosition, wxSize(120, 40));
    label->SetSize(120, 40);

    // A text that fits comes back as it is, blanks and all.
    EXPECT_EQ(CCUtil::WrapText(wxT("ab c"), label, 500), wxT("ab c"));

    const wxString text = wxT("http://my.site.local:8080/a/rather/long/path with blanks_and_more_words");
    const int widths[] = {40, 90, 150, Width(label, wxT("W")) + 1};
    for (int width : widths) {
        SCOPED_TRACE(width);
        wxString wrapped = CCUtil::WrapText(text, label, width);
        wxArrayString lines = wxStringTokenize(wrapped, wxT("\n"), wxTOKEN_RET_EMPTY_ALL);
        ASSERT_GT(lines.size(), 1u);

        wxString joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            joined += lines[i];
            ASSERT_FALSE(lines[i].empty());
            if (i + 1 < lines.size()) {
                // Every line but the last fits, and is as long as it can be:
                // with the next line's first character it would not fit.
                EXPECT_LE(Width(label, lines[i]), width) << lines[i];
                EXPECT_GT(Width(label, lines[i] + lines[i + 1][0]), width) << lines[i];
            } else {
                // The last one may overhang by its final character.
                EXPECT_LE(Width(label, lines[i].substr(0, lines[i].length() - 1)), width) << lines[i];
            }
        }
        // Nothing lost or added but the line feeds, blanks included.
        EXPECT_EQ(joined, text);
    }

    // -1: the window's own width.
    int own = label->GetSize().GetWidth();
    EXPECT_EQ(CCUtil::WrapText(text, label, -1), CCUtil::WrapText(text, label, own));
    EXPECT_NE(CCUtil::WrapText(text, label, -1), text);

    // Narrower than any character: one character a line, from the second
    // line on two where the first had not been cut yet.
    wxString narrow = CCUtil::WrapText(wxT("abcd"), label, 0);
    EXPECT_EQ(narrow, wxT("a\nb\ncd"));

    frame->Destroy();
    orvtest::PumpEvents();
}

TEST(StateToString, FourBytesMostSignificantFirst)
{
    const struct {
        wxUint32 code;
        const wchar_t* text;
    } cases[] = {
        {Code('n', 'o', 't', 'R'), L"notR"},
        {Code('r', 'u', 'n', ' '), L"run "},
        {Code('s', 't', 'r', 't'), L"strt"},
        {Code('A', '\0', 'B', 'C'), L"A"},
        {Code('\0', 'x', 'y', 'z'), L""},
        {0, L""},
        {Code('\xe9', 'a', 'b', 'c'), L"\u00e9abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CCUtil::StateToString(c.code), wxString(c.text));
    }
}

TEST(Editor, StartsWithThePathAsOneArgumentWithoutWaiting)
{
    TempDir dir;
    FakeXdgOpen fake(dir, 3);
    EXPECT_EQ(CCUtil::GetEditorPath(), wxT("xdg-open"));

    wxString file = dir.File(wxT("my logs/error log.txt"));
    auto t0 = std::chrono::steady_clock::now();
    CCUtil::OpenInEditor(file);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(fake.WaitForArgs(), "1\n" + std::string(file.utf8_str()) + "\n");

    // A path that a caller quoted already reaches the editor without quotes.
    fake.Reset();
    CCUtil::OpenInEditor(wxT("\"") + file + wxT("\""));
    EXPECT_EQ(fake.WaitForArgs(), "1\n" + std::string(file.utf8_str()) + "\n");
}

TEST(Browser, LogsTheAddressUnchanged)
{
    TempDir dir;
    FakeXdgOpen fake(dir, 0);

    CaptureLog* capture = new CaptureLog;
    wxLog* old = wxLog::SetActiveTarget(capture);
    wxLogLevel oldLevel = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Info);
    bool wasEnabled = wxLog::EnableLogging(true);

    const wxString url = wxT("http://127.0.0.1:9/%d%s?q=100%");
    bool started = CCUtil::OpenBrowser(url);
    wxLog::FlushActive();
    std::vector<wxString> lines = capture->lines;

    wxLog::EnableLogging(wasEnabled);
    wxLog::SetLogLevel(oldLevel);
    wxLog::SetActiveTarget(old);
    delete capture;

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], wxT("Open URL in browser:'http://127.0.0.1:9/%d%s?q=100%'"));
    // Without a desktop handler the toolkit falls back to xdg-open: the
    // address reaches it unchanged.
    if (started) {
        EXPECT_EQ(fake.WaitForArgs(), "1\n" + std::string(url.utf8_str()) + "\n");
    }
}
