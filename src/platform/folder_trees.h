// Whole folder trees that the program copies, removes or hands to the web
// server, as root, in places other users can write: a codebase handed over
// by somebody else, a site folder, a site's files folder.
//
// Every entry is reached through the descriptor of the folder that holds it
// (openat with O_NOFOLLOW), so a name swapped for a link between a look and
// an act is never followed; the paths themselves are walked as
// platform/safe_files.h describes. Whatever another user can change is
// acted on with that user's rights, not root's: a copy reads each folder
// as the user who can change it and writes as the user who can change the
// destination, and a removal or a hand-over enters another user's folder
// as that user. Used by CCUtil's folder copy and removal
// (the site import, a site's deletion) and by the site manager for the files
// folder.
#pragma once

#include <wx/string.h>

#include <string>

#include <sys/types.h>

// How deep a copy, a removal or a hand-over to the web server goes: a tree
// another user shaped may be nested without end, and a walk holds one
// descriptor open for each level above it (two for a copy). A folder more
// than this many levels below the top ends the walk with orvRefusedDepth
// (platform/safe_files.h) before anything is done in it or to it; what was
// done up to then stays. Walks go down by recursion, one frame a level.
const int orvMaxTreeDepth = 256;

// Makes the folder path (0755, narrowed by the umask), one level: its parent
// must exist, and path must not (EEXIST). 0 or the system's error code.
int orvMakeFolder(const wxString& path);

// A folder the program has just made, kept open: what is put in it goes
// through its descriptor, into this very folder, whatever another user does
// meanwhile to the names on the way to it. It is made as, and belongs to,
// the user who can change the folder it is made in (root where root alone
// can); everything put in it is made as that user too.
class orvNewFolder {
public:
    orvNewFolder() = default;
    ~orvNewFolder();
    orvNewFolder(const orvNewFolder&) = delete;
    orvNewFolder& operator=(const orvNewFolder&) = delete;

    // Makes the folder path as orvMakeFolder does, through its parent's
    // descriptor, and keeps it open. 0 or the system's error code.
    int Create(const wxString& path);
    // Creates the new file name in the folder with bytes, as orvCreateFile
    // does. 0 or the system's error code.
    int WriteFile(const wxString& name, const std::string& bytes, int mode) const;
    // Creates the new file name in the folder with the contents of the
    // regular file src, read as orvOpenToRead reads it (platform/
    // safe_files.h); the copy is the program's user's, with mode as for
    // WriteFile, never its source's. 0 or the system's error code.
    int CopyFile(const wxString& src, const wxString& name, int mode) const;
    // Makes the new folder name in the folder (0755, narrowed by the
    // umask). 0 or the system's error code.
    int MakeFolder(const wxString& name) const;
    // orvGiveTreeToWebServer for the entry name of the folder, reached
    // through its descriptor.
    int GiveFolderToWebServer(const wxString& name) const;
    // Copies every folder in the folder src (its files and hidden folders
    // are left) into this folder, as orvCopyTree copies. 0 or the system's error code.
    int CopyFoldersFrom(const wxString& src) const;
    // Removes the folder at path with everything in it, as orvRemoveTree
    // does, only when it is still this very folder: whoever can change the
    // folder above may have moved it away and put another at its name
    // (EAGAIN then, and nothing is removed). 0 or the system's error code.
    int RemoveFrom(const wxString& path) const;
    // Whether Create succeeded.
    bool IsOpen() const { return m_fd >= 0; }

private:
    // act() as the user who made the folder, through m_fd.
    template <typename Act>
    int AsMaker(Act act) const;

    int m_fd = -1;
    uid_t m_uid = 0;  // the user the folder was made as
};

// Copies the folder src into dest (made when missing, one level: a missing
// parent is a failure; an existing one is filled). Folders, files and links
// are copied, links as links; anything else ends the copy (ENODEV), and so
// does a file swapped for something else while it is copied. A copy takes
// its source's mode without the set-id and sticky bits and without write
// permission for everybody. A file or link at a file's name in dest is
// replaced, never written through; anything but a folder at a folder's
// name, a link included, ends the copy. 0 or the system's error code; what
// was copied up to a failure stays.
int orvCopyTree(const wxString& src, const wxString& dest);

// Removes path and, when it is a folder, everything in it; a link is removed
// itself, never followed. Each folder is emptied as the user who can change
// it: in another user's tree, that user in their folders and the web
// server's user in its own (what a site's PHP made there, 0700 included),
// never root; a folder of a third user, or of root's, there is left to what
// the user it is met as may do. A folder of the user it is emptied as that
// they may not write in (Drupal's 0555) is opened to them for it. 0 or the
// system's error code; what was removed up to a failure stays removed, and
// a second call goes on from there.
int orvRemoveTree(const wxString& path);

// Opens the folder path and everything in it to the web server's user
// (www-data), who must write there (Drupal's uploads and caches): folders
// become 0775, files 0664. In a tree of root's alone (the stack's own
// codebase) they become the web server's, user and group. In another
// user's (their codebase), where the program acts as them, they stay that
// user's, and the web server gets the same rights through an access
// control list, which folders also pass on to what either of them makes in
// them later. Nothing is left writable by everybody. Links are neither
// followed nor changed; other kinds of files, files with a second name
// elsewhere and files of a third user are left alone. A missing folder is
// made first (one level); a link at path, to files kept elsewhere, is left
// as it is. 0 or the system's error code (ENOTDIR when path is something
// else, ENOENT when the system has no web server's user).
int orvGiveTreeToWebServer(const wxString& path);

// Renames the entry from of the folder path to to, both single names in
// that folder (no "/", not "." or ".."; else EINVAL). The folder is opened
// as orvOpenFolder walks it, so a link in its place, or in place of a
// folder above it, where other users can write is refused (ELOOP); from is
// renamed itself, a link included, never followed; an existing to, a link
// included, is never replaced (EEXIST). 0 or the system's error code.
int orvRenameInFolder(const wxString& path, const wxString& from, const wxString& to);

// The checks of orvRenameInFolder without the rename: the folder opens,
// the user the walk acts as may write in it (as orvCheckWritableFolder
// judges), from exists and to does not.
// 0 or the error code that the rename would meet.
int orvCheckRenameInFolder(const wxString& path, const wxString& from, const wxString& to);

// Whether the program may add and remove entries of the folder path, as it
// would to make or remove something there: the folder is walked as
// orvOpenFolder walks it and judged with the rights of the user the walk
// takes on (root's only where root alone can change the way). 0 or the
// error code that such an act would meet.
int orvCheckWritableFolder(const wxString& path);
