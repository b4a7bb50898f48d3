// Files that are never half-written, and private files in the shared
// temporary folder.
//
// orvReplaceFile is the one way the program rewrites a file it keeps (the
// hosts file, the server, PHP and phpMyAdmin configuration, settings.php,
// sites.php, the virtual hosts, dynamic.ini): the new contents go whole into
// a new file beside the old one, which takes the old file's mode, owner and
// group, and is then renamed over it. A full disk, a size limit or a kill
// during the write leaves the old file as it was. Where a rename cannot
// replace the file (a file bind-mounted into place, as /etc/hosts is in
// containers; a symbolic link, which must stay a link; a file with several
// hard links; an owner we cannot give the new file), the file is written
// in place instead, while a copy of the old contents waits beside it until
// the new contents are in whole.
//
// The path is walked one folder at a time: where another user can change a
// folder (a codebase, a site folder, the temporary folder), a link in it is
// refused, not followed, and so is a file there that belongs to somebody
// other than root and the folder's owner, or a file of root's with a second
// name. Links in folders only the program's user can change are followed
// as before.
//
// orvPrivateDir is a folder only the program's user can enter, made fresh
// in the temporary folder and removed with everything in it when the
// object goes: for a password handed to a child in an option file, or a
// database archive on its way to another machine. The temporary folder
// (TMPDIR, else /tmp) must be one that nobody but root can change, from
// "/" down.
#pragma once

#include "platform/descriptors.h"

#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>
class orvActingAs;

// The codes of the program's own refusals, told apart from the system's
// codes: the system's EPERM (a folder made immutable, say) or EMLINK (a
// folder with too many folders in it) is never taken for one of them. A
// link refused where others can write is ELOOP, which the walks give for
// nothing else but too many links in a row.
enum {
    // A file of another user than root and the folder's owner, where
    // other users can write.
    orvRefusedOwner = 1001,
    // A file with a second name, where other users can write.
    orvRefusedSecondName = 1002,
    // A folder tree more levels deep than a copy, a removal or a hand-over
    // to the web server goes (platform/folder_trees.h).
    orvRefusedDepth = 1003,
    // A folder that other users can change, for a file that must not be
    // put where they could swap its name.
    orvRefusedSharedFolder = 1004,
    // A way to a file through folders of two users other than root: the
    // program could act for neither without giving the other their rights.
    orvRefusedTwoUsers = 1005,
    // A folder of a user the user database does not know, whose rights the
    // program therefore cannot take on to act there.
    orvRefusedUnknownUser = 1006,
    // A user whose group and groups the kernel did not give the thread
    // when the program took that user on.
    orvRefusedIdentityNotTaken = 1007,
    // A program to be started by a thread that acts as another user: the
    // child would keep that user's groups after its exec as root.
    orvRefusedChildWhileActing = 1008,
    // Not the program's own refusal but the system's (EACCES, EPERM), met
    // acting as another user on a file or folder of root's in their tree,
    // as earlier versions of the program made them in codebases: told
    // apart for a message that says so (orvRefusalText).
    orvRefusedRootsEntry = 1009,
};

// err, or orvRefusedRootsEntry when err is the system's refusal (EACCES,
// EPERM) while the thread acts as another user and what it was refused on
// is root's: the entry name of the folder fd or, for an act that changes
// that folder's entries (inFolder), the folder itself; with no name, what
// fd holds. Root's files and folders in another user's tree are what
// earlier versions of the program left there, and the user is told so
// rather than that a program running as root lacked a permission. Called
// in the scope the act ran in, whose user is the one named; the file
// acts and the tree removal tell their refusals through it.
int orvBlameRootsEntry(int err, int fd, const std::string& name, bool inFolder);

// The most bytes a text file that the program reads whole may hold
// (settings.php and sites.php are kilobytes): a larger one, which another
// user can make of any length on no disk blocks, is refused before
// anything is allocated for it.
constexpr size_t orvMaxTextFileSize = size_t(8) << 20;

// Replaces the contents of the file at path (created when missing) with
// size bytes of data. 0 on success, else the system's error code (ELOOP,
// orvRefusedOwner or orvRefusedSecondName for a refused file, see above;
// orvRefusedRootsEntry where a file or folder of root's in another user's
// tree stopped it, as for every act of this file); the file then has its
// old contents.
//
// Acting as the owner of a read-only folder or file (Drupal's installer
// leaves a site's folder at 0555 and its settings.php at 0444), the owner's
// write permission is added to what needs it, through its descriptor, for
// the rewrite alone: the folder and the file then have exactly their old
// modes again, whether the write worked or not.
int orvReplaceFile(const wxString& path, const void* data, size_t size);

// Opens the regular file at path for reading (close-on-exec), walked as
// orvReplaceFile walks it. The descriptor, or -1 with errno set (ELOOP: a
// link where others can write; EISDIR: a folder; EINVAL: a FIFO, a device
// or a socket, which is not waited for).
int orvOpenToRead(const wxString& path);

// Whether orvReplaceFile may write the existing file at path: it is
// walked, opened and judged as orvReplaceFile does it (a link at path where
// others can change its folder, a file of another user there, or one with
// a second name is refused), and the file found is opened for writing
// through that very descriptor, which neither creates nor truncates
// anything. A read-only file of the user acted as passes: the rewrite
// gives its owner the right for the time it needs it. 0 or the system's
// error code (ENOENT: no file; EISDIR, EINVAL: no regular file).
int orvCheckWritable(const wxString& path);

// One file reached by one walk of its path, for a look, a read and a
// rewrite in turn (each site's settings.php on a port change): the folder
// that holds it is walked to once, from "/", and every step goes through
// that folder's descriptor, with the rights of whoever can change the way
// there. Each step judges the file as the function of the same name does.
// The object holds an orvActingAs scope (platform/linux/acting_user.h) for
// its whole life: it stays on the thread that made it, and a scope opened
// after it ends before it. A step taken while such a scope is open fails
// with EBUSY.
class orvFileInFolder {
public:
    explicit orvFileInFolder(const wxString& path);
    ~orvFileInFolder();
    orvFileInFolder(const orvFileInFolder&) = delete;
    orvFileInFolder& operator=(const orvFileInFolder&) = delete;

    // As orvOpenToRead. *inOthersTree, when asked, tells whether another
    // user can change the way to the file opened (the step acts with their
    // rights).
    int OpenToRead(bool* inOthersTree = nullptr) const;
    // As orvReplaceFile.
    int Replace(const void* data, size_t size) const;
    // As orvCheckWritable.
    int CheckWritable() const;

private:
    // The folder's descriptor for one step, and the file's name in it: a
    // link the step follows moves it to a folder of its own.
    int StepFolder(orvFd* dir, std::string* name) const;

    std::unique_ptr<orvActingAs> m_as;
    orvFd m_dir;
    std::string m_name;
    int m_err = 0;
};

// The whole contents of the file at path, opened by orvOpenToRead, as
// orvReadWhole reads them. 0 or the system's error code.
int orvReadFile(const wxString& path, std::string* bytes);

// Reads the regular file open as fd whole, from its start, into *bytes;
// *size is its length as found. A file longer than cap is refused with
// EFBIG: by its length before anything is allocated, and never read past
// the cap when it grows meanwhile (*size then what was found so far). 0 or
// the system's error code.
int orvReadWhole(int fd, std::string* bytes, off_t* size, size_t cap = orvMaxTextFileSize);

// Creates the new file path with bytes in it, as a file of the program's
// user with exactly mode (the umask does not narrow it) less the set-id and
// sticky bits and write permission for everybody; an existing name, a link
// included, is never opened (EEXIST). 0 or the system's error code.
int orvCreateFile(const wxString& path, int mode, const std::string& bytes = std::string());

// What the user is told, beside the path, when a file or a tree was
// refused where other users can write: for ELOOP (a link) and the codes of
// the refusals above. Empty for any other code: the system's own reason is
// then the caller's to give.
wxString orvRefusalText(int err);

// The reason of a failure with the code err, as the user reads it: the
// refusal's own text (orvRefusalText), or the system's for any other code.
wxString orvFailureReason(int err);

// Removes the file or link at path (a link itself, never what it leads to);
// a folder is not removed (EISDIR), a missing name is no error. 0 or the
// system's error code.
int orvRemoveFile(const wxString& path);

class orvPrivateDir {
public:
    orvPrivateDir() = default;
    // Removes the folder and everything in it, as orvRemoveTree does
    // (platform/folder_trees.h): through descriptors, a link inside removed
    // itself, never followed. Nothing else need remove it.
    ~orvPrivateDir();
    orvPrivateDir(const orvPrivateDir&) = delete;
    orvPrivateDir& operator=(const orvPrivateDir&) = delete;

    // Makes a new folder (mode 0700) named prefix followed by random
    // characters in the temporary folder, through the temporary folder's
    // descriptor, and keeps it open. The temporary folder is walked from
    // "/" as orvOpenRootsFolder (platform/linux/folder_walk.h) walks it:
    // one that others can change, or one below such a folder, is refused
    // (orvRefusedSharedFolder), and so is a link where others can write
    // (ELOOP). 0 or the system's error code.
    int Create(const wxString& prefix);
    // The folder's path (the temporary folder's with its links resolved);
    // empty until Create succeeded.
    const wxString& GetPath() const { return m_path; }
    // The folder, open (close-on-exec); -1 until Create succeeded.
    int GetFd() const { return m_fd.Get(); }
    // path/name for a name in the folder.
    wxString File(const wxString& name) const;
    // Creates the new file name in the folder, through its descriptor,
    // readable by its owner only (0600), with the given bytes; an existing
    // name is never opened. 0 or the system's error code.
    int WriteFile(const wxString& name, const std::string& bytes) const;

private:
    wxString m_path;
    orvFd m_fd;
};
