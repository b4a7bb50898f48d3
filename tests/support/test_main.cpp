// Test main: brings up wxWidgets around GoogleTest. With a display
// (DISPLAY set, as under xvfb-run) a GUI application object is made so that
// window tests can create windows; without one a console application is
// enough for everything below the windows.
//
// Test programs run in parallel, and window tests move the pointer and
// press keys through the X server: each program therefore gets an X
// display of its own (a private Xvfb) in place of the shared one, so that
// no two programs click into each other's windows.
#include "core/bg_command.h"
#include "core/common.h"
#include "support/program_runner.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    std::unique_ptr<orvtest::PrivateDisplay> display;
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) {
        // ORV_TEST_SHARED_DISPLAY=1 keeps the given display, to watch a
        // test run on a screen of one's own.
        if (!std::getenv("ORV_TEST_SHARED_DISPLAY")) {
            display.reset(new orvtest::PrivateDisplay(false));
            if (!display->Ok()) {
                fprintf(stderr, "no private X display could be started\n");
                return 2;
            }
            setenv("DISPLAY", display->Name().c_str(), 1);
        }
        wxApp::SetInstance(new wxApp());
    }
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "wxWidgets could not be initialised\n");
        return 2;
    }
    // Through the console base: without a display the object is not a wxApp.
    wxAppConsole::GetInstance()->CallOnInit();
    wxImage::AddHandler(new wxPNGHandler);
    // Keep the toolkit's own error boxes and stderr noise out of tests that
    // do not install a log target of their own.
    wxLog::SetActiveTarget(new wxLogStderr());

    int rc = RUN_ALL_TESTS();
    // The command worker must end while the toolkit still runs: its
    // clean-up waits for every thread it knows of.
    orvSingleton<orvBgCommandScheduler>::Destroy();
    wxEntryCleanup();
    return rc;
}
