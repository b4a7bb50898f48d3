// Handing a file the program wrote to the desktop user where the user chose
// to have it (an exported site archive).
//
// The program runs as root, and the file is never written at its name
// directly: a new file is made beside the name, filled from the program's
// own copy through its descriptor, and renamed over whatever lies at the
// name (a link included), which is replaced, never followed.
//
// The place is reached with the user's own rights, by a child process that
// takes on their uid and groups: their own links lead where they lead for
// them, and a place or a link of another user gains nothing the user could
// not do themselves. When root itself is at the desktop, root's folder walk
// reaches it (platform/safe_files.h).
#pragma once

#include "platform/run_as.h"

#include <wx/string.h>

// Puts a copy of the regular file from (in a folder of the program's own)
// at the name to, as a file of user (root's when user.IsRoot()) that only its
// owner may read and write (0600). A folder at to is not replaced
// (EISDIR). 0, or the system's error code (from the user's child as well;
// EPERM, with the child's line in the log, when it could not become the
// user); to is left as it was on failure.
int orvHandFileToUser(const wxString& from, const wxString& to, const orvUserIdentity& user);
