// The toolkit's assertions during a window test: recorded instead of shown
// in the toolkit's own message box (which would wait for a click nobody
// makes), then each one reported as a failure of the test.
#pragma once

#include <wx/debug.h>
#include <wx/string.h>

namespace orvtest {

class AssertRecorder {
public:
    // Forgets what earlier tests recorded and takes over the handler.
    void Start();
    // Gives the handler back, if Start took it, and fails the running test
    // once per recorded assertion.
    void Stop();

private:
    static void Record(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg);

    bool m_started = false;
    wxAssertHandler_t m_previous = nullptr;
};

}  // namespace orvtest
