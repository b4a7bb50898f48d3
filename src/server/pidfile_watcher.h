// orvPidFileWatcher: tells server objects that their pid file has appeared.
//
// A server that is not running subscribes the file in which the real server
// writes its process id, so that a server started outside the panel is
// adopted as soon as it writes that file. orvSingleton<orvPidFileWatcher> is
// the one process-wide service behind this: it keeps, per folder, the
// subscribers and the file names they wait for, watches those folders
// (orvDirWatch, read by a thread of its own) and calls the matching
// subscribers on that thread. The first server object creates it; the
// application destroys it at exit, after the process watcher.
//
// The rules a subscriber can rely on:
// - OnPidFileCreated runs on the watcher's thread, never on the user-
//   interface thread, with the watcher's lock held. The lock is recursive,
//   so a callback may Subscribe and Unsubscribe (a server's start
//   unsubscribes, a failed start subscribes again). The subscribers of one
//   event are called in the order they subscribed, from a copy of the
//   folder's list taken before the first call: changes made by a callback
//   take effect from the next event.
// - An exception that leaves a callback ends that call only: the watcher
//   drops it (the program's exceptions are logged where they are made) and
//   goes on with the next subscriber.
// - Paths are compared in normal form: absolute against the current folder,
//   with "." and ".." removed. Letter case counts, as it does for the files
//   themselves; nothing else (links, "~", variables) is resolved.
// - A file counts as created when it appears in the folder by creation or
//   by being moved or renamed into it; a folder that appears does not
//   count, nor does anything in a subfolder (see orvDirWatch).
// - A folder stays watched from its first subscription until the watcher is
//   destroyed, even with nobody left waiting in it. A watched folder that is
//   deleted or moved away loses its watch; the next Subscribe in that folder
//   sets it again (or throws when it cannot).
// - Destruction waits for a running callback to return (it takes the lock),
//   then stops the thread. Do not destroy the watcher while holding a lock
//   that a callback takes, or from a thread that a callback waits for.
//   Destroying it from inside a callback is allowed: the subscribers left in
//   that event are not called, and the thread ends once the callback returns.
#pragma once

#include "platform/inotify_watch.h"

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class wxFileSystemWatcherEvent;
struct orvPidFileSubscription;

class orvPidFileWatcher : public wxEvtHandler {
public:
    class ISubscriber {
    public:
        virtual void OnPidFileCreated() = 0;

    protected:
        // The watcher never owns or deletes a subscriber.
        ~ISubscriber() = default;
    };

    orvPidFileWatcher();
    ~orvPidFileWatcher() override;
    orvPidFileWatcher(const orvPidFileWatcher&) = delete;
    orvPidFileWatcher& operator=(const orvPidFileWatcher&) = delete;

    // Waits for a file at pidFile to appear (an existing file is left as it
    // is and not reported). The same subscriber may be entered more than
    // once. Throws
    // CCSvcCtlException "Could not set FS watcher for '<folder>/'" when the
    // folder cannot be watched; nothing is added then.
    void Subscribe(const wxString& pidFile, ISubscriber* subscriber);
    // Removes the first subscription of this subscriber for path; nothing
    // when there is none.
    void Unsubscribe(const wxString& path, ISubscriber* subscriber);

    // Takes ownership of the event. A file-system event is handled at once
    // on the calling thread (the watcher's own), never queued for the
    // user-interface thread; other events are dropped.
    void QueueEvent(wxEvent* event) override;

    // The subscribers of the created file's name in its folder are called.
    // Other change kinds are ignored.
    void OnFileSystemEvent(wxFileSystemWatcherEvent& event);

private:
    typedef std::vector<orvPidFileSubscription> SubscriptionList;
    typedef std::unordered_map<wxString, SubscriptionList> SubscriptionMap;

    // What the thread needs after the watcher may be gone (destroyed from
    // inside a callback): the lock it holds and the flag it checks.
    struct Shared {
        std::recursive_mutex lock;
        std::atomic<bool> stopping{false};
    };

    void ThreadMain(std::shared_ptr<Shared> shared);

    orvDirWatch m_watcher;
    SubscriptionMap m_subscriptions;
    // m_lock->lock guards m_subscriptions and the watcher's folder set.
    std::shared_ptr<Shared> m_lock;
    std::thread m_thread;
    std::thread::id m_threadId;
};

// One subscription: who waits, and for which file name (name and
// extension, in normal form) in the folder it is listed under.
struct orvPidFileSubscription {
    orvPidFileWatcher::ISubscriber* subscriber;
    wxString fileName;
};
