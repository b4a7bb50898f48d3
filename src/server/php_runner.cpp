// orvGetPhpInfo and orvRunPhpScript over CCUtil::ExecEx.
#include "server/php_runner.h"

#include "core/cfg.h"
#include "core/exception.h"
#include "core/utils.h"

#include <apr_thread_proc.h>

#include <wx/regex.h>

namespace {

// Runs the interpreter with both outputs captured. With an empty map and
// APR_PROGRAM the interpreter inherits our environment.
int RunPhp(const wxString& program, const wxArrayString& args, wxString* out, wxString* err)
{
    return CCUtil::ExecEx(program, args, orvEnvVarMap(), APR_PROGRAM, nullptr, out, err);
}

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
    if (RunPhp(program, args, &out, &err) != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Failed to get phpinfo output from '%s'\nSTDERR:%s"),
                                           program, err));
    return CleanPhpInfo(out);
}

int orvRunPhpScript(const wxString& script, const wxArrayString& args, wxString* out, wxString* err)
{
    orvConfig& cfg = orvConfig::Get();
    // The entry the web server uses now, whatever a site has chosen.
    const orvCfgPhp& php = cfg.GetDynamic().services.GetActivePhp();

    wxArrayString allArgs;
    allArgs.Add(wxT("-c"));
    allArgs.Add(cfg.GetInstallPath(php.configPath));
    allArgs.Add(script);
    for (const wxString& arg : args)
        allArgs.Add(arg);

    wxString stdOut;
    wxString stdErr;
    const int code = RunPhp(cfg.GetInstallPath(php.executablePath), allArgs, &stdOut, &stdErr);
    if (out)
        *out = stdOut;
    if (err)
        *err = stdErr;
    return code;
}
