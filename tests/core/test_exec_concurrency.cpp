// Children created at the same time from several threads: no child may
// inherit the pipe ends meant for another one, or that other child's output
// would stay open after it has ended.
#include "core/exception.h"
#include "core/utils.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/mstream.h>

#include <apr_thread_proc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

wxArrayString Args(std::initializer_list<const char*> list)
{
    wxArrayString a;
    for (const char* s : list)
        a.Add(wxString::FromUTF8(s));
    return a;
}

// Swallows everything: the forkers log a few thousand command lines.
class SilentLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// First in this program on purpose: here the pipe readers of concurrent
// calls convert the first bytes of the whole program, which is where a
// converter made on first use would be made by two threads at once (the
// thread-sanitizer pass reports that). Every byte value comes back as the
// character of that value.
TEST(ExecConcurrency, ConcurrentCallsCaptureEveryByteOfTheirOutput)
{
    wxLog* prev = wxLog::SetActiveTarget(new SilentLog);
    wxString expected;
    for (int b = 1; b < 256; ++b)
        expected.append(1, wxUniChar(static_cast<unsigned>(b)));
    // printf's octal escapes, so that the shell's own quoting plays no part.
    std::string format;
    for (int b = 1; b < 256; ++b) {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\%03o", b);
        format += escape;
    }

    const int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<wxString> outs(kThreads);
    std::vector<wxString> errs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            CCUtil::ExecEx(wxT("/usr/bin/printf"), Args({format.c_str()}), orvEnvVarMap(), APR_PROGRAM_ENV,
                           nullptr, &outs[t], &errs[t]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outs[t], expected) << t;
        EXPECT_TRUE(errs[t].empty()) << errs[t];
    }
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(prev);
}

TEST(ExecConcurrency, EachChildsOutputEndsWhenThatChildEnds)
{
    wxLog* prev = wxLog::SetActiveTarget(new SilentLog);

    // Forkers: each of their children leaves a background sleep behind that
    // holds every descriptor the child inherited for 3 s, and returns at
    // once. Had one of them inherited a pipe end of the short children
    // below, that child's ExecEx would wait for the sleep.
    std::atomic<bool> stop{false};
    std::atomic<int> forks{0};
    std::vector<std::thread> forkers;
    for (int t = 0; t < 3; ++t) {
        forkers.emplace_back([&] {
            while (!stop) {
                CCUtil::ExecEx(wxT("/bin/sh"), Args({"-c", "sleep 3 >/dev/null 2>&1 </dev/null &"}), orvEnvVarMap(),
                               APR_PROGRAM_ENV, nullptr, nullptr, nullptr);
                ++forks;
            }
        });
    }

    // Short children, with and without input, on two threads of their own.
    std::atomic<double> slowest{0};
    std::atomic<int> wrong{0};
    auto shortRuns = [&](bool withInput) {
        for (int i = 0; i < 120; ++i) {
            const std::string input = "input " + std::to_string(i) + "\n";
            wxMemoryInputStream stream(input.data(), input.size());
            wxString out;
            const auto start = std::chrono::steady_clock::now();
            const int code = withInput ? CCUtil::ExecEx(wxT("/bin/cat"), wxArrayString(), orvEnvVarMap(),
                                                        APR_PROGRAM_ENV, &stream, &out, nullptr)
                                       : CCUtil::ExecEx(wxT("/bin/echo"), Args({input.c_str()}), orvEnvVarMap(),
                                                        APR_PROGRAM_ENV, nullptr, &out, nullptr);
            const double seconds = SecondsSince(start);
            double seen = slowest.load();
            while (seconds > seen && !slowest.compare_exchange_weak(seen, seconds)) {
            }
            const wxString expected = withInput ? wxString(input) : wxString(input) + wxT("\n");
            if (code != 0 || out != expected)
                ++wrong;
        }
    };
    std::thread withInput(shortRuns, true);
    std::thread withoutInput(shortRuns, false);
    withInput.join();
    withoutInput.join();
    stop = true;
    for (std::thread& t : forkers)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    // A short child takes milliseconds; an inherited pipe end keeps its
    // output open for the 3 s of a forker's sleep.
    EXPECT_LT(slowest.load(), 1.5);
    EXPECT_GT(forks.load(), 100) << "too few concurrent creations to mean anything";
    RecordProperty("forks", forks.load());
    RecordProperty("slowest_ms", static_cast<int>(slowest.load() * 1000));
    std::printf("concurrent forks: %d, slowest short child: %.1f ms\n", forks.load(), slowest.load() * 1000);

    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(prev);
}
