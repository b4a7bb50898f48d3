// The background command scheduler and its done events, the batch marker,
// CCUtil::ExecuteCommand and CCUtil::PostEvent.
#include "core/bg_command.h"
#include "core/common.h"
#include "core/exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using orvtest::PumpEvents;
using orvtest::PumpUntil;

namespace {

// Ends the test program with a failure when it is not disarmed within its
// time: a call whose bound is under test fails at once instead of hanging
// the test until its runner gives up.
class Watchdog {
public:
    Watchdog(const char* what, int timeoutMs)
        : m_thread([this, what, timeoutMs] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "%s has not returned within %d ms\n", what, timeoutMs);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_disarmed = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_disarmed = false;
    // Last: started once the members it uses exist.
    std::thread m_thread;
};

// Lets a test hold a command inside its Run.
class Gate {
public:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_entered = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_open; });
    }
    bool WaitEntered(int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_entered = false;
    bool m_open = false;
};

// What ran, in order, and how many queued commands were deleted.
struct Journal {
    std::mutex lock;
    std::vector<wxString> ran;
    std::atomic<int> deleted{0};

    std::vector<wxString> Ran()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ran;
    }
};

class TestCmd : public orvICommand {
public:
    enum Kind { kTrue, kFalse, kThrowCC, kThrowOther };

    TestCmd(Journal& journal, const wxString& name, Kind kind = kTrue, Gate* gate = nullptr)
        : m_journal(journal), m_name(name), m_kind(kind), m_gate(gate)
    {
    }
    TestCmd(const TestCmd& other)
        : orvICommand(other),
          m_journal(other.m_journal),
          m_name(other.m_name),
          m_kind(other.m_kind),
          m_gate(nullptr),
          m_result(other.m_result),
          m_isCopy(true)
    {
    }
    ~TestCmd() override
    {
        if (!m_isCopy)
            ++m_journal.deleted;
    }

    bool Run() override
    {
        if (m_gate)
            m_gate->Enter();
        // Stored before any throw: the done event's copy must show it.
        m_result = m_name + wxT(" ran");
        {
            std::lock_guard<std::mutex> guard(m_journal.lock);
            m_journal.ran.push_back(m_name);
        }
        switch (m_kind) {
        case kFalse:
            return false;
        case kThrowCC:
            throw CCException(__TFILE__, __LINE__, m_name + wxT(" failed"));
        case kThrowOther:
            throw 42;
        default:
            return true;
        }
    }
    orvICommand* Clone() const override { return new TestCmd(*this); }

    const wxString& Name() const { return m_name; }
    const wxString& Result() const { return m_result; }

private:
    Journal& m_journal;
    wxString m_name;
    Kind m_kind;
    Gate* m_gate;
    wxString m_result;
    bool m_isCopy = false;
};

// Swallows the exceptions' log lines.
class SilentLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

struct Received {
    bool ok;
    wxString message;
    wxString name;    // of the command copy; "<signal>" for the marker
    wxString result;  // what Run left in the command
};

// A notify target that records its done events. Bound through a static
// event table, as the program's windows bind it.
class Sink : public wxEvtHandler {
public:
    Sink() = default;

    std::vector<Received> events;
    std::function<void(const Received&)> onEvent;

private:
    void OnDone(orvBgCommandDoneEvent& event)
    {
        Received r{event.IsOk(), event.GetErrorMessage(), wxT("<none>"), wxString()};
        if (const TestCmd* cmd = dynamic_cast<const TestCmd*>(event.GetCommand())) {
            r.name = cmd->Name();
            r.result = cmd->Result();
        } else if (dynamic_cast<const orvCommandSignal*>(event.GetCommand())) {
            r.name = wxT("<signal>");
        }
        events.push_back(r);
        if (onEvent)
            onEvent(r);
    }

    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(Sink, wxEvtHandler)
    EVT_BG_COMMAND_DONE(Sink::OnDone)
wxEND_EVENT_TABLE()

std::vector<wxString> Names(const std::vector<Received>& events)
{
    std::vector<wxString> names;
    for (const Received& r : events)
        names.push_back(r.name);
    return names;
}

class SchedulerTest : public testing::Test {
protected:
    void SetUp() override { m_prev = wxLog::SetActiveTarget(new SilentLog); }
    void TearDown() override { delete wxLog::SetActiveTarget(m_prev); }

    // A scheduler whose worker is held inside the command "name" at gate,
    // with queued commands behind it.
    std::unique_ptr<orvBgCommandScheduler> HeldScheduler(const wxString& name, Gate& gate, Sink& sink, int queued)
    {
        auto scheduler = std::make_unique<orvBgCommandScheduler>();
        scheduler->AddCommand(new TestCmd(m_journal, name, TestCmd::kTrue, &gate), &sink);
        EXPECT_TRUE(gate.WaitEntered());
        for (int i = 0; i < queued; ++i)
            scheduler->AddCommand(new TestCmd(m_journal, wxString::Format(wxT("queued%d"), i)), &sink);
        return scheduler;
    }

    wxLog* m_prev = nullptr;
    Journal m_journal;
};

}  // namespace

TEST_F(SchedulerTest, DoneEventsCarryTheOutcomeAndACopyMadeAfterRun)
{
    Sink sink;
    {
        orvBgCommandScheduler scheduler;
        scheduler.AddCommand(new TestCmd(m_journal, wxT("true"), TestCmd::kTrue), &sink);
        scheduler.AddCommand(new TestCmd(m_journal, wxT("false"), TestCmd::kFalse), &sink);
        scheduler.AddCommand(new TestCmd(m_journal, wxT("cc"), TestCmd::kThrowCC), &sink);
        scheduler.AddCommand(new TestCmd(m_journal, wxT("other"), TestCmd::kThrowOther), &sink);
        ASSERT_TRUE(PumpUntil([&] { return sink.events.size() == 4; }));
    }
    struct Expected {
        const wxChar* name;
        bool ok;
        const wxChar* message;
    } expected[] = {
        {wxT("true"), true, wxT("")},
        {wxT("false"), true, wxT("")},  // the flag of Run does not matter
        {wxT("cc"), false, wxT("cc failed")},
        {wxT("other"), false, wxT("Unknown exception in orvBgCommandScheduler::Entry()")},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.events[i].name, expected[i].name);
        EXPECT_EQ(sink.events[i].ok, expected[i].ok);
        EXPECT_EQ(sink.events[i].message, expected[i].message);
        EXPECT_EQ(sink.events[i].result, wxString(expected[i].name) + wxT(" ran"));
    }
    EXPECT_EQ(m_journal.deleted.load(), 4);
}

TEST_F(SchedulerTest, CommandsOfTwoWindowsRunInOrderAndEachWindowGetsItsOwn)
{
    Sink first, second;
    orvBgCommandScheduler scheduler;
    Gate gate;
    // Held first, so that everything below is queued before anything runs.
    scheduler.AddCommand(new TestCmd(m_journal, wxT("hold"), TestCmd::kTrue, &gate), nullptr);
    ASSERT_TRUE(gate.WaitEntered());
    for (int i = 0; i < 6; ++i)
        scheduler.AddCommand(new TestCmd(m_journal, wxString::Format(wxT("c%d"), i)), i % 2 ? &second : &first);
    scheduler.AddCommand(new TestCmd(m_journal, wxT("quiet")), nullptr);
    gate.Open();

    ASSERT_TRUE(PumpUntil([&] { return m_journal.deleted == 8; }));
    PumpUntil([&] { return first.events.size() + second.events.size() == 6; });
    EXPECT_EQ(m_journal.Ran(), (std::vector<wxString>{wxT("hold"), wxT("c0"), wxT("c1"), wxT("c2"), wxT("c3"),
                                                       wxT("c4"), wxT("c5"), wxT("quiet")}));
    EXPECT_EQ(Names(first.events), (std::vector<wxString>{wxT("c0"), wxT("c2"), wxT("c4")}));
    EXPECT_EQ(Names(second.events), (std::vector<wxString>{wxT("c1"), wxT("c3"), wxT("c5")}));
}

TEST_F(SchedulerTest, BatchMarkerArrivesLastAfterTheBatchHasFinished)
{
    Sink sink;
    orvBgCommandScheduler scheduler;
    bool bFinishedAtMarker = false;
    sink.onEvent = [&](const Received& r) {
        if (r.name == wxT("<signal>")) {
            const std::vector<wxString> ran = m_journal.Ran();
            bFinishedAtMarker = m_journal.deleted == 2 && !ran.empty() && ran.back() == wxT("B");
        }
    };
    scheduler.AddCommand(new TestCmd(m_journal, wxT("A")), &sink);
    scheduler.AddCommand(new TestCmd(m_journal, wxT("B")), &sink);
    scheduler.AddCommand(new orvCommandSignal(0), &sink);
    ASSERT_TRUE(PumpUntil([&] { return sink.events.size() == 3; }));
    EXPECT_EQ(Names(sink.events), (std::vector<wxString>{wxT("A"), wxT("B"), wxT("<signal>")}));
    EXPECT_TRUE(sink.events[2].ok);
    EXPECT_TRUE(bFinishedAtMarker);
}

TEST_F(SchedulerTest, DestroyedTargetGetsNothingButItsCommandStillRunsAndIsDeleted)
{
    orvBgCommandScheduler scheduler;
    Sink witness;

    // Destroyed while its command runs.
    Gate gate;
    auto whileRunning = std::make_unique<Sink>();
    scheduler.AddCommand(new TestCmd(m_journal, wxT("running"), TestCmd::kTrue, &gate), whileRunning.get());
    ASSERT_TRUE(gate.WaitEntered());
    whileRunning.reset();
    gate.Open();

    // Destroyed after its command finished, before the main thread took the
    // done event.
    auto afterFinish = std::make_unique<Sink>();
    scheduler.AddCommand(new TestCmd(m_journal, wxT("finished")), afterFinish.get());
    // Waits without pumping, so the event stays queued for the main thread.
    for (int i = 0; i < 500 && m_journal.deleted < 2; ++i)
        orvtest::SleepMs(10);
    ASSERT_EQ(m_journal.deleted.load(), 2);
    afterFinish.reset();

    // A live target queued last proves that the queue was processed.
    scheduler.AddCommand(new TestCmd(m_journal, wxT("witness")), &witness);
    ASSERT_TRUE(PumpUntil([&] { return witness.events.size() == 1; }));
    PumpEvents();
    EXPECT_EQ(m_journal.Ran(), (std::vector<wxString>{wxT("running"), wxT("finished"), wxT("witness")}));
    EXPECT_EQ(m_journal.deleted.load(), 3);
    // Had anything reached the destroyed sinks, the sanitizer build would
    // report a use after free here.
}

TEST_F(SchedulerTest, StopCompletesTheRunningCommandAndDropsTheQueuedOnes)
{
    Sink sink;
    Gate gate;
    auto scheduler = HeldScheduler(wxT("running"), gate, sink, 3);

    std::atomic<bool> stopReturned{false};
    bool returnedBeforeRelease = true;
    std::thread releaser([&] {
        orvtest::SleepMs(150);
        returnedBeforeRelease = stopReturned.load();
        gate.Open();
    });
    scheduler->Stop();
    stopReturned = true;
    releaser.join();

    EXPECT_FALSE(returnedBeforeRelease);
    EXPECT_FALSE(scheduler->GetThread()->IsAlive());
    EXPECT_EQ(m_journal.Ran(), std::vector<wxString>{wxT("running")});
    EXPECT_EQ(m_journal.deleted.load(), 1);
    ASSERT_TRUE(PumpUntil([&] { return sink.events.size() == 1; }));
    EXPECT_EQ(sink.events[0].name, wxT("running"));

    scheduler.reset();
    EXPECT_EQ(m_journal.deleted.load(), 4);
    PumpUntil([&] { return false; }, 100);
    EXPECT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(m_journal.Ran().size(), 1u);
}

// The end at once waits for the command that runs only so long: one that
// is still running then is left, and a worker that has ended is joined at
// once. Queued commands are dropped either way.
TEST_F(SchedulerTest, StopWithinGivesUpOnACommandThatRunsOnAndJoinsOneThatEnded)
{
    Sink sink;
    Gate gate;
    auto scheduler = HeldScheduler(wxT("hangs"), gate, sink, 1);

    const auto started = std::chrono::steady_clock::now();
    {
        Watchdog watchdog("StopWithin(300) with a command that runs on", 5000);
        EXPECT_FALSE(scheduler->StopWithin(300));
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(tookMs, 290);
    EXPECT_LT(tookMs, 3000);
    EXPECT_TRUE(scheduler->GetThread()->IsAlive());

    gate.Open();
    {
        Watchdog watchdog("StopWithin(10000) with a command that has ended", 15000);
        EXPECT_TRUE(scheduler->StopWithin(10000));
    }
    EXPECT_FALSE(scheduler->GetThread()->IsAlive());
    EXPECT_EQ(m_journal.Ran(), std::vector<wxString>{wxT("hangs")});
    scheduler.reset();
    EXPECT_EQ(m_journal.deleted.load(), 2);
}

namespace {

// Runs one action on a thread of its own while the worker sits between its
// empty-queue test and its wait (the idle hook), and holds the worker there
// for 100 ms. The action is expected to block until the worker has gone on.
class IdleWindow {
public:
    explicit IdleWindow(std::function<void(orvBgCommandScheduler&)> action)
    {
        ms_current = this;
        m_action = std::move(action);
        m_armed = true;
        orvBgCommandScheduler::ms_idleHook = &IdleWindow::Hook;
    }
    ~IdleWindow()
    {
        orvBgCommandScheduler::ms_idleHook = nullptr;
        if (m_thread.joinable())
            m_thread.join();
        ms_current = nullptr;
    }
    void SetScheduler(orvBgCommandScheduler* scheduler) { m_scheduler = scheduler; }
    // Waits for the action to return; a hung worker ends the program.
    void JoinOrAbort(const char* what)
    {
        for (int i = 0; i < 1000 && !m_returned; ++i)
            orvtest::SleepMs(10);
        if (!m_returned) {
            std::fprintf(stderr, "%s hung: the worker missed its wake-up\n", what);
            std::abort();
        }
        m_thread.join();
    }
    bool Fired() const { return !m_armed; }
    bool BlockedInWindow() const { return m_blockedInWindow; }

private:
    static void Hook()
    {
        IdleWindow* self = ms_current.load();
        if (!self || !self->m_armed.exchange(false))
            return;
        self->m_thread = std::thread([self] {
            while (!self->m_scheduler.load())
                std::this_thread::yield();
            self->m_action(*self->m_scheduler.load());
            self->m_returned = true;
        });
        orvtest::SleepMs(100);
        self->m_blockedInWindow = !self->m_returned.load();
    }

    static std::atomic<IdleWindow*> ms_current;
    std::function<void(orvBgCommandScheduler&)> m_action;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_returned{false};
    std::atomic<orvBgCommandScheduler*> m_scheduler{nullptr};
    bool m_blockedInWindow = false;
    std::thread m_thread;
};

std::atomic<IdleWindow*> IdleWindow::ms_current{nullptr};

}  // namespace

TEST_F(SchedulerTest, CommandAddedBetweenEmptyTestAndWaitIsRun)
{
    IdleWindow window([this](orvBgCommandScheduler& s) { s.AddCommand(new TestCmd(m_journal, wxT("late")), nullptr); });
    // The worker's first pass finds the queue empty and opens the window.
    orvBgCommandScheduler scheduler;
    window.SetScheduler(&scheduler);
    window.JoinOrAbort("AddCommand");
    EXPECT_TRUE(window.Fired());
    EXPECT_TRUE(window.BlockedInWindow());
    // Nothing but the one AddCommand made inside the window wakes it.
    EXPECT_TRUE(PumpUntil([&] { return m_journal.deleted == 1; }));
    EXPECT_EQ(m_journal.Ran(), std::vector<wxString>{wxT("late")});
}

TEST_F(SchedulerTest, StopBetweenEmptyTestAndWaitEndsTheWorker)
{
    IdleWindow window([](orvBgCommandScheduler& s) { s.Stop(); });
    orvBgCommandScheduler scheduler;
    window.SetScheduler(&scheduler);
    // Stop signals while nobody waits yet; the worker must notice m_stop.
    window.JoinOrAbort("Stop");
    EXPECT_TRUE(window.Fired());
    EXPECT_TRUE(window.BlockedInWindow());
    EXPECT_FALSE(scheduler.GetThread()->IsAlive());
}

TEST_F(SchedulerTest, SingletonRunsCommandsWithoutATarget)
{
    orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(new TestCmd(m_journal, wxT("no target")), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return m_journal.deleted == 1; }));
    EXPECT_EQ(m_journal.Ran(), std::vector<wxString>{wxT("no target")});
    orvSingleton<orvBgCommandScheduler>::Destroy();
    EXPECT_EQ(orvSingleton<orvBgCommandScheduler>::Peek(), nullptr);
}

TEST(BgCommandDoneEvent, EveryCopyOwnsItsOwnCommand)
{
    Journal journal;
    TestCmd cmd(journal, wxT("x"));
    cmd.Run();
    orvBgCommandDoneEvent event(false, wxT("why"), &cmd);
    ASSERT_NE(event.GetCommand(), nullptr);
    EXPECT_NE(event.GetCommand(), &cmd);
    EXPECT_EQ(event.GetEventType(), orvEVT_BG_COMMAND_DONE);
    EXPECT_EQ(event.GetId(), 0);

    std::unique_ptr<wxEvent> copy(event.Clone());
    auto* done = dynamic_cast<orvBgCommandDoneEvent*>(copy.get());
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->IsOk());
    EXPECT_EQ(done->GetErrorMessage(), wxT("why"));
    ASSERT_NE(done->GetCommand(), nullptr);
    EXPECT_NE(done->GetCommand(), event.GetCommand());
    EXPECT_EQ(static_cast<TestCmd*>(done->GetCommand())->Result(), wxT("x ran"));

    orvBgCommandDoneEvent empty(true, wxString(), nullptr);
    std::unique_ptr<wxEvent> emptyCopy(empty.Clone());
    EXPECT_EQ(static_cast<orvBgCommandDoneEvent*>(emptyCopy.get())->GetCommand(), nullptr);

    orvCommandSignal signal(0);
    std::unique_ptr<orvICommand> signalCopy(signal.Clone());
    EXPECT_NE(dynamic_cast<orvCommandSignal*>(signalCopy.get()), nullptr);
    EXPECT_TRUE(signalCopy->Run());
}

namespace {

std::vector<std::pair<wxString, wxWindow*>> g_reported;

void RecordReport(const wxString& message, wxWindow* parent)
{
    g_reported.emplace_back(message, parent);
}

}  // namespace

TEST(ExecuteCommand, ReturnsTheFlagOrReportsTheFailure)
{
    orvCommandErrorReporter previous = orvSetCommandErrorReporter(&RecordReport);
    wxLog* prevLog = wxLog::SetActiveTarget(new SilentLog);
    wxWindow* parent = reinterpret_cast<wxWindow*>(0x1234);  // only passed through

    struct Case {
        TestCmd::Kind kind;
        bool result;
        const wxChar* report;  // null: nothing shown
    } cases[] = {
        {TestCmd::kTrue, true, nullptr},
        {TestCmd::kFalse, false, nullptr},
        {TestCmd::kThrowCC, false, wxT("cmd failed")},
        {TestCmd::kThrowOther, false, wxT("Unknown exeption caught")},
    };
    Journal journal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        g_reported.clear();
        TestCmd cmd(journal, wxT("cmd"), c.kind);
        EXPECT_EQ(CCUtil::ExecuteCommand(cmd, parent), c.result);
        if (c.report) {
            ASSERT_EQ(g_reported.size(), 1u);
            EXPECT_EQ(g_reported[0].first, c.report);
            EXPECT_EQ(g_reported[0].second, parent);
        } else {
            EXPECT_TRUE(g_reported.empty());
        }
        // The caller's own object ran, no copy; it is still the caller's.
        EXPECT_EQ(cmd.Result(), wxT("cmd ran"));
    }
    EXPECT_EQ(journal.deleted.load(), 4);

    delete wxLog::SetActiveTarget(prevLog);
    orvSetCommandErrorReporter(previous);
}

TEST(PostEvent, QueuesACopyFromAnyThread)
{
    Sink sink;
    Journal journal;
    std::thread poster([&] {
        TestCmd cmd(journal, wxT("posted"));
        orvBgCommandDoneEvent event(true, wxString(), &cmd);
        CCUtil::PostEvent(&sink, event);
    });  // the original event and command are gone before delivery
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return sink.events.size() == 1; }));
    EXPECT_EQ(sink.events[0].name, wxT("posted"));
}
