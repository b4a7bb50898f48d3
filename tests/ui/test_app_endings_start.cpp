// Endings that meet the start-up: while it runs, and while its "Error" box
// is shown.
#include "ui/app_endings_test.h"

using namespace appsignals;

TEST_F(AppEndings, DuringStartUpStopsTheStackWithinSeconds)
{
    EveryEndingStopsTheStackWithinSeconds(Endings::DuringStartUp);
}
