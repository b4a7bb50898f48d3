// LinuxUtil: the few operations that talk to the operating system's process
// and file interfaces directly (through /proc, pidfd and signals).
//
// Static operations only, none of which throws: failures are results
// (0, "[N/A]", false, -1). CCUtil forwards the process operations that the
// rest of the program uses; process creation and the process watcher use
// the environment and pidfd helpers.
#pragma once

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/string.h>

#include <sys/types.h>
#include <vector>

// Environment variables: name -> value. Names taken from the process
// environment are upper-cased. An empty map handed to process creation lets
// the child inherit the environment.
WX_DECLARE_STRING_HASH_MAP(wxString, orvEnvVarMap);

typedef unsigned long orvProcessId;
typedef std::vector<orvProcessId> orvPidList;

class LinuxUtil {
public:
    // Id of the process owning a local IPv4 TCP endpoint with that port,
    // else a UDP one; 0 when there is none.
    static orvProcessId GetPortOwnerPID(int port);
    // Base name of the process's executable (links resolved), or "[N/A]".
    static wxString GetProcessName(orvProcessId pid);
    // True while the process exists and has not ended (a zombie has ended).
    static bool IsProcessRunning(orvProcessId pid);
    // True when the process runs the program file exePath, links resolved
    // on both sides. A process whose program file has been replaced since it
    // started (a package upgrade), which /proc shows as "<path> (deleted)",
    // still runs that path.
    static bool ProcessRunsExecutable(orvProcessId pid, const wxString& exePath);
    // True when the process's command line gives option with the file path:
    // the option followed by the path as the next argument, or the path
    // glued to the option ("-f" "/x/httpd.conf", "-f/x/httpd.conf",
    // "--defaults-file=/x/my.cnf"). The file is compared as a file (device
    // and inode), a relative name taken from the process's working folder;
    // a path that names no file matches nothing.
    static bool ProcessNamesFile(orvProcessId pid, const wxString& option, const wxString& path);
    // 1 ended within the time, 0 still running, -1 cannot be waited for.
    static int WaitProcessExit(orvProcessId pid, unsigned long timeoutMs);
    // SIGKILL; with wait, succeeds only once the process has ended.
    static bool KillProcess(orvProcessId pid, bool wait);
    // Kills the process, then each child (listed before anything is
    // killed), depth first. False at the first failure.
    static bool KillProcessTree(orvProcessId pid);
    // KillProcessTree for a process that is still this program's child,
    // judged through the handle it is killed through: an id whose child has
    // ended and been reaped, and perhaps given to another process since,
    // kills nothing. False when there is no such child or a kill failed.
    static bool KillChildProcessTree(orvProcessId pid);
    // Ends every process of the process group pgid, each through a handle
    // opened (and its group checked again) before it is killed, round after
    // round until a scan finds none; waits for each to end. For a server
    // that leads a group of its own (Apache detaches into its own session):
    // after its main process has gone its workers, no longer its children,
    // are still found this way. Refuses (false) 0, 1 and our own group.
    // True when no member is left.
    static bool KillProcessGroup(orvProcessId pgid);
    // The parent of a process and the time it started (clock ticks since
    // the system's start); false when the process cannot be read. An id
    // and its start time name one process: a reused id has a later start.
    static bool GetProcessParentAndStart(orvProcessId pid, orvProcessId* ppid, unsigned long long* started);
    // Refills childList with the ids whose parent is pid.
    static void GetProcessChildList(orvProcessId pid, orvPidList* childList);
    // Refills members with the ids of the running processes (zombies left
    // out) of the process group pgid.
    static void GetProcessGroupList(orvProcessId pgid, orvPidList* members);
    // Refills groups with the process groups that have a running process
    // (zombies left out), each once, in ascending order.
    static void GetRunningProcessGroups(orvPidList* groups);
    // The current environment, names upper-cased.
    static orvEnvVarMap GetEnv();
    // GetEnv() with PATH = dirs + ":" + old PATH (dirs alone when unset).
    static orvEnvVarMap GetEnvWithPath(const wxString& dirs);
    // The whole environment of a program of the stack that we start (the
    // servers and their tools): PATH = dirs + ":" + the system's fixed
    // path (the fixed path alone when dirs is empty), and our LANG and LC_
    // variables for its messages. Nothing else of ours: the panel runs as
    // root with whatever sudo or a desktop session passed in, and a server
    // hands its environment on to every site's code.
    static orvEnvVarMap GetServerEnv(const wxString& dirs);
    // The read-only attribute of the file or folder open as fd: its owner's
    // write permission, absent. Read and changed through the descriptor,
    // never a path, which another user could point elsewhere meanwhile.
    // IsReadOnly is also true when the status cannot be read. SetReadOnly
    // takes the owner's write bit away (true) or gives it (false), every
    // other bit kept; true on success (errno set otherwise).
    static bool IsReadOnly(int fd);
    static bool SetReadOnly(int fd, bool readOnly);
    // The system's text for an errno value, or "[N/A]".
    static wxString GetErrorText(int code);
    // n bytes as ISO-8859-1 characters (each byte the character of its
    // value). By hand: the toolkit's shared converter is made on first use
    // without a lock, and callers run on several threads at once.
    static wxString FromLatin1(const char* bytes, size_t n);

    // Whether the effective user has administrator rights (root).
    static bool IsUserAdmin();
};
