#include "support/desktop_user.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvtest {

namespace {

const char kPrefix[] = "orvt";

// useradd, groupadd and their kin take a lock on the user database: a
// second test program doing the same at that moment gets a refusal (exit
// code 10 for useradd, 10 for groupadd and userdel too). Tried again until
// a deadline.
int RunLocked(const std::vector<std::string>& args)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const int rc = RunQuietly(args);
        if (rc != 10 || std::chrono::steady_clock::now() > deadline)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The id of the test program that made a user or group of ours, from its
// name "orvt<pid>x<n>...", or 0.
pid_t MakerOf(const std::string& name)
{
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
        return 0;
    const size_t x = name.find('x', sizeof kPrefix - 1);
    if (x == std::string::npos || x == sizeof kPrefix - 1)
        return 0;
    pid_t pid = 0;
    for (size_t i = sizeof kPrefix - 1; i < x; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

bool Gone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the users and groups that a test program left when it ended
// without its teardown (a crash, a kill at ctest's time-out).
void RemoveLeftovers()
{
    std::vector<std::string> users, groups;
    setpwent();
    while (const struct passwd* pw = getpwent()) {
        const pid_t maker = MakerOf(pw->pw_name);
        if (maker > 0 && Gone(maker))
            users.push_back(pw->pw_name);
    }
    endpwent();
    setgrent();
    while (const struct group* gr = getgrent()) {
        const pid_t maker = MakerOf(gr->gr_name);
        if (maker > 0 && Gone(maker))
            groups.push_back(gr->gr_name);
    }
    endgrent();
    for (const auto& u : users)
        RunLocked({"userdel", "-r", "-f", u});
    for (const auto& g : groups)
        RunLocked({"groupdel", g});
}

}  // namespace

int RunQuietly(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DesktopUser::DesktopUser(mode_t homeMode)
{
    static std::atomic<int> counter{0};
    RemoveLeftovers();
    m_name = kPrefix + std::to_string(getpid()) + "x" + std::to_string(counter++);
    // System groups take ids below 1000 (from 999 down), the user's own
    // group one from 1000 up: own group largest, as on a desktop.
    for (const char* suffix : {"a", "b"}) {
        const std::string g = m_name + suffix;
        if (RunLocked({"groupadd", "-r", g}) != 0) {
            m_error = "groupadd " + g + " failed";
            return;
        }
        m_otherNames.push_back(g);
        const struct group* gr = getgrnam(g.c_str());
        if (!gr) {
            m_error = "group " + g + " not found after groupadd";
            return;
        }
        m_otherGids.push_back(gr->gr_gid);
    }
    if (RunLocked({"useradd", "-m", "-U", "-s", "/bin/sh", "-G",
                   m_otherNames[0] + "," + m_otherNames[1], m_name}) != 0) {
        m_error = "useradd " + m_name + " failed";
        return;
    }
    const struct passwd* pw = getpwnam(m_name.c_str());
    if (!pw) {
        m_error = "user " + m_name + " not found after useradd";
        return;
    }
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_home = pw->pw_dir;
    if (chmod(m_home.c_str(), homeMode) != 0) {
        m_error = "chmod of " + m_home + " failed";
        return;
    }
    for (gid_t g : m_otherGids)
        if (g >= m_gid) {
            m_error = "the other groups' ids are not below the user's own group";
            return;
        }
    m_ok = true;
}

DesktopUser::~DesktopUser()
{
    if (!m_name.empty() && !m_removed)
        RunLocked({"userdel", "-r", "-f", m_name});
    if (!m_home.empty())
        RunQuietly({"rm", "-rf", "--one-file-system", m_home});
    for (const auto& g : m_otherNames)
        RunLocked({"groupdel", g});
    // userdel removes the user's own group with the user; one left behind
    // (another member added by a test) goes here.
    if (getgrnam(m_name.c_str()))
        RunLocked({"groupdel", m_name});
}

std::vector<gid_t> DesktopUser::Groups() const
{
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(m_name.c_str(), m_gid, groups.data(), &count) < 0)
        return {};
    groups.resize(static_cast<size_t>(count));
    return groups;
}

bool DesktopUser::LeaveGroup(size_t i)
{
    return RunLocked({"gpasswd", "-d", m_name, m_otherNames.at(i)}) == 0;
}

bool DesktopUser::Remove()
{
    if (RunLocked({"userdel", "-f", m_name}) != 0)
        return false;
    m_removed = true;
    return true;
}

bool HardenLikeDrupal(const std::string& siteDir)
{
    const std::string settings = siteDir + "/settings.php";
    struct stat st;
    if (lstat(settings.c_str(), &st) == 0 && chmod(settings.c_str(), 0444) != 0)
        return false;
    return chmod(siteDir.c_str(), 0555) == 0;
}

}  // namespace orvtest
