// The panel's own run-time folder: the single-instance lock file and the
// socket of the single-instance server lie there.
//
// The panel runs as root. Whoever can write in the folder of the socket can
// tell the panel to close, and whoever can remove its lock file can start a
// second panel beside the first; HOME and XDG_RUNTIME_DIR cannot be trusted
// for this (sudo, sudo -E and pkexec leave different values, some of them
// the desktop user's own folders). The folder is therefore a fixed one that
// only root can enter: /run/orvpanel, mode 0700, owned by root. Tests move
// it below ORV_SYSTEM_ROOT, like the hosts file.
//
// Used by the application object at start-up.
#pragma once

#include <wx/string.h>

class orvRunDir {
public:
    // $ORV_SYSTEM_ROOT/run/orvpanel, or /run/orvpanel when the variable is
    // unset or empty. The path is not checked here.
    static wxString GetDefaultPath();

    // Makes path (made of a parent and the folder's own name) a real folder
    // owned by root with mode 0700, creating the parent (mode 0755) when it
    // is missing. A link or a file in its place is removed; a folder with
    // another owner or a wider mode is taken over and emptied of its files.
    // Refused (false, with the reason in *error) when the folder cannot be
    // made so, or when a folder on the way to it could be changed by
    // another user (not owned by root, or writable by others without the
    // sticky bit). The way is walked from "/" one folder at a time, each
    // judged before anything is looked up or made in it, and a link on it
    // is followed only where nobody but root can change its folder. On
    // success *realPath (when given) is the path with every link above the
    // folder resolved: use it, not path.
    static bool Prepare(const wxString& path, wxString* realPath, wxString* error);

    // Removes a lock file that no process holds a lock on (left behind by
    // an instance that was killed). The test is a POSIX record lock query,
    // so it stays right when the dead instance's process id has been reused.
    // Call it before this process takes its own lock on the file: closing
    // any descriptor of a file drops the caller's record locks on it.
    static void RemoveStaleLock(const wxString& lockPath);

    // Marks every descriptor of this process that is open on path
    // close-on-exec (for files that a library opened without the flag).
    static void SetCloseOnExec(const wxString& path);
};

// Serialises the starts of the panel: held from the look at the lock file
// until this instance holds the lock (or knows that another one does), so
// that two starts cannot both take a stale lock file for their own.
// Blocks while another start holds it.
class orvRunDirLock {
public:
    explicit orvRunDirLock(const wxString& dir);
    ~orvRunDirLock();
    orvRunDirLock(const orvRunDirLock&) = delete;
    orvRunDirLock& operator=(const orvRunDirLock&) = delete;

    bool IsLocked() const { return m_fd >= 0; }

private:
    int m_fd;
};
