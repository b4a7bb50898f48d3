#include "core/config_text.h"

namespace {

bool IsControl(wxUniChar c)
{
    const wxUint32 code = c.GetValue();
    // C0 and DEL, C1 (NEL among them), and the Unicode line and paragraph
    // separators, which some readers take for a line end.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

bool IsRefused(wxUniChar c)
{
    return IsControl(c) || c == wxT('"') || c == wxT('<') || c == wxT('>') || c == wxT('\\');
}

}  // namespace

bool orvIsConfigSafeText(const wxString& value)
{
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it)
        if (IsRefused(*it))
            return false;
    return true;
}

wxString orvCheckConfigText(const wxString& what, const wxString& value)
{
    if (orvIsConfigSafeText(value))
        return wxString();
    // A line break shown as it is would hide where the value goes wrong.
    wxString shown;
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
        if (IsControl(*it))
            shown += wxString::Format(wxT("\\x%02X"), unsigned((*it).GetValue()));
        else
            shown += *it;
    }
    return wxString::Format(wxT("%s must not hold a line break or another control character, '\"', '<', '>' or "
                                "'\\' - '%s'"),
                            what, shown);
}
