// Who runs a codebase's PHP, never root, and taking that user on.
//
// drush, the setup script and any PHP the program runs from a codebase
// load that codebase's PHP (its settings.php above all). Whoever can change
// where the codebase lies can change that PHP, so root never runs it: it
// runs as the one user who can, and as the web server's user when that is
// root alone (the web server runs the same PHP as that user for every
// request, so nothing is gained by it).
//
// orvFolderOwner finds that user from the codebase folder up to "/",
// through descriptors; nothing inside the codebase is looked at.
// orvLookUpUser gives a user as a login of theirs gets them: their group
// and supplementary groups, their home folder. A forked child becomes that
// user with orvChildUser; orvUserEnvironment is the small fixed environment
// it starts with. Such a program gets an orvUserDropFolder of its own as
// its home, and what it leaves for root (an archive) is taken from there
// through a descriptor.
#pragma once

#include "platform/descriptors.h"
#include "platform/os_linux.h"
#include "platform/safe_files.h"

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// A local user as a child process takes it on.
struct orvUserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;                // the primary group
    std::vector<gid_t> groups;    // every group of the user, the primary one included
    wxString name;
    wxString home;

    bool IsRoot() const { return uid == 0; }
};

// Looks the user uid up in the user database: their name, home, primary
// group (group in place of the database's, when it is given) and every
// group of theirs with it, as the user database says now: never kept
// from an earlier answer (the file operations that act as a user read it
// through here too, platform/linux/acting_user.h). 0, ENOENT when there is
// no such user, or the system's error code.
int orvLookUpUser(uid_t uid, orvUserIdentity* who, gid_t group = static_cast<gid_t>(-1));

// Whether the calling thread may start a program now: 0 when its file
// system user and group, as the kernel has them, are the program's own;
// orvRefusedChildWhileActing while it acts as another user
// (platform/linux/acting_user.h). A child forked then would keep that
// user's groups after its exec as root. Every place that forks a child
// asks this just before the fork; the refusal's text (orvRefusalText)
// names the user acted as.
int orvMayStartProgram();

// The user's name for a message: the user database's, else "uid N".
wxString orvUserName(uid_t uid);

// The web server's user (www-data), whom Apache's children run as and
// whose a site's files folder is. 0, ENOENT when the system has no such
// user, or the system's error code.
int orvWebServerUser(orvUserIdentity* who);

// Who runs the PHP of the codebase folder path: the one user who can change
// where it lies. The folder is opened as platform/safe_files.h describes (a
// link in a folder that others can change is not followed); from there the
// folder and every folder above it are judged through "..", up to "/":
// - their owners other than root: exactly one such user runs it;
// - none (root's folders only): the web server's user runs it;
// - two such users (a codebase of one inside a folder of another), or a
//   folder on the way that its group or everybody may write without the
//   sticky bit (anybody could put another folder in its place): nobody
//   runs it. A sticky folder that everybody may write (/tmp) keeps a name
//   to its owner, whose folder counts as usual.
// Nothing inside the codebase is looked at.
// 0, or the system's error code: EPERM for nobody, with *why (when given)
// naming the two users or the folder that others may change; ELOOP for a
// link that is not followed, ENOTDIR for no folder, ENOENT also when the
// user is none of the system's (a number without an entry in the user
// database). *judged (when given) holds the folder that was judged, open
// (close-on-exec): the user's program is run in that very folder, not in
// whatever path names by then (a ".." in it leads out of folders that were
// never judged, and another user may have swapped one of those since).
int orvFolderOwner(const wxString& path, orvUserIdentity* who, wxString* why = nullptr, orvFd* judged = nullptr);

// The path of the open folder fd as the system names it now: every link
// and ".." resolved, the folders on it the very ones above the folder.
// Where the folder and every folder above it were judged by
// orvFolderOwner, nobody but its user (or root) can make the path lead
// elsewhere. Empty when it cannot be told.
wxString orvFolderPath(int fd);

// The environment a program that runs as who starts with: what the servers
// get (LinuxUtil::GetServerEnv: PATH with dirs in front of the system's,
// LANG and the LC_ variables), who's USER and LOGNAME, and home as HOME (a
// folder made for the run: the user's own may not be theirs to write, as
// the web server's is not).
orvEnvVarMap orvUserEnvironment(const orvUserIdentity& who, const wxString& dirs, const wxString& home);

// The folder a child that becomes a user works in: the folder held open as
// fd when one is given (entered with fchdir: the very folder that was
// judged, whatever is at its path by now), else the folder at path, entered
// by that path. path names it in messages. Neither: the child stays where
// it is.
struct orvChildFolder {
    orvChildFolder() = default;
    // The folder at path, entered by its path.
    orvChildFolder(const wxString& folder) : path(folder) {}
    orvChildFolder(const wxChar* folder) : path(folder) {}
    // The folder held open as folderFd (the holder's, open until the child
    // is made), named folder.
    orvChildFolder(const wxString& folder, int folderFd) : path(folder), fd(folderFd) {}

    wxString path;
    int fd = -1;
};

// Everything a forked child needs to become who and then enter dir as
// them, made before the fork: after fork() in a program with threads the
// child may not allocate or look anything up.
class orvChildUser {
public:
    // The exit code of a child that could not become its user.
    static const int FailedExit = 126;

    // dir with neither a path nor a descriptor: the child's folder is not
    // changed.
    explicit orvChildUser(const orvUserIdentity& who, const orvChildFolder& dir = orvChildFolder());

    // In the forked child (as root), before its exec: takes on exactly
    // who's groups, then their group and user, checks that root cannot be
    // taken back, and enters dir. When a step fails, writes one line naming
    // the user (and the folder) to reportFd and ends the child with
    // FailedExit: it never goes on as root. Async-signal-safe.
    void Become(int reportFd) const;

private:
    [[noreturn]] static void Fail(int reportFd, const std::string& line);

    uid_t m_uid;
    gid_t m_gid;
    std::vector<gid_t> m_groups;
    std::string m_dir;
    int m_dirFd;
    std::string m_identityFailure;
    std::string m_dirFailure;
};

// A folder made by root for one user to write in: a private folder of
// root's own in the temporary folder (mode 0711: the user passes through,
// nobody else can list or change it) that
// holds the user's folder (mode 0700, theirs). Removed with everything in it
// when the object goes, through descriptors: nothing the user put there is
// followed.
class orvUserDropFolder {
public:
    orvUserDropFolder() = default;
    orvUserDropFolder(const orvUserDropFolder&) = delete;
    orvUserDropFolder& operator=(const orvUserDropFolder&) = delete;

    // Makes the folders, root's named prefix followed by random characters,
    // for the user uid with group gid. 0 or the system's error code.
    int Create(const wxString& prefix, uid_t uid, gid_t gid);
    // The user's folder; empty until Create succeeded.
    const wxString& GetPath() const { return m_userPath; }
    // GetPath()/name.
    wxString File(const wxString& name) const;
    // Copies the file name that the user left in their folder into the new
    // file dest (in a folder of root's own), root's with mode 0600. The
    // file is opened with the user's rights (a file they may not read is
    // not read for them: EACCES), without following a link, and taken only
    // when it is a regular file of that user with no second name. 0 or the
    // system's error code: ELOOP for a link, EINVAL for anything but a
    // regular file (nothing waits on a FIFO), orvRefusedOwner for another
    // user's file, orvRefusedSecondName for a second name
    // (platform/safe_files.h), EEXIST when dest exists (a link
    // there included, which is never followed).
    int TakeFile(const wxString& name, const wxString& dest) const;

private:
    // Root's folder, held open; it removes the folders through descriptors
    // (nothing the user left there is followed).
    orvPrivateDir m_root;
    wxString m_userPath;   // the user's folder in it
    uid_t m_uid = 0;
};
