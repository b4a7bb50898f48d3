// Handing a file the program wrote to the desktop user: under a fixed name
// in a shared folder (the phpinfo page in the temporary folder, which the
// user's browser then opens), or where the user chose to have it (an
// exported site archive).
//
// The program runs as root. Writing straight to a fixed name in a folder
// everybody may write to would let another local user put a link there and
// have root overwrite any file, or swap the page for one of their own. So
// the file is written first in a folder only the program can enter
// (orvPrivateDir), given to the desktop user there, and then renamed to its
// shared name: a rename replaces whatever lies at that name (a link
// included) without ever following it, and in a sticky folder only the
// file's owner and root may remove or replace the result.
#pragma once

#include "platform/desktop_launch.h"

#include <wx/string.h>

// Moves the regular file at from to the name to, as a file of user (root
// keeps it when user.isRoot) that only its owner may read and write
// (0600). from must lie on the same file system as to and must not be a
// link. Refuses (EPERM) a target folder in which somebody other than root,
// the program or the user could replace the file: one writable by its
// group or by everybody without the sticky bit, or owned by another user.
// 0, or the system's error code; from is left in place on failure.
int orvHandFileToUser(const wxString& from, const wxString& to, const orvDesktopUser& user);
