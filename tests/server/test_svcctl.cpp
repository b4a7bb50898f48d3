// The service controller over the real servers of a laid-out stack: start,
// stop, restart and reconfiguration of both servers with their status events
// in order, the log lines, servers ended and started outside the panel, the
// controller's creation adopting a running server, no event sink, an unknown
// command code and a slot emptied by a failed rebuild.
#include "core/cfg.h"
#include "core/common.h"
#include "server/svcctl.h"
#include "support/stack_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace orvtest;

namespace {

Statuses Started(orvSvcId id)
{
    return {{id, ssStarting}, {id, ssRunning}};
}

Statuses Stopped(orvSvcId id)
{
    return {{id, ssStopping}, {id, ssNotRunning}};
}

Statuses Concat(Statuses a, const Statuses& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

pid_t PidFromFile(const wxString& path)
{
    return static_cast<pid_t>(std::atoi(ReadBytes(path).c_str()));
}

class SvcCtl : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ms_probe = StackFixture::Shared().PhpProbePage();
        orvConfig::Get();
    }
    static void TearDownTestSuite() { orvSingleton<orvSvcController>::Destroy(); }

    void SetUp() override
    {
        Controller()->SetEventSink(&m_sink);
        m_sink.Take();
    }

    void TearDown() override
    {
        orvCfgServices& services = orvConfig::Get().GetDynamic().services;
        services.activePhp = 0;
        services.isPhpFastCgi = 0;
        orvSvcController* controller = Controller();
        controller->SetEventSink(nullptr);
        for (orvSvcId id : {svcApache, svcMySql})
            if (controller->GetSvcState(id) != ssNotRunning)
                controller->StopSvc(id);
        EXPECT_EQ(m_sink.m_badIds, 0);
        EXPECT_EQ(Stack().KillStrays(), "") << "left behind";
    }

    static orvSvcController* Controller() { return orvSingleton<orvSvcController>::Instance(); }
    static StackFixture& Stack() { return StackFixture::Shared(); }

    // The address path of the stack's PHP probe page.
    static std::string ms_probe;

    static int Port(orvSvcId id)
    {
        return id == svcApache ? Stack().ApachePort() : Stack().MySqlPort();
    }
    static wxString PidFile(orvSvcId id)
    {
        return id == svcApache ? Stack().ApachePidFile() : Stack().MySqlPidFile();
    }

    StatusSink m_sink;
};

}  // namespace

std::string SvcCtl::ms_probe;

TEST_F(SvcCtl, StartsAndStopsBothServersWithTheirStatusEventsInOrder)
{
    orvSvcController* controller = Controller();
    for (orvSvcId id : {svcApache, svcMySql}) {
        SCOPED_TRACE(id);
        LogRecorder capture;
        ASSERT_EQ(controller->GetSvcState(id), ssNotRunning);
        // Through the command the main window queues.
        EXPECT_TRUE(orvControlSvcCommand(orvSvcOpStart, id).Run());
        EXPECT_EQ(m_sink.Take(), Started(id));
        EXPECT_EQ(controller->GetSvcState(id), ssRunning);
        EXPECT_TRUE(PortAccepts(Port(id)));

        // Started already: the log line, nothing else.
        controller->StartSvc(id);
        EXPECT_TRUE(m_sink.Take().empty());

        const std::vector<pid_t> tree = ProcessTree(PidFromFile(PidFile(id)));
        ASSERT_FALSE(tree.empty());
        EXPECT_TRUE(orvControlSvcCommand(orvSvcOpStop, id).Run());
        EXPECT_EQ(m_sink.Take(), Stopped(id));
        EXPECT_EQ(controller->GetSvcState(id), ssNotRunning);
        EXPECT_TRUE(WaitAllEnded(tree, 5000));
        EXPECT_FALSE(PortAccepts(Port(id)));

        controller->StopSvc(id);
        EXPECT_TRUE(m_sink.Take().empty());

        const wxString n = wxString::Format(wxT("%d"), static_cast<int>(id));
        EXPECT_EQ(
            capture.Count(wxT("orvSvcController::StartSvc() SvcId:") + n + wxT(" CurSt:notR")), 1);
        EXPECT_EQ(
            capture.Count(wxT("orvSvcController::StartSvc() SvcId:") + n + wxT(" CurSt:run ")), 1);
        EXPECT_EQ(capture.Count(wxT("orvSvcController::StopSvc() SvcId:") + n + wxT(" CurSt:run ")),
                  1);
        EXPECT_EQ(capture.Count(wxT("orvSvcController::StopSvc() SvcId:") + n + wxT(" CurSt:notR")),
                  1);
    }
}

TEST_F(SvcCtl, RestartStartsAStoppedServerOnlyWhenForced)
{
    orvSvcController* controller = Controller();
    LogRecorder capture;
    controller->RestartSvc(svcApache, false);
    EXPECT_TRUE(m_sink.Take().empty());
    EXPECT_EQ(controller->GetSvcState(svcApache), ssNotRunning);
    EXPECT_EQ(capture.Count(wxT("orvSvcController::RestartSvc() SvcId:0 CurSt:notR")), 1);

    controller->RestartSvc(svcApache, true);
    EXPECT_EQ(m_sink.Take(), Started(svcApache));
    const pid_t first = PidFromFile(Stack().ApachePidFile());

    // A running server is stopped and started again, with a new process.
    const std::vector<pid_t> tree = ProcessTree(first);
    EXPECT_TRUE(orvControlSvcCommand(orvSvcOpRestart, svcApache).Run());
    EXPECT_EQ(m_sink.Take(), Concat(Stopped(svcApache), Started(svcApache)));
    EXPECT_TRUE(WaitAllEnded(tree, 5000));
    EXPECT_NE(PidFromFile(Stack().ApachePidFile()), first);
    EXPECT_TRUE(PortAccepts(Stack().ApachePort()));
    EXPECT_EQ(capture.Count(wxT("orvSvcController::RestartSvc() SvcId:0 CurSt:run ")), 1);
}

TEST_F(SvcCtl, ReconfigureRebuildsTheServersFromTheCurrentSettings)
{
    orvSvcController* controller = Controller();
    controller->StartSvc(svcApache);
    m_sink.Take();
    orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    services.activePhp = 1;
    services.isPhpFastCgi = 1;

    // Running: the old object's stop, then the new object's start; the new
    // object's first 'notR' is not published.
    controller->ReconfigureSvc(svcApache, false);
    EXPECT_EQ(m_sink.Take(), Concat(Stopped(svcApache), Started(svcApache)));
    const std::vector<std::string> args = ProcessArgs(PidFromFile(Stack().ApachePidFile()));
    const std::string php1 = std::string(Stack().PhpId(1).utf8_str());
    EXPECT_NE(std::find(args.begin(), args.end(), php1), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "php_fcgi"), args.end());
    const std::string page = HttpGet(Stack().ApachePort(), ms_probe);
    EXPECT_NE(page.find("sapi=cgi-fcgi ini=" + std::string(Stack().Dir().utf8_str()) + "/" + php1 +
                        "/php.ini"),
              std::string::npos)
        << page;

    controller->StopSvc(svcApache);
    m_sink.Take();
    // Stopped: rebuilt quietly, and started only when forced.
    controller->ReconfigureSvc(svcApache, false);
    EXPECT_TRUE(m_sink.Take().empty());
    EXPECT_EQ(controller->GetSvcState(svcApache), ssNotRunning);
    controller->ReconfigureSvc(svcApache, true);
    EXPECT_EQ(m_sink.Take(), Started(svcApache));

    // The database server likewise, with a new process.
    controller->StartSvc(svcMySql);
    m_sink.Take();
    const pid_t before = PidFromFile(Stack().MySqlPidFile());
    controller->ReconfigureSvc(svcMySql, false);
    EXPECT_EQ(m_sink.Take(), Concat(Stopped(svcMySql), Started(svcMySql)));
    EXPECT_FALSE(ProcessAlive(before));
    EXPECT_NE(PidFromFile(Stack().MySqlPidFile()), before);
    EXPECT_TRUE(PortAccepts(Stack().MySqlPort()));
}

TEST_F(SvcCtl, WithoutAnEventSinkStateChangesRaiseNoEvent)
{
    orvSvcController* controller = Controller();
    controller->SetEventSink(nullptr);
    controller->StartSvc(svcApache);
    EXPECT_EQ(controller->GetSvcState(svcApache), ssRunning);
    controller->StopSvc(svcApache);
    EXPECT_EQ(controller->GetSvcState(svcApache), ssNotRunning);
    EXPECT_TRUE(m_sink.Take().empty());
}

TEST_F(SvcCtl, ACommandWithAnUnknownOperationSucceedsAndDoesNothing)
{
    LogRecorder capture;
    orvControlSvcCommand command(orvFourCC('x', 'y', 'z', 'w'), svcMySql);
    std::unique_ptr<orvICommand> copy(command.Clone());
    orvControlSvcCommand* typed = dynamic_cast<orvControlSvcCommand*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetOperation(), orvFourCC('x', 'y', 'z', 'w'));
    EXPECT_EQ(typed->GetSvcId(), svcMySql);
    EXPECT_TRUE(copy->Run());
    EXPECT_TRUE(m_sink.Take().empty());
    EXPECT_EQ(capture.Count(wxT("orvSvcController::")), 0);
    EXPECT_EQ(Controller()->GetSvcState(svcMySql), ssNotRunning);
}

TEST_F(SvcCtl, ASlotEmptiedByAFailedRebuildReadsStoppedAndIsRebuiltByTheNextStart)
{
    orvSvcController* controller = Controller();
    orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    services.activePhp = 99;
    EXPECT_THROW(controller->ReconfigureSvc(svcApache, false), std::out_of_range);
    EXPECT_EQ(controller->GetSvcState(svcApache), ssNotRunning);
    controller->StopSvc(svcApache);
    controller->RestartSvc(svcApache, false);
    EXPECT_TRUE(m_sink.Take().empty());

    services.activePhp = 0;
    controller->StartSvc(svcApache);
    EXPECT_EQ(m_sink.Take(), Started(svcApache));
    EXPECT_TRUE(PortAccepts(Stack().ApachePort()));
}

TEST_F(SvcCtl, ServersEndedOrStartedOutsideThePanelAreFollowed)
{
    orvSvcController* controller = Controller();
    controller->StartSvc(svcMySql);
    m_sink.Take();

    // Killed from outside: noticed on the process watcher's thread.
    KillTree(PidFromFile(Stack().MySqlPidFile()));
    EXPECT_EQ(m_sink.Await(2), Stopped(svcMySql));
    EXPECT_EQ(controller->GetSvcState(svcMySql), ssNotRunning);

    // Started from outside: adopted through its pid file.
    const pid_t external = SpawnProgram(
        {"/usr/sbin/mariadbd", "--defaults-file=" + std::string(Stack().MySqlConf().utf8_str())});
    EXPECT_EQ(m_sink.Await(2), Started(svcMySql));
    ASSERT_EQ(controller->GetSvcState(svcMySql), ssRunning);
    EXPECT_EQ(PidFromFile(Stack().MySqlPidFile()), external);

    controller->StopSvc(svcMySql);
    EXPECT_EQ(m_sink.Take(), Stopped(svcMySql));
    EXPECT_TRUE(WaitAllEnded({external}, 5000));
    EXPECT_FALSE(PortAccepts(Stack().MySqlPort()));
}

// A rebuild while the old object is adopting a server started outside (the
// database server writes its pid file a second or so before it listens):
// the old object's 'run ' comes after it has left its slot, and the new
// object adopts the server while it is built, where nothing is published.
// The last event must still be the state. Should the adoption still be over
// before the rebuild comes, the round is tried again.
TEST_F(SvcCtl, ARebuildDuringAnAdoptionStillEndsWithTheStateAsTheLastEvent)
{
    orvSvcController* controller = Controller();
    // The server runs its init file after it has written its pid file and
    // before it listens: a sleep there holds the adoption open for the
    // rebuild, however fast or loaded the machine.
    const wxString slowStart = Stack().Dir() + wxT("/mysql/slow-start.sql");
    WriteBytes(slowStart, "DO SLEEP(3);\n");
    bool rebuiltDuringAdoption = false;
    for (int round = 0; round < 5 && !rebuiltDuringAdoption; ++round) {
        SCOPED_TRACE(round);
        const pid_t external = SpawnProgram(
            {"/usr/sbin/mariadbd", "--defaults-file=" + std::string(Stack().MySqlConf().utf8_str()),
             "--init-file=" + std::string(slowStart.utf8_str())});
        const Statuses first = m_sink.Await(1);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(first.front(), Status(svcMySql, ssStarting));
        controller->ReconfigureSvc(svcMySql, false);
        EXPECT_TRUE(
            PumpUntil([&] { return controller->GetSvcState(svcMySql) == ssRunning; }, 15000));
        SleepMs(300); // anything still on its way
        Statuses all = first;
        const Statuses rest = m_sink.Take();
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_EQ(all.back(), Status(svcMySql, ssRunning)) << "the adoption's end was lost";
        // A rebuild that came after the adoption found the server running
        // and restarted it, as a rebuild does: the round does not count.
        // One that came during the adoption stops nothing and keeps the
        // server that was started outside.
        const bool restarted =
            std::find(all.begin(), all.end(), Status(svcMySql, ssStopping)) != all.end();
        rebuiltDuringAdoption = !restarted;
        if (!restarted) {
            EXPECT_EQ(PidFromFile(Stack().MySqlPidFile()), external);
        }

        controller->StopSvc(svcMySql);
        EXPECT_EQ(m_sink.Take(), Stopped(svcMySql));
        EXPECT_TRUE(WaitAllEnded({external}, 5000));
    }
    EXPECT_TRUE(rebuiltDuringAdoption) << "the adoption never lasted until the rebuild";
}

TEST_F(SvcCtl, TheControllerLeavesItsServersRunningAndANewOneAdoptsThem)
{
    Controller()->StartSvc(svcApache);
    EXPECT_EQ(m_sink.Take(), Started(svcApache));
    const pid_t pid = PidFromFile(Stack().ApachePidFile());
    Controller()->SetEventSink(nullptr);
    orvSingleton<orvSvcController>::Destroy();
    EXPECT_TRUE(ProcessAlive(pid));
    EXPECT_TRUE(PortAccepts(Stack().ApachePort()));

    // Built anew: the running server is adopted during the creation.
    orvSvcController* controller = Controller();
    EXPECT_EQ(controller->GetSvcState(svcApache), ssRunning);
    EXPECT_EQ(controller->GetSvcState(svcMySql), ssNotRunning);
    controller->SetEventSink(&m_sink);
    controller->StopSvc(svcApache);
    EXPECT_EQ(m_sink.Take(), Stopped(svcApache));
    EXPECT_TRUE(WaitAllEnded({pid}, 5000));
}
