// Starting a desktop program (the browser, the text editor) for the person
// at the desktop.
//
// The panel runs as root, started through sudo or pkexec. A browser or an
// editor started as root would hand root's rights to whatever page or file
// it opens, and would write root-owned files into the user's home. So the
// program runs as the desktop user who started the panel (SUDO_UID,
// SUDO_GID, SUDO_USER, or PKEXEC_UID), with that user's display, home and
// session bus and nothing else of the panel's environment; as root only
// when there is no such user (root logged in at the desktop itself).
//
// The program is started detached (its own session, reaped by the system),
// with its standard input on /dev/null and no other descriptor of the panel
// than standard output and error. CCUtil::OpenBrowser and
// CCUtil::OpenInEditor use it, on the user-interface thread.
#pragma once

#include "platform/os_linux.h"
#include "platform/run_as.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <string>
#include <vector>

class LinuxDesktop {
public:
    // The desktop user named by env (names upper-cased, as LinuxUtil::GetEnv
    // gives them): SUDO_UID (with SUDO_GID, else the user's own group) when
    // set and not 0, else PKEXEC_UID when set and not 0, else root (uid 0,
    // nothing else filled in), as orvLookUpUser gives them. False,
    // with the reason in *error, when the variables name a user that cannot
    // be resolved: the caller must then start nothing rather than start it
    // as root.
    static bool FindUser(const orvEnvVarMap& env, orvUserIdentity* user, wxString* error);

    // The environment of a program started for user: PATH and the locale
    // from env, DISPLAY, XAUTHORITY (when that file is known and the user
    // may read it: env's XAUTHORITY, else ~/.Xauthority), HOME, USER,
    // LOGNAME, XDG_RUNTIME_DIR (runtimeBase/UID, when it exists) and
    // DBUS_SESSION_BUS_ADDRESS (when runtimeBase/UID/bus exists), and the
    // desktop session's names. Each entry "NAME=value".
    static std::vector<std::string> UserEnvironment(const orvUserIdentity& user,
                                                    const orvEnvVarMap& env,
                                                    const std::string& runtimeBase = "/run/user");

    // Full path of an executable file called program in one of the folders
    // of pathList (":"-separated), or "" when there is none. A program
    // given with a "/" is returned as it is.
    static wxString FindOnPath(const wxString& program, const wxString& pathList);

    // The home folder of the desktop user of env, for the folders a file
    // chooser starts in; the program's own home when root is at the desktop
    // or the user cannot be resolved.
    static wxString HomeOf(const orvEnvVarMap& env);

    // Starts program (looked up on the panel's PATH) with args for the
    // desktop user of the panel's environment, without waiting for it.
    // True once the program has been executed; false, with the reason in
    // *error (when given), when it was not (no such program, no desktop
    // user to be found, the rights could not be dropped).
    static bool Launch(const wxString& program, const wxArrayString& args,
                       wxString* error = nullptr);
};
