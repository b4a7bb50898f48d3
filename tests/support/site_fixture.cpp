/*
 * Runs the shared MariaDB of the site tests and supplies the process and file helpers they use.
 * RunProgram spawns a program with its three standard streams on unlinked scratch files.
 * RunWithoutFileOverride runs a function in a child process that has lost root's file-permission
 * capabilities. SiteStack::Shared builds one stack per program on top of StackFixture's layout.
 * Prepare points the hosts file at a private system root, starts mariadbd and records the
 * baselines: dynamic INI, vhosts, default settings, sites entries and databases. Reset writes
 * those baselines back, and Snapshot with SameState reports whatever a test left changed.
 */
#include "support/site_fixture.h"

#include "core/cfg.h"
#include "core/db_mysql.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvtest {

namespace {

// Time limits in milliseconds for the server to become ready and to end.
const int kServerStartMs = 60000;
const int kServerStopMs = 30000;

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// An unlinked scratch file for one stream of a program run.
int ScratchFile(const wxString& dir)
{
    // mkstemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    std::string name = Utf8(dir) + "/io.XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed in " + Utf8(dir));
    // Unlinked right away, so the file disappears when its descriptor closes and nothing is left
    // to clean up.
    unlink(name.c_str());
    return fd;
}

std::string Slurp(int fd)
{
    std::string text;
    char buf[4096];
    // Rewound first, because the child wrote through a duplicate that shares this offset and left
    // it at the end.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

bool Ended(pid_t pid, int timeoutMs)
{
    int status = 0;
    // Polls every 20 ms; a limit of 30000 ms allows up to 1501 checks.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means the process is not, or no longer, a child that can be waited for, and it
        // counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        usleep(20 * 1000);
    }
    return false;
}

// getline strips the line feeds, and empty lines are dropped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const wxString& tmpDir)
{
    const int in = ScratchFile(tmpDir), out = ScratchFile(tmpDir), err = ScratchFile(tmpDir);
    // The whole input is in the file before the child starts, so the child never waits on the
    // parent for its input.
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot stage the input of " + argv.at(0));
    // Rewound so the child reads from the start; the dup2 in the child shares this offset.
    lseek(in, 0, SEEK_SET);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProgramResult result;
    pid_t pid = 0;
    // posix_spawn does no PATH search, so argv[0] must be a full path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // Retried while a signal interrupts the wait.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal gives -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
    } else {
        result.err = "cannot start " + argv[0];
    }
    // The comma operator closes all three descriptors in this one statement.
    close(in), close(out), close(err);
    return result;
}

int RunWithoutFileOverride(const std::function<int()>& fn)
{
    // Flushed so that buffered output is not written a second time by the child.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        __user_cap_data_struct data[2] = {};
        // Exit codes 120 and 121 mark a capability step that failed, and 122 marks fn throwing,
        // which keeps them apart from what fn returns.
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(120);
        // Permitted as well as effective: access(2) judges root by its
        // permitted set.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            // Capability n is bit n%32 of word n/32.
            data[cap / 32].effective &= ~(1u << (cap % 32));
            data[cap / 32].permitted &= ~(1u << (cap % 32));
        }
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(121);
        int code = 122;
        try {
            code = fn();
        } catch (...) {
            fprintf(stderr, "unexpected exception in the child\n");
        }
        fflush(nullptr);
        // No exit handlers: they belong to the parent (the server, the
        // temporary folders).
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> TreeContents(const wxString& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    const fs::path root(Utf8(dir));
    // The error_code form ends the walk at the first error instead of throwing.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Directories map to "<dir>" so that an empty folder still shows; keys are paths relative
        // to dir.
        if (it->is_directory())
            tree[rel] = "<dir>";
        else
            tree[rel] = ReadBytes(wxString::FromUTF8(it->path().string()));
    }
    return tree;
}

std::string HostsAddress(const std::string& hostsText, const std::string& host)
{
    for (const std::string& line : Lines(hostsText)) {
        // Text after '#' is dropped. The first word is the address and each later word is a host
        // name.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(words >> address))
            continue;
        while (words >> name)
            if (name == host)
                return address;
    }
    return std::string();
}

// --- SiteStack ---------------------------------------------------------------

SiteStack& SiteStack::Shared()
{
    // After a first failure, every later call rethrows the same message without trying again.
    static std::string failure;
    if (!failure.empty())
        throw std::runtime_error(failure);
    try {
        // The layout first: statics end in reverse order, so this stack's
        // server is shut down cleanly before the layout's fixture clears up
        // whatever still runs.
        StackFixture::Shared();
        static SiteStack stack;
        return stack;
    } catch (const std::exception& e) {
        failure = e.what();
        throw;
    }
}

// m_owner lets the destructor stop the server only in the process that started it, never in a
// forked copy.
SiteStack::SiteStack() : m_owner(getpid())
{
    m_systemRoot = m_dir.File(wxT("system"));
    m_scratch = m_dir.File(wxT("scratch"));
    wxMkdir(m_scratch);
    Prepare();
}

SiteStack::~SiteStack()
{
    if (getpid() == m_owner)
        StopServer();
}

void SiteStack::Prepare()
{
    // The one layout of this test program, shared with the server tests'
    // fixture: both would otherwise write the INI files beside it.
    const StackFixture& layout = StackFixture::Shared();
    m_stackDir = layout.Dir();
    m_apachePort = layout.ApachePort();
    m_mysqlPort = layout.MySqlPort();

    // Before anything asks for the hosts file.
    wxMkdir(m_systemRoot);
    wxMkdir(m_systemRoot + wxT("/etc"));
    // The hosts file is written before ORV_SYSTEM_ROOT is set, so the first code that looks for it
    // finds this text.
    m_hosts = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";
    WriteBytes(HostsPath(), m_hosts);
    wxSetEnv(wxT("ORV_SYSTEM_ROOT"), m_systemRoot);

    StartServer();

    orvConfig& cfg = orvConfig::Get();
    // The client library comes from the first PHP entry's folder; at(0) throws when there is no
    // PHP entry.
    orvDbMySQL::Init(m_stackDir + wxT("/") + cfg.GetStatic().php.at(0).id + wxT("/libmysql.so"));

    // These baselines are what Reset writes back and compares against.
    m_dynamicIni = ReadBytes(DynamicIniPath());
    m_vhosts = ReadBytes(VhostsPath());
    m_defaultSettings = ReadBytes(SitesDir() + wxT("/default/settings.php"));
    wxDir sites(SitesDir());
    wxString name;
    // Hidden entries are listed too, so Reset does not remove them.
    for (bool found = sites.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); found;
         found = sites.GetNext(&name))
        m_siteEntries.Add(name);
    m_databases = Databases();
}

std::vector<std::string> SiteStack::ClientArgs() const
{
    // Every client call reads the stack's own my.cnf and connects over TCP.
    return {"/usr/bin/mariadb", "--defaults-file=" + Utf8(m_stackDir) + "/mysql/my.cnf", "--protocol=tcp",
            "--connect-timeout=5"};
}

void SiteStack::StartServer()
{
    const std::string defaults = "--defaults-file=" + Utf8(m_stackDir) + "/mysql/my.cnf";
    const std::string log = Utf8(m_stackDir) + "/mysql/logs/fixture-server.out";
    // Opened before the fork so the child inherits it; each run appends to the log.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    fflush(nullptr);
    m_serverPid = fork();
    if (m_serverPid < 0)
        throw std::runtime_error("fork failed");
    if (m_serverPid == 0) {
        // Dies with the test program, even one that crashed. SIGKILL is the
        // one signal that is safe while the server is still starting.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        // execl returns only on failure, and then the child exits with 127.
        execl("/usr/sbin/mariadbd", "mariadbd", defaults.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its own copy of the log descriptor.
    if (logFd >= 0)
        close(logFd);

    // Ready once root can log in and run a statement.
    std::vector<std::string> probe = ClientArgs();
    probe.insert(probe.end(), {"-uroot", "-N", "-B", "-e", "SELECT 1"});
    // Probes every 50 ms, up to 1200 times within kServerStartMs.
    for (int waited = 0; waited < kServerStartMs; waited += 50) {
        int status = 0;
        // The server exited before it was ready, so the error log goes into the exception.
        if (waitpid(m_serverPid, &status, WNOHANG) == m_serverPid) {
            m_serverPid = 0;
            throw std::runtime_error("the stack's MariaDB ended while starting:\n" +
                                     ReadBytes(m_stackDir + wxT("/mysql/logs/error.log")));
        }
        // With -N and -B the output of a successful probe is exactly "1\n".
        if (RunProgram(probe, std::string(), m_dir.Path()).out == "1\n")
            return;
        usleep(50 * 1000);
    }
    // After the time limit the server is killed and reaped before the throw.
    kill(m_serverPid, SIGKILL);
    Ended(m_serverPid, kServerStopMs);
    m_serverPid = 0;
    throw std::runtime_error("the stack's MariaDB did not become ready");
}

void SiteStack::StopServer()
{
    // Does nothing when no server was started or it was already stopped.
    if (m_serverPid <= 0)
        return;
    std::vector<std::string> shutdown = ClientArgs();
    shutdown.insert(shutdown.end(), {"-uroot", "-e", "SHUTDOWN"});
    // The server on the port may be one that the panel started in place
    // of ours (a test moved the port and back): the statement reaches it
    // too, and its end is waited for through the pid file.
    const wxString pidFile = StackFixture::Shared().MySqlPidFile();
    // The id of the server now on the port, read before that server is asked to end.
    const pid_t current = static_cast<pid_t>(std::atoi(ReadBytes(pidFile).c_str()));
    const bool asked = RunProgram(shutdown, std::string(), m_dir.Path()).exitCode == 0;
    // Killed when the statement failed, or when the child did not end within kServerStopMs.
    if (!asked || !Ended(m_serverPid, kServerStopMs)) {
        kill(m_serverPid, SIGKILL);
        Ended(m_serverPid, kServerStopMs);
    }
    // Waits on the other server only when the statement succeeded and the port's server is not
    // this stack's child.
    if (asked && current != m_serverPid)
        WaitAllEnded({current}, kServerStopMs);
    m_serverPid = 0;
}

wxString SiteStack::SiteDir() const
{
    return orvConfig::Get().GetStatic().common.siteDir;
}

wxString SiteStack::DefaultCodebaseDir() const
{
    const orvCfgCommon& common = orvConfig::Get().GetStatic().common;
    return common.siteDir + wxT("/") + common.drupalDir;
}

wxString SiteStack::VhostsPath() const
{
    const orvCfgStatic& st = orvConfig::Get().GetStatic();
    return st.common.installDir + wxT("/") + st.apache.configVhostsPath;
}

wxString SiteStack::DynamicIniPath() const
{
    return ExeDir() + wxT("/dynamic.ini");
}

orvCfgDynamic SiteStack::SavedDynamic() const
{
    orvCfgDynamic saved;
    // Read from the file on disk, not from the configuration in memory.
    saved.Load(DynamicIniPath());
    return saved;
}

std::unique_ptr<orvSiteManager> SiteStack::NewSiteManager() const
{
    return std::unique_ptr<orvSiteManager>(
        new orvSiteManager(DefaultCodebaseDir(), VhostsPath(), wxT("drupaluser"), wxEmptyString));
}

orvSiteInfo SiteStack::NewSite(const wxString& host, const wxString& dbName) const
{
    orvSiteInfo site;
    site.host = host;
    site.dbName = dbName;
    site.drupalSiteDir = host;
    site.codebaseDir = SiteDir();
    site.phpNum = ORV_PHP_NUM_ACTIVE;
    return site;
}

std::string SiteStack::SavedSites() const
{
    const orvCfgSites sites = SavedDynamic().sites;
    // One line per site with its fields joined by '|', so that two states compare as plain
    // strings.
    wxString text = wxT("current=") + sites.GetCurrent() + wxT("\nlatestCreated=") + sites.GetLatestCreated() + wxT("\n");
    for (const orvSiteInfo& s : sites.GetSites())
        text += wxString::Format(wxT("%s|%s|%s|%s|%s|%d\n"), s.host, s.dbName, s.drupalSiteDir, s.urlPath,
                                 s.codebaseDir, s.phpNum);
    return Utf8(text);
}

::testing::AssertionResult SameState(const SiteStack::State& before, const SiteStack::State& after)
{
    // Equal states pass; otherwise each part that differs is added to the failure.
    if (before == after)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (before.savedSites != after.savedSites)
        failure << "\nsaved sites:\n" << before.savedSites << "-- now --\n" << after.savedSites;
    if (before.hosts != after.hosts)
        failure << "\nhosts file:\n" << before.hosts << "-- now --\n" << after.hosts;
    // Only the new text of the vhosts file is printed.
    if (before.vhosts != after.vhosts)
        failure << "\nvirtual-hosts file changed:\n" << after.vhosts;
    for (const auto& entry : after.sites)
        if (!before.sites.count(entry.first) || before.sites.at(entry.first) != entry.second)
            failure << "\nsites folder: new or changed " << entry.first;
    for (const auto& entry : before.sites)
        if (!after.sites.count(entry.first))
            failure << "\nsites folder: gone " << entry.first;
    if (before.databases != after.databases) {
        failure << "\ndatabases now:";
        for (const std::string& db : after.databases)
            failure << " " << db;
    }
    return failure;
}

SiteStack::State SiteStack::Snapshot() const
{
    State state;
    state.savedSites = SavedSites();
    state.hosts = ReadBytes(HostsPath());
    state.vhosts = ReadBytes(VhostsPath());
    state.sites = TreeContents(SitesDir());
    state.databases = Databases();
    return state;
}

std::string SiteStack::RunSql(const std::string& sql, bool raw) const
{
    std::vector<std::string> args = ClientArgs();
    args.insert(args.end(), {"-uroot", "-N", "-B"});
    // --raw leaves names unescaped, so they match as stored.
    if (raw)
        args.push_back("--raw");
    const ProgramResult r = RunProgram(args, sql, m_dir.Path());
    // A failing client run throws with its stderr.
    if (r.exitCode != 0)
        throw std::runtime_error("mariadb client failed: " + r.err);
    return r.out;
}

ProgramResult SiteStack::RunSqlAs(const std::string& user, const std::string& sql) const
{
    // No option file: the account, the address and the port are exactly
    // what a site's settings.php names.
    return RunProgram({"/usr/bin/mariadb", "--no-defaults", "--protocol=tcp", "--host=127.0.0.1",
                       "--port=" + std::to_string(m_mysqlPort), "--connect-timeout=5", "-u" + user, "-N", "-B"},
                      sql, m_dir.Path());
}

bool SiteStack::HasDatabase(const std::string& name) const
{
    const std::vector<std::string> all = Databases();
    return std::find(all.begin(), all.end(), name) != all.end();
}

std::vector<std::string> SiteStack::Databases() const
{
    std::vector<std::string> names;
    for (const std::string& name : Lines(RunSql("SHOW DATABASES", true))) {
        // The system schemas are left out, so only user databases are compared.
        if (name != "information_schema" && name != "performance_schema" && name != "mysql" && name != "sys")
            names.push_back(name);
    }
    // Sorted, so comparing two lists does not depend on the server's order.
    std::sort(names.begin(), names.end());
    return names;
}

void SiteStack::Reset()
{
    // Set again in case a test changed the variable.
    wxSetEnv(wxT("ORV_SYSTEM_ROOT"), m_systemRoot);
    // Modes are restored before writing, in case a test removed permissions to make writes fail.
    chmod(Utf8(m_systemRoot).c_str(), 0755);
    if (!wxFileName::DirExists(m_systemRoot + wxT("/etc")))
        wxMkdir(m_systemRoot + wxT("/etc"));
    chmod(Utf8(m_systemRoot + wxT("/etc")).c_str(), 0755);
    // remove_all also clears a hosts path that a test turned into a directory.
    std::filesystem::remove_all(Utf8(HostsPath()));
    WriteBytes(HostsPath(), m_hosts);

    WriteBytes(DynamicIniPath(), m_dynamicIni);
    orvCfgDynamic& dynamic = orvConfig::Get().GetDynamic();
    // A fresh object before Load, as in RestoreLaidOutServers.
    dynamic = orvCfgDynamic();
    dynamic.Load(DynamicIniPath());

    chmod(Utf8(VhostsPath()).c_str(), 0644);
    WriteBytes(VhostsPath(), m_vhosts);

    chmod(Utf8(SitesDir()).c_str(), 0755);
    wxDir sites(SitesDir());
    wxArrayString added;
    wxString name;
    for (bool found = sites.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); found;
         found = sites.GetNext(&name)) {
        // Entries that are not in the baseline are removed. Baseline entries stay, and only
        // default/settings.php gets its content back.
        if (m_siteEntries.Index(name) == wxNOT_FOUND)
            added.Add(name);
    }
    sites.Close();
    for (const wxString& entry : added)
        std::filesystem::remove_all(Utf8(SitesDir() + wxT("/") + entry));
    WriteBytes(SitesDir() + wxT("/default/settings.php"), m_defaultSettings);

    // A test that made the server refuse empty passwords may have failed
    // before it could undo that.
    if (!RunSql("SELECT 1 FROM information_schema.PLUGINS WHERE PLUGIN_NAME='simple_password_check'").empty())
        RunSql("UNINSTALL SONAME 'simple_password_check'");
    std::string drops;
    for (const std::string& db : Databases()) {
        // Databases that are not in the baseline are dropped.
        if (std::find(m_databases.begin(), m_databases.end(), db) == m_databases.end()) {
            std::string quoted;
            for (char c : db)
                quoted += c == '`' ? std::string("``") : std::string(1, c);
            drops += "DROP DATABASE `" + quoted + "`;\n";
        }
    }
    if (!drops.empty())
        RunSql(drops);
}

}  // namespace orvtest
