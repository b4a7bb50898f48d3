// The command interface's default copy, the synchronous command runner and
// event posting.
#include "core/bg_command.h"
#include "core/exception.h"
#include "core/utils.h"

#include <wx/debug.h>
#include <wx/event.h>
#include <wx/msgdlg.h>

#include <atomic>

orvICommand* orvICommand::Clone() const
{
    wxASSERT(false);
    return nullptr;
}

namespace {

void ShowErrorBox(const wxString& message, wxWindow* parent)
{
    wxMessageBox(message, wxT("Error"), wxOK | wxICON_ERROR, parent);
}

std::atomic<orvCommandErrorReporter> g_errorReporter{&ShowErrorBox};

}  // namespace

orvCommandErrorReporter orvSetCommandErrorReporter(orvCommandErrorReporter reporter)
{
    return g_errorReporter.exchange(reporter ? reporter : &ShowErrorBox);
}

bool CCUtil::ExecuteCommand(orvICommand& cmd, wxWindow* parent)
{
    bool result = false;
    wxString failure;
    try {
        result = cmd.Run();
        return result;
    } catch (const CCException& e) {
        failure = e.GetMessage();
    } catch (...) {
        failure = wxT("Unknown exeption caught");
    }
    // Shown outside the handler: the box runs an event loop of its own.
    g_errorReporter.load()(failure, parent);
    return false;
}

void CCUtil::PostEvent(wxEvtHandler* dest, const wxEvent& event)
{
    wxQueueEvent(dest, event.Clone());
}
