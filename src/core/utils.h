// CCUtil and the command interface.
//
// CCUtil gathers the static helpers every subsystem uses: running programs
// with captured output, running a command with its failure shown, text files
// and regular-expression edits, directory trees, paths beside the
// executable, the hosts file, host-name and port checks, embedded resources,
// MD5 and Base64, and the process operations of the platform layer.
// The implementations are split by topic over utils_*.cpp.
#pragma once

#include "platform/os_linux.h"

#include <wx/arrstr.h>
#include <wx/image.h>
#include <wx/stream.h>
#include <wx/string.h>
#include <wx/strconv.h>

#include <functional>

class wxWindow;
class wxEvtHandler;
class wxEvent;
struct orvChildFolder;
struct orvUserIdentity;

// A command: an action of the user interface, run either on the background
// scheduler or synchronously through CCUtil::ExecuteCommand.
class orvICommand {
public:
    orvICommand() = default;
    orvICommand(const orvICommand&) = default;
    virtual ~orvICommand() = default;

    // Performs the command; failures are thrown. The flag is the command's
    // answer to a synchronous caller; the scheduler ignores it.
    virtual bool Run() = 0;
    // A copy of the command, owned by the caller. Commands that are queued
    // on the scheduler override it; the default asserts and returns null.
    virtual orvICommand* Clone() const;
};

class CCUtil {
public:
    // --- commands and events -------------------------------------------
    // Runs cmd on this thread; a failure is shown in an "Error" box over
    // parent and gives false.
    static bool ExecuteCommand(orvICommand& cmd, wxWindow* parent);
    // Queues a copy of the event to dest (thread-safe).
    static void PostEvent(wxEvtHandler* dest, const wxEvent& event);

    // --- processes -----------------------------------------------------
    // How the panel's end (EndRunningPrograms) treats a program that ExecEx
    // runs: asked to end with the others (the default), or left to run to
    // its own end within its own limit, for a program that is itself a step
    // of the end (the database server's shutdown tool, which stops the
    // stack).
    enum AtPanelEnd { EndWithPanel, RunToItsEnd };
    // Runs a program (argument vector, environment, optional input) and
    // returns its exit code; collects standard output and error. Its
    // standard input is the input given, else /dev/null. With
    // timeoutMs >= 0 a program that has not ended (or whose descendants
    // still hold its output open) by then is ended with its descendants
    // and CCException "'<program>' did not end within <n> ms and was ended"
    // is thrown. Whenever the call fails after the child was created, the
    // child has been ended and reaped. The program leads a process group
    // of its own; what it leaves running there when it ends (a program it
    // started in the background) is the panel's end's to end, and the
    // program is reaped only once that group has ended.
    static int ExecEx(const wxString& program, const wxArrayString& args,
                      const orvEnvVarMap& env, int cmdType, wxInputStream* input,
                      wxString* out, wxString* err, long timeoutMs = -1, AtPanelEnd atEnd = EndWithPanel);
    // One program to run: what ExecEx takes, by name. The program, its
    // arguments and the command type are always given; the rest keeps
    // ExecEx's defaults unless set (no environment of its own, no input,
    // output and error not collected, no time limit, ended with the panel).
    struct ExecRequest {
        ExecRequest(const wxString& program, const wxArrayString& args, int cmdType);

        wxString program;
        wxArrayString args;
        orvEnvVarMap env;
        int cmdType;
        wxInputStream* input = nullptr;
        wxString* out = nullptr;
        wxString* err = nullptr;
        long timeoutMs = -1;
        AtPanelEnd atEnd = EndWithPanel;
    };
    static int ExecEx(const ExecRequest& request);
    // ExecEx for a program that loads PHP another user can write (a
    // codebase's): it runs as the user who (platform/run_as.h) in the
    // working folder dir (a path, or a folder held open: orvChildFolder),
    // entered as that user. A child that cannot become who ends with exit
    // code 126, saying why on its standard error, before the program runs.
    static int ExecExAs(const orvUserIdentity& who, const orvChildFolder& dir, const ExecRequest& request);
    // The panel is ending: every program that ExecEx or ExecExAs runs now
    // (but one that runs to its end) is asked to end: SIGTERM to its
    // process group (each runs in a session of its own), and to each
    // process below it that has left that group. When they have not ended
    // graceMs later (or at the call's own limit, when that comes first),
    // they are killed: the program with everything below it, its group, and
    // the processes asked apart. A program started from now on gets graceMs
    // in all. What a call left running in its group after it returned is
    // asked too (FinishEndedPrograms kills it). Each program is named in the
    // log, and its call throws CCException "'<program>' was ended because
    // the program is ending". Any thread; returns how many programs were
    // asked.
    static int EndRunningPrograms(unsigned long graceMs);
    // The panel's last step, after EndRunningPrograms and once no command
    // runs any more: waits until nothing runs in the process groups that
    // calls left behind when they returned, killing each at its time (the
    // grace time of EndRunningPrograms), and reaps their programs.
    static void FinishEndedPrograms();
    // The time a version probe (ExecAndMatch) gets by default.
    static const long kProbeTimeoutMs = 10000;
    // First capture group of regex in the program's output, or "[N/A]";
    // also "[N/A]" when the program has not ended within timeoutMs (it is
    // ended then, as ExecEx ends it).
    static wxString ExecAndMatch(const wxString& program, const wxArrayString& args,
                                 const wxString& regex, long timeoutMs = kProbeTimeoutMs);

    static orvProcessId GetPortOwnerPID(int port);
    static wxString GetProcessName(orvProcessId pid);
    static bool KillProcessTree(orvProcessId pid);
    static bool IsProcessRunning(orvProcessId pid);
    static int WaitProcessExit(orvProcessId pid, unsigned long timeoutMs);

    // --- files and text ------------------------------------------------
    static wxString ReadTextFile(const wxString& path, const wxMBConv& conv);
    static void WriteTextFile(const wxString& path, const wxString& text, const wxMBConv& conv);
    // ReadTextFile, then edit on the text, then WriteTextFile of what edit
    // left, through one walk to the file's folder (platform/safe_files.h
    // orvFileInFolder) instead of one a step. With skipMissing, nothing at
    // path (ENOENT) is no error: false, and edit is not called. Errors are
    // thrown as those two throw them; edit may throw, leaving the file.
    static bool EditTextFile(const wxString& path, const wxMBConv& conv,
                             const std::function<void(wxString&)>& edit, bool skipMissing);
    static bool ReplaceRegex(wxString& text, const wxString& pattern, const wxString& replacement);
    static void ReplaceRegexInFile(const wxString& path, const wxString& pattern,
                                   const wxString& replacement);
    static void ReplaceInFile(const wxString& path, const wxArrayString& regex,
                              const wxArrayString& repl);
    static wxString EscapeRegex(const wxString& text);
    // A value written into a configuration file (Apache's files, php.ini,
    // my.cnf, settings.php, the hosts file) must not end its line, string
    // or section there. A control character (a line break above all) is
    // never allowed; the flags name what the place it goes to also
    // forbids. FindConfBreak gives the position of the first character
    // the place cannot hold (wxString::npos when there is none);
    // CheckConfValue throws CCException naming the value, the character
    // and the file.
    enum {
        ConfNoBlank = 1,   // one word of a line: no space
        ConfNoQuote = 2,   // inside "..." of Apache's files: no '"' or '\'
        ConfNoAngle = 4,   // inside a section's <...> line: no '<' or '>'
        ConfNoMarker = 8,  // inside the panel's marked section of a PHP file: not its markers' tag
        ConfNoVariable = 16,  // in Apache's files, which put a variable's value in place of "${NAME}": no "${"
    };
    static size_t FindConfBreak(const wxString& value, int flags);
    static void CheckConfValue(const wxString& value, int flags, const wxString& file);
    // For a value typed or chosen in a dialog, refused there so that the
    // user can correct it: an empty text when value holds none of the
    // characters above (no control character, '"', '\', '<' or '>'), else
    // the message that names what (for example "Codebase path") and shows
    // the value as CheckConfValue does.
    static wxString ConfValueFault(const wxString& what, const wxString& value);
    // orvRemoveTree and orvCopyTree (platform/folder_trees.h), whether they
    // succeeded; RmDir refuses "/" and an empty path. For the reason of a
    // failure, call those two.
    static bool RmDir(const wxString& path);
    static bool CopyDir(const wxString& src, const wxString& dest);
    static wxString GetAppFilePath(const wxString& name);
    static wxString GetNormalizedExePath();
    static bool OpenBrowser(const wxString& url);
    static void OpenInEditor(const wxString& path);
    static wxString GetEditorPath();
    static wxString WrapText(const wxString& text, wxWindow* win, int width = -1);
    static wxString StateToString(wxUint32 code);

    // --- hosts file, host names and ports ------------------------------
    static wxString GetHostsFilePath();
    static bool FindHostsEntry(const wxString& hostsPath, const wxString& host, wxString* address);
    static void SetHostsEntry(const wxString& hostsPath, const wxString& address,
                              const wxString& host);
    static void RemoveHostsEntry(const wxString& hostsPath, const wxString& host);
    static bool IsValidHostName(const wxString& host);
    static bool IsValidPort(const wxString& port);
    static bool IsPortInUse(int port);
    // "Port is in use - " and text, then on a new line the process that
    // holds the port when one is found ("Owning process: name (PID:n)").
    static wxString PortInUseMessage(const wxString& text, int port);
    static bool WaitPortOpen(int port, unsigned timeoutSec);
    static int WaitSocketConnected(int sock, int seconds);
    // Releases the shared client socket of IsPortInUse (application exit).
    static void ReleasePortProbe();

    // --- codecs --------------------------------------------------------
    static wxString GetMD5HexOfBuffer(const void* data, int length);
    static wxString GetMD5Hex(const wxString& text);
    static wxString Base64Encode(const void* data, int length);

    // --- embedded resources --------------------------------------------
    static wxInputStream* GetResourceStream(const wxString& name);
    static wxImage LoadResourceImage(const wxString& name);
};

// True when the file exists and can be opened for reading.
bool orvIsFileReadable(const wxString& path);
