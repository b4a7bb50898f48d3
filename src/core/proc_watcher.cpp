// orvProcWatcherLinux: one thread waits on the pidfds of all watched
// processes and reports each end once, outside the watcher's lock.
#include "core/proc_watcher.h"

#include "core/exception.h"

#include <wx/log.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

orvProcWatcherLinux::orvProcWatcherLinux()
    : m_watches(100), m_orphaned(std::make_shared<std::atomic<bool>>(false))
{
    if (!m_waitSet.IsOk())
        return;  // Watch reports the error
    try {
        m_thread = std::thread(&orvProcWatcherLinux::ThreadMain, this, m_orphaned);
        m_threadId = m_thread.get_id();
    } catch (const std::system_error& e) {
        m_threadError = e.code().value() ? e.code().value() : EAGAIN;
    }
}

orvProcWatcherLinux::~orvProcWatcherLinux()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_waitSet.Wake();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_threadId) {
            // Destroyed from inside a report: the thread cannot wait for
            // itself. It checks the flag as soon as the report returns.
            m_orphaned->store(true);
            m_thread.detach();
        } else {
            // A running report finishes first; its Watch or Unwatch calls
            // still find the object whole.
            m_thread.join();
        }
    }
    // Releasing the entries closes their process handles (those the
    // thread still holds go with its last references).
    m_watches.clear();
}

void orvProcWatcherLinux::Watch(orvProcessId pid, ISubscriber* subscriber)
{
    Register(pid, subscriber, orvProcHandle());
}

void orvProcWatcherLinux::Watch(orvProcessId pid, ISubscriber* subscriber, orvProcHandle process)
{
    Register(pid, subscriber, std::move(process));
}

void orvProcWatcherLinux::Register(orvProcessId pid, ISubscriber* subscriber, orvProcHandle process)
{
    wxString error;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_watches.find(pid) != m_watches.end()) {
            error = wxString::Format(wxT("Wait for process %d is already registered"), static_cast<int>(pid));
        } else {
            WatchEntryPtr entry(new WatchEntry{subscriber, std::move(process), false});
            int code = 0;
            if (!entry->process.IsOpen() && !entry->process.Open(pid, &code)) {
                error = wxString::Format(wxT("Could not open process %d. code %s"), static_cast<int>(pid),
                                         LinuxUtil::GetErrorText(code));
            } else {
                if (!m_waitSet.IsOk())
                    code = m_waitSet.GetError();
                else if (!m_thread.joinable())
                    code = m_threadError;
                else if (m_stopping)
                    code = ECANCELED;
                if (code != 0)
                    error = wxString::Format(wxT("Failed to register for wait for process %d. code:%s"),
                                             static_cast<int>(pid), LinuxUtil::GetErrorText(code));
                else
                    m_watches[pid] = entry;
            }
            // On failure the half-built entry goes here with its handle.
        }
    }
    // Thrown outside the lock: the exception logs itself when it is made.
    if (!error.empty())
        throw CCException(__TFILE__, __LINE__, error);
    m_waitSet.Wake();
}

void orvProcWatcherLinux::Unwatch(orvProcessId pid)
{
    WatchEntryPtr removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        WatchMap::iterator it = m_watches.find(pid);
        if (it == m_watches.end())
            return;
        removed = it->second;
        m_watches.erase(it);
    }
    // Let the thread drop its own reference, and with it the handle.
    m_waitSet.Wake();
}

void orvProcWatcherLinux::WaitForCallback(ISubscriber* subscriber)
{
    if (std::this_thread::get_id() == m_threadId)
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    m_reportDone.wait(lock, [&] { return m_reporting != subscriber; });
}

void orvProcWatcherLinux::ThreadMain(std::shared_ptr<std::atomic<bool>> orphaned)
{
    std::vector<orvProcessId> pids;
    std::vector<WatchEntryPtr> entries;
    std::vector<const orvProcHandle*> handles;
    std::vector<size_t> ended;
    for (;;) {
        // Wait on a snapshot of the pending entries, taken under the lock
        // and waited on without it. The shared pointers keep each handle
        // open while it is polled, even if Unwatch drops the entry.
        pids.clear();
        entries.clear();
        handles.clear();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            for (WatchMap::iterator it = m_watches.begin(); it != m_watches.end(); ++it) {
                if (it->second->reported)
                    continue;  // a reported process stays readable for good
                pids.push_back(it->first);
                entries.push_back(it->second);
                handles.push_back(&it->second->process);
            }
        }
        if (!m_waitSet.Wait(handles, &ended)) {
            // Not expected (poll failing for lack of memory); retry later
            // rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (size_t i : ended) {
            ReportEnded(pids[i], entries[i], *orphaned);
            if (orphaned->load())
                return;  // the watcher is gone: touch nothing of it
        }
    }
}

void orvProcWatcherLinux::ReportEnded(orvProcessId pid, const WatchEntryPtr& entry,
                                      const std::atomic<bool>& orphaned)
{
    ISubscriber* subscriber = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
            return;
        // Only the entry that is still registered under the id is reported:
        // after Unwatch (and perhaps a new Watch of the same id) the
        // snapshot's entry is stale.
        WatchMap::iterator it = m_watches.find(pid);
        if (it == m_watches.end() || it->second.get() != entry.get() || entry->reported)
            return;
        entry->reported = true;
        subscriber = entry->subscriber;
        m_reporting = subscriber;
    }

    // The call runs without m_lock (see the header for why).
    try {
        subscriber->OnProcessEnded(pid);
    } catch (const CCExceptionBase&) {
        // Already logged where it was thrown; the watcher carries on.
    } catch (const std::exception& e) {
        wxLogError("%s", e.what());
    } catch (...) {
        // Nothing to tell about it; the watcher carries on.
    }

    if (orphaned.load())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reporting = nullptr;
    }
    m_reportDone.notify_all();
}
