// The read-only path fields of the Config and Logs pages: as wide as the
// whole path, so that it can be read without scrolling through the field.
#pragma once

#include <wx/string.h>

class wxTextCtrl;
class wxWindow;

// A read-only one-line field holding path, at least minWidth pixels wide
// and wider where the path needs it.
wxTextCtrl* orvNewPathField(wxWindow* parent, const wxString& path, int minWidth);
