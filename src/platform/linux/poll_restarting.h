// poll(2) that resumes after a signal with the time that is left. Shared by
// the Linux services that sleep in poll(); internal to src/platform/linux.
#pragma once

#include <cerrno>
#include <chrono>
#include <climits>

#include <poll.h>

// timeoutMs < 0 waits without a limit.
inline int orvPollRestarting(pollfd* fds, nfds_t count, long timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs < 0;
    const Clock::time_point deadline =
        forever ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (!forever) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        const int rc = poll(fds, count, wait);
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}
