// CCUtil's check of a value on its way into a configuration file. Neither
// Apache's files nor the INI-like files have an escape for a line break,
// and a '"' or a '>' ends an Apache string or section line early: what
// follows would be read as directives of its own (Apache runs a piped log
// as root, for one). Every writer of such a file passes its values through
// here, so a value nobody checked (a hand-edited dynamic.ini, an older site
// record) is stopped before anything is written.
#include "core/exception.h"
#include "core/utils.h"

namespace {

// The tag of the markers that open and close the section the panel keeps in
// settings.php and sites.php ("//<@@OQCP_CONF@@>", "//</@@OQCP_CONF@@>"):
// a value holding it would be taken for the section's end at the next
// update, which would leave the rest of the old section behind as code.
const wxChar* const kMarkerTag = wxT("@@OQCP_CONF@@");

// Where Apache reads a variable's name: on every line of its files it puts
// the variable's value (from its environment or a Define) in place of
// "${NAME}", inside quotes too, so a folder named "cb${PATH}" would be
// served as another folder.
const wxChar* const kVariableStart = wxT("${");

bool IsControl(wxUniChar ch)
{
    const wxUint32 code = ch.GetValue();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

bool IsRefused(wxUniChar ch, int flags)
{
    if (IsControl(ch))
        return true;
    if ((flags & CCUtil::ConfNoBlank) && ch == wxT(' '))
        return true;
    if ((flags & CCUtil::ConfNoQuote) && (ch == wxT('"') || ch == wxT('\\')))
        return true;
    return (flags & CCUtil::ConfNoAngle) && (ch == wxT('<') || ch == wxT('>'));
}

// The value on one line, its control characters spelled out, for the
// message and so for the log.
wxString Printable(const wxString& value)
{
    wxString out;
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
        const wxUniChar ch = *it;
        if (ch == wxT('\n'))
            out += wxT("\\n");
        else if (ch == wxT('\r'))
            out += wxT("\\r");
        else if (ch == wxT('\t'))
            out += wxT("\\t");
        else if (IsControl(ch))
            out += wxString::Format(wxT("\\x%02X"), static_cast<unsigned>(ch.GetValue()));
        else
            out += ch;
    }
    return out;
}

wxString CharName(wxUniChar ch)
{
    if (ch == wxT('\n') || ch == wxT('\r'))
        return wxT("a line break");
    if (IsControl(ch))
        return wxT("a control character");
    if (ch == wxT(' '))
        return wxT("a space");
    return wxString(wxT("'")) + ch + wxT("'");
}

}  // namespace

size_t CCUtil::FindConfBreak(const wxString& value, int flags)
{
    size_t pos = 0;
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it, ++pos) {
        if (IsRefused(*it, flags))
            break;
    }
    if (flags & ConfNoMarker) {
        const size_t marker = value.find(kMarkerTag);
        if (marker != wxString::npos && marker < pos)
            pos = marker;
    }
    if (flags & ConfNoVariable) {
        const size_t variable = value.find(kVariableStart);
        if (variable != wxString::npos && variable < pos)
            pos = variable;
    }
    return pos < value.length() ? pos : wxString::npos;
}

void CCUtil::CheckConfValue(const wxString& value, int flags, const wxString& file)
{
    const size_t pos = FindConfBreak(value, flags);
    if (pos == wxString::npos)
        return;
    const auto startsWith = [&](const wxChar* text) { return value.compare(pos, wxStrlen(text), text) == 0; };
    wxString what = CharName(value[pos]);
    if ((flags & ConfNoMarker) && startsWith(kMarkerTag))
        what = wxString::Format(wxT("'%s'"), kMarkerTag);
    else if ((flags & ConfNoVariable) && startsWith(kVariableStart))
        what = wxString::Format(wxT("'%s'"), kVariableStart);
    throw CCException(__TFILE__, __LINE__,
                      wxString::Format(wxT("Cannot write '%s' to '%s' - %s is not allowed there"), Printable(value),
                                       file, what));
}

wxString CCUtil::ConfValueFault(const wxString& what, const wxString& value)
{
    if (FindConfBreak(value, ConfNoQuote | ConfNoAngle) == wxString::npos)
        return wxString();
    return wxString::Format(wxT("%s must not hold a line break or another control character, '\"', '<', '>' or "
                                "'\\' - '%s'"),
                            what, Printable(value));
}
