// The exception family and the log file's line format.
#include "core/exception.h"
#include "core/log_file.h"
#include "core/log_secrets.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/regex.h>
#include <wx/thread.h>

#include <regex>
#include <thread>

using orvtest::TempDir;

namespace {

// Installs a wxLogFile on a private file for one test and restores the
// previous target afterwards.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.File(wxT("log.txt"));
        m_prevLevel = wxLog::GetLogLevel();
        wxLog::SetLogLevel(wxLOG_Info);
        wxLog::SetVerbose(true);
        wxLog::EnableLogging(true);
        m_prev = wxLog::SetActiveTarget(new wxLogFile(m_path));
    }
    void TearDown() override
    {
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget(m_prev);
        wxLog::SetLogLevel(m_prevLevel);
    }
    std::string Contents()
    {
        wxLog::FlushActive();
        return orvtest::ReadBytes(m_path);
    }

    TempDir m_dir;
    wxString m_path;
    wxLog* m_prev = nullptr;
    wxLogLevel m_prevLevel = wxLOG_Max;
};

// "[t:<id>] HH:MM:SS: " at the start of a line.
const char* kPrefix = R"(\[t:[0-9]+\] [0-9]{2}:[0-9]{2}:[0-9]{2}: )";

void ThrowAtLine167()
{
#line 167
    throw CCSiteMgrException(__TFILE__, __LINE__, wxT("Site with host 'a.b' not found"));
}

}  // namespace

TEST_F(LogFileTest, ExceptionIsLoggedOnceWithFileLineAndMessage)
{
    try {
        ThrowAtLine167();
    } catch (const CCException& e) {
        // Copies made while handling the exception log nothing further.
        CCException copy(e);
        CCException copy2(copy);
        EXPECT_EQ(copy2.GetMessage(), wxT("Site with host 'a.b' not found"));
        EXPECT_EQ(e.GetLine(), 167);
        EXPECT_EQ(e.GetFullMessage(),
                  wxString::Format(wxT("[%s:167] Site with host 'a.b' not found"), e.GetFile()));
    }
    std::string text = Contents();
    std::regex line(std::string("^") + kPrefix +
                    R"(Error: Exception: \[.*test_exception_log\.cpp:167\] Site with host 'a\.b' not found\r\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogFileTest, LevelsAndPercentTextAreWrittenAsGiven)
{
    wxLogMessage("%s", "plain %s and %d stay");
    wxLogWarning("careful");
    wxLogError("bad");
    wxLogInfo("verbose line");
    wxLogDebug("never written");
    wxLogTrace("mask", "never written");
    std::string text = Contents();
    std::regex lines(std::string("^") + kPrefix + R"(plain %s and %d stay\r\n)" + kPrefix +
                     R"(Warning: careful\r\n)" + kPrefix + R"(Error: bad\r\n)" + kPrefix +
                     R"(verbose line\r\n$)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(LogFileTest, MultiLineMessageContinuesWithoutPrefix)
{
    CCException e(__TFILE__, __LINE__, wxT("Configuration file not found\n/x/y/dynamic.ini"));
    std::string text = Contents();
    std::regex lines(std::string("^") + kPrefix +
                     R"(Error: Exception: \[[^\]]*\] Configuration file not found\r\n/x/y/dynamic\.ini\r\n$)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(LogFileTest, LinesFromOtherThreadsAreQueuedAndWrittenByTheMainThread)
{
    std::thread worker([] {
        wxLogMessage("from worker 1");
        wxLogMessage("from worker 2");
    });
    worker.join();
    wxLogMessage("main after");
    std::string text = Contents();
    std::string mainId = std::to_string(static_cast<unsigned long>(wxThread::GetCurrentId()));
    // Every line carries the main thread's id; the worker's lines keep their order.
    size_t p1 = text.find("from worker 1"), p2 = text.find("from worker 2");
    ASSERT_NE(p1, std::string::npos) << text;
    ASSERT_NE(p2, std::string::npos) << text;
    EXPECT_LT(p1, p2);
    std::regex prefix(R"(\[t:([0-9]+)\])");
    int count = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), prefix), end; it != end; ++it, ++count)
        EXPECT_EQ((*it)[1].str(), mainId);
    EXPECT_EQ(count, 3);
}

TEST_F(LogFileTest, SecretsInAnExceptionAreMaskedInTheLogOnly)
{
    wxString shown;
    {
        orvLogSecretScope secrets(wxT("s3cr%t pw"));
        secrets.Add(wxT("czNjciV0IHB3"));
        try {
            throw CCDBException(__TFILE__, __LINE__,
                                wxT("You have an error near 's3cr%t pw' (czNjciV0IHB3)\nat line 1"));
        } catch (const CCException& e) {
            shown = e.GetMessage();
        }
    }
    // The user's own message stays whole; the log has the mask in place of
    // every form of the secret, on every line of the message.
    EXPECT_EQ(shown, wxT("You have an error near 's3cr%t pw' (czNjciV0IHB3)\nat line 1"));
    const std::string text = Contents();
    std::regex lines(std::string("^") + kPrefix +
                     R"(Error: Exception: \[[^\]]*\] You have an error near '\*{8}' \(\*{8}\)\r\nat line 1\r\n$)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

// At exit the last line is written at once on the user-interface thread,
// while the lines of other threads wait in the toolkit's queue for that
// thread to be idle: without the flush they land after the last line, or
// nowhere. The queued lines go first.
TEST_F(LogFileTest, QueuedLinesOfOtherThreadsAreWrittenBeforeTheLastLine)
{
    std::thread early([] { wxLogMessage("queued while running"); });
    early.join();
    wxLogMessage("written at once");
    std::string text = orvtest::ReadBytes(m_path);
    ASSERT_NE(text.find("written at once"), std::string::npos) << text;
    ASSERT_EQ(text.find("queued while running"), std::string::npos)
        << "the toolkit no longer queues: this test shows nothing";

    std::thread late([] { wxLogMessage("the worker's last line"); });
    late.join();
    // What the application's exit does.
    wxLogFile::FlushQueued();
    wxLogMessage(wxT("=== Logging stopped ==="));
    text = orvtest::ReadBytes(m_path);
    const size_t queued = text.find("queued while running");
    const size_t last = text.find("the worker's last line");
    const size_t stopped = text.find("=== Logging stopped ===");
    ASSERT_NE(stopped, std::string::npos) << text;
    EXPECT_LT(queued, stopped) << text;
    EXPECT_LT(last, stopped) << text;
    EXPECT_LT(queued, last) << text;
}

TEST_F(LogFileTest, DisabledLoggingDiscardsExceptionLines)
{
    wxLog::EnableLogging(false);
    { CCException e(__TFILE__, __LINE__, wxT("You must be an administrator")); }
    wxLog::EnableLogging(true);
    EXPECT_EQ(Contents(), "");
}

TEST(LogFile, AppendsAcrossInstancesAndDropsLinesWhenFileCannotOpen)
{
    TempDir dir;
    wxString path = dir.File(wxT("piscript.log"));
    wxLog* prev = wxLog::SetActiveTarget(new wxLogFile(path));
    wxLogMessage("first run");
    delete wxLog::SetActiveTarget(new wxLogFile(path));
    wxLogMessage("second run");
    // A log file in a folder that does not exist: lines are dropped quietly.
    delete wxLog::SetActiveTarget(new wxLogFile(dir.File(wxT("missing/dir/log.txt"))));
    wxLogMessage("dropped");
    delete wxLog::SetActiveTarget(prev);
    std::string text = orvtest::ReadBytes(path);
    EXPECT_NE(text.find("first run\r\n"), std::string::npos);
    EXPECT_NE(text.find("second run\r\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_FALSE(orvtest::FileExists(dir.File(wxT("missing/dir/log.txt"))));
}
