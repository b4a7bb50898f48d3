/*
 * Records and restores the configuration files that applying settings may write, and compares them
 * before and after a test. SettingsFiles takes every path from the loaded static configuration.
 * ReadAll captures the files' bytes before a test, and RestoreLaidOutServers writes those bytes
 * back, reloads the dynamic settings from the restored file and rebuilds the servers through the
 * service controller. Stamp, AgeFile and StampAll take snapshots of bytes and modification time,
 * and ChangedFiles and ChangedLines report the differences between two snapshots or two texts.
 */
#include "support/settings_support.h"

#include "core/cfg.h"
#include "core/common.h"
#include "server/svcctl.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvtest {

std::map<std::string, wxString> SettingsFiles()
{
    const orvConfig& cfg = orvConfig::Get();
    const orvCfgStatic& st = cfg.GetStatic();
    std::map<std::string, wxString> files;
    files["httpd.conf"] = cfg.GetInstallPath(st.apache.configPath);
    files["vhosts"] = cfg.GetInstallPath(st.apache.configVhostsPath);
    files["my.cnf"] = cfg.GetInstallPath(st.mysql.configPath);
    // Only the phpMyAdmin file is resolved under the site path; every other file is resolved under
    // the install path.
    files["phpmyadmin"] = cfg.GetSitePath(st.phpMyAdmin.configPath);
    for (const orvCfgPhp& php : st.php)
        files["php.ini/" + std::string(php.id.utf8_str())] = cfg.GetInstallPath(php.configPath);
    files["dynamic.ini"] = ExeDir() + wxT("/dynamic.ini");
    return files;
}

FileBytes ReadAll(const std::map<std::string, wxString>& files)
{
    FileBytes bytes;
    for (const auto& file : files)
        bytes[file.first] = ReadBytes(file.second);
    return bytes;
}

void RestoreLaidOutServers(const FileBytes& original)
{
    orvSvcController* controller = orvSingleton<orvSvcController>::Instance();
    orvCfgDynamic& dynamic = orvConfig::Get().GetDynamic();
    // Apache is stopped whatever the test did, before its files change under it.
    controller->StopSvc(svcApache);
    const std::map<std::string, wxString> files = SettingsFiles();
    // Read before the files and the settings go back.
    const bool mySqlMoved = ReadBytes(files.at("my.cnf")) != original.at("my.cnf") ||
                            dynamic.services.mysqlPort != SiteStack::Shared().MysqlPort() ||
                            controller->GetSvcState(svcMySql) != ssRunning;
    if (mySqlMoved)
        controller->StopSvc(svcMySql);
    // Every file is written back, including dynamic.ini, so the Load below reads the original
    // settings.
    for (const auto& file : files)
        WriteBytes(file.second, original.at(file.first));
    // Reset to a default-constructed object first, so that Load fills fresh settings and the
    // test's values are not carried into them.
    dynamic = orvCfgDynamic();
    dynamic.Load(files.at("dynamic.ini"));
    // The servers are rebuilt from the configuration in memory.
    if (mySqlMoved)
        controller->ReconfigureSvc(svcMySql, true);
    // Apache is rebuilt in every case, after the dynamic settings and any MariaDB rebuild.
    controller->ReconfigureSvc(svcApache, false);
}

FileStamp Stamp(const wxString& path)
{
    FileStamp stamp;
    struct stat st;
    // A missing file gives exists false, empty bytes and a zero time, so two missing files compare
    // equal.
    if (stat(path.utf8_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    // st_mtim keeps nanoseconds, so two writes within the same second can still differ.
    stamp.mtime = st.st_mtim;
    stamp.bytes = ReadBytes(path);
    return stamp;
}

void AgeFile(const wxString& path)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 978307200;  // 2001-01-01
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // The return value is not checked. times[0] is the access time and times[1] the modification
    // time.
    utimensat(AT_FDCWD, path.utf8_str(), times, 0);
}

FileStamps StampAll(const std::map<std::string, wxString>& files, bool age)
{
    FileStamps stamps;
    for (const auto& file : files) {
        // Ageing comes before the stamp, so the stamp records the aged time and a later rewrite
        // shows as a change.
        if (age)
            AgeFile(file.second);
        stamps[file.first] = Stamp(file.second);
    }
    return stamps;
}

std::vector<std::string> ChangedFiles(const FileStamps& before, const FileStamps& after)
{
    std::vector<std::string> changed;
    // Only the names in after are walked, so a name that is present only in before is not
    // reported.
    for (const auto& entry : after) {
        auto it = before.find(entry.first);
        // A name missing from before counts as changed.
        if (it == before.end() || !(it->second == entry.second))
            changed.push_back(entry.first);
    }
    return changed;
}

namespace {

// Split at every line feed: a text that ends with one has an empty last
// line, so a lost final line feed shows as a change too.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::vector<LinePair> ChangedLines(const std::string& before, const std::string& after)
{
    const std::vector<std::string> a = SplitLines(before);
    const std::vector<std::string> b = SplitLines(after);
    std::vector<LinePair> changed;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            changed.push_back(LinePair(a[i], b[i]));
    // For example, "a\nb\n" against "a\nb" splits into [a, b, ""] and [a, b]. No position differs,
    // so the only pair is ("<3 lines>", "<2 lines>").
    if (a.size() != b.size())
        changed.push_back(
            LinePair("<" + std::to_string(a.size()) + " lines>", "<" + std::to_string(b.size()) + " lines>"));
    return changed;
}

}  // namespace orvtest
