// orvSiteManager: the files outside the panel that must agree with the site
// list. The Apache virtual-hosts file is regenerated whole; settings.php and
// sites.php get a marked section of their own that is replaced in place; a
// new site folder is seeded with a settings.php; the hosts file maps each
// site's host to the loopback address.
//
// All text files go through CCUtil::ReadTextFile/WriteTextFile with the
// ISO-8859-1 converter, so bytes outside the parts we replace come back out
// unchanged (line ends included), and every file is written by one write.
#include "core/autoptr.h"
#include "core/exception.h"
#include "core/utils.h"
#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/safe_files.h"
#include "sites/site_mgr.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/stream.h>

#include <cerrno>
#include <string>

namespace {

const wxChar* const kSep = wxT("/");
const wxChar* const kLoopback = wxT("127.0.0.1");
const wxChar* const kStartMarker = wxT("//<@@OQCP_CONF@@>");
const wxChar* const kEndMarker = wxT("//</@@OQCP_CONF@@>");
const wxChar* const kBannerRule = wxT("///////////////////////////////////////////////////////////////////////\n");

// The first line that assigns an empty array to $databases. Every gap is
// [ \t]: with "\s" a match could begin on a blank line above the statement
// (the "//" would then land on that blank line and leave the assignment
// live) or run on over a line break (commenting out only the first line of
// a statement split over several lines breaks the file).
const wxChar* const kEmptyDatabasesPattern =
    wxT("^[ \\t]*\\$databases[ \\t]*=[ \\t]*array[ \\t]*\\([ \\t]*\\)[ \\t]*;.*$");

void CommentOutEmptyDatabases(wxString& text)
{
    wxRegEx re;
    if (!re.Compile(kEmptyDatabasesPattern, wxRE_ADVANCED | wxRE_NEWLINE))
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Invalid regex - '%s'"), kEmptyDatabasesPattern));
    if (!re.Matches(text))
        return;
    size_t start = 0, len = 0;
    if (!re.GetMatch(&start, &len, 0) || start > text.length())
        return;
    // Only the first match: later lines are not touched.
    text = text.substr(0, start) + wxT("//") + text.substr(start);
}

// A value inside a single-quoted PHP string of settings.php or sites.php.
// A quote and a backslash are escaped (they are the only escapes there); a
// line break is refused, as in every configuration file: the section is
// made of lines, and a value spread over several could carry a marker. So
// is a marker itself, anywhere in the value.
wxString PhpString(const wxString& value, const wxString& file)
{
    CCUtil::CheckConfValue(value, CCUtil::ConfNoMarker, file);
    wxString out;
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
        if (*it == wxT('\\') || *it == wxT('\''))
            out += wxT('\\');
        out += *it;
    }
    return out;
}

// Whether nothing is at path, as the folder walk finds it with the rights
// of whoever can change the way there: never a look of root's through
// another user's links (which would tell what lies where they lead).
bool MissingFile(const wxString& path)
{
    const orvFd fd(orvOpenToRead(path));
    return !fd.IsOpen() && errno == ENOENT;
}

// The PHP entry a site runs on: its own, or the active one.
const orvCfgPhp& SitePhp(const orvSiteInfo& site)
{
    orvConfig& cfg = orvConfig::Get();
    const int num = site.phpNum == ORV_PHP_NUM_ACTIVE ? cfg.GetDynamic().services.activePhp : site.phpNum;
    const std::vector<orvCfgPhp>& php = cfg.GetStatic().php;
    // A number outside the list (a hand-edited dynamic.ini, a shortened
    // static.ini) must not index past it.
    if (num < 0 || static_cast<size_t>(num) >= php.size())
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("PHP entry %d of site '%s' not found"), num, site.host));
    return php[static_cast<size_t>(num)];
}

// Every value is checked before it goes in: Apache has no escape for a
// line break, a '"' or a backslash ends (or escapes the end of) a quoted
// value, and a '>' ends the <Directory> line; what followed would be read
// as directives of their own. Nor has it one for "${", which it replaces
// with a variable's value. The host and the URL path are unquoted words.
void AppendVhost(wxString& out, const orvSiteInfo& site, const wxString& file)
{
    orvConfig& cfg = orvConfig::Get();
    const wxString root = site.codebaseDir.empty() ? cfg.GetStatic().common.siteDir : site.codebaseDir;
    const bool fastCgi = cfg.GetDynamic().services.isPhpFastCgi != 0;
    // The URL path goes in escaped for a regular expression, which keeps
    // "${" from standing in it as it is.
    const int apache = CCUtil::ConfNoQuote | CCUtil::ConfNoVariable;
    CCUtil::CheckConfValue(site.host, CCUtil::ConfNoBlank | apache, file);
    CCUtil::CheckConfValue(root, apache | CCUtil::ConfNoAngle, file);
    CCUtil::CheckConfValue(site.urlPath, CCUtil::ConfNoBlank | CCUtil::ConfNoQuote, file);

    out += wxT("<VirtualHost *>\n");
    out += wxT("  ServerName ") + site.host + wxT("\n");
    out += wxT("  DocumentRoot \"") + root + wxT("\"\n");
    if (fastCgi) {
        const orvCfgPhp& php = SitePhp(site);
        // There are no short path names here: the wrapper is the long path.
        const wxString wrapper = cfg.GetInstallPath(php.cgiExecutablePath);
        CCUtil::CheckConfValue(php.GetIniDir(), apache, file);
        CCUtil::CheckConfValue(wrapper, apache, file);
        out += wxT("  FcgidInitialEnv PHPRC \"") + php.GetIniDir() + wxT("\"\n");
        out += wxT("  FcgidWrapper \"") + wrapper + wxT("\"\n");
    }
    out += wxT("  <Directory \"") + root + wxT("\">\n");
    out += wxT("    Options Indexes FollowSymLinks");
    if (fastCgi)
        out += wxT(" ExecCGI");
    out += wxT("\n");
    out += wxT("    AllowOverride All\n");
    out += wxT("    Order allow,deny\n");
    out += wxT("    Allow from all\n");
    out += wxT("  </Directory>\n");
    if (!site.urlPath.empty()) {
        const wxString path = CCUtil::EscapeRegex(site.urlPath);
        out += wxT("  RewriteEngine On\n");
        out += wxT("  RewriteOptions Inherit\n");
        out += wxT("  RewriteRule ^/") + path + wxT("(/?)$ /index.php\n");
        out += wxT("  RewriteRule ^/") + path + wxT("(/.*)$ $1\n");
    }
    out += wxT("</VirtualHost>\n");
    out += wxT("\n");
}

}  // namespace

void orvSiteManager::WriteVhostsFile()
{
    wxString text = wxT("#!!!!!! PLEASE DO NOT EDIT THIS FILE, IT IS AUTOGENERATED BY ORVANE QUILLET CONTROL PANEL "
                        "!!!!!! \n\n");
    const int count = GetSiteCount();
    for (int i = 0; i < count; ++i) {
        orvSiteInfo site;
        GetSite(i, &site);
        AppendVhost(text, site, m_vhostsPath);
    }
    CCUtil::WriteTextFile(m_vhostsPath, text, wxConvISO8859_1);
}

void orvSiteManager::CheckSiteFileValues(const orvSiteInfo& site) const
{
    // The writers themselves, into text that is thrown away: each throws on
    // a value it cannot write, before anything of the site is made.
    wxString vhost;
    AppendVhost(vhost, site, m_vhostsPath);
    MakeConfSection(site);
}

void orvSiteManager::UpdateSettingsFile(const wxString& host)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    RewriteSettingsFile(site, false);
}

bool orvSiteManager::RewriteSettingsFile(const orvSiteInfo& site, bool skipMissing)
{
    // The look, the read and the write through one walk to the site's
    // folder: a port change does this for every site.
    return CCUtil::EditTextFile(GetSettingsPath(site), wxConvISO8859_1,
                                [&](wxString& text) {
                                    CommentOutEmptyDatabases(text);
                                    InsertConfSection(text, MakeConfSection(site));
                                },
                                skipMissing);
}

void orvSiteManager::UpdateAllSettingsFiles()
{
    // A site whose file cannot be rewritten (a hand-edited record that
    // settings.php cannot hold, a file that cannot be read or written)
    // keeps none of the sites after it from the new values: its failure,
    // naming the site, is thrown once every site has had its turn.
    wxString failures;
    const int count = GetSiteCount();
    for (int i = 0; i < count; ++i) {
        orvSiteInfo site;
        GetSite(i, &site);
        try {
            // A site without the file is skipped.
            RewriteSettingsFile(site, true);
        } catch (const CCException& e) {
            if (!failures.empty())
                failures += wxT("\n\n");
            failures += wxString::Format(wxT("The settings.php of site '%s' was left as it was:\n%s"), site.host,
                                         e.GetMessage());
        }
    }
    if (!failures.empty())
        throw CCSiteMgrException(__TFILE__, __LINE__, failures);
}

void orvSiteManager::UpdateSitesPhp(const wxString& host)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    if (!IsCoreCodebase(site))
        return;

    const wxString path = GetSettingsCodebase(site) + kSep + wxT("sites") + kSep + wxT("sites.php");
    wxString section = wxT("if (!isset($sites))\n    $sites = array();\n");
    const int count = GetSiteCount();
    for (int i = 0; i < count; ++i) {
        orvSiteInfo other;
        GetSite(i, &other);
        // The texts are compared as they are: two spellings of one folder
        // count as two codebases.
        if (other.codebaseDir == site.codebaseDir && other.drupalSiteDir != wxT("default")) {
            const wxString name = PhpString(other.host, path);
            section += wxT("$sites['") + name + wxT("'] = '") + name + wxT("';\n");
        }
    }

    wxString text;
    if (!MissingFile(path))
        text = CCUtil::ReadTextFile(path, wxConvISO8859_1);
    if (text.empty())
        text = wxT("<?php");
    InsertConfSection(text, section);
    CCUtil::WriteTextFile(path, text, wxConvISO8859_1);
}

void orvSiteManager::InsertConfSection(wxString& text, const wxString& section)
{
    const size_t start = text.find(kStartMarker);
    // The end marker is looked for after the start marker: a stray end
    // marker above it would otherwise make every update copy the lines in
    // between once more.
    const size_t end =
        start == wxString::npos ? wxString::npos : text.find(kEndMarker, start + wxStrlen(kStartMarker));

    if (start == wxString::npos || end == wxString::npos) {
        text += wxT("\n");
        text += kBannerRule;
        text += wxT("//       Please don't edit anything between <@@OQCP_CONF@@> tags     //\n");
        text += wxT("// This section is autogenerated by Orvane Quillet Control Panel //\n");
        text += kBannerRule;
        text += kStartMarker;
        text += wxT("\n");
        text += section;
        text += wxT("\n");
        text += kEndMarker;
        text += wxT("\n");
        return;
    }

    // The rest of the start marker's line goes with the old section; the
    // end marker and everything after it stay as they are.
    text = text.substr(0, start) + kStartMarker + wxT("\n") + section + wxT("\n") + text.substr(end);
}

wxString orvSiteManager::MakeConfSection(const orvSiteInfo& site) const
{
    const orvCfgServices& services = orvConfig::Get().GetDynamic().services;
    const wxString file = GetSettingsPath(site);
    const wxString host = PhpString(site.host, file);
    const wxString dbName = PhpString(site.dbName, file);
    const wxString path = site.urlPath.empty() ? wxString() : wxT("/") + PhpString(site.urlPath, file);

    wxString s;
    s += wxString::Format(wxT("$base_url = 'http://%s:%d%s';"), host, services.apachePort, path);
    s += wxT("\n");
    s += wxT("\n//D6 DB config");
    s += wxString::Format(wxT("\n$db_url = 'mysqli://drupaluser@127.0.0.1:%d/%s';"), services.mysqlPort, dbName);
    s += wxT("\n");
    s += wxT("\n//D7 DB config");
    s += wxT("\n$databases = array('default' => array('default' => array(");
    s += wxT("\n    'driver' => 'mysql',");
    s += wxString::Format(wxT("\n    'database' => '%s',"), dbName);
    s += wxT("\n    'username' => 'drupaluser',");
    s += wxT("\n    'password' => '',");
    s += wxT("\n    'host' => '127.0.0.1',");
    s += wxString::Format(wxT("\n    'port' => %d )));"), services.mysqlPort);
    return s;
}

std::string orvSiteManager::DefaultSettingsBytes()
{
    orvAutoPtrBase<wxInputStream> resource(CCUtil::GetResourceStream(wxT("default.settings.php")));
    wxASSERT_MSG(resource.Get() != 0, wxT("default.settings.php resource"));
    // Never the case in a correct build; an empty settings.php would pass
    // for a seeded one, so it is not left at that.
    if (!resource.Get())
        throw CCException(__TFILE__, __LINE__, wxT("Resource not found - default.settings.php"));

    std::string bytes;
    char buffer[8192];
    for (;;) {
        resource->Read(buffer, sizeof(buffer));
        const size_t got = resource->LastRead();
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void orvSiteManager::WriteDefaultSettingsFile(const wxString& path)
{
    const std::string bytes = DefaultSettingsBytes();
    // Put in place whole: a template cut short would be taken for a
    // complete one.
    const int err = orvReplaceFile(path, bytes.data(), bytes.size());
    if (err != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot create '%s'\n%s"), path, orvFailureReason(err)));
}

void orvSiteManager::SeedSettingsFile(const orvNewFolder& folder, const wxString& dir, const wxString& fromDir)
{
    const wxString target = dir + kSep + wxT("settings.php");
    // Root's own file, readable by the web server, whatever mode the seed
    // had: a seed of another user's could carry set-id bits or be
    // writable by everybody. Whether a seed is there is what its open
    // says; anything but a missing name ends the import with the reason.
    const int mode = 0644;
    for (const wxChar* name : {wxT("settings.php"), wxT("default.settings.php")}) {
        const wxString seed = fromDir + kSep + name;
        const int err = folder.CopyFile(seed, wxT("settings.php"), mode);
        if (err == 0)
            return;
        if (err != ENOENT)
            throw CCSiteMgrException(__TFILE__, __LINE__,
                                     wxString::Format(wxT("Cannot copy\n%s\nto\n%s\n"), seed, target) +
                                         orvFailureReason(err));
    }
    const int err = folder.WriteFile(wxT("settings.php"), DefaultSettingsBytes(), mode);
    if (err != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot create '%s'\n%s"), target, orvFailureReason(err)));
}

void orvSiteManager::AddHostsEntry(const wxString& host)
{
    const wxString hostsPath = CCUtil::GetHostsFilePath();
    wxString address;
    if (CCUtil::FindHostsEntry(hostsPath, host, &address) && address == kLoopback)
        return;
    CCUtil::SetHostsEntry(hostsPath, kLoopback, host);
}

void orvSiteManager::RemoveHostsEntry(const wxString& host)
{
    const wxString hostsPath = CCUtil::GetHostsFilePath();
    // A missing hosts file maps nothing: a delete or a rollback does not
    // fail over it.
    // The hosts file lies in a folder of root's alone.
    if (!wxFileName::FileExists(hostsPath))
        return;
    if (CCUtil::FindHostsEntry(hostsPath, host, nullptr))
        CCUtil::RemoveHostsEntry(hostsPath, host);
}

void orvSiteManager::CreateSiteDir(const orvSiteInfo& site)
{
    orvNewFolder folder;
    CreateSiteDir(site, &folder);
}

void orvSiteManager::CreateSiteDir(const orvSiteInfo& site, orvNewFolder* folder)
{
    const wxString codebase = GetSiteDirCodebase(site);
    const wxString sitesDir = codebase + kSep + wxT("sites");
    const wxString siteDir = sitesDir + kSep + site.host;
    const wxString filesDir = siteDir + kSep + wxT("files");

    // One level, through the codebase's folders as they are: a link its
    // owner put in place of the sites folder is not followed. What goes in
    // goes through the new folder's descriptor, whatever the owner does to
    // the name meanwhile (another folder moved there from beside it).
    if (!IsPlainFolderName(site.host))
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot create directory - '%s'"), siteDir));
    const int made = folder->Create(siteDir);
    if (made != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot create directory - '%s'\n%s"), siteDir,
                                                  orvFailureReason(made)));
    const int madeFiles = folder->MakeFolder(wxT("files"));
    if (madeFiles != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot create directory - '%s'\n%s"), filesDir,
                                                  orvFailureReason(madeFiles)));
    const int given = folder->GiveFolderToWebServer(wxT("files"));
    if (given != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot make '%s' writable\n%s"), filesDir,
                                                  orvFailureReason(given)));
    SeedSettingsFile(*folder, siteDir, sitesDir + kSep + wxT("default"));
}

void orvSiteManager::MakeFilesDirWritable(const wxString& filesDir)
{
    // Apache's children run as the web server's user, who must write here
    // (Drupal's uploads and caches). One walk, acting through what it
    // opened: made when missing, a link to files kept elsewhere left as the
    // owner's own arrangement (platform/folder_trees.h).
    const int given = orvGiveTreeToWebServer(filesDir);
    if (given != 0)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot make '%s' writable\n%s"), filesDir,
                                                  orvFailureReason(given)));
}

void orvSiteManager::MakeSiteFilesDirWritable(const wxString& host)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    if (!IsPlainFolderName(site.host))
        throw CCSiteMgrException(__TFILE__, __LINE__, wxString::Format(wxT("Cannot make '%s' writable"), host));
    MakeFilesDirWritable(GetSiteDirCodebase(site) + kSep + wxT("sites") + kSep + site.host + kSep + wxT("files"));
}

void orvSiteManager::DeleteSiteDir(const wxString& host)
{
    orvSiteInfo site;
    GetSiteByHost(host, &site);
    const wxString siteDir = GetSiteDirCodebase(site) + kSep + wxT("sites") + kSep + site.host;
    // Refused before anything is deleted: an empty host or ".." would name
    // the sites folder or the codebase itself.
    if (!IsPlainFolderName(site.host))
        throw CCSiteMgrException(__TFILE__, __LINE__, wxString::Format(wxT("Cannot delete - '%s'"), siteDir));
    // Through descriptors (orvRemoveTree); a folder that is not there is
    // no error.
    const int err = orvRemoveTree(siteDir);
    if (err != 0 && err != ENOENT)
        throw CCSiteMgrException(__TFILE__, __LINE__,
                                 wxString::Format(wxT("Cannot delete - '%s'\n%s"), siteDir, orvFailureReason(err)));
}
