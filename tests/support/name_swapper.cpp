#include "support/name_swapper.h"

#include "support/test_support.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvtest {

NameSwapper::NameSwapper(const std::vector<std::pair<std::string, std::string>>& pairs, uid_t uid, gid_t gid,
                         int processes)
{
    void* shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return;
    m_swaps = static_cast<long*>(shared);
    __atomic_store_n(m_swaps, 0, __ATOMIC_SEQ_CST);
    // The paths as the child uses them, laid out before fork(): the child
    // only makes system calls.
    std::vector<const char*> names;
    for (const auto& pair : pairs) {
        names.push_back(pair.first.c_str());
        names.push_back(pair.second.c_str());
    }
    fflush(nullptr);
    const pid_t parent = getpid();
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(2);
            // Killed with the test should it die before Stop(). Asked for
            // after setuid, which clears it; a parent that died before the
            // ask shows as another parent.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(3);
            for (;;) {
                for (size_t n = 0; n + 1 < names.size(); n += 2) {
                    if (renameat2(AT_FDCWD, names[n], AT_FDCWD, names[n + 1], RENAME_EXCHANGE) == 0)
                        __atomic_add_fetch(m_swaps, 1, __ATOMIC_RELAXED);
                }
            }
        }
        if (pid > 0)
            m_children.push_back(pid);
    }
}

NameSwapper::~NameSwapper()
{
    Stop();
    if (m_swaps)
        munmap(m_swaps, sizeof(long));
}

bool NameSwapper::WaitForFirstSwap(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Swaps() == 0 && std::chrono::steady_clock::now() < deadline)
        SleepMs(1);
    return Swaps() > 0;
}

long NameSwapper::Swaps() const
{
    return m_swaps ? __atomic_load_n(m_swaps, __ATOMIC_RELAXED) : 0;
}

bool NameSwapper::Stop()
{
    bool allAtWork = m_swaps != nullptr && !m_children.empty();
    for (const pid_t pid : m_children) {
        // Ended early (it could not become the user) when it is gone
        // before the signal.
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            allAtWork = false;
            continue;
        }
        kill(pid, SIGKILL);
        if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status))
            allAtWork = false;
    }
    m_children.clear();
    return allAtWork;
}

}  // namespace orvtest
