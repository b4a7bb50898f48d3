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
// orvOpenTreeToAll lets every user write in a folder tree the program
// made for another user's processes (a site's files folder, written by the
// web server's user) without ever following a link somebody put there.
//
// orvPrivateDir is a folder only the program's user can enter, made fresh
// in the temporary folder and removed with everything in it when the
// object goes: for a password handed to a child in an option file, or a
// database archive on its way to another machine.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// Replaces the contents of the file at path (created when missing) with
// size bytes of data. 0 on success, else the system's error code; the file
// then has its old contents.
int orvReplaceFile(const wxString& path, const void* data, size_t size);

// Gives the folder at path and every folder below it mode 0777 and every
// file in it read and write permission for everybody. Links (the folder
// itself included) are neither followed nor changed, and other kinds of
// files are left alone. Everything is reached through descriptors of the
// folders above it and changed before the folder that holds it, so a name
// swapped for a link meanwhile is never followed. 0 or the system's error
// code (ENOTDIR when path is no folder).
int orvOpenTreeToAll(const wxString& path);

class orvPrivateDir {
public:
    orvPrivateDir() = default;
    // Removes the folder and everything in it.
    ~orvPrivateDir();
    orvPrivateDir(const orvPrivateDir&) = delete;
    orvPrivateDir& operator=(const orvPrivateDir&) = delete;

    // Makes a new folder (mode 0700) named prefix followed by random
    // characters in the temporary folder. 0 or the system's error code.
    int Create(const wxString& prefix);
    // The folder's path; empty until Create succeeded.
    const wxString& GetPath() const { return m_path; }
    // path/name for a name in the folder.
    wxString File(const wxString& name) const;
    // Creates the new file name in the folder, readable by its owner only
    // (0600), with the given bytes; an existing name is never opened.
    // 0 or the system's error code.
    int WriteFile(const wxString& name, const std::string& bytes) const;

private:
    wxString m_path;
};
