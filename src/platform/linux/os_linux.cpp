// LinuxUtil over /proc, pidfd and signals.
#include "platform/os_linux.h"

#include "platform/descriptors.h"
#include "platform/proc_wait.h"

#include <wx/debug.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// Whole content of a small file such as /proc/PID/stat. /proc files report
// a size of 0, so read until the end instead of asking for the size.
bool ReadProcFile(const std::string& path, std::string* out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

// Parses a directory name of /proc as a process id (0 when it is not one).
orvProcessId ParsePid(const char* name)
{
    if (!*name)
        return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(name, &end, 10);
    if (*end || errno || v == 0 || v > INT_MAX || !std::isdigit(static_cast<unsigned char>(name[0])))
        return 0;
    return v;
}

std::string ProcPath(orvProcessId pid, const char* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// State letter, parent id, process group and start time (in clock ticks
// since boot) from /proc/PID/stat. The command name between the
// parentheses may itself hold spaces and ')', so parse from the last ')'.
bool ReadStat(orvProcessId pid, char* state, orvProcessId* ppid, orvProcessId* pgrp = nullptr,
              unsigned long long* started = nullptr)
{
    if (pid == 0 || pid > static_cast<orvProcessId>(INT_MAX))
        return false;
    std::string text;
    if (!ReadProcFile(ProcPath(pid, "stat"), &text))
        return false;
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return false;
    const char* p = text.c_str() + close + 2;  // ") S 123 456 ..."
    if (state)
        *state = *p;
    char* end = nullptr;
    const orvProcessId parent = std::strtoul(p + 2, &end, 10);
    if (ppid)
        *ppid = parent;
    const orvProcessId group = std::strtoul(end, &end, 10);
    if (pgrp)
        *pgrp = group;
    if (started) {
        // The fields between the group (the fifth) and the start time (the
        // twenty-second) are numbers, some of them negative.
        for (int field = 6; field < 22; ++field) {
            char* next = nullptr;
            std::strtoll(end, &next, 10);
            if (next == end)
                return false;
            end = next;
        }
        char* next = nullptr;
        *started = std::strtoull(end, &next, 10);
        if (next == end)
            return false;
    }
    return true;
}

// Calls fn(pid) for every process listed in /proc, in directory order.
template <class Fn>
void ForEachProcess(Fn fn)
{
    DIR* dir = opendir("/proc");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        orvProcessId pid = ParsePid(e->d_name);
        if (pid)
            fn(pid);
    }
    closedir(dir);
}

// --- port owners ---------------------------------------------------------

// One socket table of /proc/net: the socket inodes whose local port is
// port, in table order. For the IPv6 tables only sockets that also take
// IPv4 traffic count (bound to "::" or to an IPv4-mapped address), since
// the question is who holds the IPv4 port.
void CollectInodes(const char* table, bool ipv6, int port, std::vector<unsigned long>* inodes)
{
    std::string text;
    if (!ReadProcFile(table, &text))
        return;
    size_t pos = text.find('\n');  // skip the header line
    while (pos != std::string::npos && pos + 1 < text.size()) {
        size_t end = text.find('\n', pos + 1);
        std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        pos = end;

        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        char sl[32], local[64], remote[64];
        unsigned st, uid, retr;
        unsigned long timeout, inode;
        char queues[64], timer[64];
        if (std::sscanf(line.c_str(), " %31s %63s %63s %x %63s %63s %x %u %lu %lu", sl, local, remote, &st, queues,
                        timer, &retr, &uid, &timeout, &inode) != 10)
            continue;
        const char* colon = std::strchr(local, ':');
        if (!colon || std::strtol(colon + 1, nullptr, 16) != port)
            continue;
        if (ipv6) {
            std::string addr(local, static_cast<size_t>(colon - local));
            bool any = addr == std::string(32, '0');
            // ::ffff:a.b.c.d as /proc prints it: three zero words, then
            // 0000FFFF in the host order of a little-endian machine or
            // FFFF0000 in that of a big-endian one.
            bool mapped = addr.size() == 32 && addr.compare(0, 16, std::string(16, '0')) == 0 &&
                          (addr.compare(16, 8, "0000FFFF") == 0 || addr.compare(16, 8, "FFFF0000") == 0);
            if (!any && !mapped)
                continue;
        }
        // Sockets in TIME_WAIT belong to no process (inode 0): skip them so
        // that a listener behind them is still found.
        if (inode != 0)
            inodes->push_back(inode);
    }
}

}  // namespace

orvProcessId LinuxUtil::GetPortOwnerPID(int port)
{
    if (port <= 0 || port > 65535)
        return 0;
    std::vector<unsigned long> inodes;
    CollectInodes("/proc/net/tcp", false, port, &inodes);
    CollectInodes("/proc/net/tcp6", true, port, &inodes);
    CollectInodes("/proc/net/udp", false, port, &inodes);
    CollectInodes("/proc/net/udp6", true, port, &inodes);
    if (inodes.empty())
        return 0;

    // Every process that holds one of the sockets open, with its parent.
    // Several processes share a socket when it was inherited (a server's
    // workers hold its listening socket); the owner is then the holder
    // whose parent does not hold it, the lowest id if there are several.
    std::set<unsigned long> wanted(inodes.begin(), inodes.end());
    std::map<unsigned long, std::set<orvProcessId>> holders;
    ForEachProcess([&](orvProcessId pid) {
        std::string fdDir = ProcPath(pid, "fd");
        DIR* dir = opendir(fdDir.c_str());
        if (!dir)
            return;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            char link[64];
            ssize_t n = readlinkat(dirfd(dir), e->d_name, link, sizeof(link) - 1);
            if (n <= 0)
                continue;
            link[n] = 0;
            unsigned long inode;
            if (std::sscanf(link, "socket:[%lu]", &inode) == 1 && wanted.count(inode))
                holders[inode].insert(pid);
        }
        closedir(dir);
    });

    for (unsigned long inode : inodes) {
        auto it = holders.find(inode);
        if (it == holders.end())
            continue;
        for (orvProcessId pid : it->second) {  // ascending
            orvProcessId ppid = 0;
            if (!ReadStat(pid, nullptr, &ppid) || !it->second.count(ppid))
                return pid;
        }
        return *it->second.begin();
    }
    return 0;
}

wxString LinuxUtil::GetProcessName(orvProcessId pid)
{
    if (pid == 0 || pid > static_cast<orvProcessId>(INT_MAX))
        return wxT("[N/A]");
    char buf[PATH_MAX];
    ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return wxT("[N/A]");
    buf[n] = 0;
    const char* slash = std::strrchr(buf, '/');
    const char* base = slash ? slash + 1 : buf;
    if (!*base)
        return wxT("[N/A]");
    wxString name = wxString::FromUTF8(base);
    return name.empty() ? FromLatin1(base, strlen(base)) : name;
}

bool LinuxUtil::ProcessRunsExecutable(orvProcessId pid, const wxString& exePath)
{
    if (pid == 0 || pid > static_cast<orvProcessId>(INT_MAX))
        return false;
    char buf[PATH_MAX + 16];
    const ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return false;
    const std::string running(buf, static_cast<size_t>(n));
    char* real = realpath(exePath.fn_str(), nullptr);
    if (!real)
        return false;
    const std::string ours(real);
    free(real);
    return running == ours || running == ours + " (deleted)";
}

namespace {

// The process's arguments as /proc gives them (bytes); false when they
// cannot be read.
bool ReadCommandLine(orvProcessId pid, std::vector<std::string>* args)
{
    std::string text;
    if (!ReadProcFile(ProcPath(pid, "cmdline"), &text))
        return false;
    args->clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\0', start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        args->push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return true;
}

// Only a comparison, for a message; nothing is done to either name.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa;
    struct stat sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool LinuxUtil::ProcessNamesFile(orvProcessId pid, const wxString& option, const wxString& path)
{
    if (pid == 0 || pid > static_cast<orvProcessId>(INT_MAX) || option.empty())
        return false;
    std::vector<std::string> args;
    if (!ReadCommandLine(pid, &args))
        return false;
    const std::string opt(option.utf8_str());
    const std::string file(path.fn_str());
    const std::string cwd = ProcPath(pid, "cwd") + "/";
    // Element 0 is the program's own name.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string named;
        if (args[i] == opt && i + 1 < args.size())
            named = args[i + 1];
        else if (args[i].size() > opt.size() && args[i].compare(0, opt.size(), opt) == 0)
            named = args[i].substr(opt.size());
        else
            continue;
        if (!named.empty() && SameFile(named[0] == '/' ? named : cwd + named, file))
            return true;
    }
    return false;
}

bool LinuxUtil::IsProcessRunning(orvProcessId pid)
{
    char state = 0;
    if (!ReadStat(pid, &state, nullptr))
        return false;
    // Z: ended, waiting to be reaped; X: being torn down.
    return state != 'Z' && state != 'X' && state != 'x';
}

int LinuxUtil::WaitProcessExit(orvProcessId pid, unsigned long timeoutMs)
{
    orvProcHandle h;
    if (!h.Open(pid))
        return -1;
    // Time-outs beyond what poll() can take mean "no limit", as the
    // all-ones value does on the system this program comes from.
    long ms = timeoutMs > static_cast<unsigned long>(INT_MAX) ? -1 : static_cast<long>(timeoutMs);
    return h.Wait(ms);
}

namespace {

bool KillHandle(const orvProcHandle& h, bool wait)
{
    if (!h.Kill())
        return false;
    return !wait || h.Wait(-1) == 1;
}

// The handles of a process's children, opened before anything is killed:
// once the parent is gone they are no longer its children, and a handle
// keeps naming the same process even if an id is reused meanwhile.
struct Child {
    orvProcessId pid;
    orvProcHandle handle;
};

std::vector<Child> OpenChildren(orvProcessId pid)
{
    orvPidList ids;
    LinuxUtil::GetProcessChildList(pid, &ids);
    std::vector<Child> children;
    for (orvProcessId id : ids) {
        Child c{id, orvProcHandle()};
        int err = 0;
        // A child that is already gone needs no killing, nor does another
        // process that has its id by now.
        if (c.handle.OpenChildOf(id, pid, &err) || err != ESRCH)
            children.push_back(std::move(c));
    }
    return children;
}

bool KillTree(orvProcessId pid, const orvProcHandle& h)
{
    std::vector<Child> children = OpenChildren(pid);
    if (!KillHandle(h, true))
        return false;
    for (const Child& c : children) {
        if (!c.handle.IsOpen() || !KillTree(c.pid, c.handle))
            return false;
    }
    return true;
}

}  // namespace

bool LinuxUtil::KillProcessGroup(orvProcessId pgid)
{
    if (pgid <= 1 || pgid > static_cast<orvProcessId>(INT_MAX) ||
        pgid == static_cast<orvProcessId>(getpgrp()))
        return false;
    // A member may fork while we go (a worker, the FastCGI manager's PHP):
    // another round finds it. The rounds are bounded; none is needed once
    // the members are gone.
    for (int round = 0; round < 20; ++round) {
        std::vector<orvProcHandle> members;
        orvPidList ids;
        GetProcessGroupList(pgid, &ids);
        for (orvProcessId id : ids) {
            orvProcessId group = 0;
            orvProcHandle h;
            // Checked again once the handle is open: the id may have ended and
            // been given to another process between the scan and the open.
            if (h.Open(id) && ReadStat(id, nullptr, nullptr, &group) && group == pgid)
                members.push_back(std::move(h));
        }
        if (members.empty())
            return true;
        for (const orvProcHandle& h : members)
            KillHandle(h, false);
        for (const orvProcHandle& h : members)
            h.Wait(5000);
    }
    return false;
}

bool LinuxUtil::KillProcess(orvProcessId pid, bool wait)
{
    orvProcHandle h;
    if (!h.Open(pid))
        return false;
    return KillHandle(h, wait);
}

bool LinuxUtil::KillProcessTree(orvProcessId pid)
{
    orvProcHandle h;
    if (!h.Open(pid))
        return false;
    return KillTree(pid, h);
}

bool LinuxUtil::KillChildProcessTree(orvProcessId pid)
{
    orvProcHandle h;
    if (!h.OpenChildOf(pid, static_cast<orvProcessId>(getpid())))
        return false;
    return KillTree(pid, h);
}

bool LinuxUtil::GetProcessParentAndStart(orvProcessId pid, orvProcessId* ppid, unsigned long long* started)
{
    return ReadStat(pid, nullptr, ppid, nullptr, started);
}

void LinuxUtil::GetProcessChildList(orvProcessId pid, orvPidList* childList)
{
    wxCHECK_RET(childList != 0, wxT("childList != 0"));
    childList->clear();
    ForEachProcess([&](orvProcessId id) {
        orvProcessId ppid = 0;
        if (ReadStat(id, nullptr, &ppid) && ppid == pid)
            childList->push_back(id);
    });
}

void LinuxUtil::GetProcessGroupList(orvProcessId pgid, orvPidList* members)
{
    wxCHECK_RET(members != 0, wxT("members != 0"));
    members->clear();
    ForEachProcess([&](orvProcessId id) {
        orvProcessId group = 0;
        char state = 0;
        if (ReadStat(id, &state, nullptr, &group) && group == pgid && state != 'Z')
            members->push_back(id);
    });
}

void LinuxUtil::GetRunningProcessGroups(orvPidList* groups)
{
    wxCHECK_RET(groups != 0, wxT("groups != 0"));
    std::set<orvProcessId> found;
    ForEachProcess([&](orvProcessId id) {
        orvProcessId group = 0;
        char state = 0;
        if (ReadStat(id, &state, nullptr, &group) && state != 'Z')
            found.insert(group);
    });
    groups->assign(found.begin(), found.end());
}

orvEnvVarMap LinuxUtil::GetEnv()
{
    orvEnvVarMap env(100);
    for (char** p = environ; p && *p; ++p) {
        const char* entry = *p;
        const char* eq = std::strchr(entry, '=');
        if (!eq)
            continue;
        std::string name(entry, eq);
        const char* value = eq + 1;
        // The environment is UTF-8 by convention; bytes that are not are
        // taken as Latin-1 rather than dropped.
        wxString wname = wxString::FromUTF8(name.c_str());
        if (wname.empty() && !name.empty())
            wname = FromLatin1(name.data(), name.size());
        wxString wvalue = wxString::FromUTF8(value);
        if (wvalue.empty() && *value)
            wvalue = FromLatin1(value, strlen(value));
        env[wname.Upper()] = wvalue;
    }
    return env;
}

orvEnvVarMap LinuxUtil::GetEnvWithPath(const wxString& dirs)
{
    orvEnvVarMap env = GetEnv();
    orvEnvVarMap::iterator it = env.find(wxT("PATH"));
    // An empty element of a PATH list means the current directory, so an
    // empty part is left out rather than joined with a bare ":".
    if (it != env.end() && !it->second.empty())
        env[wxT("PATH")] = dirs.empty() ? it->second : dirs + wxT(":") + it->second;
    else
        env[wxT("PATH")] = dirs;
    return env;
}

orvEnvVarMap LinuxUtil::GetServerEnv(const wxString& dirs)
{
    static const wxChar* const kSystemPath = wxT("/usr/sbin:/usr/bin:/sbin:/bin");
    orvEnvVarMap env;
    const orvEnvVarMap ours = GetEnv();
    for (orvEnvVarMap::const_iterator it = ours.begin(); it != ours.end(); ++it) {
        if (it->first == wxT("LANG") || it->first.StartsWith(wxT("LC_")))
            env[it->first] = it->second;
    }
    env[wxT("PATH")] = dirs.empty() ? wxString(kSystemPath) : dirs + wxT(":") + kSystemPath;
    return env;
}

bool LinuxUtil::IsReadOnly(int fd)
{
    struct stat st;
    return fstat(fd, &st) != 0 || (st.st_mode & S_IWUSR) == 0;
}

bool LinuxUtil::SetReadOnly(int fd, bool readOnly)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    const mode_t mode = st.st_mode & 07777;
    return fchmod(fd, readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR)) == 0;
}

bool LinuxUtil::IsUserAdmin()
{
    return geteuid() == 0;
}

wxString LinuxUtil::GetErrorText(int code)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof(buf));
    if (!text || !*text)
        return wxT("[N/A]");
    return wxString::FromUTF8(text);
}

wxString LinuxUtil::FromLatin1(const char* bytes, size_t n)
{
    wxString text;
    text.reserve(n);
    for (size_t i = 0; i < n; ++i)
        text.append(1, wxUniChar(static_cast<unsigned int>(static_cast<unsigned char>(bytes[i]))));
    return text;
}
