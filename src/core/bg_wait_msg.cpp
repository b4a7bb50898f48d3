#include "core/bg_wait_msg.h"

#include "core/utils.h"

#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

wxDEFINE_EVENT(orvEVT_BG_WAIT_MSG, wxCommandEvent);

wxBEGIN_EVENT_TABLE(orvBgWaitMsg, wxEvtHandler)
    EVT_COMMAND(wxID_ANY, orvEVT_BG_WAIT_MSG, orvBgWaitMsg::OnRequest)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(orvBgWaitMsg::_Dlg, wxDialog)
    EVT_CLOSE(orvBgWaitMsg::_Dlg::OnClose)
    EVT_SIZE(orvBgWaitMsg::_Dlg::OnSize)
wxEND_EVENT_TABLE()

namespace {

bool IsInTree(const wxWindow* root, const wxWindow* window)
{
    if (root == window)
        return true;
    for (const wxWindow* child : root->GetChildren())
        if (IsInTree(child, window))
            return true;
    return false;
}

// Whether a window pointer that came from another thread still names a
// window: the window may have been destroyed while the request waited in
// the queue. Compares pointers only, never dereferences the candidate.
bool IsLiveWindow(const wxWindow* window)
{
    for (const wxWindow* top : wxTopLevelWindows)
        if (IsInTree(top, window))
            return !window->IsBeingDeleted();
    return false;
}

}  // namespace

void orvBgWaitMsg::Show(wxWindow* parent, const wxString& text)
{
    wxCommandEvent request(orvEVT_BG_WAIT_MSG, REQ_SHOW);
    request.SetClientData(parent);
    request.SetString(text);
    CCUtil::PostEvent(orvSingleton<orvBgWaitMsg>::Instance(), request);
}

void orvBgWaitMsg::Hide()
{
    wxCommandEvent request(orvEVT_BG_WAIT_MSG, REQ_HIDE);
    CCUtil::PostEvent(orvSingleton<orvBgWaitMsg>::Instance(), request);
}

void orvBgWaitMsg::OnRequest(wxCommandEvent& event)
{
    switch (event.GetId()) {
        case REQ_SHOW:
            DoShow(static_cast<wxWindow*>(event.GetClientData()), event.GetString());
            break;
        case REQ_HIDE:
            DoHide();
            break;
        default:
            break;
    }
}

void orvBgWaitMsg::DoShow(wxWindow* parent, const wxString& text)
{
    if (!parent || !IsLiveWindow(parent)) {
        wxLogDebug("Wait box not shown: its window is gone");
        return;
    }
    if (_Dlg* old = m_dlg.get()) {
        // The same parent stays disabled for the new box; another one would
        // otherwise stay disabled for good, as the next Hide enables only
        // the new box's parent.
        wxWindow* oldParent = old->GetParent();
        if (oldParent && oldParent != parent)
            oldParent->Enable(true);
        m_dlg = nullptr;
        old->Destroy();
    }
    parent->Enable(false);
    _Dlg* box = new _Dlg(parent, wxEmptyString);
    m_dlg = box;
    box->Show(true);
    // Once shown: the box's client size is final only then.
    box->SetText(text);
}

void orvBgWaitMsg::DoHide()
{
    _Dlg* box = m_dlg.get();
    if (!box)
        return;
    m_dlg = nullptr;
    if (wxWindow* parent = box->GetParent())
        parent->Enable(true);
    box->Destroy();
}

orvBgWaitMsg::_Dlg::_Dlg(wxWindow* parent, const wxString& text)
    : wxDialog(parent, wxID_ANY, wxT("Please wait"), wxDefaultPosition, wxSize(300, 80), wxCAPTION,
               wxT("dialog"))
{
    m_text = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL,
                              wxT("staticText"));
    SetText(text);
    CentreOnParent(wxBOTH);
}

void orvBgWaitMsg::_Dlg::SetText(const wxString& text)
{
    m_text->SetLabel(text);
    CentreText();
}

void orvBgWaitMsg::_Dlg::CentreText()
{
    const wxSize client = GetClientSize();
    const wxSize extent = m_text->GetTextExtent(m_text->GetLabel());
    // Integer division truncates toward zero: a text wider or taller than
    // the box gets a negative position, centred all the same.
    m_text->Move((client.x - extent.x) / 2, (client.y - extent.y) / 2,
                 wxSIZE_USE_EXISTING | wxSIZE_ALLOW_MINUS_ONE);
}

void orvBgWaitMsg::_Dlg::OnClose(wxCloseEvent&)
{
    // The box goes when the work is done, not when the user asks.
}

void orvBgWaitMsg::_Dlg::OnSize(wxSizeEvent&)
{
    // In place of the dialog's default layout, which would stretch the one
    // child over the whole box; the client size may also change once the
    // window manager has framed the box.
    if (m_text)
        CentreText();
}
