// The PHP runners: a stack's PHP installation run as a command-line program.
//
// orvGetPhpInfo gives the phpinfo page of one PHP entry (the Config page
// writes it to a temporary HTML file and opens it in the browser);
// orvRunPhpScript runs a script with the PHP entry that the web server uses
// now (the setup script of a new site). A script that loads a codebase's
// PHP runs as the owner of that codebase (orvCodebaseOwner), unless that is
// root: the owner can write that PHP, and root must not run it. Both take
// the entries from the process-wide configuration, run on the caller's
// thread and wait for the interpreter to end. Output comes as the process layer returns it: one
// character per byte (ISO-8859-1), so writing it back the same way gives
// the interpreter's bytes unchanged.
#pragma once

#include "platform/run_as.h"

#include <wx/arrstr.h>
#include <wx/string.h>

// The phpinfo page of the PHP entry at index (static configuration): its
// CGI interpreter run with "-i" and its php.ini, the HTTP headers before the
// document type cut off and every self-closed image tag removed. Throws
// CCException "Failed to get phpinfo output from '<program>'\nSTDERR:<text>"
// when the interpreter ends with another code than 0, orvAprException when
// it cannot be started, std::out_of_range for an index outside the list.
wxString orvGetPhpInfo(int index);

// The owner of the codebase folder (platform/run_as.h: read through a
// descriptor, a link where others can write not followed), who runs the
// codebase's PHP. Throws CCException "Cannot find the owner of the codebase
// '<codebase>': <reason>" when there is none (no such folder, a link, an
// owner who is no user of the system).
orvUserIdentity orvCodebaseOwner(const wxString& codebase);

// Runs script with the command-line interpreter and php.ini of the active
// PHP entry ([services] activePhp), followed by args unchanged, and returns
// the interpreter's exit code (not thrown when it is not 0). The script's
// path and args reach the interpreter on its standard input, never on a
// command line other users can read; the script finds them in $argv as if
// started directly, with its standard input already read to the end. The
// standard output and error are stored through the pointers that are not
// null. With codebase given (the folder of the codebase whose PHP the script
// loads) and owned by another user than root, the interpreter runs as that
// user, in that folder, with the environment of orvUserEnvironment (the
// PHP entry's folder first in PATH); otherwise as the program, with its
// environment. Throws what the process layer throws, what
// orvCodebaseOwner throws, and std::out_of_range when activePhp is outside
// the list.
int orvRunPhpScript(const wxString& script, const wxArrayString& args, wxString* out = nullptr,
                    wxString* err = nullptr, const wxString& codebase = wxString());
