// Settings pages under test: a page shown on its own in a frame of the
// test's own, and the real settings dialog opened as the main window opens
// it, with the test's script run inside its modal loop. Header-only: the
// support library does not link the user interface.
#pragma once

#include "support/modal_hook.h"
#include "support/ui_wait.h"
#include "ui/settings/settings_dlg.h"
#include "ui/settings/show_settings_cmd.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>

#include <functional>
#include <vector>

namespace orvtest
{

// Makes the page (Page(parent, wxID_ANY)) in a new frame sized to the
// page's best size, shows it and lets it be drawn. *frame gets the frame,
// which the caller destroys.
template <class Page> Page* ShowPageInFrame(wxFrame** frame, const wxString& title)
{
    *frame = new wxFrame(nullptr, wxID_ANY, title);
    Page* page = new Page(*frame, wxID_ANY);
    (*frame)->SetClientSize(page->GetBestSize());
    (*frame)->Show();
    EXPECT_TRUE(WaitUntil([&] { return (*frame)->IsShownOnScreen(); }, 5000));
    (*frame)->Raise();
    RunEventsFor(100);
    return page;
}

// Opens the settings dialog on page through CCShowSettingsCmd and runs
// script once the dialog is on the screen, inside its modal loop. A dialog
// the script leaves open is cancelled once an apply it started has ended.
// Message boxes are answered with OK without being shown; the ones met are
// returned.
inline std::vector<ModalSeen>
RunSettingsDialog(int page, const std::function<void(CCSettingsDialog&)>& script)
{
    bool driven = false;
    ModalAnswerer answerer(wxID_OK, [&](wxDialog* dialog) {
        CCSettingsDialog* settings = dynamic_cast<CCSettingsDialog*>(dialog);
        if (settings)
            wxTheApp->CallAfter([&, settings] {
                driven = true;
                WaitUntil([&] { return settings->IsShownOnScreen(); }, 10000);
                script(*settings);
                if (settings->IsModal()) {
                    WaitUntil([&] { return !settings->IsApplying(); }, 60000);
                    settings->EndModal(wxID_CANCEL);
                }
            });
        return int(wxID_NONE);
    });
    CCShowSettingsCmd cmd(nullptr, page);
    EXPECT_TRUE(CCUtil::ExecuteCommand(cmd, nullptr));
    EXPECT_TRUE(driven) << "the settings dialog did not open";
    return answerer.MessageBoxes();
}

} // namespace orvtest
