// Background commands: the one worker thread that runs queued commands in
// order, the done event that reports each finished command to the window
// that queued it, and the batch marker.
//
// The user interface queues long actions (server start and stop, site
// commands, applying settings) with
//     orvSingleton<orvBgCommandScheduler>::Instance()->AddCommand(cmd, this);
// and handles one orvEVT_BG_COMMAND_DONE per command, in order, on the main
// thread. A window destroyed before its command has finished gets nothing.
//
// The error reporter of CCUtil::ExecuteCommand lives here as well: the
// message box sits behind one replaceable function so that the command
// logic runs without a display.
#pragma once

#include "core/utils.h"

#include <wx/event.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

class orvBgCommandDoneEvent;
wxDECLARE_EVENT(orvEVT_BG_COMMAND_DONE, orvBgCommandDoneEvent);

// Reports one finished command. Each copy owns its own clone of the
// command, made after Run, so the receiver sees what Run stored in it.
class orvBgCommandDoneEvent : public wxNotifyEvent {
public:
    // command may be null; otherwise the event keeps command->Clone().
    orvBgCommandDoneEvent(bool ok, const wxString& message, const orvICommand* command);
    orvBgCommandDoneEvent(const orvBgCommandDoneEvent& other);
    orvBgCommandDoneEvent& operator=(const orvBgCommandDoneEvent&) = delete;
    ~orvBgCommandDoneEvent() override;

    wxEvent* Clone() const override;

    // True when Run returned (whatever it returned), false when it threw.
    bool IsOk() const { return m_ok; }
    wxString GetErrorMessage() const { return m_message; }
    // Owned by the event; null when the command has no copy.
    orvICommand* GetCommand() const { return m_command; }

private:
    bool m_ok;
    wxString m_message;
    orvICommand* m_command;
};

typedef void (wxEvtHandler::*orvBgCommandDoneEventFunction)(orvBgCommandDoneEvent&);
#define orvBgCommandDoneEventHandler(func) wxEVENT_HANDLER_CAST(orvBgCommandDoneEventFunction, func)
// For static event tables: EVT_BG_COMMAND_DONE(CCFrame::OnCommandDone)
#define EVT_BG_COMMAND_DONE(func) wx__DECLARE_EVT0(orvEVT_BG_COMMAND_DONE, orvBgCommandDoneEventHandler(func))

// Marks the end of a batch: does nothing, and its done event arrives after
// those of every command queued before it. Receivers recognise it by type.
class orvCommandSignal : public orvICommand {
public:
    explicit orvCommandSignal(wxInt32 id) : m_id(id) {}
    orvCommandSignal(const orvCommandSignal& other) = default;

    bool Run() override { return true; }
    orvICommand* Clone() const override { return new orvCommandSignal(*this); }

private:
    wxInt32 m_id;
};

// Runs queued commands one at a time, oldest first, on its single worker.
class orvBgCommandScheduler : public wxThreadHelper {
public:
    // Starts the worker thread.
    orvBgCommandScheduler();
    // Stops the worker and deletes the queued commands without running them.
    ~orvBgCommandScheduler() override;

    // Takes ownership of cmd and queues it; never waits for a running
    // command. notify (may be null) receives the done event. A target is
    // given on the thread that will destroy it, the user-interface thread:
    // that is where its liveness is tracked.
    void AddCommand(orvICommand* cmd, wxEvtHandler* notify);

    // Ends the worker after its current command; queued commands stay
    // queued and never run. Returns when the worker has ended.
    void Stop();
    // Stop, waiting up to timeoutMs: true once the worker has ended, false
    // while its command still runs (a database call that hangs, say). The
    // worker is then left to end by itself; nothing here waits for it
    // again but Stop and the destructor.
    bool StopWithin(unsigned long timeoutMs);

    // Test seam: called by the worker when it has found the queue empty,
    // still holding the queue lock, before it goes to wait.
    static std::atomic<void (*)()> ms_idleHook;

protected:
    wxThread::ExitCode Entry() override;

private:
    struct CommandEntry {
        orvICommand* command;
        // Key of the target's weak reference in m_targets; 0 for none.
        unsigned long target;
    };

    // Receives the worker's finished commands on the main thread and hands
    // each done event on to its target if the target still lives. The weak
    // references to the targets are only created, read and destroyed on the
    // main thread, where targets are destroyed too: wxWeakRef is not
    // thread-safe, and a worker that tested a target and then posted to it
    // could meet it half destroyed.
    class Relay : public wxEvtHandler {
    public:
        explicit Relay(orvBgCommandScheduler& owner) : m_owner(owner) {}
        void Deliver(unsigned long target, const orvBgCommandDoneEvent& event);

    private:
        orvBgCommandScheduler& m_owner;
    };

    // The worker's loop: runs the queue until Stop.
    void RunQueue();
    void RunEntry(const CommandEntry& entry);

    std::deque<CommandEntry> m_queue;
    wxMutex m_queueLock;
    wxMutex m_wakeLock;
    wxCondition m_wakeCond;
    // Read by the worker at the top of each pass and again under m_wakeLock
    // before it waits, so a Stop between the two is not missed.
    std::atomic<bool> m_stop;
    bool m_joined;
    // Set by the worker as it returns, under m_endedLock.
    std::mutex m_endedLock;
    std::condition_variable m_endedCond;
    bool m_ended;

    Relay m_relay;
    wxMutex m_targetsLock;
    std::map<unsigned long, wxWeakRef<wxEvtHandler>> m_targets;
    unsigned long m_nextTarget;
};

// Shows the failure of a synchronously run command to the user. The default
// shows a message box titled "Error" over parent.
typedef void (*orvCommandErrorReporter)(const wxString& message, wxWindow* parent);

// Replaces the reporter used by CCUtil::ExecuteCommand (null restores the
// message box); returns the previous one.
orvCommandErrorReporter orvSetCommandErrorReporter(orvCommandErrorReporter reporter);
