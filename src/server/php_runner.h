// The PHP runners: a stack's PHP installation run as a command-line program.
//
// orvGetPhpInfo gives the phpinfo page of one PHP entry (the Config page
// writes it to a temporary HTML file and opens it in the browser);
// orvRunPhpScript runs a script with the PHP entry that the web server uses
// now (the setup script of a new site). Such a script loads a codebase's
// PHP, which root never runs: it runs as the user orvCodebaseOwner names
// (never root), whoever can change that PHP or else the web server's user,
// who runs the same PHP for every request anyway. Both take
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

// Who runs the codebase's PHP (platform/run_as.h: the one user who can
// change where the codebase lies, the web server's user when that is root
// alone; never root). Throws CCException "Cannot find the owner of the
// codebase '<codebase>': <reason>" when there is none: no such folder, a
// link, a user who is none of the system's, or, named in the reason, two
// users on the way or a folder that others may change. *judged (when
// given) holds the codebase folder that was judged (orvFolderOwner).
orvUserIdentity orvCodebaseOwner(const wxString& codebase, orvFd* judged = nullptr);

// A program of a codebase (drush, a PHP script) about to run: who runs it
// (orvCodebaseOwner), the codebase folder that was judged, held open, and
// a home folder made for the run, theirs to write (an orvUserDropFolder
// named prefix and random characters in the temporary folder), which goes
// with everything in it when the object does.
class orvCodebaseRun {
public:
    // Throws what orvCodebaseOwner throws, and CCException
    // orvTempFolderFailure(prefix, <error>) when the home folder cannot be
    // made.
    orvCodebaseRun(const wxString& codebase, const wxString& prefix);

    const orvUserIdentity& Who() const { return m_who; }
    // The codebase folder that was judged: a program runs in it through its
    // descriptor, and is given its path as the system names it
    // (orvFolderPath), never the path as it was given, whose ".." or
    // another user's folders on the way may lead elsewhere by now.
    orvChildFolder Codebase() const { return orvChildFolder(m_codebasePath, m_codebase.Get()); }
    // The home folder, where the program may also leave a file for root.
    const orvUserDropFolder& Home() const { return m_home; }
    // orvUserEnvironment for Who() with dirs first in PATH and Home() as
    // HOME.
    orvEnvVarMap Environment(const wxString& dirs) const;

private:
    orvFd m_codebase;  // before m_who, which is judged into it
    orvUserIdentity m_who;
    wxString m_codebasePath;
    orvUserDropFolder m_home;
};

// The message of a folder named prefix and random characters that could not
// be made in the temporary folder for the error code err: "Cannot create
// '<temporary folder>/<prefix>'", then the reason (orvFailureReason) on a
// line of its own.
wxString orvTempFolderFailure(const wxString& prefix, int err);

// Runs script with the command-line interpreter and php.ini of the active
// PHP entry ([services] activePhp), followed by args unchanged, and returns
// the interpreter's exit code (not thrown when it is not 0). The script's
// path and args reach the interpreter on its standard input, never on a
// command line other users can read; the script finds them in $argv as if
// started directly, with its standard input already read to the end. The
// standard output and error are stored through the pointers that are not
// null. The script loads the PHP of codebase (the folder of the codebase,
// the stack's own one for a site without its own): it runs as the user of
// orvCodebaseRun, in the folder that was judged, with that run's
// environment (the PHP entry's folder first in PATH) and home folder.
// Throws what the process layer throws, what orvCodebaseRun throws, and
// std::out_of_range when activePhp is outside the list.
int orvRunPhpScript(const wxString& script, const wxArrayString& args, const wxString& codebase,
                    wxString* out = nullptr, wxString* err = nullptr);
