#include "support/impexp_support.h"

#include "support/site_fixture.h"
#include "support/test_support.h"

#include <wx/utils.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvtest {

namespace {

std::string Utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// A path inside a script, in single quotes.
std::string Quoted(const wxString& path)
{
    std::string text = Utf8(path);
    std::string quoted = "'";
    // Inside single quotes only a quote is special, so each quote becomes '\'' (close, escaped
    // quote, reopen): it's x becomes 'it'\''s x'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void WriteScript(const wxString& path, const std::string& body)
{
    WriteBytes(path, "#!/bin/sh\n" + body);
    chmod(path.utf8_str(), 0755);
}

void WriteRecorder(const wxString& path, const wxString& record, const std::string& thenExec)
{
    const std::string r = Quoted(record);
    // printf '%s\n' puts each argument on its own line even when it holds spaces.
    std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + r + ".args\n" + "env > " + r +
                       ".env\n" + "[ -f " + r + ".stdout ] && cat " + r + ".stdout\n" + "[ -f " + r +
                       ".stderr ] && cat " + r + ".stderr >&2\n";
    if (!thenExec.empty())
        body += thenExec + "\n";
    else
        body += "[ -f " + r + ".exit ] && exit $(cat " + r + ".exit)\nexit 0\n";
    WriteScript(path, body);
}

std::vector<std::string> FileLines(const wxString& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string EnvValue(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines)
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return line.substr(name.size() + 1);
    // The <unset> value lets a test tell a missing variable from one set to empty.
    return "<unset>";
}

std::vector<std::string> TarEntries(const wxString& archive)
{
    TempDir scratch;
    const ProgramResult r = RunProgram({"/bin/tar", "-tzf", Utf8(archive)}, std::string(), scratch.Path());
    std::vector<std::string> entries;
    if (r.exitCode != 0)
        return entries;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        entries.push_back(line);
    return entries;
}

}  // namespace orvtest
