#include "core/log_file.h"

#include <wx/thread.h>

wxLogFile::wxLogFile(const wxString& path)
{
    // Open without logging our own failure: this object is about to become
    // the log target, and a failed open only means that lines are dropped.
    wxLogNull noLog;
    // "e": close-on-exec, so that no program started later (a server that
    // runs for hours) keeps the log open.
    if (m_file.Open(path, wxT("abe"))) {
        m_stream.reset(new wxFFileOutputStream(m_file));
        m_text.reset(new wxTextOutputStream(*m_stream, wxEOL_DOS, wxConvUTF8));
    }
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

void wxLogFile::DoLogText(const wxString& msg)
{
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
