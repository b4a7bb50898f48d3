// wxLogFile: the program's log target.
//
// Appends one UTF-8 line per logged message to a file:
//     "[t:<thread id>] <time>: [Error: |Warning: ]<message>"
// A message with line breaks continues on the following lines without a
// prefix. Lines logged on other threads are queued by wxLog and written
// here by the user-interface thread, so they carry its id, unless that
// thread has asked to write its own (WriteOwnLinesAtOnce). The file is
// readable and writable by its owner alone (0600, also when it existed with
// a wider mode); a link in its place is refused. A file that cannot be
// opened drops every line.
#pragma once

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include <memory>
#include <mutex>

class wxLogFile : public wxLog {
public:
    explicit wxLogFile(const wxString& path);
    ~wxLogFile() override;

    // Writes the lines that other threads have logged and the toolkit still
    // keeps for the user-interface thread, in their order. The application
    // calls it right before its last line, so that a worker's last words
    // are not lost or written after it. User-interface thread only (elsewhere
    // it does nothing).
    static void FlushQueued();
    // From now on the calling thread's lines go to the active target at
    // once, with its own id, instead of waiting for the user-interface
    // thread: for a thread that ends the program while that thread does
    // not run. The target must outlive the thread's logging.
    static void WriteOwnLinesAtOnce();

protected:
    void DoLogText(const wxString& msg) override;

private:
    // Lines may come from two threads at once (WriteOwnLinesAtOnce).
    std::mutex m_writeLock;
    wxFFile m_file;
    std::unique_ptr<wxFFileOutputStream> m_stream;
    std::unique_ptr<wxTextOutputStream> m_text;
};
