// The links of the Config and Logs pages: left-aligned, borderless, with
// the toolkit's context menu, and the same colour before and after a
// visit. A page handles their clicks itself (without Skip), so the
// toolkit never opens an address on its own.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

class wxHyperlinkCtrl;

wxHyperlinkCtrl* orvNewPageLink(wxWindow* parent, wxWindowID id, const wxString& label,
                                const wxString& url);
