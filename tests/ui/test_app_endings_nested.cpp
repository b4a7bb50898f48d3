// Endings that meet the window with two dialogs open over it (a message box
// over the site dialog over Settings), and a second request that meets the
// stack's stop.
#include "ui/app_endings_test.h"

using namespace appsignals;

TEST_F(AppEndings, OverTwoDialogsOrTwiceStopsTheStackWithinSeconds)
{
    EveryEndingStopsTheStackWithinSeconds(Endings::OverTwoDialogsOrTwice);
}
