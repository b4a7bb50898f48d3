// The site import command.
#include "sites/site_import.h"

#include "core/autoptr.h"
#include "core/cfg.h"
#include "core/common.h"
#include "core/exception.h"
#include "core/log_secrets.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "server/svcctl.h"
#include "sites/app_site_mgr.h"
#include "sites/site_browser.h"
#include "sites/site_export.h"
#include "sites/site_mgr.h"

#include <apr_thread_proc.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <memory>
#include <string>

namespace {

enum {
    kDbFromDumpFile = 0,
    kDbNewEmpty = 1,
    kDbFromServer = 2,
};

wxString JoinPath(const wxString& dir, const wxString& name)
{
    return dir + wxFILE_SEP_PATH + name;
}

wxString ImportFailedMessage(const wxString& err)
{
    return wxString::Format(wxT("MySQL import failed.\nSTDERR:%s"), err);
}

// The source server's password as an option file's [client] value: in
// double quotes, with the characters the option parser reads as escapes
// escaped, so that every password comes back byte for byte.
std::string OptionFileValue(const wxString& password)
{
    const wxScopedCharBuffer utf8 = password.utf8_str();
    std::string value = "\"";
    for (size_t i = 0; i < utf8.length(); ++i) {
        const char c = utf8.data()[i];
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '"': value += "\\\""; break;
        case '\n': value += "\\n"; break;
        case '\r': value += "\\r"; break;
        case '\t': value += "\\t"; break;
        default: value += c; break;
        }
    }
    return value + "\"";
}

// Writes the option file into a new private folder; its path.
wxString WriteSourceOptionFile(orvPrivateDir& dir, const wxString& password)
{
    const wxString name = wxT("source.cnf");
    int err = dir.Create(wxT("orv-import-"));
    if (err == 0)
        err = dir.WriteFile(name, "[client]\npassword=" + OptionFileValue(password) + "\n");
    if (err != 0)
        throw CCException(__TFILE__, __LINE__, wxT("Cannot write file - ") + dir.File(name));
    return dir.File(name);
}

}  // namespace

orvCommandSiteImport::orvCommandSiteImport(const orvSiteImportInfo& info, int tag) : m_info(info), m_tag(tag)
{
}

orvICommand* orvCommandSiteImport::Clone() const
{
    return new orvCommandSiteImport(*this);
}

bool orvCommandSiteImport::Run()
{
    orvSiteManager& siteMgr = orvRequireSiteManager();
    // The site folder the import makes, kept open until its folders are
    // copied into it.
    std::unique_ptr<orvNewFolder> siteDir;

    switch (m_info.dbOption) {
    case kDbNewEmpty:
        wxLogMessage("%s", wxString::Format(wxT("Importing site (new db). codebase: '%s' db:'%s' host:'%s' urlpath:'%s' "),
                                            m_info.codebaseDir, m_info.dbName, m_info.host, m_info.urlPath));
        siteMgr.ImportSite(m_info, &siteDir);
        FinishImport(siteDir.get());
        // Its database being empty, the site opens on the Drupal installer.
        orvOpenMySiteCommand(m_info.host).Run();
        break;

    case kDbFromDumpFile:
        wxLogMessage("%s", wxString::Format(wxT("Importing site. codebase: '%s' db:'%s' dump:'%s' host:'%s' urlpath:'%s' "),
                                            m_info.codebaseDir, m_info.dbName, m_info.dumpFile, m_info.host,
                                            m_info.urlPath));
        siteMgr.ImportSite(m_info, &siteDir);
        LoadDumpFile();
        FinishImport(siteDir.get());
        break;

    case kDbFromServer: {
        const wxString source = !m_info.socket.empty()
                                    ? m_info.socket
                                    : wxString::Format(wxT("Host:'%s:%d'"), m_info.server, m_info.port);
        wxLogMessage("%s", wxString::Format(wxT("Importing site. codebase: '%s' oldDb:'%s' %s newDb:'%s' host:'%s' urlpath:'%s' "),
                                            m_info.codebaseDir, m_info.oldDbName, source, m_info.dbName,
                                            m_info.host, m_info.urlPath));
        siteMgr.ImportSite(m_info, &siteDir);
        CopyFromServer();
        FinishImport(siteDir.get());
        break;
    }

    default:
        break;
    }
    return true;
}

// The local target of a load: the new database on the stack's own server,
// as root over TCP. The text comes from outside (a dump file, another
// server) and the client runs as root: --sandbox makes a client command
// in it ("\!" runs a shell command, "\." reads a file) fail the load, and
// --local-infile=0 keeps LOAD DATA LOCAL INFILE from sending any file of
// the machine to the server, which the sandbox alone lets through. The
// database goes as --database's value, never as the client's positional
// name: a name such as "--skip-sandbox" there would undo the sandbox.
wxArrayString orvCommandSiteImport::LocalClientArgs(const wxString& dbName, int port)
{
    wxArrayString args;
    args.Add(wxT("--sandbox"));
    args.Add(wxT("--local-infile=0"));
    args.Add(wxT("--protocol=tcp"));
    args.Add(wxT("--host=localhost"));
    args.Add(wxString::Format(wxT("-P%d"), port));
    args.Add(wxT("-uroot"));
    args.Add(wxT("--database=") + dbName);
    return args;
}

wxArrayString orvCommandSiteImport::DumpArgs(const orvSiteImportInfo& info, const wxString& optionFile)
{
    wxArrayString args;
    // The dump tool only reads this option as its first argument.
    if (!optionFile.empty())
        args.Add(wxT("--defaults-extra-file=") + optionFile);
    if (!info.socket.empty()) {
        args.Add(wxT("--protocol=socket"));
        args.Add(wxT("--socket=") + info.socket);
    } else {
        args.Add(wxT("--protocol=tcp"));
        if (!info.server.empty())
            args.Add(wxT("--host=") + info.server);
        if (info.port != 0)
            args.Add(wxString::Format(wxT("-P%d"), info.port));
    }
    if (!info.user.empty())
        args.Add(wxT("--user=") + info.user);
    // The tool takes the database only as a positional name; after "--" it
    // is one whatever it begins with (a name such as "--result-file=..."
    // would otherwise have the tool write where it says).
    args.Add(wxT("--"));
    args.Add(info.oldDbName);
    return args;
}

void orvCommandSiteImport::LoadDumpFile()
{
    orvConfig& cfg = orvConfig::Get();
    const wxString client = cfg.GetInstallPath(cfg.GetStatic().mysql.clientExecutablePath);
    const wxArrayString args = LocalClientArgs(m_info.dbName, cfg.GetDynamic().services.mysqlPort);

    orvAutoPtrBase<wxInputStream> stream(CreateDbDumpStream(m_info.dumpFile));
    wxString out;
    wxString err;
    const int code = CCUtil::ExecEx(client, args, orvEnvVarMap(), APR_PROGRAM, stream.Get(), &out, &err);
    if (code != 0)
        throw CCException(__TFILE__, __LINE__, ImportFailedMessage(err));
    // The process layer ends the client's input at a read error as it does
    // at the end of the file, and the client then reports success for what
    // it got. A dump that broke off (a damaged archive) is not an import.
    if (stream->GetLastError() == wxSTREAM_READ_ERROR)
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Cannot read - '%s'"), m_info.dumpFile));
    stream.Free();
}

void orvCommandSiteImport::CopyFromServer()
{
    orvConfig& cfg = orvConfig::Get();
    const orvCfgMysql& mysql = cfg.GetStatic().mysql;

    // The dump tool's words, then the client's. Each is quoted for the
    // shell: names are what the user typed.
    wxArrayString dump;
    dump.Add(cfg.GetInstallPath(mysql.mysqlDumpPath));
    // The password never goes on a command line, where every user of the
    // machine can read it (/proc/PID/cmdline, of the shell as well as of
    // the dump tool): it goes in an option file that only root can reach,
    // named by the dump tool's first argument (it only takes that option
    // there) and removed with its folder when the copy is over.
    orvPrivateDir optionDir;
    const wxString optionFile =
        m_info.password.empty() ? wxString() : WriteSourceOptionFile(optionDir, m_info.password);
    // The shell quoting below keeps each value one word, so it needs no
    // quotes of its own (they would become part of the value).
    for (const wxString& arg : DumpArgs(m_info, optionFile))
        dump.Add(arg);

    wxArrayString client;
    client.Add(cfg.GetInstallPath(mysql.clientExecutablePath));
    for (const wxString& arg : LocalClientArgs(m_info.dbName, cfg.GetDynamic().services.mysqlPort))
        client.Add(arg);

    // "dump | client", except that the shell reports only the client's exit
    // code: a dump tool that fails (a wrong password) gives the client an
    // empty input, which it loads happily. The dump tool's code is
    // therefore handed out on descriptor 3 into s while the client's
    // output goes to the real output (descriptor 4); the line fails with
    // the client's code, else with the dump tool's.
    //   exec 4>&1; s=$( { { DUMP; echo $? >&3; } | CLIENT >&4; } 3>&1 ) || exit; exit "$s"
    wxArrayString line;
    const auto addFixed = [&line](const wxChar* words) {
        for (const wxString& word : wxSplit(words, wxT(' '), wxT('\0')))
            line.Add(word);
    };
    const auto addQuoted = [&line](const wxArrayString& words) {
        for (const wxString& word : words)
            line.Add(orvShellQuote(word));
    };
    addFixed(wxT("4>&1; s=$( { {"));
    addQuoted(dump);
    addFixed(wxT("; echo $? >&3; } |"));
    addQuoted(client);
    addFixed(wxT(">&4; } 3>&1 ) || exit; exit \"$s\""));

    // The tools' error output becomes the failure's message, and so a log
    // line: the password is masked there should a tool repeat it.
    orvLogSecretScope secrets(m_info.password);

    wxString out;
    wxString err;
    const int code = CCUtil::ExecEx(wxT("exec"), line, orvEnvVarMap(), APR_SHELLCMD, nullptr, &out, &err);
    if (code != 0)
        throw CCException(__TFILE__, __LINE__, ImportFailedMessage(err));
}

void orvCommandSiteImport::FinishImport(const orvNewFolder* siteDir)
{
    // Forced: a stopped Apache is started, so that the new site answers.
    orvSingleton<orvSvcController>::Instance()->RestartSvc(svcApache, true);
    const wxString filesDir = JoinPath(JoinPath(JoinPath(m_info.codebaseDir, wxT("sites")), m_info.host), wxT("files"));
    if (!siteDir) {
        // The site's own folder: its files folder was made by somebody
        // other than the web server's user, who must write there too.
        orvSiteManager::MakeFilesDirWritable(filesDir);
        return;
    }
    CopySiteDirs(m_info, *siteDir);
    const int given = siteDir->GiveFolderToWebServer(wxT("files"));
    if (given != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Cannot make '%s' writable\n%s"), filesDir, orvFailureReason(given)));
}

wxInputStream* orvCommandSiteImport::CreateDbDumpStream(const wxString& path)
{
    const wxString name = wxFileName(path).GetFullName();
    const int dot = name.Find(wxT('.'), true);
    const wxString ext = dot == wxNOT_FOUND ? wxString() : name.Mid(dot + 1);
    if (ext != wxT("gz") && ext != wxT("sql"))
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Unsupported file type - '.%s'"), ext));

    // Read as it is, never through a link that whoever can write in its
    // folder put there, and never a pipe or a device, which would hold the
    // import (or feed it another program's output).
    const int fd = orvOpenToRead(path);
    if (fd < 0) {
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Cannot read - '%s'"), path) + wxT("\n") + orvFailureReason(errno));
    }
    wxFileInputStream* file = new wxFileInputStream(fd);  // owns fd
    wxInputStream* stream = file;
    if (file->IsOk() && ext == wxT("gz"))
        stream = new wxZlibInputStream(file, wxZLIB_AUTO);  // owns file
    if (!stream->IsOk()) {
        delete stream;
        throw CCException(__TFILE__, __LINE__, wxString::Format(wxT("Cannot read - '%s'"), path));
    }
    return stream;
}

void orvCommandSiteImport::CopySiteDirs(const orvSiteImportInfo& info, const orvNewFolder& target)
{
    const wxString sites = JoinPath(info.codebaseDir, wxT("sites"));
    const wxString source = JoinPath(sites, info.oldSiteDir);
    // Subfolders only: settings.php and the other files of the old folder
    // were dealt with by the site manager's import. The old folder is
    // listed, and each of its folders copied, through the folder walk.
    const int err = target.CopyFoldersFrom(source);
    if (err != 0)
        throw CCException(__TFILE__, __LINE__,
                          wxString::Format(wxT("Cannot copy - '%s' to '%s'\n%s"), source, JoinPath(sites, info.host),
                                           orvFailureReason(err)));
}
