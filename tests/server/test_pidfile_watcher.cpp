// orvPidFileWatcher against the real file system: which created files call
// whom, in which order and on which thread, what subscribing does to an
// existing file, callbacks that subscribe and unsubscribe, folders that
// cannot be watched or go away, and destruction while a callback runs.
//
// "Nobody was called" is shown without sleeping: inotify reports the
// events of one watcher in order, so once a probe file created afterwards
// has been reported, every earlier event has been handled.
#include "server/pidfile_watcher.h"

#include "core/common.h"
#include "core/exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::FileExists;
using orvtest::PumpUntil;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

orvPidFileWatcher& Watcher()
{
    return *orvSingleton<orvPidFileWatcher>::Instance();
}

// The names of the subscribers in the order they were called, across
// threads.
class CallLog {
public:
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_names += m_names.empty() ? name : " " + name;
    }
    std::string Get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_names;
    }

private:
    mutable std::mutex m_lock;
    std::string m_names;
};

class Recorder : public orvPidFileWatcher::ISubscriber {
public:
    Recorder(CallLog* log, const std::string& name) : m_log(log), m_name(name) {}

    void OnPidFileCreated() override
    {
        if (wxThread::IsMain())
            calledOnMain = true;
        if (m_log)
            m_log->Add(m_name);
        ++calls;
        if (action)
            action();
    }

    std::atomic<int> calls{0};
    std::atomic<bool> calledOnMain{false};
    // Runs inside the callback, after the call is counted.
    std::function<void()> action;

private:
    CallLog* m_log;
    std::string m_name;
};

// Returns once every event that happened before the call has been handled.
void Settle(const wxString& dir)
{
    Recorder probe(nullptr, "probe");
    const wxString path = dir + wxT("/settle.probe");
    Watcher().Subscribe(path, &probe);
    WriteBytes(path, "1");
    EXPECT_TRUE(PumpUntil([&] { return probe.calls > 0; }))
        << "the probe in " << dir << " was not reported";
    Watcher().Unsubscribe(path, &probe);
    wxRemoveFile(path);
}

// Whether some inotify descriptor of this process watches the folder: the
// kernel lists each watch's inode in the descriptor's fdinfo.
bool IsWatchedByInotify(const wxString& dir)
{
    struct stat st;
    if (stat(dir.fn_str(), &st) != 0)
        return false;
    char inode[40];
    snprintf(inode, sizeof(inode), " ino:%lx ", static_cast<unsigned long>(st.st_ino));
    bool found = false;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    while (dirent* entry = readdir(fds)) {
        const std::string fd = entry->d_name;
        char target[64] = {0};
        if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof(target) - 1) <= 0)
            continue;
        if (std::string(target) != "anon_inode:inotify")
            continue;
        if (orvtest::ReadBytes(wxString("/proc/self/fdinfo/" + fd)).find(inode) !=
            std::string::npos)
            found = true;
    }
    closedir(fds);
    return found;
}

// Moves a file as a server that writes its pid file by rename does.
void Rename(const wxString& from, const wxString& to)
{
    ASSERT_EQ(rename(from.fn_str(), to.fn_str()), 0) << from << " -> " << to;
}

}  // namespace

// Every test starts with a new watcher, so that no subscription of an
// earlier test (and its deleted subscriber) is left behind.
class PidFileWatcher : public testing::Test {
protected:
    void TearDown() override { orvSingleton<orvPidFileWatcher>::Destroy(); }

    wxString Path(const wxString& name) const { return m_dir.File(name); }

    // After a watcher was destroyed: the next one works, and its subscriber
    // (logged as "fresh") is the only one called.
    void ExpectANewWatcherReports(const wxString& pid)
    {
        Recorder fresh(&m_log, "fresh");
        Watcher().Subscribe(pid, &fresh);
        // A file rewritten in place is not created: start from none.
        wxRemoveFile(pid);
        WriteBytes(pid, "1");
        EXPECT_TRUE(PumpUntil([&] { return fresh.calls > 0; }));
        Settle(m_dir.Path());
        Watcher().Unsubscribe(pid, &fresh);
    }

    TempDir m_dir;
    CallLog m_log;
};

TEST_F(PidFileWatcher, AFileThatAppearsCallsTheSubscriberOnTheWatchersThread)
{
    // Each way a server can make its pid file appear: writing it, renaming
    // a temporary file in place, moving it in from another folder.
    TempDir other;
    const wxString pid = Path(wxT("httpd.pid"));
    const std::vector<std::function<void()>> ways = {
        [&] { WriteBytes(pid, "123\n"); },
        [&] {
            WriteBytes(Path(wxT("httpd.pid.tmp")), "123\n");
            Rename(Path(wxT("httpd.pid.tmp")), pid);
        },
        [&] {
            WriteBytes(other.File(wxT("httpd.pid")), "123\n");
            Rename(other.File(wxT("httpd.pid")), pid);
        },
    };
    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        Recorder server(&m_log, "server");
        Watcher().Subscribe(pid, &server);
        ways[i]();
        EXPECT_TRUE(PumpUntil([&] { return server.calls > 0; }));
        Settle(m_dir.Path());
        EXPECT_EQ(server.calls, 1);
        EXPECT_FALSE(server.calledOnMain);
        Watcher().Unsubscribe(pid, &server);
    }
}

TEST_F(PidFileWatcher, SubscribedAndCreatedPathsAreComparedInNormalForm)
{
    wxMkdir(Path(wxT("sub")));
    // The current folder is the test program's; the same file relative to it.
    wxFileName relative(Path(wxT("rel.pid")));
    ASSERT_TRUE(relative.MakeRelativeTo(wxGetCwd()));
    ASSERT_FALSE(relative.IsAbsolute());

    struct Case {
        wxString subscribed;
        wxString created;
    };
    const Case cases[] = {
        {Path(wxT("sub/../dots.pid")), Path(wxT("dots.pid"))},
        {Path(wxT("./sub/./in.pid")), Path(wxT("sub/in.pid"))},
        {Path(wxT("plain.pid")), Path(wxT("sub/../plain.pid"))},
        {relative.GetFullPath(), Path(wxT("rel.pid"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subscribed);
        Recorder server(&m_log, "server");
        Watcher().Subscribe(c.subscribed, &server);
        WriteBytes(c.created, "1");
        EXPECT_TRUE(PumpUntil([&] { return server.calls > 0; }));
        Watcher().Unsubscribe(c.subscribed, &server);
    }
}

TEST_F(PidFileWatcher, AFolderReachedThroughALinkIsReportedUnderBothPaths)
{
    // Links are not resolved: each path is its own folder text, and both
    // share the one watch of the folder.
    wxMkdir(Path(wxT("real")));
    ASSERT_EQ(symlink(Path(wxT("real")).fn_str(), Path(wxT("link")).fn_str()), 0);
    Recorder viaLink(&m_log, "viaLink");
    Recorder direct(&m_log, "direct");
    Watcher().Subscribe(Path(wxT("link/httpd.pid")), &viaLink);
    Watcher().Subscribe(Path(wxT("real/httpd.pid")), &direct);

    WriteBytes(Path(wxT("real/httpd.pid")), "1");
    EXPECT_TRUE(PumpUntil([&] { return viaLink.calls > 0 && direct.calls > 0; }));
    Settle(Path(wxT("real")));
    EXPECT_EQ(viaLink.calls, 1);
    EXPECT_EQ(direct.calls, 1);
}

TEST_F(PidFileWatcher, AnExistingFileIsLeftAloneAtSubscribeAndCallsNobody)
{
    // Whether or not the folder is watched already.
    Recorder first(&m_log, "first");
    Recorder second(&m_log, "second");
    const std::pair<wxString, Recorder*> subscriptions[] = {{wxT("first.pid"), &first},
                                                            {wxT("second.pid"), &second}};
    // Both files are there before the folder is watched: a file made after
    // that would be reported as made, whoever subscribes before the report.
    for (const auto& s : subscriptions)
        WriteBytes(Path(s.first), "4242\n");
    // It may name a server started outside a moment ago: not deleted.
    for (const auto& s : subscriptions) {
        Watcher().Subscribe(Path(s.first), s.second);
        EXPECT_EQ(orvtest::ReadBytes(Path(s.first)), "4242\n") << s.first;
    }
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "");

    // Only a file that appears afterwards counts.
    ASSERT_TRUE(wxRemoveFile(Path(wxT("second.pid"))));
    WriteBytes(Path(wxT("second.pid")), "1");
    EXPECT_TRUE(PumpUntil([&] { return second.calls > 0; }));
    EXPECT_EQ(m_log.Get(), "second");
}

TEST_F(PidFileWatcher, OtherFilesAndOtherChangesCallNobody)
{
    wxMkdir(Path(wxT("sub")));
    Recorder server(&m_log, "server");
    Recorder folder(&m_log, "folder");
    Watcher().Subscribe(Path(wxT("mysqld.pid")), &server);
    Watcher().Subscribe(Path(wxT("folder.pid")), &folder);

    WriteBytes(Path(wxT("sub/mysqld.pid")), "1");  // a subfolder
    WriteBytes(Path(wxT("other.pid")), "1");       // another name
    WriteBytes(Path(wxT("MySQLd.pid")), "1");      // another case
    WriteBytes(Path(wxT("mysqld.pid.old")), "1");  // a longer name
    wxMkdir(Path(wxT("folder.pid")));              // a folder, not a file
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "");

    // Once there, the file is not created again by being written, renamed
    // away or deleted.
    WriteBytes(Path(wxT("mysqld.pid")), "1");
    EXPECT_TRUE(PumpUntil([&] { return server.calls > 0; }));
    WriteBytes(Path(wxT("mysqld.pid")), "22");
    Rename(Path(wxT("mysqld.pid")), Path(wxT("gone.pid")));
    wxRemoveFile(Path(wxT("gone.pid")));
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "server");
}

TEST_F(PidFileWatcher, EverySubscriberIsCalledInOrderEvenAfterOneThrows)
{
    const wxString pid = Path(wxT("httpd.pid"));
    Recorder a(&m_log, "a");
    Recorder b(&m_log, "b");
    Recorder c(&m_log, "c");
    b.action = [] {
        throw CCSvcCtlException(__TFILE__, __LINE__, wxT("Process 'Apache' failed to start"));
    };
    c.action = [] { throw std::runtime_error("not ours"); };
    // a twice: every matching entry is called, duplicates included.
    for (Recorder* s : {&a, &b, &c, &a})
        Watcher().Subscribe(pid, s);

    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return a.calls == 2; }));
    EXPECT_EQ(m_log.Get(), "a b c a");

    // The thread lived through the exceptions.
    wxRemoveFile(pid);
    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return a.calls == 4; }));
    EXPECT_EQ(m_log.Get(), "a b c a a b c a");
}

TEST_F(PidFileWatcher, CallbacksMaySubscribeAndUnsubscribeWithoutDisturbingTheEvent)
{
    const wxString pid = Path(wxT("httpd.pid"));
    Recorder leaves(&m_log, "leaves");
    Recorder stays(&m_log, "stays");
    Recorder again(&m_log, "again");
    // What a server does: its start unsubscribes, a failed start
    // subscribes again (to the end of the list).
    leaves.action = [&] { Watcher().Unsubscribe(pid, &leaves); };
    again.action = [&] {
        Watcher().Unsubscribe(pid, &again);
        Watcher().Subscribe(pid, &again);
    };
    for (Recorder* s : {&leaves, &again, &stays})
        Watcher().Subscribe(pid, s);

    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return stays.calls == 1; }));
    // again's new subscription left the file alone; a new one is created.
    EXPECT_TRUE(FileExists(pid));
    ASSERT_TRUE(wxRemoveFile(pid));
    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return stays.calls == 2; }));
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "leaves again stays stays again");
}

TEST_F(PidFileWatcher, AfterTheLastUnsubscribeNobodyIsCalledAndTheFolderStaysWatched)
{
    const wxString pid = Path(wxT("httpd.pid"));
    Recorder server(&m_log, "server");
    Recorder stranger(&m_log, "stranger");
    Watcher().Subscribe(pid, &server);
    // Entries that do not exist are ignored.
    Watcher().Unsubscribe(pid, &stranger);
    Watcher().Unsubscribe(Path(wxT("other.pid")), &server);
    TempDir unknown;
    Watcher().Unsubscribe(unknown.File(wxT("httpd.pid")), &server);
    Watcher().Unsubscribe(pid, &server);
    Watcher().Unsubscribe(pid, &server);

    EXPECT_TRUE(IsWatchedByInotify(m_dir.Path()));
    EXPECT_FALSE(IsWatchedByInotify(unknown.Path()));
    WriteBytes(pid, "1");
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "");
}

TEST_F(PidFileWatcher, AFolderThatCannotBeWatchedThrowsAndAddsNothing)
{
    WriteBytes(Path(wxT("plainfile")), "x");
    struct Case {
        wxString pid;
        wxString folder;
    };
    const Case cases[] = {
        {Path(wxT("missing/httpd.pid")), Path(wxT("missing/"))},
        {Path(wxT("plainfile/httpd.pid")), Path(wxT("plainfile/"))},
    };
    Recorder refused(&m_log, "refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        try {
            Watcher().Subscribe(c.pid, &refused);
            ADD_FAILURE() << "no exception";
        } catch (const CCSvcCtlException& e) {
            EXPECT_EQ(e.GetMessage(), wxT("Could not set FS watcher for '") + c.folder + wxT("'"));
        }
    }

    // The refused subscription was not kept: once the folder exists, only
    // the new subscriber is called.
    wxMkdir(Path(wxT("missing")));
    Recorder later(&m_log, "later");
    Watcher().Subscribe(Path(wxT("missing/httpd.pid")), &later);
    WriteBytes(Path(wxT("missing/httpd.pid")), "1");
    EXPECT_TRUE(PumpUntil([&] { return later.calls > 0; }));
    Settle(Path(wxT("missing")));
    EXPECT_EQ(m_log.Get(), "later");
}

TEST_F(PidFileWatcher, AFolderDeletedOrMovedAwayIsWatchedAgainByTheNextSubscribe)
{
    const wxString logs = Path(wxT("logs"));
    const wxString pid = logs + wxT("/httpd.pid");
    wxMkdir(logs);
    Recorder waiting(&m_log, "waiting");
    Watcher().Subscribe(pid, &waiting);

    // Moved away: its files are no longer those of the subscribed path.
    Rename(logs, Path(wxT("moved")));
    WriteBytes(Path(wxT("moved/httpd.pid")), "1");
    Settle(m_dir.Path());
    EXPECT_EQ(m_log.Get(), "");

    // Made again: the next subscription in it sets the watch again, for
    // those who waited already too.
    wxMkdir(logs);
    Recorder next(&m_log, "next");
    Watcher().Subscribe(pid, &next);
    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return next.calls > 0; }));
    EXPECT_EQ(m_log.Get(), "waiting next");

    // Deleted and made again, likewise.
    ASSERT_EQ(system(("rm -rf '" + std::string(logs.utf8_str()) + "'").c_str()), 0);
    wxMkdir(logs);
    Watcher().Unsubscribe(pid, &next);
    Watcher().Subscribe(pid, &next);
    WriteBytes(pid, "1");
    EXPECT_TRUE(PumpUntil([&] { return next.calls > 1; }));
    EXPECT_EQ(m_log.Get(), "waiting next waiting next");
}

TEST_F(PidFileWatcher, DestructionWaitsForARunningCallbackAndEndsTheWatches)
{
    const wxString pid = Path(wxT("httpd.pid"));
    std::atomic<bool> release{false};
    Recorder slow(&m_log, "slow");
    Recorder after(&m_log, "after");
    slow.action = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Watcher().Subscribe(pid, &slow);
    Watcher().Subscribe(pid, &after);
    WriteBytes(pid, "1");
    ASSERT_TRUE(PumpUntil([&] { return slow.calls > 0; }));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        orvSingleton<orvPidFileWatcher>::Destroy();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed);
    release = true;
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // The event was finished first; the watches went with the watcher.
    EXPECT_EQ(m_log.Get(), "slow after");
    EXPECT_FALSE(IsWatchedByInotify(m_dir.Path()));

    // A new watcher starts from nothing.
    ExpectANewWatcherReports(pid);
    EXPECT_EQ(m_log.Get(), "slow after fresh");
}

TEST_F(PidFileWatcher, DestructionFromInsideACallbackEndsTheEventThere)
{
    const wxString pid = Path(wxT("httpd.pid"));
    Recorder destroys(&m_log, "destroys");
    Recorder skipped(&m_log, "skipped");
    destroys.action = [] { orvSingleton<orvPidFileWatcher>::Destroy(); };
    Watcher().Subscribe(pid, &destroys);
    Watcher().Subscribe(pid, &skipped);
    WriteBytes(pid, "1");
    ASSERT_TRUE(PumpUntil([&] { return orvSingleton<orvPidFileWatcher>::Peek() == nullptr; }));

    ExpectANewWatcherReports(pid);
    EXPECT_EQ(m_log.Get(), "destroys fresh");
}

TEST_F(PidFileWatcher, OtherThreadsMaySubscribeAndUnsubscribeWhileEventsAreReported)
{
    const wxString pid = Path(wxT("steady.pid"));
    Recorder steady(nullptr, "steady");
    Watcher().Subscribe(pid, &steady);

    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t) {
        churners.emplace_back([&, t] {
            Recorder churner(nullptr, "churner");
            const wxString own = Path(wxString::Format(wxT("churn%d.pid"), t));
            // The folder's list changes under the reports of steady.pid,
            // and every Subscribe sets up the folder's watch again: that
            // must not lose the events arriving meanwhile.
            while (!stop) {
                Watcher().Subscribe(own, &churner);
                Watcher().Unsubscribe(own, &churner);
            }
        });
    }
    const int rounds = 100;
    int reported = 0;
    for (int i = 1; i <= rounds; ++i) {
        WriteBytes(pid, "1");
        if (!PumpUntil([&] { return steady.calls == i; }))
            break;
        reported = i;
        wxRemoveFile(pid);
    }
    stop = true;
    for (std::thread& t : churners)
        t.join();
    EXPECT_EQ(reported, rounds) << "calls: " << steady.calls;
    Settle(m_dir.Path());
    EXPECT_EQ(steady.calls, rounds);
}
