// Shared helpers of the tests: a private temporary folder, file helpers and
// event pumping.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <mutex>
#include <utility>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

// A fresh folder below $TMPDIR (mode 0711: other accounts may pass through
// it, not list it), removed with everything in it on destruction.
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

// Sets (or, with unset, removes) an environment variable for the scope and
// brings the old state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const wxString& name, const wxString& value, bool unset = false);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    wxString m_name;
    wxString m_old;
    bool m_had;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadBytes(const wxString& path);
// Writes bytes, replacing the file; fails the current test on error.
void WriteBytes(const wxString& path, const std::string& bytes);
bool FileExists(const wxString& path);
// Replaces the value of the first line "key=..." of INI text, keeping its
// line end; false (text unchanged) when there is no such line.
bool SetIniValue(std::string* text, const std::string& key, const std::string& value);

// Starts a program (full path first) with its standard input on /dev/null
// and its output and errors into outputFile (/dev/null when empty); its id,
// or 0 on failure. The child is not bound to the test program: tests end it
// themselves or leave it to their fixture.
pid_t SpawnProgram(const std::vector<std::string>& args,
                   const std::string& outputFile = std::string());

// The children of this test program that have ended and not been reaped
// (zombies), as /proc lists them now.
std::vector<pid_t> ZombieChildren();

// Processes pending events and queued log lines of the application.
void PumpEvents();
// Pumps events until pred() holds or timeoutMs passes; returns pred().
template <class Pred>
bool PumpUntil(Pred pred, int timeoutMs = 5000);

// Collects the log messages of its lifetime (message and info levels
// included) in place of the active target.
class LogRecorder : public wxLog {
public:
    // Sets the given level and verbosity for its lifetime (info and verbose:
    // every line the program writes).
    explicit LogRecorder(wxLogLevel level = wxLOG_Info, bool verbose = true);
    ~LogRecorder() override;

    // Flushes what other threads logged meanwhile.
    std::vector<std::pair<wxLogLevel, wxString>> Records();
    // Number of messages that contain text.
    int Count(const wxString& text);
    bool Contains(const wxString& text) { return Count(text) > 0; }
    // Whether a message at that level is exactly text.
    bool Has(wxLogLevel level, const wxString& text);
    // Every message, one per line, for failure output.
    std::string Dump();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    std::mutex m_lock;
    std::vector<std::pair<wxLogLevel, wxString>> m_records;
    wxLog* m_previous;
    wxLogLevel m_previousLevel;
    bool m_previousVerbose;
};


// Directory of the running test program (where the program's INI files
// would lie beside it).
wxString ExeDir();

void SleepMs(int ms);

// A free loopback TCP port as the kernel hands one out (bound, read back,
// released), and reserved for this test program: no other test program
// running at the same time gets it from this function, however long the
// port stays unbound (a laid-out stack's web server port between two
// starts, say). Another kind of process may still take it.
int FreeTcpPort();

// fn's result in a child process that runs as the given user (the web
// server's children, or an unprivileged local user trying an attack): 0
// when fn returned true, 1 when false, -1 when the child could not become
// that user.
int RunAsUser(const char* user, const std::function<bool()>& fn);

// Makes every write of this process past the given file size fail with
// EFBIG (SIGXFSZ ignored), as on a full disk. For a child process only (a
// death test's): the limit stays for the rest of the process.
void LimitFileSize(unsigned long bytes);

// A disk that is full for this process while the object lives: a write past
// bytes fails (EFBIG, SIGXFSZ ignored meanwhile); the old limit and signal
// action come back after.
class FullDisk {
public:
    explicit FullDisk(unsigned long bytes);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    unsigned long m_oldCur;
    unsigned long m_oldMax;
    void (*m_oldAction)(int);
};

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
