// LinuxDesktop: who the desktop user is, and starting a program as that
// user.
#include "platform/desktop_launch.h"

#include "platform/descriptors.h"

#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

wxString Lookup(const orvEnvVarMap& env, const char* name)
{
    orvEnvVarMap::const_iterator it = env.find(wxString::FromUTF8(name));
    return it == env.end() ? wxString() : it->second;
}

// A user or group id written as decimal digits only.
bool ParseId(const wxString& text, unsigned long* id)
{
    if (text.empty() || text.length() > 10)
        return false;
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    unsigned long long value = 0;
    if (!text.ToULongLong(&value) || value >= 0xFFFFFFFFull)
        return false;
    *id = static_cast<unsigned long>(value);
    return true;
}

// The looks below only choose what goes into a desktop program's
// environment; root acts on none of these names.
bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSocket(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether user may read the file by its permission bits (the user is not
// root, so the bits are all that counts).
bool UserMayRead(const orvUserIdentity& user, const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid == user.uid)
        return (st.st_mode & S_IRUSR) != 0;
    bool inGroup = st.st_gid == user.gid ||
                   std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end();
    if (inGroup)
        return (st.st_mode & S_IRGRP) != 0;
    return (st.st_mode & S_IROTH) != 0;
}

// Everything the child needs, prepared before fork(): after fork() in a
// program with threads only async-signal-safe calls are allowed. A child
// that cannot run the program writes one line saying why to reportFd (which
// closes at its exec), as orvChildUser does.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const orvChildUser* user;  // null: the program stays root's
    const char* home;
    int nullFd;
    int reportFd;
    const char* failure;  // "Cannot run <program>: ", the system's reason follows
};

void WriteText(int fd, const char* text)
{
    // Nothing more can be done about a write that fails here.
    const ssize_t written = write(fd, text, strlen(text));
    (void)written;
}

[[noreturn]] void ChildFail(const ChildPlan& plan, int code)
{
    WriteText(plan.reportFd, plan.failure);
    // The text of the C library's own table: no locale, no allocation.
    const char* reason = strerrordesc_np(code);
    WriteText(plan.reportFd, reason ? reason : "unknown error");
    WriteText(plan.reportFd, "\n");
    _exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan)
{
    // The panel's handlers and blocked signals must not reach the program,
    // and the panel's terminal and its signals (Ctrl-C, hang-up) are none of
    // the browser's business: a session of its own.
    orvPrepareChild();

    if (dup2(plan.nullFd, 0) < 0)
        ChildFail(plan, errno);
    // No descriptor of the panel above the standard three survives exec.
    orvCloseOnExecAboveStdStreams();

    if (plan.user)
        plan.user->Become(plan.reportFd);
    if (plan.home && chdir(plan.home) != 0 && chdir("/") != 0)
        ChildFail(plan, errno);

    execve(plan.path, plan.argv, plan.envp);
    ChildFail(plan, errno);
}

std::vector<char*> PointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(&text[0]);
    result.push_back(nullptr);
    return result;
}

}  // namespace

wxString LinuxDesktop::HomeOf(const orvEnvVarMap& env)
{
    orvUserIdentity user;
    wxString error;
    if (FindUser(env, &user, &error) && !user.IsRoot() && !user.home.empty())
        return user.home;
    return wxGetHomeDir();
}

bool LinuxDesktop::FindUser(const orvEnvVarMap& env, orvUserIdentity* user, wxString* error)
{
    *user = orvUserIdentity();
    unsigned long uid = 0;
    unsigned long gid = 0;
    bool haveGid = false;
    const char* source = nullptr;

    const wxString sudoUid = Lookup(env, "SUDO_UID");
    if (!sudoUid.empty()) {
        if (!ParseId(sudoUid, &uid)) {
            *error = wxString::Format(wxT("SUDO_UID is not a user id: '%s'"), sudoUid);
            return false;
        }
        source = "SUDO_UID";
        const wxString sudoGid = Lookup(env, "SUDO_GID");
        if (uid != 0 && !sudoGid.empty()) {
            if (!ParseId(sudoGid, &gid)) {
                *error = wxString::Format(wxT("SUDO_GID is not a group id: '%s'"), sudoGid);
                return false;
            }
            haveGid = true;
        }
    }
    if (uid == 0) {
        const wxString pkexecUid = Lookup(env, "PKEXEC_UID");
        if (!pkexecUid.empty()) {
            if (!ParseId(pkexecUid, &uid)) {
                *error = wxString::Format(wxT("PKEXEC_UID is not a user id: '%s'"), pkexecUid);
                return false;
            }
            source = "PKEXEC_UID";
        }
    }
    if (uid == 0)
        return true;  // root at the desktop itself

    if (orvLookUpUser(static_cast<uid_t>(uid), user, haveGid ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1)) !=
        0) {
        *user = orvUserIdentity();
        *error = wxString::Format(wxT("%s names no known user: %lu"), source, uid);
        return false;
    }
    return true;
}

std::vector<std::string> LinuxDesktop::UserEnvironment(const orvUserIdentity& user,
                                                       const orvEnvVarMap& env,
                                                       const std::string& runtimeBase)
{
    std::vector<std::string> result;
    auto add = [&result](const std::string& name, const wxString& value) {
        result.push_back(name + "=" + std::string(value.utf8_str()));
    };
    auto pass = [&](const char* name) {
        const wxString value = Lookup(env, name);
        if (!value.empty())
            add(name, value);
    };

    const wxString path = Lookup(env, "PATH");
    add("PATH", path.empty() ? wxString(wxT("/usr/local/bin:/usr/bin:/bin")) : path);
    pass("LANG");
    pass("LANGUAGE");
    for (orvEnvVarMap::const_iterator it = env.begin(); it != env.end(); ++it)
        if (it->first.StartsWith(wxT("LC_")))
            add(std::string(it->first.utf8_str()), it->second);
    pass("DISPLAY");
    pass("WAYLAND_DISPLAY");
    pass("XDG_CURRENT_DESKTOP");

    std::string xauthority(Lookup(env, "XAUTHORITY").utf8_str());
    if (xauthority.empty() && !user.home.empty())
        xauthority = std::string(user.home.utf8_str()) + "/.Xauthority";
    if (UserMayRead(user, xauthority))
        add("XAUTHORITY", wxString::FromUTF8(xauthority));

    add("HOME", user.home.empty() ? wxString(wxT("/")) : user.home);
    add("USER", user.name);
    add("LOGNAME", user.name);

    const std::string runtimeDir = runtimeBase + "/" + std::to_string(user.uid);
    if (IsDirectory(runtimeDir)) {
        add("XDG_RUNTIME_DIR", wxString::FromUTF8(runtimeDir));
        if (IsSocket(runtimeDir + "/bus"))
            add("DBUS_SESSION_BUS_ADDRESS", wxString::FromUTF8("unix:path=" + runtimeDir + "/bus"));
    }
    return result;
}

wxString LinuxDesktop::FindOnPath(const wxString& program, const wxString& pathList)
{
    if (program.empty())
        return wxString();
    if (program.Find(wxT('/')) != wxNOT_FOUND)
        return program;
    wxArrayString dirs = wxSplit(pathList, wxT(':'), wxT('\0'));
    for (const wxString& dir : dirs) {
        // An empty entry would mean the current folder: never searched by
        // a program that runs as root.
        if (dir.empty() || !dir.StartsWith(wxT("/")))
            continue;
        const wxString candidate = dir + wxT("/") + program;
        struct stat st;
        if (stat(candidate.utf8_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
            return candidate;
    }
    return wxString();
}

bool LinuxDesktop::Launch(const wxString& program, const wxArrayString& args, wxString* error)
{
    wxString dummy;
    if (!error)
        error = &dummy;
    const orvEnvVarMap env = LinuxUtil::GetEnv();
    orvUserIdentity user;
    if (!FindUser(env, &user, error))
        return false;
    const wxString exe = FindOnPath(program, Lookup(env, "PATH"));
    if (exe.empty()) {
        *error = wxString::Format(wxT("%s was not found on PATH"), program);
        return false;
    }

    std::vector<std::string> argvTexts;
    argvTexts.push_back(std::string(exe.utf8_str()));
    for (const wxString& arg : args)
        argvTexts.push_back(std::string(arg.utf8_str()));
    std::vector<std::string> envTexts;
    if (user.IsRoot()) {
        for (char** entry = environ; entry && *entry; ++entry)
            envTexts.push_back(*entry);
    } else {
        envTexts = UserEnvironment(user, env);
    }
    std::vector<char*> argv = PointersTo(argvTexts);
    std::vector<char*> envp = PointersTo(envTexts);
    const orvChildUser childUser(user);
    const std::string home(user.home.fn_str());
    const std::string failure(wxString::Format(wxT("Cannot run %s: "), program).utf8_str());

    if (const int acting = orvMayStartProgram()) {
        *error = wxString::Format(wxT("Cannot start %s: %s"), program, orvFailureReason(acting));
        return false;
    }
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2];
    if (nullFd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        *error = wxString::Format(wxT("Cannot start %s: %s"), program, LinuxUtil::GetErrorText(errno));
        if (nullFd >= 0)
            close(nullFd);
        return false;
    }

    ChildPlan plan;
    plan.path = argvTexts[0].c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.user = user.IsRoot() ? nullptr : &childUser;
    plan.home = user.IsRoot() || home.empty() ? nullptr : home.c_str();
    plan.nullFd = nullFd;
    plan.reportFd = report[1];
    plan.failure = failure.c_str();

    // Two forks: the middle process ends at once and is reaped here, so the
    // program itself is nobody's child of ours and the system reaps it,
    // however long it runs.
    pid_t middle = fork();
    if (middle == 0) {
        pid_t child = fork();
        if (child == 0)
            RunChild(plan);
        _exit(child < 0 ? 1 : 0);
    }
    int forkError = errno;
    close(report[1]);
    close(nullFd);
    if (middle < 0) {
        close(report[0]);
        *error = wxString::Format(wxT("Cannot start %s: %s"), program, LinuxUtil::GetErrorText(forkError));
        return false;
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    // The report pipe closes at the program's exec (close-on-exec) or
    // carries the line that says why it was not executed.
    std::string said = orvReadToEnd(report[0]);
    close(report[0]);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = wxString::Format(wxT("Cannot start %s"), program);
        return false;
    }
    if (said.empty())
        return true;
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    *error = wxString::FromUTF8(said.c_str());
    return false;
}
