// orvGetPhpInfo and orvRunPhpScript over CCUtil::ExecEx.
#include "server/php_runner.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "core/utils.h"
#include "platform/safe_files.h"

#include <apr_thread_proc.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/regex.h>

#include <cerrno>
#include <string>

namespace {

// Runs the interpreter with both outputs captured. With an empty map and
// APR_PROGRAM the interpreter inherits our environment.
int RunPhp(const wxString& program, const wxArrayString& args, wxInputStream* input, wxString* out, wxString* err,
           long timeoutMs)
{
    return CCUtil::ExecEx(program, args, orvEnvVarMap(), APR_PROGRAM, input, out, err, timeoutMs);
}

// php-cgi -i prints a page and ends at once; one that hangs (a module that
// waits on something) must not hold the window that asked for the page.
const long kPhpInfoTimeoutMs = 30000;

// The page as the browser gets it from a file: php-cgi writes its HTTP
// headers first, and the image tags (the logos, inline data) are dropped.
wxString CleanPhpInfo(const wxString& output)
{
    wxString page = output;
    const int doctype = page.Find(wxT("<!DOCTYPE html"));
    if (doctype != wxNOT_FOUND)
        page.erase(0, static_cast<size_t>(doctype));

    // wxRegEx (PCRE2 in wx 3.2) lets "." match line ends unless wxRE_NEWLINE
    // is given, so a tag written over several lines goes too. Being
    // non-greedy, a match that starts at a tag closed by ">" alone runs on
    // to the next "/>". Compiled per call: a wxRegEx keeps the state of its
    // last match, so one object cannot serve two threads.
    wxRegEx re(wxT("<img .*?\\/>"), wxRE_ADVANCED | wxRE_ICASE);
    re.ReplaceAll(&page, wxEmptyString);
    return page;
}

// The script and its arguments reach the interpreter on its standard input,
// not on its command line: any local user can read a process's command line
// (/proc/PID/cmdline), and a setup script's arguments carry a password. This
// bootstrap, given with -r, rebuilds $argv from them (NUL-separated, as an
// argument vector is) and runs the script, which sees what it would see if
// it had been started directly.
const wxChar kArgvBootstrap[] =
    wxT("$orv_args = explode(\"\\0\", stream_get_contents(STDIN));")
    wxT("$argv = $_SERVER['argv'] = $orv_args;")
    wxT("$argc = $_SERVER['argc'] = count($orv_args);")
    wxT("$_SERVER['SCRIPT_FILENAME'] = $_SERVER['SCRIPT_NAME'] = $_SERVER['PHP_SELF'] = $orv_args[0];")
    wxT("unset($orv_args);")
    wxT("require $argv[0];");

}  // namespace

wxString orvGetPhpInfo(int index)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgPhp& php = cfg.GetStatic().php.at(static_cast<size_t>(index));
    const wxString program = cfg.GetInstallPath(php.cgiExecutablePath);

    wxArrayString args;
    args.Add(wxT("-i"));
    args.Add(wxT("-c"));
    args.Add(cfg.GetInstallPath(php.configPath));

    wxString out;
    wxString err;
    if (RunPhp(program, args, nullptr, &out, &err, kPhpInfoTimeoutMs) != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Failed to get phpinfo output from '%s'\nSTDERR:%s"),
                                           program, err));
    return CleanPhpInfo(out);
}

orvUserIdentity orvCodebaseOwner(const wxString& codebase, orvFd* judged)
{
    orvUserIdentity owner;
    wxString why;
    const int code = orvFolderOwner(codebase, &owner, &why, judged);
    if (code != 0) {
        wxString reason = orvFailureReason(code);
        if (code == ENOENT)
            reason = wxT("no such folder, or its user is none of the system's");
        else if (code == EPERM && !why.empty())
            reason = why;
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Cannot find the owner of the codebase '%s': %s"), codebase, reason));
    }
    return owner;
}

orvCodebaseRun::orvCodebaseRun(const wxString& codebase, const wxString& prefix)
    : m_who(orvCodebaseOwner(codebase, &m_codebase)), m_codebasePath(orvFolderPath(m_codebase.Get()))
{
    const int err = m_home.Create(prefix, m_who.uid, m_who.gid);
    if (err != 0)
        throw CCException(__TFILE__, __LINE__, orvTempFolderFailure(prefix, err));
}

wxString orvTempFolderFailure(const wxString& prefix, int err)
{
    return wxString::Format(wxT("Cannot create '%s'\n%s"), wxFileName::GetTempDir() + wxFILE_SEP_PATH + prefix,
                            orvFailureReason(err));
}

orvEnvVarMap orvCodebaseRun::Environment(const wxString& dirs) const
{
    return orvUserEnvironment(m_who, dirs, m_home.GetPath());
}

int orvRunPhpScript(const wxString& script, const wxArrayString& args, const wxString& codebase, wxString* out,
                    wxString* err)
{
    orvConfig& cfg = orvConfig::Get();
    // The entry the web server uses now, whatever a site has chosen.
    const orvCfgPhp& php = cfg.GetDynamic().services.GetActivePhp();

    wxArrayString phpArgs;
    phpArgs.Add(wxT("-c"));
    phpArgs.Add(cfg.GetInstallPath(php.configPath));
    phpArgs.Add(wxT("-r"));
    phpArgs.Add(kArgvBootstrap);

    std::string scriptArgv(script.utf8_str());
    for (const wxString& arg : args) {
        scriptArgv += '\0';
        scriptArgv += arg.utf8_str();
    }
    wxMemoryInputStream input(scriptArgv.data(), scriptArgv.size());

    wxString stdOut;
    wxString stdErr;
    const wxString program = cfg.GetInstallPath(php.executablePath);
    const orvCodebaseRun run(codebase, wxT("orv-php-"));
    CCUtil::ExecRequest request(program, phpArgs, APR_PROGRAM);
    request.env = run.Environment(wxFileName(program).GetPath());
    request.input = &input;
    request.out = &stdOut;
    request.err = &stdErr;
    const int code = CCUtil::ExecExAs(run.Who(), run.Codebase(), request);
    if (out)
        *out = stdOut;
    if (err)
        *err = stdErr;
    return code;
}
