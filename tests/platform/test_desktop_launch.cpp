// Starting the browser and the editor for the desktop user: a recording
// stand-in "xdg-open" first on PATH tells which user it ran as, what it was
// given, which of the panel's variables and descriptors reached it; the
// panel (this test, as root) plays a start through sudo or pkexec by
// setting the launcher's variables. Also: the desktop user found from those
// variables, the environment made for that user, and the hand-over of a
// call from a worker thread to the user-interface thread.
#include "core/utils.h"
#include "platform/desktop_launch.h"
#include "support/program_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvtest;

namespace {

const uid_t kNobody = 65534;

std::string U8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// Sets or removes environment variables for one scope; the last change is
// undone first, so a variable changed twice gets its first value back.
class EnvGuard {
public:
    ~EnvGuard()
    {
        while (!m_scopes.empty())
            m_scopes.pop_back();
    }
    void Set(const wxString& name, const wxString& value) { m_scopes.emplace_back(new ScopedEnv(name, value)); }
    void Unset(const wxString& name) { m_scopes.emplace_back(new ScopedEnv(name, wxEmptyString, true)); }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_scopes;
};

// One run of the stand-in: its lines "key=value" (keys repeat for arg and
// fd).
struct Record {
    std::multimap<std::string, std::string> lines;
    std::string Get(const std::string& key) const
    {
        auto it = lines.find(key);
        return it == lines.end() ? std::string("<unset>") : it->second;
    }
    std::vector<std::string> All(const std::string& key) const
    {
        std::vector<std::string> values;
        auto range = lines.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            values.push_back(it->second);
        return values;
    }
    // Descriptors the program received from its starter: those without
    // close-on-exec (the shell marks its own ones close-on-exec, and one
    // inherited with the mark would not have survived exec).
    std::set<int> InheritedFds() const
    {
        std::set<int> fds;
        for (const std::string& entry : All("fd")) {
            size_t blank = entry.find(' ');
            if (blank == std::string::npos)
                continue;  // gone before its flags were read (the listing's own)
            long flags = strtol(entry.substr(blank + 1).c_str(), nullptr, 8);
            if (!(flags & O_CLOEXEC))
                fds.insert(atoi(entry.substr(0, blank).c_str()));
        }
        return fds;
    }
};

class DesktopLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        // The test user must reach the stand-in and write its records.
        ASSERT_EQ(chmod(m_dir.Path().utf8_str(), 0755), 0);
        m_bin = m_dir.File(wxT("bin"));
        m_out = m_dir.File(wxT("out"));
        ASSERT_EQ(mkdir(m_bin.utf8_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_out.utf8_str(), 0777), 0);
        ASSERT_EQ(chmod(m_out.utf8_str(), 0777), 0);
        const std::string out = U8(m_out);
        WriteBytes(m_bin + wxT("/xdg-open"),
                   "#!/bin/sh\n"
                   "fds=''\n"
                   "for f in /proc/$$/fd/*; do fds=\"$fds ${f##*/}\"; done\n"
                   "tmp='" + out + "/.rec.'$$\n"
                   "{\n"
                   "  echo \"uid=$(id -u)\"; echo \"gid=$(id -g)\"; echo \"groups=$(id -G)\"\n"
                   "  for v in DISPLAY HOME USER LOGNAME XAUTHORITY XDG_RUNTIME_DIR ORV_TEST_SECRET; do\n"
                   "    eval \"isset=\\${$v+x}\"; eval \"val=\\${$v}\"\n"
                   "    if [ -n \"$isset\" ]; then echo \"$v=$val\"; fi\n"
                   "  done\n"
                   "  echo \"cwd=$(pwd)\"\n"
                   "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                   "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
                   "  for n in $fds; do\n"
                   "    fl=''\n"
                   "    [ -e /proc/$$/fdinfo/$n ] && fl=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$n)\n"
                   "    if [ -n \"$fl\" ]; then echo \"fd=$n $fl\"; else echo \"fd=$n\"; fi\n"
                   "  done\n"
                   "} > \"$tmp\"\n"
                   "mv \"$tmp\" '" + out + "/rec.'$$\n");
        ASSERT_EQ(chmod((m_bin + wxT("/xdg-open")).utf8_str(), 0755), 0);

        wxString path;
        wxGetEnv(wxT("PATH"), &path);
        m_env.Set(wxT("PATH"), m_bin + wxT(":") + path);
        for (const char* name : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "PKEXEC_UID", "XAUTHORITY"})
            m_env.Unset(wxString::FromUTF8(name));
        m_env.Set(wxT("DISPLAY"), wxT(":97"));
        // A variable of the panel that must stay the panel's.
        m_env.Set(wxT("ORV_TEST_SECRET"), wxT("hunter2"));
    }

    std::vector<wxString> RecordFiles() const
    {
        std::vector<wxString> files;
        wxArrayString names;
        wxDir::GetAllFiles(m_out, &names, wxT("rec.*"), wxDIR_FILES);
        for (const wxString& n : names)
            files.push_back(n);
        return files;
    }
    // Waits for count records and reads them.
    std::vector<Record> WaitForRecords(size_t count, int timeoutMs = 10000)
    {
        PumpUntil([&] { return RecordFiles().size() >= count; }, timeoutMs);
        std::vector<Record> records;
        for (const wxString& file : RecordFiles()) {
            Record r;
            for (const std::string& line : SplitLines(ReadBytes(file))) {
                size_t eq = line.find('=');
                if (eq != std::string::npos)
                    r.lines.insert(std::make_pair(line.substr(0, eq), line.substr(eq + 1)));
            }
            records.push_back(r);
        }
        return records;
    }

    TempDir m_dir;
    wxString m_bin;
    wxString m_out;
    EnvGuard m_env;
};

}  // namespace

TEST_F(DesktopLaunch, RunsAsTheSudoUserWithItsDisplayAndNothingOfThePanel)
{
    m_env.Set(wxT("SUDO_UID"), wxT("65534"));
    m_env.Set(wxT("SUDO_GID"), wxT("65534"));
    m_env.Set(wxT("SUDO_USER"), wxT("nobody"));
    const wxString xauth = m_dir.File(wxT("xauth"));
    WriteBytes(xauth, "cookie");
    ASSERT_EQ(chown(xauth.utf8_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(xauth.utf8_str(), 0600), 0);
    m_env.Set(wxT("XAUTHORITY"), xauth);

    // Descriptors of the panel opened without close-on-exec.
    int leakedFile = open("/dev/null", O_RDONLY);
    int leakedPipe[2];
    ASSERT_EQ(pipe(leakedPipe), 0);
    ASSERT_GE(leakedFile, 0);

    const wxString url = wxT("http://site.test:8082/a b/%d?x=\"1\"&y='2'");
    EXPECT_TRUE(CCUtil::OpenBrowser(url));
    std::vector<Record> records = WaitForRecords(1);
    close(leakedFile);
    close(leakedPipe[0]);
    close(leakedPipe[1]);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];

    EXPECT_EQ(r.Get("uid"), "65534");
    EXPECT_EQ(r.Get("gid"), "65534");
    EXPECT_EQ(r.Get("groups"), "65534");
    EXPECT_EQ(r.Get("DISPLAY"), ":97");
    EXPECT_EQ(r.Get("XAUTHORITY"), U8(xauth));
    EXPECT_EQ(r.Get("USER"), "nobody");
    EXPECT_EQ(r.Get("LOGNAME"), "nobody");
    EXPECT_EQ(r.Get("HOME"), std::string(getpwuid(kNobody)->pw_dir));
    EXPECT_EQ(r.Get("ORV_TEST_SECRET"), "<unset>");
    EXPECT_EQ(r.Get("stdin"), "/dev/null");
    EXPECT_EQ(r.All("arg"), std::vector<std::string>{U8(url)});
    EXPECT_EQ(r.InheritedFds(), (std::set<int>{0, 1, 2})) << ReadBytes(RecordFiles()[0]);
    // The middle process was reaped; the program itself is not our child.
    EXPECT_TRUE(ZombieChildren().empty());
}

TEST_F(DesktopLaunch, EditorAndPkexecAndAnUnreadableAuthority)
{
    m_env.Set(wxT("PKEXEC_UID"), wxT("65534"));
    // Root's own authority file is not handed to the user.
    const wxString xauth = m_dir.File(wxT("xauth-root"));
    WriteBytes(xauth, "cookie");
    ASSERT_EQ(chmod(xauth.utf8_str(), 0600), 0);
    m_env.Set(wxT("XAUTHORITY"), xauth);

    const wxString file = m_dir.File(wxT("my logs/error log.txt"));
    CCUtil::OpenInEditor(wxT("\"") + file + wxT("\""));
    std::vector<Record> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.Get("uid"), "65534");
    EXPECT_EQ(r.Get("gid"), std::to_string(getpwuid(kNobody)->pw_gid));
    EXPECT_EQ(r.Get("XAUTHORITY"), "<unset>");
    EXPECT_EQ(r.All("arg"), std::vector<std::string>{U8(file)});
}

TEST_F(DesktopLaunch, RootAtTheDesktopRunsItAsRoot)
{
    // sudo run by root itself names uid 0: there is no other user.
    m_env.Set(wxT("SUDO_UID"), wxT("0"));
    EXPECT_TRUE(CCUtil::OpenBrowser(wxT("http://localhost/")));
    std::vector<Record> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Get("uid"), "0");
    EXPECT_EQ(records[0].Get("DISPLAY"), ":97");
    EXPECT_EQ(records[0].InheritedFds(), (std::set<int>{0, 1, 2}));
}

TEST_F(DesktopLaunch, AUserThatCannotBeFoundGetsNothingStartedAsRoot)
{
    for (const char* uid : {"3999999", "12x", "-1"}) {
        SCOPED_TRACE(uid);
        m_env.Set(wxT("SUDO_UID"), wxString::FromUTF8(uid));
        wxString error;
        wxArrayString args;
        args.Add(wxT("http://localhost/"));
        EXPECT_FALSE(LinuxDesktop::Launch(wxT("xdg-open"), args, &error));
        EXPECT_TRUE(error.Contains(wxT("SUDO_UID"))) << error;
        EXPECT_FALSE(CCUtil::OpenBrowser(wxT("http://localhost/")));
    }
    // Launch refused before starting anything: no process exists that could
    // still write a record.
    EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(DesktopLaunch, AMissingProgramIsAFailure)
{
    wxString error;
    wxArrayString args;
    EXPECT_FALSE(LinuxDesktop::Launch(wxT("no-such-opener-here"), args, &error));
    EXPECT_TRUE(error.Contains(wxT("no-such-opener-here"))) << error;
}

// A program that root finds but the user may not run: the child says why,
// and nothing runs as root instead.
TEST_F(DesktopLaunch, AProgramTheUserMayNotRunIsAFailureWithTheSystemsReason)
{
    m_env.Set(wxT("SUDO_UID"), wxT("65534"));
    ASSERT_EQ(chmod((m_bin + wxT("/xdg-open")).utf8_str(), 0700), 0);
    wxString error;
    wxArrayString args;
    args.Add(wxT("http://localhost/"));
    EXPECT_FALSE(LinuxDesktop::Launch(wxT("xdg-open"), args, &error));
    EXPECT_EQ(error, wxT("Cannot run xdg-open: Permission denied"));
    EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(DesktopLaunch, ACallFromAWorkerThreadRunsOnTheUserInterfaceThread)
{
    m_env.Set(wxT("SUDO_UID"), wxT("65534"));
    m_env.Set(wxT("SUDO_GID"), wxT("65534"));
    ASSERT_NE(wxTheApp, nullptr);
    PumpEvents();
    ASSERT_FALSE(wxTheApp->HasPendingEvents());

    bool started = false;
    std::thread worker([&] {
        started = CCUtil::OpenBrowser(wxT("http://worker.test/"));
        CCUtil::OpenInEditor(m_dir.File(wxT("worker.txt")));
    });
    worker.join();
    EXPECT_TRUE(started);
    // Both were handed over and wait for the user-interface thread.
    EXPECT_TRUE(wxTheApp->HasPendingEvents());
    EXPECT_TRUE(RecordFiles().empty());

    std::vector<Record> records = WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> args;
    for (const Record& r : records) {
        EXPECT_EQ(r.Get("uid"), "65534");
        for (const std::string& a : r.All("arg"))
            args.insert(a);
    }
    EXPECT_EQ(args, (std::set<std::string>{"http://worker.test/", U8(m_dir.File(wxT("worker.txt")))}));
}

TEST(DesktopUser, FoundFromTheLaunchersVariables)
{
    const gid_t nobodyGid = getpwuid(kNobody)->pw_gid;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        bool ok;
        bool isRoot;
        uid_t uid;
        gid_t gid;
    };
    const Case cases[] = {
        {"nothing: root at the desktop", {}, true, true, 0, 0},
        {"sudo with its group", {{"SUDO_UID", "65534"}, {"SUDO_GID", "100"}}, true, false, kNobody, 100},
        {"sudo without a group", {{"SUDO_UID", "65534"}}, true, false, kNobody, nobodyGid},
        {"pkexec", {{"PKEXEC_UID", "65534"}}, true, false, kNobody, nobodyGid},
        {"sudo by root after pkexec", {{"SUDO_UID", "0"}, {"PKEXEC_UID", "65534"}}, true, false,
         kNobody, nobodyGid},
        {"sudo by root", {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, true, true, 0, 0},
        {"empty value", {{"SUDO_UID", ""}}, true, true, 0, 0},
        {"not a number", {{"SUDO_UID", "nobody"}}, false, false, 0, 0},
        {"bad group", {{"SUDO_UID", "65534"}, {"SUDO_GID", "x"}}, false, false, 0, 0},
        {"unknown user", {{"PKEXEC_UID", "3999999"}}, false, false, 0, 0},
        {"too large", {{"SUDO_UID", "99999999999"}}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvEnvVarMap env;
        for (const auto& v : c.vars)
            env[wxString::FromUTF8(v.first)] = wxString::FromUTF8(v.second);
        orvUserIdentity user;
        wxString error;
        ASSERT_EQ(LinuxDesktop::FindUser(env, &user, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(user.IsRoot(), c.isRoot);
        if (!c.isRoot) {
            EXPECT_EQ(user.uid, c.uid);
            EXPECT_EQ(user.gid, c.gid);
            EXPECT_EQ(user.name, wxT("nobody"));
            EXPECT_NE(std::find(user.groups.begin(), user.groups.end(), c.gid), user.groups.end());
        }
    }
}

// The folders a chooser starts in are the desktop user's, never root's,
// and nobody else's when the user cannot be resolved.
TEST(DesktopUser, HomeIsTheDesktopUsersOrTheProgramsOwn)
{
    const std::string nobodyHome = getpwuid(kNobody)->pw_dir;
    ASSERT_NE(wxString::FromUTF8(nobodyHome.c_str()), wxGetHomeDir());
    struct Case {
        const char* name;
        const char* var;
        const char* value;
        wxString home;
    } const cases[] = {
        {"root at the desktop", nullptr, nullptr, wxGetHomeDir()},
        {"sudo", "SUDO_UID", "65534", wxString::FromUTF8(nobodyHome.c_str())},
        {"pkexec", "PKEXEC_UID", "65534", wxString::FromUTF8(nobodyHome.c_str())},
        {"unknown user", "PKEXEC_UID", "3999999", wxGetHomeDir()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvEnvVarMap env;
        if (c.var)
            env[wxString::FromUTF8(c.var)] = wxString::FromUTF8(c.value);
        EXPECT_EQ(LinuxDesktop::HomeOf(env), c.home);
    }
}

TEST(DesktopUser, EnvironmentHasTheUsersSessionAndNothingElse)
{
    TempDir runtime;
    orvUserIdentity user;
    user.uid = kNobody;
    user.gid = kNobody;
    user.name = wxT("nobody");
    user.home = wxT("/home/nobody-test");
    user.groups = {kNobody};

    orvEnvVarMap env;
    env[wxT("PATH")] = wxT("/opt/bin:/usr/bin");
    env[wxT("DISPLAY")] = wxT(":0");
    env[wxT("LANG")] = wxT("de_DE.UTF-8");
    env[wxT("LC_TIME")] = wxT("C");
    env[wxT("HOME")] = wxT("/root");
    env[wxT("SUDO_COMMAND")] = wxT("/usr/bin/orvpanel");
    env[wxT("LD_PRELOAD")] = wxT("/tmp/evil.so");
    const std::string base = U8(runtime.Path());

    auto asMap = [](const std::vector<std::string>& entries) {
        std::map<std::string, std::string> m;
        for (const std::string& e : entries) {
            size_t eq = e.find('=');
            EXPECT_EQ(m.count(e.substr(0, eq)), 0u) << e;
            m[e.substr(0, eq)] = e.substr(eq + 1);
        }
        return m;
    };

    // No session folder yet: no runtime folder, no bus.
    std::map<std::string, std::string> m = asMap(LinuxDesktop::UserEnvironment(user, env, base));
    const std::map<std::string, std::string> expected = {
        {"PATH", "/opt/bin:/usr/bin"}, {"DISPLAY", ":0"},          {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "C"},              {"HOME", "/home/nobody-test"}, {"USER", "nobody"},
        {"LOGNAME", "nobody"}};
    EXPECT_EQ(m, expected);

    // The session folder, then its bus.
    const std::string session = base + "/65534";
    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    m = asMap(LinuxDesktop::UserEnvironment(user, env, base));
    EXPECT_EQ(m["XDG_RUNTIME_DIR"], session);
    EXPECT_EQ(m.count("DBUS_SESSION_BUS_ADDRESS"), 0u);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/bus", session.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    m = asMap(LinuxDesktop::UserEnvironment(user, env, base));
    EXPECT_EQ(m["DBUS_SESSION_BUS_ADDRESS"], "unix:path=" + session + "/bus");
}

TEST(DesktopUser, ProgramsAreFoundOnAbsoluteFoldersOfPath)
{
    TempDir dir;
    const wxString bin = dir.File(wxT("bin"));
    ASSERT_EQ(mkdir(bin.utf8_str(), 0755), 0);
    WriteBytes(bin + wxT("/opener"), "#!/bin/sh\n");
    WriteBytes(bin + wxT("/plain"), "not executable");
    chmod((bin + wxT("/opener")).utf8_str(), 0755);
    chmod((bin + wxT("/plain")).utf8_str(), 0644);
    EXPECT_EQ(LinuxDesktop::FindOnPath(wxT("opener"), wxT("/nonexistent:") + bin), bin + wxT("/opener"));
    EXPECT_EQ(LinuxDesktop::FindOnPath(wxT("plain"), bin), wxT(""));
    // The current folder (an empty or relative entry) is never searched.
    ASSERT_EQ(chdir(bin.utf8_str()), 0);
    EXPECT_EQ(LinuxDesktop::FindOnPath(wxT("opener"), wxT(":.:bin")), wxT(""));
    ASSERT_EQ(chdir("/"), 0);
}
