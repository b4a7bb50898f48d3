// Endings that meet a command under way: a setup script that never ends,
// one that leaves programs that ignore the signals, and a command waiting
// for a database server that never answers.
#include "ui/app_endings_test.h"

using namespace appsignals;

TEST_F(AppEndings, WhileACommandRunsStopsTheStackWithinSeconds)
{
    EveryEndingStopsTheStackWithinSeconds(Endings::WhileCommandsRun);
}
