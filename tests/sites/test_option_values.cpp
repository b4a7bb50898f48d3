// Values the user typed (or dynamic.ini holds) on the command lines of the
// programs the panel starts as root: the mysql client, the dump tool, the
// administration tool, ssh and scp. Whatever a value begins with, the
// program must read the same options as with a plain value, and take the
// value as a value: an option's, or an operand after "--". The argument
// vectors are the ones the commands build; the worst cases also run the
// real ssh and scp, whose proxy command would run here as root.
#include "server/proc_servers.h"
#include "sites/site_export.h"
#include "sites/site_import.h"
#include "support/site_fixture.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace orvtest;

namespace {

std::string U8(const wxString& s)
{
    return std::string(s.utf8_str());
}

// What a command-line parser reads from args: the option names in order
// (a long option up to its "=", a short one as "-x"), and every value (an
// option's, or an operand). Parsing goes on past operands, as GNU getopt
// and the MySQL tools' parser do, and as ssh does after its host: only
// "--" ends it. separate lists the short options whose value is the next
// argument.
struct Parsed {
    std::vector<std::string> names;
    std::vector<std::string> values;
};

Parsed Parse(const wxArrayString& args, const std::string& separate)
{
    Parsed p;
    bool operandsOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string a = U8(args[i]);
        if (operandsOnly || a.size() < 2 || a[0] != '-') {
            p.values.push_back(a);
        } else if (a == "--") {
            operandsOnly = true;
        } else if (a[1] == '-') {
            const size_t eq = a.find('=');
            p.names.push_back(a.substr(0, eq));
            if (eq != std::string::npos)
                p.values.push_back(a.substr(eq + 1));
        } else {
            p.names.push_back(a.substr(0, 2));
            if (a.size() > 2)
                p.values.push_back(a.substr(2));
            else if (separate.find(a[1]) != std::string::npos && i + 1 < args.size())
                p.values.push_back(U8(args[++i]));
        }
    }
    return p;
}

std::string Join(const std::vector<std::string>& words)
{
    std::string all;
    for (const std::string& w : words)
        all += "[" + w + "] ";
    return all;
}

// Short options with a separate value.
const char* const kSshSeparate = "bcDeEFiIJlLmOopPQRSwW";
const char* const kScpSeparate = "cDFiJloPSX";
const char* const kMysqlSeparate = "";  // the vectors attach every short value

// One value of one program: the vector built with that value.
struct Slot {
    const char* program;
    const char* value;
    const char* separate;
    std::function<wxArrayString(const wxString&)> build;
    wxString plain;
};

// Every spelling of an option a value could take.
const std::vector<wxString>& Spellings()
{
    static const std::vector<wxString> spellings = {
        wxT("-x"),
        wxT("-ab"),
        wxT("--x"),
        wxT("--x=y"),
        wxT("--"),
        wxT("-"),
        wxT("--skip-sandbox"),
        wxT("--local-infile=1"),
        wxT("--defaults-file=/tmp/x.cnf"),
        wxT("--result-file=/tmp/x"),
        wxT("-oProxyCommand=touch /tmp/x"),
        wxT("-o ProxyCommand=touch /tmp/x"),
    };
    return spellings;
}

orvCommandSiteExportToOC ExportCommand(const wxString& user, const wxString& siteName, const wxString& host,
                                       const wxString& keyFile, const wxString& environment)
{
    return orvCommandSiteExportToOC(orvSiteInfo(), user, siteName, host, keyFile, environment);
}

const wxChar* const kArchive = wxT("/tmp/orv-export-x/orvane-drupal.tmp.tar.gz");

orvSiteImportInfo SourceInfo()
{
    orvSiteImportInfo info;
    info.oldDbName = wxT("src");
    info.user = wxT("reader");
    info.server = wxT("db.example.test");
    info.port = 3307;
    return info;
}

// The dump tool's arguments with one field of the source set to the value.
std::function<wxArrayString(const wxString&)> DumpWith(wxString orvSiteImportInfo::*field)
{
    return [field](const wxString& v) {
        orvSiteImportInfo info = SourceInfo();
        info.*field = v;
        return orvCommandSiteImport::DumpArgs(info, wxT("/tmp/orv-import-x/source.cnf"));
    };
}

std::vector<Slot> Slots()
{
    using V = const wxString&;
    return {
        {"mariadb", "database", kMysqlSeparate,
         [](V v) { return orvCommandSiteImport::LocalClientArgs(v, 3306); }, wxT("site_db")},
        {"mariadb-dump", "source database", kMysqlSeparate, DumpWith(&orvSiteImportInfo::oldDbName), wxT("src")},
        {"mariadb-dump", "user", kMysqlSeparate, DumpWith(&orvSiteImportInfo::user), wxT("reader")},
        {"mariadb-dump", "host", kMysqlSeparate, DumpWith(&orvSiteImportInfo::server), wxT("db.example.test")},
        {"mariadb-dump", "socket", kMysqlSeparate, DumpWith(&orvSiteImportInfo::socket),
         wxT("/run/mysqld/other.sock")},
        {"mariadb-admin", "option file", kMysqlSeparate,
         [](V v) { return orvServerProcessMySqlBase::ShutdownArgs(v, 3306); }, wxT("/opt/stack/my.cnf")},
        {"ssh", "user", kSshSeparate,
         [](V v) { return ExportCommand(v, wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), wxT("dev")).SshArgs(); },
         wxT("jane")},
        {"ssh", "host", kSshSeparate,
         [](V v) { return ExportCommand(wxT("jane"), wxT("shop"), v, wxT("/k"), wxT("dev")).SshArgs(); },
         wxT("ssh.oc.test")},
        {"ssh", "site", kSshSeparate,
         [](V v) { return ExportCommand(wxT("jane"), v, wxT("ssh.oc.test"), wxT("/k"), wxT("dev")).SshArgs(); },
         wxT("shop")},
        {"ssh", "environment", kSshSeparate,
         [](V v) { return ExportCommand(wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), v).SshArgs(); },
         wxT("dev")},
        {"ssh", "key file", kSshSeparate,
         [](V v) { return ExportCommand(wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), v, wxT("dev")).SshArgs(); },
         wxT("/k")},
        {"scp", "user", kScpSeparate,
         [](V v) {
             return ExportCommand(v, wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), wxT("dev")).ScpArgs(kArchive);
         },
         wxT("jane")},
        {"scp", "host", kScpSeparate,
         [](V v) {
             return ExportCommand(wxT("jane"), wxT("shop"), v, wxT("/k"), wxT("dev")).ScpArgs(kArchive);
         },
         wxT("ssh.oc.test")},
        {"scp", "key file", kScpSeparate,
         [](V v) {
             return ExportCommand(wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), v, wxT("dev")).ScpArgs(kArchive);
         },
         wxT("/k")},
        {"scp", "archive path", kScpSeparate,
         [](V v) { return ExportCommand(wxT("jane"), wxT("shop"), wxT("ssh.oc.test"), wxT("/k"), wxT("dev")).ScpArgs(v); },
         wxString(kArchive)},
    };
}

bool HoldsValue(const Parsed& p, const std::string& value)
{
    for (const std::string& v : p.values)
        if (v.find(value) != std::string::npos)
            return true;
    return false;
}

class OptionValues : public SiteStackTest {};

}  // namespace

TEST_F(OptionValues, NoValueChangesTheOptionsAProgramReads)
{
    for (const Slot& slot : Slots()) {
        const Parsed plain = Parse(slot.build(slot.plain), slot.separate);
        ASSERT_TRUE(HoldsValue(plain, U8(slot.plain))) << slot.program << " " << slot.value;
        for (const wxString& spelling : Spellings()) {
            SCOPED_TRACE(std::string(slot.program) + ", " + slot.value + ": " + U8(spelling));
            const wxArrayString args = slot.build(spelling);
            const Parsed hostile = Parse(args, slot.separate);
            std::vector<std::string> words;
            for (const wxString& a : args)
                words.push_back(U8(a));
            EXPECT_EQ(hostile.names, plain.names) << Join(words);
            EXPECT_TRUE(HoldsValue(hostile, U8(spelling))) << Join(words);
        }
    }
}

namespace {

// The real ssh and scp of the machine, with the tools folder's ssh (which
// scp is told to use) a link to the real one for the test.
class RealSshTools : public SiteStackTest {
protected:
    void SetUp() override
    {
        SiteStackTest::SetUp();
        m_link = orvConfig::Get().GetStatic().common.binToolsDir + wxT("/ssh");
        ASSERT_FALSE(wxFileName::Exists(m_link, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW)) << U8(m_link);
        ASSERT_EQ(symlink("/usr/bin/ssh", m_link.fn_str()), 0);
    }
    void TearDown() override
    {
        unlink(m_link.fn_str());
        SiteStackTest::TearDown();
    }

    // Runs the tool with args under a time limit; its exit code.
    ProgramResult Run(const char* tool, const wxArrayString& args)
    {
        std::vector<std::string> argv = {"/usr/bin/timeout", "60", tool};
        for (const wxString& a : args)
            argv.push_back(U8(a));
        return RunProgram(argv, std::string(), m_tmp.Path());
    }

    wxString m_link;
    TempDir m_tmp;
};

}  // namespace

// A proxy command is run by ssh on this machine, as the user that runs ssh,
// before any connection: given as a user, host, key file, site or
// environment it must stay a name. The service's host is a name that never
// resolves, so nothing leaves the machine.
TEST_F(RealSshTools, AProxyCommandInATypedValueRunsNothing)
{
    const wxString archive = m_tmp.File(wxT("orvane-drupal.tmp.tar.gz"));
    WriteBytes(archive, "archive");
    const wxString proof = m_tmp.File(wxT("proof"));
    ScopedEnv proofPath(wxT("ORV_PROOF"), proof);
    // Without a "/" of its own (scp reads a destination with a "/" before
    // its ":" as a local path), the file named by the environment; the
    // "#" makes whatever a tool puts after the value ("@host") a comment.
    const wxString proxy = wxT("-oProxyCommand=touch $ORV_PROOF #");
    const wxString host = wxT("ssh.oc.invalid");

    struct Case {
        const char* what;
        wxString user, site, host, key, environment;
    } cases[] = {
        {"user", proxy, wxT("shop"), host, wxT("/k"), wxT("dev")},
        {"host", wxT("jane"), wxT("shop"), proxy, wxT("/k"), wxT("dev")},
        {"key file", wxT("jane"), wxT("shop"), host, proxy, wxT("dev")},
        {"site", wxT("jane"), proxy, host, wxT("/k"), wxT("dev")},
        {"environment", wxT("jane"), wxT("shop"), host, wxT("/k"), proxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const orvCommandSiteExportToOC cmd = ExportCommand(c.user, c.site, c.host, c.key, c.environment);
        for (const bool scp : {false, true}) {
            SCOPED_TRACE(scp ? "scp" : "ssh");
            const ProgramResult r =
                scp ? Run("/usr/bin/scp", cmd.ScpArgs(archive)) : Run("/usr/bin/ssh", cmd.SshArgs());
            // No service answers: both fail, and the proxy never ran.
            EXPECT_NE(r.exitCode, 0) << r.err;
            EXPECT_NE(r.exitCode, 124) << "timed out: " << r.err;
            EXPECT_FALSE(FileExists(proof)) << r.err;
            unlink(proof.fn_str());
        }
    }
}
