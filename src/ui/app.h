// MyApp: the application object. Decides the start-up and shut-down order
// of the control panel.
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    bool OnInit() override;
    int OnExit() override;

private:
    bool m_loopEntered;
};

wxDECLARE_APP(MyApp);
