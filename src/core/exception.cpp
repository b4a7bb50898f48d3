#include "core/exception.h"

#include "core/log_secrets.h"

#include <wx/log.h>

CCException::CCException(const wxChar* file, int line, const wxString& message)
    : CCExceptionBase(message), m_file(file ? file : wxT("")), m_line(line)
{
    // wxLogError itself checks that logging is on and that the error level
    // passes; the full message goes in as an argument, never as the format.
    // Secrets of the running command are masked as in every other line: a
    // message may carry a tool's error output or a failed statement, and
    // with it a password.
    wxLogError("%s", orvMaskLogSecrets(wxString(wxT("Exception: ")) + GetFullMessage()));
}

CCException::CCException(const CCException& other)
    : CCExceptionBase(other), m_file(other.m_file), m_line(other.m_line)
{
}

wxString CCException::GetFullMessage() const
{
    return wxString::Format(wxT("[%s:%d] %s"), m_file, m_line, m_message);
}
