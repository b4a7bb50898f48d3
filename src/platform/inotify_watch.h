// orvDirWatch: watching folders for files that appear in them (inotify).
//
// The pid-file watcher of the server control keeps one orvDirWatch and
// reads it on a thread of its own, so that a server started outside the
// panel is noticed when it writes its pid file, without the user-interface
// event loop (the toolkit's file-system watcher needs that loop on GTK).
//
// What counts as "a file appeared": a file created in the folder, or moved
// or renamed into it under its name (IN_CREATE, IN_MOVED_TO). A program that
// writes its pid file under a temporary name and renames it into place makes
// the file appear just as well, and then with its contents complete. Folders
// that appear are not reported, nor is anything below the folder itself.
//
// A watched folder that is deleted, moved away or unmounted loses its watch;
// AddDir on the same text arms it again (on the same folder it changes
// nothing, so callers may simply call it again). Reports
// name files by the folder text given to AddDir, so a folder watched under
// two texts (a link and its target) is reported under both.
//
// AddDir, RemoveDir and Wake may be called from any thread;
// Wait from one thread at a time.
#pragma once

#include "platform/wake_event.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <map>
#include <mutex>
#include <vector>

class orvDirWatch {
public:
    orvDirWatch();
    ~orvDirWatch();
    orvDirWatch(const orvDirWatch&) = delete;
    orvDirWatch& operator=(const orvDirWatch&) = delete;

    // False when the watch or its wake-up channel could not be made;
    // GetError() then holds the system error code.
    bool IsOk() const { return m_fd >= 0 && m_wake.IsOk(); }
    int GetError() const { return m_error; }

    // Watches the folder itself (not its subfolders). The text is kept as
    // given and reported back as the folder part of every path. Calling it
    // again is cheap and safe: a folder that is watched already keeps its
    // watch untouched, and a text whose folder was deleted or moved away
    // moves to the folder it names now. False, with the error code in
    // *error, when the folder cannot be watched (missing, not a folder, no
    // permission, no watches left); the text is then forgotten.
    bool AddDir(const wxString& dir, int* error = nullptr);
    // Stops reporting under this text; unknown texts are ignored.
    void RemoveDir(const wxString& dir);

    // Makes the current or the next Wait() return. Any thread.
    void Wake();

    // Blocks until files appeared, Wake() was called (also before this call)
    // or timeoutMs passed (negative: no limit). created is refilled with the
    // full path of each file that appeared, in the order the system told:
    // the folder text, a "/" unless the text ends with one, and the name.
    // False, with the error code in *error, when the wait itself failed.
    bool Wait(wxArrayString* created, int timeoutMs = -1, int* error = nullptr);

private:
    // One system watch: the folder it is on and the texts it is known by.
    struct Watch {
        unsigned long long device;
        unsigned long long inode;
        std::vector<wxString> dirs;
    };

    // Drops one text; the system watch goes with its last text. Caller
    // holds m_lock.
    void ForgetDir(const wxString& dir);
    // Drops every text of a watch descriptor. Caller holds m_lock.
    void ForgetWatch(int wd);
    // Files the text under wd. Caller holds m_lock.
    void FileDir(int wd, const wxString& dir, unsigned long long device, unsigned long long inode);
    // Turns the events in buf into paths. Takes m_lock.
    void ParseEvents(const char* buf, size_t len, wxArrayString* created);

    int m_fd = -1;
    orvWakeEvent m_wake;
    int m_error = 0;

    // Guards both maps.
    std::mutex m_lock;
    std::map<wxString, int> m_wdOfDir;
    std::map<int, Watch> m_watches;
};
