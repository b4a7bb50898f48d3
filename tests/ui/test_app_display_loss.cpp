// The real program loses its display (its Xvfb ends, as a session's end or
// the run script's virtual display does): it ends as on a close, so the
// stack stops exactly when stopStackOnPanelQuit asks for it, and its log
// says why and ends with its last line. Real stack, a private X display
// per run, private system root.
#include "support/program_runner.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace orvtest;

namespace {

const char* kStopped = "=== Logging stopped ===";
const char* kLost = "Lost the connection to the display ";

class AppDisplayLoss : public testing::Test {
protected:
    void SetUp() override
    {
        m_panel.reset(new PanelSetup(m_dir.Path()));
        ASSERT_TRUE(m_panel->Ok());
    }
    void TearDown() override
    {
        m_child.Kill();
        StopServersOnPorts({m_panel->ApachePort(), m_panel->MysqlPort()});
    }

    TempDir m_dir;
    std::unique_ptr<PanelSetup> m_panel;
    ChildProcess m_child;
};

}  // namespace

TEST_F(AppDisplayLoss, TheStackStopsOnlyWhenStopOnQuitAsksAndTheLogSaysWhy)
{
    // First without the option (the servers stay), then with it: the second
    // run adopts the servers the first one left and stops them.
    for (bool stopOnQuit : {false, true}) {
        SCOPED_TRACE(stopOnQuit ? "stop on quit" : "keep running");
        SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", stopOnQuit ? "1" : "0");
        PrivateDisplay display;
        ASSERT_TRUE(display.Ok());
        const int run = stopOnQuit ? 2 : 1;
        m_child = StartProgram(m_panel->Program(), display.Name(), m_panel->Options());
        ASSERT_GT(m_child.pid, 0);
        ASSERT_TRUE(WaitForFileText(m_panel->Log(), "IPC server started", 30000, run))
            << ReadBytes(m_panel->Log());
        ASSERT_TRUE(WaitPortState(m_panel->ApachePort(), true, 60000));
        ASSERT_TRUE(WaitPortState(m_panel->MysqlPort(), true, 60000));

        display.Kill();
        int code = -1;
        ASSERT_TRUE(m_child.Wait(60000, &code)) << "the program did not end with its display";
        EXPECT_NE(code, 0);
        EXPECT_EQ(CountInFile(m_panel->Log(), kLost), run) << ReadBytes(m_panel->Log());
        EXPECT_GE(CountInFile(m_panel->Log(), kLost + display.Name() + ";"), 1);
        EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << ReadBytes(m_panel->Log());
        EXPECT_EQ(CountInFile(m_panel->Log(), kStopped), run);
        EXPECT_EQ(PortAccepts(m_panel->ApachePort()), !stopOnQuit);
        EXPECT_EQ(PortAccepts(m_panel->MysqlPort()), !stopOnQuit);
    }
}
