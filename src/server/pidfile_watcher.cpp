// orvPidFileWatcher: subscriptions per folder, an inotify watch read by a
// thread of our own, and the calls of the subscribers on that thread.
#include "server/pidfile_watcher.h"

#include "core/exception.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/log.h>

#include <chrono>
#include <exception>
#include <system_error>

namespace {

// Path in normal form, split into the folder (with its trailing separator)
// and the name with its extension. Subscribed paths and created files go
// through the same steps, so that comparing the texts compares the files.
void SplitNormalised(const wxString& path, wxString* dir, wxString* name)
{
    wxFileName fn(path);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    *dir = fn.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    *name = fn.GetFullName();
}

void CallSubscriber(orvPidFileWatcher::ISubscriber* subscriber)
{
    try {
        subscriber->OnPidFileCreated();
    } catch (const CCExceptionBase&) {
        // Logged where it was made; the watcher carries on.
    } catch (const std::exception& e) {
        wxLogError("%s", e.what());
    } catch (...) {
        // Nothing to tell about it; the watcher carries on.
    }
}

}  // namespace

orvPidFileWatcher::orvPidFileWatcher() : m_subscriptions(100), m_lock(std::make_shared<Shared>())
{
    Bind(wxEVT_FSWATCHER, &orvPidFileWatcher::OnFileSystemEvent, this);
    if (!m_watcher.IsOk())
        return;  // Subscribe reports it: no folder can be watched
    try {
        m_thread = std::thread(&orvPidFileWatcher::ThreadMain, this, m_lock);
        m_threadId = m_thread.get_id();
    } catch (const std::system_error&) {
        // Likewise: without the thread nothing would be reported.
    }
}

orvPidFileWatcher::~orvPidFileWatcher()
{
    // A local reference: when this runs inside a callback, the lock must
    // outlive the object until the callback's caller has released it.
    std::shared_ptr<Shared> shared = m_lock;
    {
        // Waits for a callback running on the watcher's thread.
        std::lock_guard<std::recursive_mutex> guard(shared->lock);
        shared->stopping = true;
        for (const auto& entry : m_subscriptions)
            m_watcher.RemoveDir(entry.first);
        m_subscriptions.clear();
    }
    m_watcher.Wake();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_threadId)
            m_thread.detach();  // ends on its own after the callback
        else
            m_thread.join();
    }
}

void orvPidFileWatcher::Subscribe(const wxString& pidFile, ISubscriber* subscriber)
{
    // A copy of our own: converting a wxString to bytes (for the file
    // system) caches the bytes inside the string object, so converting the
    // caller's string here could race with the caller's other threads.
    const wxString path(pidFile.wc_str());
    wxString dir;
    wxString name;
    SplitNormalised(path, &dir, &name);

    // A file that is there already is left alone: it may name a server
    // that has just been started outside the panel. Whether it is stale is
    // for the subscriber to judge (it knows which program to look for);
    // deleting it here would orphan such a server.

    bool watched = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock->lock);
        // A listed folder is armed again too: one that was deleted (and
        // perhaps made again) or moved away has lost its watch, and the
        // thread may not have read that news yet. On the same folder this
        // changes nothing.
        watched = m_thread.joinable() && m_watcher.AddDir(dir);
        if (watched)
            m_subscriptions[dir].push_back(orvPidFileSubscription{subscriber, name});
    }
    // Thrown outside the lock: the exception writes its log line when made.
    if (!watched)
        throw CCSvcCtlException(__TFILE__, __LINE__,
                                wxString::Format(wxT("Could not set FS watcher for '%s'"), dir));
}

void orvPidFileWatcher::Unsubscribe(const wxString& path, ISubscriber* subscriber)
{
    wxString dir;
    wxString name;
    SplitNormalised(path, &dir, &name);

    std::lock_guard<std::recursive_mutex> guard(m_lock->lock);
    SubscriptionMap::iterator it = m_subscriptions.find(dir);
    if (it == m_subscriptions.end())
        return;
    // The folder stays listed and watched even when its list empties.
    SubscriptionList& list = it->second;
    for (SubscriptionList::iterator s = list.begin(); s != list.end(); ++s) {
        if (s->subscriber == subscriber && s->fileName == name) {
            list.erase(s);
            return;
        }
    }
}

void orvPidFileWatcher::QueueEvent(wxEvent* event)
{
    std::unique_ptr<wxEvent> owned(event);
    if (event && event->GetEventType() == wxEVT_FSWATCHER)
        OnFileSystemEvent(static_cast<wxFileSystemWatcherEvent&>(*event));
}

void orvPidFileWatcher::OnFileSystemEvent(wxFileSystemWatcherEvent& event)
{
    if (event.GetChangeType() != wxFSW_EVENT_CREATE)
        return;

    // Held through the callbacks; the local reference keeps it alive if a
    // callback destroys the watcher.
    std::shared_ptr<Shared> shared = m_lock;
    std::lock_guard<std::recursive_mutex> guard(shared->lock);
    if (shared->stopping)
        return;

    wxString dir;
    wxString name;
    SplitNormalised(event.GetPath().GetFullPath(), &dir, &name);
    SubscriptionMap::iterator it = m_subscriptions.find(dir);
    if (it == m_subscriptions.end())
        return;

    // A copy: callbacks subscribe and unsubscribe, which changes the list
    // (and may rehash the map) under this loop.
    const SubscriptionList calls = it->second;
    for (const orvPidFileSubscription& entry : calls) {
        if (entry.fileName != name)
            continue;
        CallSubscriber(entry.subscriber);
        if (shared->stopping)
            return;  // destroyed by that callback: touch nothing of it
    }
}

void orvPidFileWatcher::ThreadMain(std::shared_ptr<Shared> shared)
{
    wxArrayString created;
    for (;;) {
        if (shared->stopping)
            return;
        if (!m_watcher.Wait(&created)) {
            // Not expected (poll or read failing for lack of memory);
            // retry later rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (const wxString& path : created) {
            // Also after a callback that destroyed the watcher: from then on
            // nothing of it may be touched.
            if (shared->stopping)
                return;
            QueueEvent(new wxFileSystemWatcherEvent(wxFSW_EVENT_CREATE, wxFileName(path),
                                                    wxFileName(path)));
        }
    }
}
