// Reaching a file by its path one folder at a time, for the code in this
// folder that writes, copies, removes or changes files as root.
//
// A path such as <codebase>/sites/<site>/settings.php runs through folders
// that other users can change: the codebase's owner, or the web server's
// user, can put a link in place of any part of it between two calls, and
// root would then write wherever the link leads. So each folder is opened
// from the descriptor of the one above it with O_NOFOLLOW, and judged as it
// is entered (platform/linux/acting_user.h): where another user can change
// it, the walk goes on, and the caller acts, with that user's rights. A
// link is followed only while root alone can change the way to it and the
// folder that holds it (the system's own links, such as a hosts file kept
// elsewhere); anywhere else it is refused with ELOOP. Everything after that
// is done through the descriptors (openat, fchmod, renameat).
// Also the byte copy between two open files that the rewrites and copies
// share.
#pragma once

#include "platform/safe_files.h"

#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

// Whether anybody but the program's user (and also, when given) may add,
// remove or rename entries of the folder whose status is dirSt: a folder of
// another user, or one that its group or everybody may write. With
// ownNameOnly the question is only whether they can remove or replace a
// name the program put there itself, which a sticky folder forbids.
bool orvOthersCanChange(const struct stat& dirSt, uid_t also = static_cast<uid_t>(-1), bool ownNameOnly = false);

// The one rule of what the program acts on, for the entry whose status is
// st in the folder whose status is dirSt. In a folder only the program's
// user can change, anything. In any other folder: not a link (ELOOP; the
// walk follows none there); for writing, not a file of somebody other than
// root and the folder's owner, whose owner would read what root writes
// (orvRefusedOwner); and not a file with a second name unless it is the
// folder owner's own (orvRefusedSecondName): that name could be a file of root's or of another
// user from anywhere on the same file system, linked there by whoever can
// change the folder. 0 when the entry may be used.
int orvCheckEntry(const struct stat& dirSt, const struct stat& st, bool forWriting);

// Opens the folder that holds the last part of the absolute path and gives
// that part in *name. The descriptor is close-on-exec and the caller's to
// close; -1 with errno set on failure: ELOOP for a link met in a folder
// others can change, ENOENT for a path with no last part ("/"), EINVAL for
// a relative path (the working folder was never judged).
int orvOpenParentFolder(const std::string& path, std::string* name);

// Opens the folder path itself the same way, the last part included and
// never followed when it is a link in a folder others can change.
int orvOpenFolder(const std::string& path);

// Follows *name in the folder *dirFd while it is a link in a folder only the
// program's user can change; *dirFd and *name then name what the link leads
// to (*dirFd is replaced). *st is the final name's own status, *exists
// whether there is one, *throughLink whether a link was followed. A link in
// a folder others can change: ELOOP. A link whose way to its target fails
// (a folder on the way missing: ENOENT) gives that error, never a missing
// name. 0 or the system's error code.
int orvResolveLastPart(int* dirFd, std::string* name, struct stat* st, bool* exists, bool* throughLink);

// Opens the entry name of the folder dirFd once, as it is, and gives its
// status from that very descriptor in *st: a folder is open for reading its
// entries, a regular file for reading its bytes (a FIFO never holds the
// open); anything else, a link included, is open only as a handle (O_PATH)
// to look at, and a link is never followed. What the caller then decides
// about the entry, it decides about this object, whatever another user puts
// at the name meanwhile. The descriptor (close-on-exec), or -1 with errno
// set.
int orvOpenEntry(int dirFd, const std::string& name, struct stat* st);

// Opens the file held open as fd (a descriptor or an O_PATH handle) anew
// with flags, through its entry in /proc: the very object fd holds, never
// whatever is at its name now. Close-on-exec, and a terminal does not
// become the controlling one. The descriptor, or -1 with errno set.
int orvReopenFile(int fd, int flags);

// The target of the link open as linkFd (orvOpenEntry's handle of a link).
// 0 or the system's error code.
int orvReadLink(int linkFd, std::string* target);

// orvResolveLastPart that also opens what it found, as orvOpenEntry opens
// it (the status in *st is that very object's): the descriptor, or -1
// with errno set. *missing is true only when the final name itself is
// missing (ENOENT from its own open, *dirFd and *name then naming where it
// would be); a failure on the way through a link leaves it false, ENOENT
// included.
int orvOpenLastPart(int* dirFd, std::string* name, struct stat* st, bool* throughLink, bool* missing);

// Calls visit(name) for every entry of the open folder dirFd but "." and
// "..", from the first, until it returns an error. 0 or the first error.
int orvForEachEntry(int dirFd, const std::function<int(const std::string&)>& visit);

// Writes all size bytes at offset, going on after short writes and
// signals. 0 or the system's error code.
int orvWriteAllAt(int fd, const char* data, size_t size, off_t offset);

// Eight random letters and digits, for a new name beside another.
std::string orvRandomSuffix();

// Copies the contents of from (from its start) to to (an empty file, at
// its start). Only the parts of from that hold data are copied: its holes
// stay holes in to, which gets from's whole length (where the file system
// cannot tell the parts apart, every byte is copied). Moves from's file
// offset. Async-signal-safe. 0 or the system's error code.
int orvCopyBytes(int from, int to);

// The mode the program gives a file or folder it makes as a copy or from
// somebody else's word: mode without the set-id and sticky bits and
// without write permission for everybody.
mode_t orvSafeMode(mode_t mode);

// Creates the new file name in the folder dirFd (an existing name, a link
// included, is never opened: EEXIST) with the contents of the open file
// from, or with size bytes of data when from is -1. It belongs to the
// program's user and has exactly orvSafeMode(mode), whatever the umask;
// a failure removes it again. 0 or the system's error code.
int orvCreateFileAt(int dirFd, const std::string& name, int from, const char* data, size_t size, mode_t mode);

// Opens the folder at the absolute path as orvOpenFolder walks it, where
// root alone can change every folder from "/" down: a folder of another
// user, or one that others may write without the sticky bit (in /tmp
// nobody else may remove or rename root's own names), is refused, and a
// link is followed only where root alone can change its folder. With
// makeMode, a missing level is made (mkdirat, narrowed by the umask) in
// the folder just judged, then opened and judged itself. The descriptor
// (close-on-exec), with *reached the path the system gives the folder
// (links and ".." resolved); or -1 with errno set, *reached then naming
// the folder refused, else the path as given: orvRefusedSharedFolder for a
// folder others can change, ELOOP for a link that is not followed,
// ENOTDIR, EINVAL for a relative path.
int orvOpenRootsFolder(const std::string& path, mode_t makeMode, std::string* reached);

// The path the system gives for what the descriptor fd holds (its entry in
// /proc), for a message or a child's argument; empty when there is none.
std::string orvDescriptorPath(int fd);
