// Test main: brings up wxWidgets around GoogleTest. With a display
// (DISPLAY set, as under xvfb-run) a GUI application object is made so that
// window tests can create windows; without one a console application is
// enough for everything below the windows.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY"))
        wxApp::SetInstance(new wxApp());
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
    wxEntryCleanup();
    return rc;
}
