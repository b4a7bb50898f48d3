// Probes for the tests of the settings application: which configuration
// files a settings change may touch, what a file looks like (bytes and
// modification time, so a rewrite with the same bytes still shows), and
// which lines of a file changed; and the way back to the laid-out servers
// after a test applied settings to them.
#pragma once

#include <wx/string.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvtest {

// Every file of the stack that applying settings may write, by a short
// name: "httpd.conf", "vhosts", "my.cnf", "phpmyadmin", "php.ini/<id>" per
// PHP entry, and "dynamic.ini". Paths come from the loaded configuration.
std::map<std::string, wxString> SettingsFiles();

typedef std::map<std::string, std::string> FileBytes;
// The bytes of each file of files (by name); "" for a missing one.
FileBytes ReadAll(const std::map<std::string, wxString>& files);

// Back to the laid-out servers of the shared SiteStack after a test that
// applied settings to them: Apache stopped, every file of SettingsFiles()
// with its bytes in original, the dynamic settings in memory as the
// restored dynamic.ini holds them, MariaDB running on its laid-out port
// and Apache rebuilt from the configuration but not started. MariaDB is
// stopped and rebuilt only when the test moved it (its port or my.cnf
// changed) or left it stopped: the rest of the stack's reset needs it.
void RestoreLaidOutServers(const FileBytes& original);

struct FileStamp {
    bool exists = false;
    std::string bytes;
    timespec mtime{};
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp Stamp(const wxString& path);
// Sets the file's modification time to a fixed moment in 2001, so that any
// later write changes it whatever the file system's time resolution.
void AgeFile(const wxString& path);

typedef std::map<std::string, FileStamp> FileStamps;
// The stamps of files (by name); every file aged first when age is set.
FileStamps StampAll(const std::map<std::string, wxString>& files, bool age);
// The names whose stamp differs between the two.
std::vector<std::string> ChangedFiles(const FileStamps& before, const FileStamps& after);

typedef std::pair<std::string, std::string> LinePair;
// The lines that differ between two texts, position by position, as (old,
// new) pairs; when the number of lines differs, a single pair of the two
// counts ("<12 lines>", "<11 lines>") follows the differing lines.
std::vector<LinePair> ChangedLines(const std::string& before, const std::string& after);

}  // namespace orvtest
