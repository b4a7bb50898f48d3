// Keeping secrets out of the log.
//
// Some commands put a password on a child's command line (the setup script
// of a new site, the dump of a database on another server), and the process
// layer logs every argument. A command that handles a secret registers it,
// with every form in which it may appear (an encoded argument), in an
// orvLogSecretScope for as long as it runs; code that composes a log line
// from data passes the text through orvMaskLogSecrets, which puts
// ORV_LOG_SECRET_MASK in place of every registered secret. CCUtil::ExecEx
// masks its command-line line this way.
//
// Registrations belong to the calling thread: a command registers and logs
// on the thread that runs it (the background worker for site commands), so
// the secrets of one command never mask or leak into another thread's lines.
// Masking happens where the line is composed, before wxLog may queue it for
// the user-interface thread.
//
//     orvLogSecretScope secrets;
//     secrets.Add(password);
//     secrets.Add(orvEncodeScriptArg(password));
//     wxLogMessage("%s", orvMaskLogSecrets(line));
#pragma once

#include <wx/string.h>

#include <vector>

// What stands in a log line in place of a secret.
extern const wxChar* const ORV_LOG_SECRET_MASK;  // "********"

// Registers secret texts on the calling thread for the scope's lifetime.
// Scopes nest; each removes only its own texts. Create it on the stack of
// the thread that logs, never share it with another thread.
class orvLogSecretScope {
public:
    orvLogSecretScope();
    // The same as a scope with Add(secret).
    explicit orvLogSecretScope(const wxString& secret);
    ~orvLogSecretScope();

    orvLogSecretScope(const orvLogSecretScope&) = delete;
    orvLogSecretScope& operator=(const orvLogSecretScope&) = delete;

    // Registers one more text; an empty text is ignored (it would match
    // everywhere).
    void Add(const wxString& secret);

private:
    friend wxString orvMaskLogSecrets(const wxString& text);
    std::vector<wxString> m_secrets;
};

// text with every occurrence of a secret registered on this thread replaced
// by ORV_LOG_SECRET_MASK. Overlapping or adjacent occurrences become one
// mask, so no character of any secret remains. A short secret masks every
// place it occurs, wanted or not: the secret wins over the readability of
// the line. Without registrations the text comes back unchanged.
wxString orvMaskLogSecrets(const wxString& text);
