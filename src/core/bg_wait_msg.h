// The wait box: a small "Please wait" box with one line of text, shown over
// a window while a long command runs; the window is disabled meanwhile so
// that the user cannot start a second action.
//
// Any thread may ask for the box to be shown or hidden: Show and Hide only
// queue a request to the one orvBgWaitMsg instance and return, and the
// user-interface thread carries the requests out in the order they were
// made when its event loop next processes pending events. The sites page
// shows the box around its site commands, the settings command from its
// worker thread around applying the settings.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/weakref.h>

#include "core/common.h"

class wxStaticText;

// Requests to the wait box; the event id is the request code.
wxDECLARE_EVENT(orvEVT_BG_WAIT_MSG, wxCommandEvent);

class orvBgWaitMsg : public wxEvtHandler {
public:
    enum { REQ_SHOW = 1, REQ_HIDE = 2 };

    // Callable from any thread; each posts a request to the one instance
    // (orvSingleton<orvBgWaitMsg>::Instance()) and returns at once.
    // Show replaces a box already shown; the parent is disabled while its
    // box is shown and enabled again by Hide.
    static void Show(wxWindow* parent, const wxString& text);
    static void Hide();

    // For tests: the box currently shown, or null (user-interface thread only).
    wxDialog* GetShownBox() const { return m_dlg.get(); }

    // The box itself: a caption-only dialog that the user cannot close,
    // with the text centred in it.
    class _Dlg : public wxDialog {
    public:
        _Dlg(wxWindow* parent, const wxString& text);
        // Replaces the text and centres it in the box.
        void SetText(const wxString& text);

    private:
        void OnClose(wxCloseEvent& event);
        void OnSize(wxSizeEvent& event);
        void CentreText();

        // Null until built: the dialog may see a size event before.
        wxStaticText* m_text = nullptr;

        wxDECLARE_EVENT_TABLE();
    };

private:
    friend class orvSingleton<orvBgWaitMsg>;
    orvBgWaitMsg() = default;
    ~orvBgWaitMsg() override = default;

    void OnRequest(wxCommandEvent& event);
    void DoShow(wxWindow* parent, const wxString& text);
    void DoHide();

    // The box goes with its parent when the parent is destroyed while it is
    // shown; the weak reference forgets it then, so that a later request
    // touches no destroyed window.
    wxWeakRef<_Dlg> m_dlg;

    wxDECLARE_EVENT_TABLE();
};
