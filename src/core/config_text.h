// Whether a typed or chosen value can go into the stack's configuration
// files (Apache's, php.ini, my.cnf, settings.php, the hosts file) and the
// program's INI files as it is.
//
// None of these formats can carry every character: Apache has no escape for
// a line break and ends a quoted value at '"' (and a section at '>'), the
// INI format has no escapes at all, and settings.php takes values inside PHP
// strings. The dialogs refuse such a value where it is typed or chosen, with
// the message below, so that what the user typed is still there to correct;
// the writers themselves refuse it again when it arrives from elsewhere.
#pragma once

#include <wx/string.h>

// True when value holds no control character (line breaks and tabs
// included) and none of '"', '<', '>' and '\'.
bool orvIsConfigSafeText(const wxString& value);

// An empty text when orvIsConfigSafeText(value); else the message that
// names what (for example "Codebase path") and shows the value with its
// control characters written as \xNN.
wxString orvCheckConfigText(const wxString& what, const wxString& value);
