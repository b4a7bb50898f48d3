// Shared helpers of the tests: a private temporary folder, file helpers and
// event pumping.
#pragma once

#include <wx/string.h>

#include <string>

namespace orvtest {

// A fresh folder below $TMPDIR, removed with everything in it on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const wxString& Path() const { return m_path; }
    // Path of a name inside the folder.
    wxString File(const wxString& name) const;

private:
    wxString m_path;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadBytes(const wxString& path);
// Writes bytes, replacing the file; fails the current test on error.
void WriteBytes(const wxString& path, const std::string& bytes);
bool FileExists(const wxString& path);

// Processes pending events and queued log lines of the application.
void PumpEvents();
// Pumps events until pred() holds or timeoutMs passes; returns pred().
template <class Pred>
bool PumpUntil(Pred pred, int timeoutMs = 5000);

// Directory of the running test program (where the program's INI files
// would lie beside it).
wxString ExeDir();

void SleepMs(int ms);

// A free loopback TCP port as the kernel hands one out (bound, read back,
// released). Another process may take it before the caller binds it.
int FreeTcpPort();

template <class Pred>
bool PumpUntil(Pred pred, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        PumpEvents();
        if (pred())
            return true;
        SleepMs(10);
    }
    PumpEvents();
    return pred();
}

}  // namespace orvtest
