// Reaching a file by its path one folder at a time, for the code in this
// folder that writes, copies, removes or changes files as root.
//
// A path such as <codebase>/sites/<site>/settings.php runs through folders
// that other users can change: the codebase's owner, or the web server's
// user, can put a link in place of any part of it between two calls, and
// root would then write wherever the link leads. So each folder is opened
// from the descriptor of the one above it with O_NOFOLLOW, and a link is
// followed only where it lies in a folder that nobody but the program's
// user can change (the system's own links, such as a hosts file kept
// elsewhere); in any other folder it is refused with ELOOP. Everything
// after that is done through the descriptors (openat, fchmod, renameat).
// Also the byte copy between two open files that the rewrites and copies
// share.
#pragma once

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

// Whether anybody but the program's user may add, remove or rename entries
// of the folder whose status is dirSt: a folder of another user, or one
// that its group or everybody may write (sticky or not).
bool orvOthersCanChange(const struct stat& dirSt);

// Opens the folder that holds the last part of path (relative paths start
// at the working folder) and gives that part in *name. The descriptor is
// close-on-exec and the caller's to close; -1 with errno set on failure:
// ELOOP for a link met in a folder others can change, ENOENT for a path
// with no last part ("/", "").
int orvOpenParentFolder(const std::string& path, std::string* name);

// Opens the folder path itself the same way, the last part included and
// never followed when it is a link in a folder others can change.
int orvOpenFolder(const std::string& path);

// Follows *name in the folder *dirFd while it is a link in a folder only the
// program's user can change; *dirFd and *name then name what the link leads
// to (*dirFd is replaced). *st is the final name's own status, *exists
// whether there is one, *throughLink whether a link was followed. A link in
// a folder others can change: ELOOP. 0 or the system's error code.
int orvResolveLastPart(int* dirFd, std::string* name, struct stat* st, bool* exists, bool* throughLink);

// Writes all size bytes at offset, going on after short writes and
// signals. 0 or the system's error code.
int orvWriteAllAt(int fd, const char* data, size_t size, off_t offset);

// Copies the contents of from (from its start) to to (at its start). 0 or
// the system's error code.
int orvCopyBytes(int from, int to);
