// A user of the tests' own, made the way a desktop installer makes one, and
// the layout Drupal's installer leaves in a site folder.
//
// An installer-made user's own group has the largest id of their groups
// (1000 and up; then cdrom 24, sudo 27, audio 29...), and the user database
// lists it first, while the kernel keeps a thread's groups sorted. Tests that
// prove who the program acts as use this user, not only nobody and www-data,
// which are in one group each.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace orvtest {

class DesktopUser {
public:
    // Makes the user (name "orvt<pid>x<n>"), their own group, two groups of
    // smaller ids that they are also in, and a home folder /home/<name> of
    // homeMode. Users left by a test program that has ended are removed
    // first. Ok() tells whether it worked; Error() says why not.
    explicit DesktopUser(mode_t homeMode = 0755);
    // Removes the user, their home folder and the groups made for them.
    ~DesktopUser();
    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }
    const std::string& Home() const { return m_home; }
    // The two other groups, smaller ids than Gid().
    gid_t OtherGroup(size_t i) const { return m_otherGids.at(i); }
    const std::string& OtherGroupName(size_t i) const { return m_otherNames.at(i); }
    // Every group of the user in the user database's order: Gid() first.
    std::vector<gid_t> Groups() const;

    // Takes the user out of other group i in the user database (gpasswd -d).
    bool LeaveGroup(size_t i);
    // Removes the user from the user database now (the home folder and
    // the groups stay until destruction); the destructor then skips it.
    bool Remove();

private:
    bool m_ok = false;
    bool m_removed = false;
    std::string m_error;
    std::string m_name;
    std::string m_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<std::string> m_otherNames;
    std::vector<gid_t> m_otherGids;
};

// Runs a program (full path or a name on PATH) with its output thrown away;
// its exit code, or -1 when it could not run or ended by a signal.
int RunQuietly(const std::vector<std::string>& args);

// Gives siteDir and its settings.php (when there) the modes Drupal's
// installer leaves: 0555 for the folder, 0444 for the file.
bool HardenLikeDrupal(const std::string& siteDir);

}  // namespace orvtest
