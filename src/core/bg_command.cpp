#include "core/bg_command.h"

#include "core/exception.h"

#include <wx/debug.h>

#include <chrono>
#include <memory>

wxDEFINE_EVENT(orvEVT_BG_COMMAND_DONE, orvBgCommandDoneEvent);

// --- orvBgCommandDoneEvent ------------------------------------------------

orvBgCommandDoneEvent::orvBgCommandDoneEvent(bool ok, const wxString& message, const orvICommand* command)
    : wxNotifyEvent(orvEVT_BG_COMMAND_DONE, 0),
      m_ok(ok),
      m_message(message),
      m_command(command ? command->Clone() : nullptr)
{
}

orvBgCommandDoneEvent::orvBgCommandDoneEvent(const orvBgCommandDoneEvent& other)
    : wxNotifyEvent(other),
      m_ok(other.m_ok),
      m_message(other.m_message),
      m_command(other.m_command ? other.m_command->Clone() : nullptr)
{
}

orvBgCommandDoneEvent::~orvBgCommandDoneEvent()
{
    delete m_command;
}

wxEvent* orvBgCommandDoneEvent::Clone() const
{
    return new orvBgCommandDoneEvent(*this);
}

// --- orvBgCommandScheduler ------------------------------------------------

namespace {

// The one place where the worker is joined. wxThread::Wait lets go of the
// toolkit's GUI mutex, which the main thread holds for its whole life, and
// takes it again before it returns, under whatever lock its caller holds
// (the singleton's, at exit). Only the main thread ever takes that mutex,
// so the order cannot deadlock; the thread sanitizer's suppression for this
// report names orvJoinWorkerThread (scripts/tsan.supp). The sanitizer's
// stack of a lock taken inside the toolkit (built without it) ends at the
// caller of the function that called into the toolkit, hence two levels,
// neither of them inlined.
__attribute__((noinline)) void orvWaitForWorkerThread(wxThread* thread)
{
    thread->Wait();
}

__attribute__((noinline)) void orvJoinWorkerThread(wxThread* thread)
{
    orvWaitForWorkerThread(thread);
}

}  // namespace

std::atomic<void (*)()> orvBgCommandScheduler::ms_idleHook{nullptr};

orvBgCommandScheduler::orvBgCommandScheduler()
    : wxThreadHelper(wxTHREAD_JOINABLE),
      m_wakeCond(m_wakeLock),
      m_stop(false),
      m_joined(false),
      m_ended(false),
      m_relay(*this),
      m_nextTarget(0)
{
    CreateThread(wxTHREAD_JOINABLE);
    GetThread()->Run();
}

orvBgCommandScheduler::~orvBgCommandScheduler()
{
    Stop();
    for (const CommandEntry& entry : m_queue)
        delete entry.command;
    m_queue.clear();
    // Weak references go here, on the thread that destroys the scheduler
    // (the user-interface thread at exit), never on the worker.
    wxMutexLocker lock(m_targetsLock);
    m_targets.clear();
}

void orvBgCommandScheduler::AddCommand(orvICommand* cmd, wxEvtHandler* notify)
{
    wxASSERT(cmd != 0);
    if (!cmd)
        return;
    wxASSERT_MSG(!notify || wxIsMainThread(),
                 "a notify target is tracked on the thread that destroys it");

    unsigned long target = 0;
    if (notify) {
        wxMutexLocker lock(m_targetsLock);
        target = ++m_nextTarget;
        m_targets[target] = notify;
    }
    {
        wxMutexLocker lock(m_queueLock);
        m_queue.push_back(CommandEntry{cmd, target});
    }
    wxMutexLocker lock(m_wakeLock);
    m_wakeCond.Signal();
}

void orvBgCommandScheduler::Stop()
{
    m_stop = true;
    {
        wxMutexLocker lock(m_wakeLock);
        m_wakeCond.Signal();
    }
    wxThread* thread = GetThread();
    if (thread && !m_joined && wxThread::This() != thread) {
        orvJoinWorkerThread(thread);
        m_joined = true;
    }
}

bool orvBgCommandScheduler::StopWithin(unsigned long timeoutMs)
{
    m_stop = true;
    {
        wxMutexLocker lock(m_wakeLock);
        m_wakeCond.Signal();
    }
    {
        std::unique_lock<std::mutex> lock(m_endedLock);
        if (!m_endedCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; }))
            return false;
    }
    // It has returned: the join is at once.
    Stop();
    return true;
}

wxThread::ExitCode orvBgCommandScheduler::Entry()
{
    RunQueue();
    {
        std::lock_guard<std::mutex> lock(m_endedLock);
        m_ended = true;
    }
    m_endedCond.notify_all();
    return 0;
}

void orvBgCommandScheduler::RunQueue()
{
    while (!m_stop) {
        m_queueLock.Lock();
        if (m_queue.empty()) {
            if (void (*hook)() = ms_idleHook.load())
                hook();
            // m_wakeLock is taken before m_queueLock is let go: AddCommand
            // signals only under m_wakeLock after appending, so a command
            // added from here on wakes the wait below. m_stop is looked at
            // again under m_wakeLock: a Stop since the top of the pass has
            // signalled before anyone was waiting.
            m_wakeLock.Lock();
            m_queueLock.Unlock();
            if (!m_stop)
                m_wakeCond.Wait();
            m_wakeLock.Unlock();
            continue;
        }
        const CommandEntry entry = m_queue.front();
        m_queue.pop_front();
        m_queueLock.Unlock();
        RunEntry(entry);
    }
}

void orvBgCommandScheduler::RunEntry(const CommandEntry& entry)
{
    std::unique_ptr<orvICommand> command(entry.command);
    bool ok = true;
    wxString message;
    try {
        command->Run();
    } catch (const CCException& e) {
        ok = false;
        message = e.GetMessage();
    } catch (...) {
        ok = false;
        message = wxT("Unknown exception in orvBgCommandScheduler::Entry()");
    }
    if (!entry.target)
        return;

    // The event is built here, after Run, and travels to the main thread;
    // whether its target still lives is decided there.
    std::shared_ptr<orvBgCommandDoneEvent> event;
    try {
        event = std::make_shared<orvBgCommandDoneEvent>(ok, message, command.get());
    } catch (...) {
        // Only a broken Clone gets here; the worker must outlive it.
        return;
    }
    const unsigned long target = entry.target;
    Relay* relay = &m_relay;
    m_relay.CallAfter([relay, target, event]() { relay->Deliver(target, *event); });
}

void orvBgCommandScheduler::Relay::Deliver(unsigned long target, const orvBgCommandDoneEvent& event)
{
    wxEvtHandler* handler = nullptr;
    {
        wxMutexLocker lock(m_owner.m_targetsLock);
        auto it = m_owner.m_targets.find(target);
        if (it == m_owner.m_targets.end())
            return;
        handler = it->second.get();
        m_owner.m_targets.erase(it);
    }
    // Alive now, on the thread that destroys handlers; an event still
    // pending when the handler goes is deleted with it.
    if (handler)
        handler->AddPendingEvent(event);
}
