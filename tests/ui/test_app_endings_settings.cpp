// Endings that meet the window with something open over Settings: a message
// box, a question, a file chooser, a pop-up menu.
#include "ui/app_endings_test.h"

using namespace appsignals;

TEST_F(AppEndings, OverWhateverIsOpenOverSettingsStopsTheStackWithinSeconds)
{
    EveryEndingStopsTheStackWithinSeconds(Endings::OverSettings);
}
