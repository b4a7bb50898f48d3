#include "core/log_file.h"

#include "platform/descriptors.h"

#include <wx/thread.h>

#include <cstdio>
#include <unistd.h>

wxLogFile::wxLogFile(const wxString& path)
{
    // Open without logging our own failure: this object is about to become
    // the log target, and a failed open only means that lines are dropped.
    wxLogNull noLog;
    // Root's log, for root alone (a file left with a wider mode by an
    // earlier version or by hand is narrowed), never written through a
    // link, and close-on-exec, so that no program started later (a server
    // that runs for hours) keeps it open.
    const int fd = orvOpenPrivateAppend(path.fn_str());
    if (fd < 0)
        return;
    FILE* fp = fdopen(fd, "a");
    if (!fp) {
        close(fd);
        return;
    }
    m_file.Attach(fp, path);
    m_stream.reset(new wxFFileOutputStream(m_file));
    m_text.reset(new wxTextOutputStream(*m_stream, wxEOL_DOS, wxConvUTF8));
}

wxLogFile::~wxLogFile()
{
    if (m_text)
        m_text->Flush();
    m_text.reset();
    m_stream.reset();
    m_file.Close();
}

void wxLogFile::FlushQueued()
{
    // The toolkit plays the queued lines back only on the user-interface
    // thread, through the active target's flush.
    if (wxThread::IsMain())
        wxLog::FlushActive();
}

void wxLogFile::WriteOwnLinesAtOnce()
{
    if (!wxThread::IsMain())
        wxLog::SetThreadActiveTarget(wxLog::GetActiveTarget());
}

void wxLogFile::DoLogText(const wxString& msg)
{
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (!m_text || !m_stream->IsOk())
        return;
    // The text stream turns every "\n" of the message into CR LF as well.
    wxString line = wxString::Format(wxT("[t:%lu] "),
                                     static_cast<unsigned long>(wxThread::GetCurrentId()));
    line += msg;
    line += wxT("\n");
    m_text->WriteString(line);
    m_text->Flush();
    m_file.Flush();
}
