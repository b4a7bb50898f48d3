#include "ui/app.h"

MyApp::MyApp() : m_loopEntered(false) {}
MyApp::~MyApp() {}

bool MyApp::OnInit()
{
    m_loopEntered = false;
    return false;
}

int MyApp::OnExit()
{
    return wxApp::OnExit();
}
