// CCUtil's hosts-file entries and the validity rules for host names and
// port texts. The site manager maps every local site's host name to the
// loopback address here; the dialogs check what the user typed.
#include "core/exception.h"
#include "core/utils.h"

#include <wx/regex.h>
#include <wx/utils.h>

namespace {

const wxChar* const kAddress = wxT("([a-fA-F\\d.:]+)");
// Between address and host name in a line this code writes.
const wxChar* const kEntryGap = wxT("       ");

// The host name as a literal piece of a pattern. Valid names only need
// their dots escaped; escaping every special character keeps a name that
// was never validated from acting as a pattern (a name such as "x|.*"
// must not match, and so remove, every entry).
wxString HostPattern(const wxString& host)
{
    return CCUtil::EscapeRegex(host);
}

// Replacement text that stands for itself.
wxString LiteralReplacement(const wxString& text)
{
    wxString out;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it == wxT('\\') || *it == wxT('&'))
            out += wxT('\\');
        out += *it;
    }
    return out;
}

void CompileOrThrow(wxRegEx& re, const wxString& pattern, int flags)
{
    if (!re.Compile(pattern, wxRE_ADVANCED | flags))
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Invalid regex - '%s'"), pattern));
}

// A whole entry of the host: a line holding the address, blanks and the
// host name, then at most blanks and a comment. A longer name that begins
// with the host ("a.b.c" for "a.b"), a name inside another token, or a
// commented-out line is not an entry of it.
wxString EntryHead(const wxString& host)
{
    return wxString(wxT("^[ \\t]*")) + kAddress + wxT("[ \\t]+") + HostPattern(host);
}

const wxChar* const kEntryTailAhead = wxT("(?=[ \\t\\r]*(?:#[^\\n]*)?$)");
// The same tail, consumed together with the line end and any blank lines
// that follow, so that a removed entry leaves no gap.
const wxChar* const kEntryTailEaten = wxT("[ \\t\\r]*(?:#[^\\n]*)?(?:\\n|$)(?:[ \\t\\r]*(?:\\n|$))*");

// A file this code wrote ends with a line break: a line appended later
// (echo ... >> hosts) must not run on from the last entry.
void EndWithLineBreak(wxString& text)
{
    if (!text.empty() && !text.EndsWith(wxT("\n")))
        text += wxT("\n");
}

}  // namespace

wxString CCUtil::GetHostsFilePath()
{
    wxString root;
    if (wxGetEnv(wxT("ORV_SYSTEM_ROOT"), &root))
        return root + wxT("/etc/hosts");
    return wxT("/etc/hosts");
}

bool CCUtil::FindHostsEntry(const wxString& hostsPath, const wxString& host, wxString* address)
{
    wxString text = ReadTextFile(hostsPath, wxConvISO8859_1);

    wxRegEx re;
    CompileOrThrow(re, EntryHead(host) + kEntryTailAhead, wxRE_ICASE | wxRE_NEWLINE);
    if (!re.Matches(text))
        return false;
    if (address)
        *address = re.GetMatch(text, 1);
    return true;
}

void CCUtil::SetHostsEntry(const wxString& hostsPath, const wxString& address, const wxString& host)
{
    // Each is one word of its line: a blank would add names, a line break
    // lines of their own.
    CheckConfValue(address, ConfNoBlank, hostsPath);
    CheckConfValue(host, ConfNoBlank, hostsPath);
    wxString text = ReadTextFile(hostsPath, wxConvISO8859_1);

    const wxString pattern = wxString(wxT("^\\s*")) + kAddress + wxT("\\s+") + HostPattern(host) + wxT("\\s*$");
    wxRegEx re;
    CompileOrThrow(re, pattern, wxRE_ICASE | wxRE_NEWLINE);

    const wxString entry = address + kEntryGap + host;
    if (re.Matches(text)) {
        if (re.GetMatch(text, 1) != address)
            ReplaceRegex(text, wxT("(?i)") + pattern, LiteralReplacement(entry));
    } else {
        text.Trim(true);
        text += wxT("\n") + entry;
    }
    EndWithLineBreak(text);
    // Written in every case, unchanged text included.
    WriteTextFile(hostsPath, text, wxConvISO8859_1);
}

void CCUtil::RemoveHostsEntry(const wxString& hostsPath, const wxString& host)
{
    if (host.empty())
        return;

    wxString text = ReadTextFile(hostsPath, wxConvISO8859_1);

    const wxString pattern = EntryHead(host) + kEntryTailEaten;
    wxRegEx re;
    CompileOrThrow(re, pattern, wxRE_ICASE | wxRE_NEWLINE);
    if (!re.Matches(text))
        return;
    if (ReplaceRegex(text, wxT("(?i)") + pattern, wxString())) {
        EndWithLineBreak(text);
        WriteTextFile(hostsPath, text, wxConvISO8859_1);
    }
}

bool CCUtil::IsValidHostName(const wxString& host)
{
    // Letters, digits, "_", "-" and "."; no "-" or "." at either end and no
    // "..", ".-" or "-." inside.
    if (host.empty())
        return false;
    for (wxString::const_iterator it = host.begin(); it != host.end(); ++it) {
        wxUniChar ch = *it;
        bool ok = (ch >= wxT('a') && ch <= wxT('z')) || (ch >= wxT('A') && ch <= wxT('Z')) ||
                  (ch >= wxT('0') && ch <= wxT('9')) || ch == wxT('_') || ch == wxT('-') || ch == wxT('.');
        if (!ok)
            return false;
    }
    const wxUniChar first = host[0];
    const wxUniChar last = host.Last();
    if (first == wxT('-') || first == wxT('.') || last == wxT('-') || last == wxT('.'))
        return false;
    return host.find(wxT("..")) == wxString::npos && host.find(wxT(".-")) == wxString::npos &&
           host.find(wxT("-.")) == wxString::npos;
}

bool CCUtil::IsValidPort(const wxString& port)
{
    size_t i = 0;
    if (!port.empty() && (port[0] == wxT('+') || port[0] == wxT('-')))
        i = 1;
    if (i >= port.length())
        return false;
    for (size_t k = i; k < port.length(); ++k) {
        if (port[k] < wxT('0') || port[k] > wxT('9'))
            return false;
    }
    long value = 0;
    if (!port.ToLong(&value, 10))
        return false;
    return value > 1 && value < 65536;
}
