// Another local user at work on names root is about to walk: child
// processes that run as that user and swap two names of a folder of theirs
// with renameat2(RENAME_EXCHANGE), over and over, so that each name is in
// turn what the other one was (a link, then a folder, then the link again),
// until the object ends them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orvtest {

class NameSwapper {
public:
    // Swaps every pair (full paths) in turn, as the user uid/gid, in
    // processes children of this one, which the kernel kills should the
    // thread that made the object end first (a test that died). A pair
    // whose names are not both there is skipped until they are.
    NameSwapper(const std::vector<std::pair<std::string, std::string>>& pairs, uid_t uid = 65534,
                gid_t gid = 65534, int processes = 2);
    ~NameSwapper();
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    // Waits until a first swap was made, within timeoutMs; whether one was.
    bool WaitForFirstSwap(int timeoutMs = 5000) const;
    // The swaps made so far.
    long Swaps() const;
    // Ends the children; whether every one of them was still at work as
    // the user (not ended early, as when it could not become the user).
    bool Stop();

private:
    std::vector<pid_t> m_children;
    long* m_swaps = nullptr;
};

}  // namespace orvtest
