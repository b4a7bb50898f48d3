// What the port change (every site's settings.php rewritten) does with a
// site whose file it must not or cannot rewrite, in a codebase of another
// user: the report names that site and why, and the other sites get their
// new values all the same.
//
// The owners are nobody (one group) and a user made as a desktop installer
// makes one (own group first, then groups of smaller ids), whose codebase
// lies in their home folder.
#include "core/exception.h"
#include "core/utils.h"
#include "platform/safe_files.h"
#include "sites/site_mgr.h"
#include "support/desktop_user.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::ErrorOf;
using orvtest::ReadBytes;
using orvtest::SiteStackTest;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

std::string Std(const wxString& s)
{
    return std::string(s.utf8_str());
}

wxString Wx(const std::string& s)
{
    return wxString::FromUTF8(s.c_str());
}

// A line of /proc/self/status in kB ("VmHWM:", "VmRSS:"), or -1.
long StatusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// The process's peak memory made its present one, so that what follows
// is measured from here, whatever earlier tests in this program used.
bool ResetPeakMemory()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Who owns the codebase.
enum class Owner { Nobody, DesktopUser };

std::string OwnerLabel(const testing::TestParamInfo<Owner>& info)
{
    return info.param == Owner::Nobody ? "Nobody" : "DesktopUser";
}

class RefusedSettingsFiles : public SiteStackTest, public testing::WithParamInterface<Owner> {
protected:
    void SetUp() override
    {
        SiteStackTest::SetUp();
        if (GetParam() == Owner::DesktopUser) {
            m_user.reset(new orvtest::DesktopUser());
            ASSERT_TRUE(m_user->Ok()) << m_user->Error();
            m_uid = m_user->Uid();
            m_gid = m_user->Gid();
            m_name = Wx(m_user->Name());
            m_codebase = Wx(m_user->Home()) + wxT("/codebase");
        } else {
            const struct passwd* pw = getpwnam("nobody");
            ASSERT_NE(pw, nullptr);
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_name = wxT("nobody");
            m_codebase = m_dir.File(wxT("codebase"));
        }
        ASSERT_TRUE(wxFileName::Mkdir(m_codebase + wxT("/sites"), 0755, wxPATH_MKDIR_FULL));
        Own(m_codebase);
        Own(m_codebase + wxT("/sites"));
    }

    void Own(const wxString& path) const
    {
        ASSERT_EQ(lchown(path.fn_str(), m_uid, m_gid), 0) << Std(path);
    }

    // A site of the codebase with its folder (the owner's) and, when
    // bytes are given, a settings.php of the owner's that holds them.
    wxString AddSite(const wxString& host, const char* bytes = nullptr)
    {
        const wxString dir = m_codebase + wxT("/sites/") + host;
        EXPECT_EQ(mkdir(dir.fn_str(), 0755), 0) << Std(dir);
        Own(dir);
        const wxString settings = dir + wxT("/settings.php");
        if (bytes) {
            WriteBytes(settings, bytes);
            Own(settings);
        }
        orvSiteInfo site = Stack().NewSite(host, host.BeforeFirst(wxT('.')) + wxT("_db"));
        site.codebaseDir = m_codebase;
        site.drupalSiteDir = host;
        m_sites.push_back(site);
        Dynamic().sites.SetSites(m_sites);
        return settings;
    }

    // The report of the port change for one site, as it begins.
    static wxString Report(const wxString& host)
    {
        return wxT("The settings.php of site '") + host + wxT("' was left as it was:\n");
    }

    // What the port change writes into a site's settings.php.
    std::string SectionOf(const wxString& host) const
    {
        for (const orvSiteInfo& site : m_sites)
            if (site.host == host)
                return Std(m_mgr->MakeConfSection(site));
        return "<no such site>";
    }

    TempDir m_dir;
    std::unique_ptr<orvtest::DesktopUser> m_user;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    wxString m_name;
    wxString m_codebase;
    std::vector<orvSiteInfo> m_sites;
};

// A settings.php of the owner's of 1 GiB (sparse: no disk blocks) is
// refused by its length, before anything is allocated for it: the report
// names the site, the file and its length, the site after it gets its new
// port, and the panel's peak memory stays where it was.
TEST_P(RefusedSettingsFiles, OneOfAGigabyteIsRefusedByItsLengthAndTheOthersAreRewritten)
{
    const wxString big = AddSite(wxT("big.test"), "");
    const off_t gib = off_t(1) << 30;
    ASSERT_EQ(truncate(big.fn_str(), gib), 0);
    const wxString fine = AddSite(wxT("fine.test"), "<?php\n");

    ASSERT_TRUE(ResetPeakMemory());
    const long before = StatusKb("VmHWM:");
    ASSERT_GT(before, 0);
    const wxString message = ErrorOf([this] { m_mgr->UpdateAllSettingsFiles(); });
    const long after = StatusKb("VmHWM:");

    EXPECT_EQ(message, Report(wxT("big.test")) + wxT("Cannot read file - ") + big +
                           wxT("\nIt is 1073741824 bytes long; the panel reads no text file over 8388608 bytes."));
    EXPECT_LT(after - before, 100L * 1024) << "peak memory rose from " << before << " kB to " << after << " kB";
    EXPECT_NE(ReadBytes(fine).find(SectionOf(wxT("fine.test"))), std::string::npos) << ReadBytes(fine);
    struct stat st {};
    ASSERT_EQ(stat(big.fn_str(), &st), 0);
    EXPECT_EQ(st.st_size, gib);
}

// Files and folders of root's that an earlier version of the panel left in
// the codebase: the panel acts there as the codebase's owner, who may not
// change them (nor read a file of root's that only root may read). The
// report says that the file is root's, made by an earlier version, and
// where the README tells what to do.
TEST_P(RefusedSettingsFiles, RootsFilesInTheCodebaseAreReportedAsAnEarlierVersionsWithTheReadmesSection)
{
    struct Case {
        const char* host;
        mode_t folderMode;  // of the site folder; 0: the owner's own
        mode_t mode;        // of root's settings.php
        const char* act;    // how the report begins
    };
    const Case cases[] = {
        {"file.test", 0, 0644, "Cannot write file - "},
        // Drupal's installer run as root.
        {"hardened.test", 0555, 0444, "Cannot write file - "},
        {"secret.test", 0, 0600, "Cannot read file - "},
    };
    wxString expected;
    for (const Case& c : cases) {
        const wxString host = Wx(c.host);
        const wxString settings = AddSite(host);
        WriteBytes(settings, "<?php\n");
        ASSERT_EQ(chmod(settings.fn_str(), c.mode), 0);
        const wxString folder = m_codebase + wxT("/sites/") + host;
        if (c.folderMode != 0) {
            ASSERT_EQ(lchown(folder.fn_str(), 0, 0), 0);
            ASSERT_EQ(chmod(folder.fn_str(), c.folderMode), 0);
        }
        if (!expected.empty())
            expected += wxT("\n\n");
        expected += Report(host) + Wx(c.act) + settings + wxT("\n'") + settings +
                    wxT("' belongs to root, inside a codebase where the panel acts with the rights of ") +
                    m_name + wxT(", who may not change it. Sites made by earlier versions of the panel hold such ")
                    wxT("files: see 'Sites made by earlier versions' in the README.");
    }
    const wxString fine = AddSite(wxT("fine.test"), "<?php\n");

    EXPECT_EQ(ErrorOf([this] { m_mgr->UpdateAllSettingsFiles(); }), expected);
    EXPECT_NE(ReadBytes(fine).find(SectionOf(wxT("fine.test"))), std::string::npos) << ReadBytes(fine);
    for (const Case& c : cases)
        EXPECT_EQ(ReadBytes(m_codebase + wxT("/sites/") + Wx(c.host) + wxT("/settings.php")), "<?php\n") << c.host;
}

INSTANTIATE_TEST_SUITE_P(Owners, RefusedSettingsFiles, testing::Values(Owner::Nobody, Owner::DesktopUser),
                         OwnerLabel);

// The cap, at its edge, for every text file read whole where another user
// can change the way to it; root's own files (a hosts file that a block
// list makes long) are read whatever their length. And a file that grows
// while it is read is read no further than the cap.
TEST(TextFileCap, AFileAtTheCapIsReadOneByteMoreIsRefusedInAnotherUsersTree)
{
    TempDir dir;
    const wxString theirs = dir.File(wxT("nobody's"));
    ASSERT_EQ(mkdir(theirs.fn_str(), 0755), 0);
    const wxString at = theirs + wxT("/at.php");
    const wxString over = theirs + wxT("/over.php");
    const wxString roots = dir.File(wxT("hosts"));
    for (const wxString& path : {at, over, roots})
        WriteBytes(path, "<?php");
    ASSERT_EQ(truncate(at.fn_str(), off_t(orvMaxTextFileSize)), 0);
    ASSERT_EQ(truncate(over.fn_str(), off_t(orvMaxTextFileSize) + 1), 0);
    ASSERT_EQ(truncate(roots.fn_str(), off_t(orvMaxTextFileSize) + 1), 0);
    for (const wxString& path : {theirs, at, over})
        ASSERT_EQ(chown(path.fn_str(), 65534, 65534), 0);  // nobody, nogroup

    EXPECT_EQ(CCUtil::ReadTextFile(at, wxConvISO8859_1), wxT("<?php"));
    EXPECT_EQ(ErrorOf([&] { CCUtil::ReadTextFile(over, wxConvISO8859_1); }),
              wxT("Cannot read file - ") + over +
                  wxT("\nIt is 8388609 bytes long; the panel reads no text file over 8388608 bytes."));
    EXPECT_EQ(CCUtil::ReadTextFile(roots, wxConvISO8859_1), wxT("<?php"));
    std::string bytes;
    EXPECT_EQ(orvReadFile(at, &bytes), 0);
    EXPECT_EQ(bytes.size(), orvMaxTextFileSize);
    EXPECT_EQ(orvReadFile(over, &bytes), EFBIG);
    EXPECT_TRUE(bytes.empty());
}

TEST(TextFileCap, AFileThatGrowsWhileItIsReadIsReadNoFurtherThanTheCap)
{
    // Endless bytes behind a length of 0, as a file whose owner makes it
    // grow faster than it is read.
    const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes;
    off_t size = 0;
    EXPECT_EQ(orvReadWhole(fd, &bytes, &size), EFBIG);
    close(fd);
    EXPECT_TRUE(bytes.empty());
    EXPECT_GT(size, off_t(orvMaxTextFileSize));
    EXPECT_LE(size, off_t(orvMaxTextFileSize) + 65536);
}

}  // namespace
