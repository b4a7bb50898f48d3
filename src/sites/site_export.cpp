// The export commands, the ssh path rule and the tool runner.
#include "sites/site_export.h"

#include "core/exception.h"
#include "platform/desktop_launch.h"
#include "platform/os_linux.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"
#include "platform/user_file.h"
#include "server/php_runner.h"

#include <apr_thread_proc.h>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

// The archive is always made with the second PHP entry, whichever PHP the
// sites run on.
const size_t kExportPhpIndex = 1;

// UserKnownHostsFile: the service's host key is neither checked against
// nor added to a known-hosts file.
const wxChar* const kNoKnownHosts = wxT("/dev/null");

wxString JoinPath(const wxString& dir, const wxString& name)
{
    return dir + wxFILE_SEP_PATH + name;
}

// ssh hands its remote command to the service's shell as one line. Words
// made only of characters no shell treats specially go as they are (the
// usual case: plain names and paths); any other word is quoted, so that a
// site or user name never runs as a command there.
wxString RemoteWord(const wxString& word)
{
    static const wxString plain(wxT("@%+=:,./_-"));
    for (wxString::const_iterator it = word.begin(); it != word.end(); ++it) {
        const wxUniChar c = *it;
        const bool alnum = (c >= wxT('a') && c <= wxT('z')) || (c >= wxT('A') && c <= wxT('Z')) ||
                           (c >= wxT('0') && c <= wxT('9'));
        if (!alnum && plain.Find(c) == wxNOT_FOUND)
            return orvShellQuote(word);
    }
    return word.empty() ? orvShellQuote(word) : word;
}

// The ssh options both tools share, up to and including the key file, which
// goes as -i's own argument: a value whatever it begins with.
void AddSshOptions(wxArrayString& args, const wxString& keyFile)
{
    args.Add(wxT("-o"));
    args.Add(wxT("StrictHostKeyChecking=no"));
    args.Add(wxT("-o"));
    args.Add(wxString::Format(wxT("UserKnownHostsFile=%s"), kNoKnownHosts));
    args.Add(wxT("-q"));
    args.Add(wxT("-i"));
    args.Add(orvToCygwinPath(keyFile));
}

// The PHP entry the archive is made with; checked before anything is
// removed or made.
const orvCfgPhp& ExportPhp()
{
    const orvCfgStatic& st = orvConfig::Get().GetStatic();
    if (st.php.size() <= kExportPhpIndex)
        throw CCException(__TFILE__, __LINE__, wxT("Export failed.\nA second PHP entry is required"));
    return st.php[kExportPhpIndex];
}

// The start of the name of the temporary folder an archive is made in.
const wxChar* const kArchiveDirPrefix = wxT("orv-export-");

// A new folder that only root can enter, for the archive while it is made.
void CreateArchiveDir(orvPrivateDir* dir)
{
    const int err = dir->Create(kArchiveDirPrefix);
    if (err != 0)
        throw CCException(__TFILE__, __LINE__, orvTempFolderFailure(kArchiveDirPrefix, err));
}

// Makes the drush archive of site at dest, a new name in a folder of the
// program's own, where it is root's when this returns.
//
// drush loads the codebase's PHP (settings.php above all), which root never
// runs: it runs as the user orvCodebaseRun names, with a home folder of its
// own, on the codebase folder that was judged (named as the system names
// it), and writes the archive there, from where root copies it to dest
// through a descriptor.
void MakeArchive(const orvSiteInfo& site, const wxString& dest)
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgStatic& st = cfg.GetStatic();
    const orvCfgPhp& php = ExportPhp();

    const wxString program = JoinPath(cfg.GetInstallPath(st.common.drushDir), wxT("drush"));
    const wxString root = site.codebaseDir.empty() ? st.common.siteDir : site.codebaseDir;
    // The site folder is drush's one argument that is not an option's
    // value: one that begins with a dash would be read as an option.
    if (site.drupalSiteDir.StartsWith(wxT("-")))
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Export failed.\nInvalid site folder '%s'"), site.drupalSiteDir));
    const orvCodebaseRun run(root, kArchiveDirPrefix);
    const wxString name = wxFileName(dest).GetFullName();

    // The shell runs drush, so every word is quoted: the destination's name
    // is whatever the user typed in the save dialog.
    wxArrayString args;
    args.Add(orvShellQuote(wxT("archive-dump")));
    args.Add(orvShellQuote(site.drupalSiteDir));
    args.Add(orvShellQuote(wxT("--root=") + run.Codebase().path));
    args.Add(orvShellQuote(wxT("--destination=") + run.Home().File(name)));
    args.Add(orvShellQuote(wxT("-v")));

    // drush finds php, the tools and the dump tool through PATH, in this
    // order of precedence.
    wxString dirs = php.GetExeDir();
    dirs += wxT(":") + st.common.drushDir;
    dirs += wxT(":") + st.common.binToolsDir;
    dirs += wxT(":") + wxFileName(cfg.GetInstallPath(st.mysql.mysqlDumpPath)).GetPath();

    orvEnvVarMap env = run.Environment(dirs);
    env[wxT("PHPRC")] = php.GetIniDir();
    wxString out;
    wxString err;
    CCUtil::ExecRequest request(orvShellQuote(program), args, APR_SHELLCMD);
    request.env = env;
    request.out = &out;
    request.err = &err;
    const int code = CCUtil::ExecExAs(run.Who(), run.Home().GetPath(), request);
    if (code != 0)
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Export failed.\nSTDERR:%s"), err));

    const int taken = run.Home().TakeFile(name, dest);
    if (taken != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Export failed.\nCannot take the archive that %s made: %s"),
                                           run.Who().name, orvFailureReason(taken)));
}

}  // namespace

// ---------------------------------------------------------------------------
// helpers

wxString orvToCygwinPath(const wxString& path)
{
    if (path.length() < 2)
        return path;
    wxString result(path);
    result.Replace(wxT("\\"), wxT("/"));
    if (result[1] == wxT(':'))
        result = wxString::Format(wxT("/cygdrive/%c%s"), result[0], result.Mid(2));
    return result;
}

int orvRunBinTool(const wxString& name, const wxArrayString& args, const orvEnvVarMap& env, wxString* out,
                  wxString* err)
{
    // The folder as configured: the tools are not looked for below the
    // install directory.
    const wxString program = JoinPath(orvConfig::Get().GetStatic().common.binToolsDir, name);
    return CCUtil::ExecEx(program, args, env, env.empty() ? APR_PROGRAM_ENV : APR_PROGRAM, nullptr, out, err);
}

wxString orvServiceNameFault(const wxString& what, const wxString& name)
{
    if (name.StartsWith(wxT("-")))
        return wxString::Format(wxT("%s must not begin with '-' - '%s'"), what, name);
    if (name.find_first_of(wxT("/:@")) != wxString::npos)
        return wxString::Format(wxT("%s must not hold '/', ':' or '@' - '%s'"), what, name);
    return wxString();
}

wxString orvShellQuote(const wxString& text)
{
    wxString quoted(text);
    quoted.Replace(wxT("'"), wxT("'\\''"));
    return wxT("'") + quoted + wxT("'");
}

// ---------------------------------------------------------------------------
// orvCommandSiteExportSelectDestFile

const wxChar* const orvCommandSiteExportSelectDestFile::DlgDirKey = wxT("exportSiteFileDlgDir");

orvCommandSiteExportSelectDestFile::orvCommandSiteExportSelectDestFile(wxWindow* parent,
                                                                       const wxString& defaultName)
    : m_parent(parent), m_defaultName(defaultName)
{
}

orvICommand* orvCommandSiteExportSelectDestFile::Clone() const
{
    return new orvCommandSiteExportSelectDestFile(*this);
}

bool orvCommandSiteExportSelectDestFile::Run()
{
    const orvConfig& cfg = orvConfig::Get();
    wxString startDir;
    if (cfg.HasRegistryValue(DlgDirKey)) {
        startDir = cfg.GetRegistryValue(DlgDirKey);
    } else {
        // The person at the desktop chooses, and the panel runs as root:
        // their downloads, not root's.
        startDir = LinuxDesktop::HomeOf(LinuxUtil::GetEnv());
        const wxString downloads = JoinPath(startDir, wxT("Downloads"));
        if (wxFileName::DirExists(downloads))
            startDir = downloads;
    }

    wxString path;
    if (!ShowSaveDialog(startDir, m_defaultName + wxT(".tar.gz"), &path))
        return false;
    // The folder goes into dynamic.ini: refused before anything keeps it.
    const wxString fault = CCUtil::ConfValueFault(wxT("Export file"), path);
    if (!fault.empty())
        throw CCException(__TFILE__, __LINE__, fault);
    m_path = path;
    // The folder of the chosen file: GTK's chooser reports its start folder
    // as its directory when the user typed a path into its name field.
    cfg.SetRegistryValue(DlgDirKey, wxPathOnly(path));
    return true;
}

bool orvCommandSiteExportSelectDestFile::ShowSaveDialog(const wxString& startDir, const wxString& defaultFile,
                                                        wxString* path)
{
    wxFileDialog dlg(m_parent, wxT("Export site..."), startDir, defaultFile, wxT("All files |*"),
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    *path = dlg.GetPath();
    return true;
}

// ---------------------------------------------------------------------------
// orvCommandSiteExportToFile

orvCommandSiteExportToFile::orvCommandSiteExportToFile(const orvSiteInfo& site, const wxString& dest)
    : m_site(site), m_dest(dest)
{
}

orvICommand* orvCommandSiteExportToFile::Clone() const
{
    return new orvCommandSiteExportToFile(*this);
}

bool orvCommandSiteExportToFile::Run()
{
    ExportPhp();
    // drush writes into a folder of root's own, never at the chosen name,
    // where the user (or whoever else may write in that folder) can put a
    // link while it runs. Only a finished archive replaces what is at the
    // name (the user agreed to that in the save dialog): a failed export
    // leaves an earlier archive as it was.
    orvPrivateDir dir;
    CreateArchiveDir(&dir);
    const wxString name = wxFileName(m_dest).GetFullName();
    const wxString archive = dir.File(name.empty() ? wxString(orvCommandSiteExportToOC::ArchiveName) : name);
    MakeArchive(m_site, archive);

    // Written with the rights of the desktop user who chose the place, as
    // their file (see platform/user_file.h).
    orvUserIdentity user;
    wxString error;
    if (!LinuxDesktop::FindUser(LinuxUtil::GetEnv(), &user, &error))
        throw CCException(__TFILE__, __LINE__, error);
    const int code = orvHandFileToUser(archive, m_dest, user);
    if (code != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Export failed.\nCannot save the archive as %s: %s"), m_dest,
                                           orvFailureReason(code)));
    return true;
}

// ---------------------------------------------------------------------------
// orvCommandSiteExportToOC

const wxChar* const orvCommandSiteExportToOC::ArchiveName = wxT("orvane-drupal.tmp.tar.gz");

orvCommandSiteExportToOC::orvCommandSiteExportToOC(const orvSiteInfo& site, const wxString& user,
                                                   const wxString& siteName, const wxString& host,
                                                   const wxString& keyFile, const wxString& environment)
    : m_site(site), m_user(user), m_siteName(siteName), m_host(host), m_keyFile(keyFile),
      m_environment(environment)
{
}

orvICommand* orvCommandSiteExportToOC::Clone() const
{
    return new orvCommandSiteExportToOC(*this);
}

bool orvCommandSiteExportToOC::Run()
{
    // The archive holds a whole database. It is made in a new folder that
    // only root can enter, not under a fixed name in the shared temporary
    // folder, where another user could read it or put a link in its place;
    // the folder goes with everything in it when the command ends. The
    // file keeps its fixed name: the service's import is told that name.
    orvPrivateDir dir;
    CreateArchiveDir(&dir);
    const wxString tmp = dir.File(ArchiveName);

    // The archive first: the key is only looked at once it exists. It
    // stays root's: it only passes through on its way to the service.
    MakeArchive(m_site, tmp);

    if (m_keyFile.empty())
        throw CCException(__TFILE__, __LINE__, wxT("Site export error. Private key is not specified"));

    // The tools get user and host where they read no option (ScpArgs,
    // SshArgs); the dialog has refused what is still no account or host of
    // the service, which is refused here again before either tool runs.
    const auto invalidName = [](const wxString& name) {
        return !orvServiceNameFault(wxString(), name).empty() || CCUtil::FindConfBreak(name, 0) != wxString::npos;
    };
    if (invalidName(m_user) || invalidName(m_host))
        throw CCException(__TFILE__, __LINE__, wxT("Site export error. Invalid user or host name"));

    wxString out;
    wxString err;
    int code = orvRunBinTool(wxT("scp"), ScpArgs(tmp), orvEnvVarMap(), &out, &err);
    if (code != 0) {
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Export failed. scp error:%d\nSTDERR:%s\nSTDOUT:%s"), code, err, out));
    }

    code = orvRunBinTool(wxT("ssh"), SshArgs(), orvEnvVarMap(), &out, &err);
    if (code != 0) {
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Export failed. ssh error:%d\nSTDERR:%s\nSTDOUT:%s"), code, err, out));
    }
    return true;
}

wxArrayString orvCommandSiteExportToOC::ScpArgs(const wxString& archive) const
{
    const wxString binToolsDir = orvConfig::Get().GetStatic().common.binToolsDir;
    wxArrayString args;
    args.Add(wxT("-S"));
    args.Add(orvToCygwinPath(JoinPath(binToolsDir, wxT("ssh"))));
    AddSshOptions(args, m_keyFile);
    // Operands only from here: scp passes the user of its destination to
    // ssh as -l's value and the host after "--" of its own.
    args.Add(wxT("--"));
    args.Add(orvToCygwinPath(archive));
    // scp hands the remote path to the service's shell as ssh's words are.
    args.Add(wxString::Format(wxT("%s@%s:%s"), m_user, m_host, RemoteWord(wxT("/home/") + m_user)));
    return args;
}

wxArrayString orvCommandSiteExportToOC::SshArgs() const
{
    wxArrayString args;
    AddSshOptions(args, m_keyFile);
    args.Add(wxT("-l"));
    args.Add(m_user);
    // After "--" ssh reads no option, neither the host nor the remote
    // command's words that follow it.
    args.Add(wxT("--"));
    args.Add(m_host);
    args.Add(wxT("drush"));
    args.Add(RemoteWord(wxString::Format(wxT("@%s.%s"), m_siteName, m_environment)));
    args.Add(wxT("oc-site-archive-import"));
    args.Add(RemoteWord(wxString::Format(wxT("/home/%s/%s"), m_user, ArchiveName)));
    return args;
}
