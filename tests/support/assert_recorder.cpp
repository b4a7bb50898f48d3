/*
 * Replaces the toolkit's assertion handler with Record while a test runs. Start clears the shared
 * list, then installs Record. Record may be called from any thread and appends one formatted line
 * per assertion under the mutex. Stop restores the earlier handler and reports each collected line
 * as a non-fatal test failure.
 */
#include "support/assert_recorder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace orvtest {

namespace {

// Site commands assert on the scheduler's worker thread too.
std::mutex g_lock;
std::vector<wxString> g_asserts;

}  // namespace

void AssertRecorder::Record(const wxString& file, int line, const wxString& func, const wxString& cond,
                            const wxString& msg)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_asserts.push_back(wxString::Format(wxT("%s:%d %s: %s %s"), file, line, func, cond, msg));
}

void AssertRecorder::Start()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_asserts.clear();
    }
    m_previous = wxSetAssertHandler(&AssertRecorder::Record);
    m_started = true;
}

void AssertRecorder::Stop()
{
    if (!m_started)
        return;
    wxSetAssertHandler(m_previous);
    m_started = false;
    std::vector<wxString> recorded;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Swapping the list out under the lock lets the failures be reported without holding it.
        recorded.swap(g_asserts);
    }
    for (const wxString& a : recorded)
        ADD_FAILURE() << "assertion: " << a;
}

}  // namespace orvtest
