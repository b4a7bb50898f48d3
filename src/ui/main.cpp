// Program entry: the toolkit's application macro creates MyApp.
#include "ui/app.h"

wxIMPLEMENT_APP(MyApp);
