// orvDirWatch over inotify(7), with a wake event to wake the reader.
#include "platform/inotify_watch.h"
#include "platform/linux/poll_restarting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_CREATE and IN_MOVED_TO are the reports; the two self events tell that
// the folder itself went (IN_IGNORED comes unasked). IN_ONLYDIR refuses a
// text that names a file.
const uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Room for a few hundred events per read; Wait reads until the queue is
// empty.
const size_t kEventBufSize = 16 * 1024;


wxString JoinPath(const wxString& dir, const wxString& name)
{
    if (dir.EndsWith(wxT("/")))
        return dir + name;
    return dir + wxT("/") + name;
}

}  // namespace

orvDirWatch::orvDirWatch()
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    if (!m_wake.IsOk())
        m_error = m_wake.GetError();
}

orvDirWatch::~orvDirWatch()
{
    // Closing the inotify descriptor removes every watch with it.
    if (m_fd >= 0)
        close(m_fd);
}

bool orvDirWatch::AddDir(const wxString& dir, int* error)
{
    if (!IsOk()) {
        if (error)
            *error = m_error;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // The text no longer names a folder that can be watched.
    auto fail = [&](int code) {
        ForgetDir(dir);
        if (error)
            *error = code;
        return false;
    };

    // The trap: inotify_add_watch on a folder that is watched already
    // rewrites that watch's mask, and events that arrive meanwhile can be
    // lost (measured: a few in a thousand while another thread re-adds).
    // IN_MASK_CREATE (Linux 4.18 and later) makes the call fail with EEXIST
    // instead and leaves the live watch alone.
    const wxCharBuffer path = dir.fn_str();
    int wd = inotify_add_watch(m_fd, path, kWatchMask | IN_MASK_CREATE);
    if (wd < 0 && errno != EEXIST)
        return fail(errno);
    // Only the folder's identity, to tell a watch of it from an older one;
    // nothing is done to the name.
    struct stat st;
    if (stat(path, &st) != 0) {
        const int code = errno;
        if (wd >= 0)
            inotify_rm_watch(m_fd, wd);  // the folder went again at once
        return fail(code);
    }
    if (wd < 0) {
        // Watched already: under this text, or under another that names the
        // same folder (a link and its target), whose watch it joins.
        for (const auto& watch : m_watches) {
            if (watch.second.device == st.st_dev && watch.second.inode == st.st_ino) {
                wd = watch.first;
                break;
            }
        }
        // Not expected: a watch that is not filed here. Taking it over the
        // old way is the only way to learn its number.
        if (wd < 0 && (wd = inotify_add_watch(m_fd, path, kWatchMask)) < 0)
            return fail(errno);
    }
    // A text that named another folder before (deleted, or moved away)
    // leaves that folder's watch.
    std::map<wxString, int>::const_iterator known = m_wdOfDir.find(dir);
    if (known != m_wdOfDir.end() && known->second != wd)
        ForgetDir(dir);
    FileDir(wd, dir, st.st_dev, st.st_ino);
    return true;
}

void orvDirWatch::FileDir(int wd, const wxString& dir, unsigned long long device,
                          unsigned long long inode)
{
    Watch& watch = m_watches[wd];
    watch.device = device;
    watch.inode = inode;
    if (std::find(watch.dirs.begin(), watch.dirs.end(), dir) == watch.dirs.end())
        watch.dirs.push_back(dir);
    m_wdOfDir[dir] = wd;
}

void orvDirWatch::RemoveDir(const wxString& dir)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetDir(dir);
}

void orvDirWatch::ForgetDir(const wxString& dir)
{
    std::map<wxString, int>::iterator it = m_wdOfDir.find(dir);
    if (it == m_wdOfDir.end())
        return;
    const int wd = it->second;
    m_wdOfDir.erase(it);
    std::map<int, Watch>::iterator w = m_watches.find(wd);
    if (w == m_watches.end())
        return;
    std::vector<wxString>& dirs = w->second.dirs;
    dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
    if (dirs.empty()) {
        m_watches.erase(w);
        // May fail when the system has ended the watch already.
        inotify_rm_watch(m_fd, wd);
    }
}

void orvDirWatch::ForgetWatch(int wd)
{
    std::map<int, Watch>::iterator w = m_watches.find(wd);
    if (w == m_watches.end())
        return;
    for (const wxString& dir : w->second.dirs)
        m_wdOfDir.erase(dir);
    m_watches.erase(w);
}

void orvDirWatch::Wake()
{
    m_wake.Signal();
}

bool orvDirWatch::Wait(wxArrayString* created, int timeoutMs, int* error)
{
    created->clear();
    if (!IsOk()) {
        if (error)
            *error = m_error;
        return false;
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake.GetFd(), POLLIN, 0}};
    if (orvPollRestarting(fds, 2, timeoutMs) < 0) {
        if (error)
            *error = errno;
        return false;
    }
    if (fds[1].revents & POLLIN)
        m_wake.Drain();
    if (!(fds[0].revents & POLLIN))
        return true;

    // Aligned so that the bytes can be read as inotify_event records.
    alignas(inotify_event) char buf[kEventBufSize];
    for (;;) {
        const ssize_t len = read(m_fd, buf, sizeof(buf));
        if (len < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (error)
                *error = errno;
            return false;
        }
        if (len == 0)
            return true;
        ParseEvents(buf, static_cast<size_t>(len), created);
    }
}

void orvDirWatch::ParseEvents(const char* buf, size_t len, wxArrayString* created)
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t pos = 0;
    while (pos + sizeof(inotify_event) <= len) {
        const inotify_event* ev = reinterpret_cast<const inotify_event*>(buf + pos);
        pos += sizeof(inotify_event) + ev->len;
        // A queue overflow (wd -1) loses events without saying which; there
        // is nothing to report for it.
        std::map<int, Watch>::iterator w = m_watches.find(ev->wd);
        if (w == m_watches.end())
            continue;  // removed meanwhile: its last events go unreported
        if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && !(ev->mask & IN_ISDIR) && ev->len > 0) {
            // Names are bytes; they are read as the program reads file
            // names, so that they compare equal to the subscribed texts.
            const wxString name(ev->name, *wxConvFileName);
            if (!name.empty()) {
                for (const wxString& dir : w->second.dirs)
                    created->Add(JoinPath(dir, name));
            }
        }
        if (ev->mask & IN_MOVE_SELF) {
            // The watch would follow the folder to its new place and report
            // its files under the old text: end it.
            inotify_rm_watch(m_fd, ev->wd);
            ForgetWatch(ev->wd);
        } else if (ev->mask & IN_IGNORED) {
            // Deleted or unmounted: the system has ended the watch.
            ForgetWatch(ev->wd);
        }
    }
}
