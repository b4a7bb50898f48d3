// The program's exception family.
//
// CCExceptionBase carries the user's text. CCException adds the source file
// and line of the throw site and writes "Exception: [file:line] message" to
// the log when it is constructed, so every error is logged exactly once,
// where it arose. Copies (made while an exception is thrown) log nothing.
// The subclasses only tell the failing layer apart.
//
// Throw by value with the throw site, catch by reference:
//     throw CCException(__TFILE__, __LINE__, wxT("Something failed"));
#pragma once

#include <wx/string.h>

class CCExceptionBase {
public:
    explicit CCExceptionBase(const wxString& message) : m_message(message) {}
    CCExceptionBase(const CCExceptionBase& other) = default;
    CCExceptionBase& operator=(const CCExceptionBase& other) = default;

    virtual wxString GetMessage() const { return m_message; }

protected:
    // Not virtual on purpose: exceptions are destroyed as the thrown type.
    ~CCExceptionBase() = default;

    wxString m_message;
};

class CCException : public CCExceptionBase {
public:
    CCException(const wxChar* file, int line, const wxString& message);
    CCException(const CCException& other);
    CCException& operator=(const CCException& other) = default;
    ~CCException() = default;

    // "[file:line] message", for the log.
    virtual wxString GetFullMessage() const;

    const wxChar* GetFile() const { return m_file; }
    int GetLine() const { return m_line; }

private:
    const wxChar* m_file;
    int m_line;
};

#define ORV_DECLARE_EXCEPTION(Name)                                           \
    class Name : public CCException {                                        \
    public:                                                                   \
        Name(const wxChar* file, int line, const wxString& message)           \
            : CCException(file, line, message) {}                             \
        Name(const Name& other) = default;                                    \
    }

// Raised by the MySQL client binding.
ORV_DECLARE_EXCEPTION(CCDBException);
// Raised by server control.
ORV_DECLARE_EXCEPTION(CCSvcCtlException);
// Raised by the site manager.
ORV_DECLARE_EXCEPTION(CCSiteMgrException);
// Raised by the process layer for a failed call of the portable runtime.
ORV_DECLARE_EXCEPTION(orvAprException);
