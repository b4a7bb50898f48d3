#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvtest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvtest.XXXXXX";
    std::string buf = tmpl;
    if (!mkdtemp(&buf[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = wxString::FromUTF8(buf.c_str());
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        // Restore write permission first so read-only fixtures go too.
        std::string cmd = "chmod -R u+w '" + std::string(m_path.utf8_str()) + "' 2>/dev/null; rm -rf '" +
                          std::string(m_path.utf8_str()) + "'";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
}

wxString TempDir::File(const wxString& name) const
{
    return m_path + wxT("/") + name;
}

std::string ReadBytes(const wxString& path)
{
    std::ifstream in(std::string(path.utf8_str()), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteBytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(std::string(path.utf8_str()), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << bytes;
}

bool FileExists(const wxString& path)
{
    return wxFileName::FileExists(path);
}

void PumpEvents()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    wxLog::FlushActive();
}

wxString ExeDir()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

int FreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

void SleepMs(int ms)
{
    wxMilliSleep(ms);
}

}  // namespace orvtest
