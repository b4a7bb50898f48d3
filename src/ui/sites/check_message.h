// The end of a site dialog's OK check, shared by the site, import and
// export dialogs: their checks (plain functions the tests call without a
// window) give an empty message when what was typed is in order, else the
// text the user must read before the dialog may close.
#pragma once

#include <wx/string.h>

// True for an empty message; otherwise shows message in an "Error" box
// and returns false, so that the dialog stays open with what was typed.
bool orvCheckPassed(const wxString& message);
