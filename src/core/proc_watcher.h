// Process watcher: tells a subscriber when a watched process ends.
//
// A running server watches its process so that it notices when the process
// ends by itself (a crash, or a stop from outside the panel) and then stops
// itself. There is one watcher in the program,
// orvSingleton<orvProcWatcherLinux>, created by the first Watch and destroyed
// by the application at exit. It waits for all watched processes on a thread
// of its own and calls the subscribers there.
//
// The rules a subscriber can rely on:
// - OnProcessEnded is called at most once per Watch, with the process id,
//   on the watcher's thread; a process that has already ended when it is
//   watched is reported at once.
// - The watcher never calls a subscriber while holding its own lock. So a
//   subscriber may take its own locks in OnProcessEnded and call Watch and
//   Unwatch from there, and a thread that holds a subscriber's lock may call
//   Watch and Unwatch while a report to that subscriber is running: neither
//   ever waits for the other. (Holding the lock during the call would let
//   a server that stops under its own lock and unwatches there deadlock
//   against the report that waits for that same lock.)
// - Unwatch that returns before the report of that process has begun
//   cancels it for good: no call, even when the process ends later. Unwatch
//   does not wait for a report that has already begun (that wait is the
//   deadlock above): the report may still be running, or be about to take
//   the subscriber's lock, when Unwatch returns. A subscriber therefore
//   checks its own state in OnProcessEnded, and before it is destroyed it
//   calls Unwatch and then WaitForCallback without holding any lock that
//   OnProcessEnded takes.
// - Destroying the watcher waits for a running report to return, so do not
//   destroy it while holding a lock that a subscriber takes. Destroying it
//   from inside a report is allowed: its thread then ends on its own once
//   the report returns.
#pragma once

#include "platform/os_linux.h"
#include "platform/proc_wait.h"

#include <wx/event.h>
#include <wx/hashmap.h>
#include <wx/sharedptr.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class orvProcWatcherBase : public wxEvtHandler {
public:
    class ISubscriber {
    public:
        virtual void OnProcessEnded(orvProcessId pid) = 0;

    protected:
        // The watcher never owns or deletes a subscriber.
        ~ISubscriber() = default;
    };

    // Registers the process; throws CCException on failure.
    virtual void Watch(orvProcessId pid, ISubscriber* subscriber) = 0;
    // Forgets the process; an id that is not watched is ignored.
    virtual void Unwatch(orvProcessId pid) = 0;
};

class orvProcWatcherLinux : public orvProcWatcherBase {
public:
    orvProcWatcherLinux();
    ~orvProcWatcherLinux() override;

    // Throws "Wait for process %d is already registered" when the id is
    // watched, "Could not open process %d. code %s" when there is no such
    // process, "Failed to register for wait for process %d. code:%s" when
    // the watcher cannot wait (its thread or wake-up channel is missing, or
    // it is being destroyed). Nothing changes on failure.
    void Watch(orvProcessId pid, ISubscriber* subscriber) override;
    // The same with a handle on the process opened earlier (a process that
    // is not our child, found by its id and opened while it was checked):
    // the watch takes the handle over, so a process that has ended, even
    // one whose id names nothing any more, is reported at once instead of
    // failing to open. A handle that is not open is opened as by the
    // other Watch. On failure the handle is closed.
    void Watch(orvProcessId pid, ISubscriber* subscriber, orvProcHandle process);
    void Unwatch(orvProcessId pid) override;

    // Returns once no report to subscriber is running. Call it after
    // Unwatch, before the subscriber goes away; on the watcher's own thread
    // (inside a report) it returns at once.
    void WaitForCallback(ISubscriber* subscriber);

private:
    struct WatchEntry {
        ISubscriber* subscriber;
        orvProcHandle process;
        bool reported;
    };
    typedef wxSharedPtr<WatchEntry> WatchEntryPtr;
    WX_DECLARE_HASH_MAP(orvProcessId, WatchEntryPtr, wxIntegerHash, wxIntegerEqual, WatchMap);

    // Both Watch: process is opened here when it is not open yet.
    void Register(orvProcessId pid, ISubscriber* subscriber, orvProcHandle process);
    void ThreadMain(std::shared_ptr<std::atomic<bool>> orphaned);
    void ReportEnded(orvProcessId pid, const WatchEntryPtr& entry, const std::atomic<bool>& orphaned);

    WatchMap m_watches;
    // Guards m_watches, the entries' flags, m_reporting and m_stopping.
    // Never held while a subscriber runs.
    std::mutex m_lock;
    std::condition_variable m_reportDone;
    ISubscriber* m_reporting = nullptr;
    bool m_stopping = false;

    orvProcWaitSet m_waitSet;
    std::thread m_thread;
    std::thread::id m_threadId;
    int m_threadError = 0;
    // Set when the watcher is destroyed on its own thread: the thread must
    // then leave without touching the object again.
    std::shared_ptr<std::atomic<bool>> m_orphaned;
};
