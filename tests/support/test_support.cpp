#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <arpa/inet.h>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#include <pwd.h>
#include <grp.h>

extern char** environ;

namespace orvtest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvtest.XXXXXX";
    std::string buf = tmpl;
    if (!mkdtemp(&buf[0]))
        throw std::runtime_error("mkdtemp failed");
    // Stacks are laid out in these folders, and their servers run as other
    // accounts (www-data, mysql) that must pass through to them, as through
    // /var/lib; they still cannot list what is inside.
    if (chmod(buf.c_str(), 0711) != 0)
        throw std::runtime_error("chmod of the temporary folder failed");
    m_path = wxString::FromUTF8(buf.c_str());
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        // Restore write permission first so read-only fixtures go too.
        std::string cmd = "chmod -R u+w '" + std::string(m_path.utf8_str()) + "' 2>/dev/null; rm -rf '" +
                          std::string(m_path.utf8_str()) + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
}

wxString TempDir::File(const wxString& name) const
{
    return m_path + wxT("/") + name;
}

ScopedEnv::ScopedEnv(const wxString& name, const wxString& value, bool unset) : m_name(name)
{
    m_had = wxGetEnv(name, &m_old);
    if (unset)
        wxUnsetEnv(name);
    else
        wxSetEnv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        wxSetEnv(m_name, m_old);
    else
        wxUnsetEnv(m_name);
}

std::string ReadBytes(const wxString& path)
{
    std::ifstream in(std::string(path.utf8_str()), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteBytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(std::string(path.utf8_str()), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << bytes;
}

bool SetIniValue(std::string* text, const std::string& key, const std::string& value)
{
    const std::string line = key + "=";
    size_t at = text->rfind(line, 0) == 0 ? 0 : text->find("\n" + line);
    if (at == std::string::npos)
        return false;
    if ((*text)[at] == '\n')
        ++at;
    at += line.size();
    const size_t end = text->find_first_of("\r\n", at);
    text->replace(at, (end == std::string::npos ? text->size() : end) - at, value);
    return true;
}

bool FileExists(const wxString& path)
{
    return wxFileName::FileExists(path);
}

std::vector<pid_t> ZombieChildren()
{
    std::vector<pid_t> zombies;
    const pid_t self = getpid();
    wxDir proc(wxT("/proc"));
    wxString name;
    for (bool more = proc.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = proc.GetNext(&name)) {
        long pid = 0;
        if (!name.ToLong(&pid) || pid <= 0)
            continue;
        // "pid (comm) S ppid ...": the name may hold blanks and ')'.
        const std::string stat = ReadBytes(wxT("/proc/") + name + wxT("/stat"));
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (ppid == self && state == 'Z')
            zombies.push_back(static_cast<pid_t>(pid));
    }
    return zombies;
}

void PumpEvents()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    wxLog::FlushActive();
}

wxString ExeDir()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

void LimitFileSize(unsigned long bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

FullDisk::FullDisk(unsigned long bytes)
{
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    m_oldCur = old.rlim_cur;
    m_oldMax = old.rlim_max;
    m_oldAction = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

FullDisk::~FullDisk()
{
    struct rlimit old;
    old.rlim_cur = m_oldCur;
    old.rlim_max = m_oldMax;
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, m_oldAction);
}

namespace {

// The port the kernel hands out for a bind to port 0 on loopback.
int KernelPickedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// Test programs run side by side and each lays out servers on ports it
// picked; a server that is not running leaves its port free for the
// kernel to hand to another program. Each picked port is therefore held
// through a lock on a file named after it, in a folder of this user's own,
// for as long as the program lives (the lock goes with the process, so a
// crashed program leaves nothing held). False: another program holds it.
// Without a usable folder nothing is reserved.
bool ReservePort(int port)
{
    static const std::string dir = "/tmp/orvtest-ports-" + std::to_string(geteuid());
    static const bool usable = [] {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
               (st.st_mode & 0077) == 0;
    }();
    if (!usable)
        return true;
    const std::string path = dir + "/" + std::to_string(port);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    // A second open of the same file conflicts too, so one program never
    // gets one port twice either.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // Held, never closed, until the program ends.
    return true;
}

}  // namespace

int FreeTcpPort()
{
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = KernelPickedPort();
        if (ReservePort(port))
            return port;
    }
    throw std::runtime_error("no free port that no other test program holds");
}

pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* out = outputFile.empty() ? "/dev/null" : outputFile.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

LogRecorder::LogRecorder(wxLogLevel level, bool verbose)
{
    wxLog::EnableLogging(true);
    m_previousLevel = wxLog::GetLogLevel();
    m_previousVerbose = wxLog::GetVerbose();
    wxLog::SetLogLevel(level);
    wxLog::SetVerbose(verbose);
    wxLog::FlushActive();
    m_previous = wxLog::SetActiveTarget(this);
}

LogRecorder::~LogRecorder()
{
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
    wxLog::SetLogLevel(m_previousLevel);
    wxLog::SetVerbose(m_previousVerbose);
}

void LogRecorder::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.push_back(std::make_pair(level, msg));
}

std::vector<std::pair<wxLogLevel, wxString>> LogRecorder::Records()
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
}

int LogRecorder::Count(const wxString& text)
{
    int n = 0;
    for (const auto& r : Records())
        if (r.second.Find(text) != wxNOT_FOUND)
            ++n;
    return n;
}

bool LogRecorder::Has(wxLogLevel level, const wxString& text)
{
    for (const auto& r : Records())
        if (r.first == level && r.second == text)
            return true;
    return false;
}

std::string LogRecorder::Dump()
{
    std::string text;
    for (const auto& r : Records())
        text += std::string(r.second.utf8_str()) + "\n";
    return text;
}

void SleepMs(int ms)
{
    wxMilliSleep(ms);
}

int RunAsUser(const char* user, const std::function<bool()>& fn)
{
    const struct passwd* pw = getpwnam(user);
    if (!pw)
        return -1;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace orvtest
