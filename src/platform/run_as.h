// Running a codebase's PHP as the codebase's owner, not as root.
//
// drush and the setup script load a codebase's PHP (its settings.php
// above all), which the codebase's owner can write. Run by root, that PHP
// would be a way from the owner's account to root's; so such a program runs
// as the owner of the codebase folder, unless that is root.
//
// orvFolderOwner finds who that is (read from the folder through a
// descriptor) with what a login of theirs gets: their group and
// supplementary groups, their home folder. The process layer makes the
// child take that identity on with orvTakeOnUser; orvUserEnvironment is the
// small fixed environment it starts with. What such a program leaves for
// root (an archive) is written into an orvUserDropFolder and taken from
// there through a descriptor.
#pragma once

#include "platform/os_linux.h"
#include "platform/safe_files.h"

#include <wx/string.h>

#include <cstddef>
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

// The owner of the folder path, with their name, primary group, groups and
// home folder from the user database. The folder is opened as it is (the
// path walked as platform/safe_files.h describes: a link in a folder that
// others can change is not followed) and its owner read through the
// descriptor. A folder of root's that lies in a folder of another user
// (anywhere up the path) is that user's: they could put a folder of their
// own at its name between this look and the program's start. So is a
// folder of root's that holds, at any depth, a file or folder of that user
// (a codebase root unpacked keeps its owners): they can change what the
// program loads. What a link in it leads to counts as if it lay there:
// the link is followed one name at a time without trusting any name on
// the way, and whoever can change one of those names, or add the one that
// is missing, counts too (a link that leads nowhere only root can reach
// changes nothing); folders met twice are looked into once. The web
// server's folders in it (a site's files) are not looked into. 0, or the
// system's error code: ELOOP for such a link, or for a link in it that
// leads through more than 40 links, ENOTDIR for no folder, ENOENT also
// when the owner is no user of the system (a number without an entry in
// the user database), EPERM for a folder of root's that more than one
// other user can change: a folder above it or above what a link in it
// leads to that its group or everybody may write (no sticky bit keeping
// the name to its owner), an entry in it that a group other than root's or
// everybody may write, entries of two users.
int orvFolderOwner(const wxString& path, orvUserIdentity* who);

// The environment a program that runs as who starts with: what the servers
// get (LinuxUtil::GetServerEnv: PATH with dirs in front of the system's,
// LANG and the LC_ variables), and who's HOME, USER and LOGNAME.
orvEnvVarMap orvUserEnvironment(const orvUserIdentity& who, const wxString& dirs);

// Makes the calling process (a forked child right before its exec) the
// user uid with group gid and exactly the supplementary groups given
// (count of them), none of root's, then checks that root cannot be taken
// back. 0 or the system's error code of the step that failed; the process
// must then not go on. Async-signal-safe.
int orvTakeOnUser(uid_t uid, gid_t gid, const gid_t* groups, size_t count);

// A folder made by root for one user to write in: a private folder of
// root's own in the temporary folder (mode 0711: the user passes through,
// nobody else can list or change it) that
// holds the user's folder (mode 0700, theirs). Removed with everything in it
// when the object goes, through descriptors: nothing the user put there is
// followed.
class orvUserDropFolder {
public:
    orvUserDropFolder() = default;
    ~orvUserDropFolder();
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
    // file is opened without following a link and taken only when, once
    // open, it is a regular file of that user with no second name. 0 or the
    // system's error code: ELOOP for a link, EINVAL for anything but a
    // regular file (nothing waits on a FIFO), EPERM for another user's
    // file, EMLINK for a second name, EEXIST when dest exists (a link
    // there included, which is never followed).
    int TakeFile(const wxString& name, const wxString& dest) const;

private:
    orvPrivateDir m_root;  // root's folder
    wxString m_userPath;   // the user's folder in it
    int m_fd = -1;        // root's folder, open
    uid_t m_uid = 0;
};
