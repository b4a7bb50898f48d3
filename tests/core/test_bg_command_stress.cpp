// The scheduler under load: many commands for many targets, targets
// destroyed on the main thread at random moments while the worker finishes
// commands and hands out their done events. No event may reach a destroyed
// target (in the sanitizer build a delivery there is a use after free), no
// event may be lost for a live one, and each target sees its events in order.
#include "core/bg_command.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Tally {
    std::atomic<int> deleted{0};
    // Indexes of targets destroyed so far, and deliveries to them (must stay 0).
    std::set<int> destroyed;
    int deliveriesToDestroyed = 0;
};

class SpinCmd : public orvICommand {
public:
    SpinCmd(Tally& tally, int target, int seq, int spinUs)
        : m_tally(tally), m_target(target), m_seq(seq), m_spinUs(spinUs)
    {
    }
    SpinCmd(const SpinCmd& other) = default;
    ~SpinCmd() override
    {
        if (!m_copy)
            ++m_tally.deleted;
    }
    bool Run() override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(m_spinUs);
        while (std::chrono::steady_clock::now() < until) {
        }
        return true;
    }
    orvICommand* Clone() const override
    {
        SpinCmd* copy = new SpinCmd(*this);
        copy->m_copy = true;
        return copy;
    }
    int Target() const { return m_target; }
    int Seq() const { return m_seq; }

private:
    Tally& m_tally;
    int m_target;
    int m_seq;
    int m_spinUs;
    bool m_copy = false;
};

class Target : public wxEvtHandler {
public:
    Target(Tally& tally, int index) : m_tally(tally), m_index(index)
    {
        Bind(orvEVT_BG_COMMAND_DONE, &Target::OnDone, this);
    }
    ~Target() override { m_tally.destroyed.insert(m_index); }

    std::vector<int> seqs;

private:
    void OnDone(orvBgCommandDoneEvent& event)
    {
        if (m_tally.destroyed.count(m_index))
            ++m_tally.deliveriesToDestroyed;
        const SpinCmd* cmd = dynamic_cast<const SpinCmd*>(event.GetCommand());
        seqs.push_back(cmd && cmd->Target() == m_index ? cmd->Seq() : -1);
    }

    Tally& m_tally;
    int m_index;
};

class SilentLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

}  // namespace

TEST(BgCommandStress, TargetsDestroyedAtRandomMomentsNeverReceiveEvents)
{
    wxLog* prev = wxLog::SetActiveTarget(new SilentLog);
    const int kTargets = 60;
    const int kPerTarget = 50;
    const int kCommands = kTargets * kPerTarget;

    Tally tally;
    std::mt19937 rng(20240611);
    std::vector<std::unique_ptr<Target>> targets;
    for (int i = 0; i < kTargets; ++i)
        targets.emplace_back(new Target(tally, i));

    int destroyedCount = 0;
    {
        orvBgCommandScheduler scheduler;
        // Interleaved: command k belongs to target k % kTargets, so every
        // target has commands from the start to the end of the run.
        for (int k = 0; k < kCommands; ++k) {
            const int t = k % kTargets;
            scheduler.AddCommand(new SpinCmd(tally, t, k / kTargets, static_cast<int>(rng() % 120)),
                                 targets[t].get());
        }

        // Destroy about half of the targets while the worker runs, pumping
        // the done events in between.
        std::uniform_int_distribution<int> pick(0, kTargets - 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tally.deleted < kCommands && std::chrono::steady_clock::now() < deadline) {
            if (rng() % 4 == 0)
                orvtest::PumpEvents();
            if (destroyedCount < kTargets / 2 && rng() % 8 == 0) {
                const int t = pick(rng);
                if (targets[t]) {
                    targets[t].reset();
                    ++destroyedCount;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
        }
        ASSERT_EQ(tally.deleted.load(), kCommands);
        // Everything still queued for the main thread, then more for good measure.
        orvtest::PumpUntil([] { return false; }, 200);
    }
    orvtest::PumpEvents();

    EXPECT_EQ(tally.deliveriesToDestroyed, 0);
    EXPECT_GE(destroyedCount, 10);
    int live = 0;
    for (int t = 0; t < kTargets; ++t) {
        if (!targets[t])
            continue;
        ++live;
        std::vector<int> expected;
        for (int s = 0; s < kPerTarget; ++s)
            expected.push_back(s);
        EXPECT_EQ(targets[t]->seqs, expected) << "target " << t;
    }
    EXPECT_EQ(live + destroyedCount, kTargets);
    std::printf("commands %d, targets destroyed during the run %d\n", kCommands, destroyedCount);
    delete wxLog::SetActiveTarget(prev);
}
