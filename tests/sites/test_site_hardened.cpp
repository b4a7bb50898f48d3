// Drupal's installer leaves a site's folder at 0555 and its settings.php at
// 0444. A port change, a new URL path and a rename each rewrite settings.php
// with the rights of the codebase's owner, who may write neither as they
// are: the new values go in, and both modes are exactly as they were after
// it, also when the write fails. The site is in the codebase of nobody (one
// group) and of a user made as a desktop installer makes one.
#include "platform/linux/acting_user.h"
#include "platform/safe_files.h"
#include "sites/site_mgr.h"
#include "support/desktop_user.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvtest;

namespace {

const wxChar* const kHost = wxT("hard.test");
const wxChar* const kRenamed = wxT("renamed.test");

std::string Std(const wxString& s)
{
    return std::string(s.utf8_str());
}

mode_t ModeOf(const wxString& path)
{
    struct stat st {};
    return stat(path.fn_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

uid_t OwnerOf(const wxString& path)
{
    struct stat st {};
    return stat(path.fn_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class HardenedSite : public SiteStackTest {
protected:
    // The site hard.test in codebase, which belongs to owner, made by the
    // panel and then hardened as Drupal's installer does it.
    void MakeSite(const wxString& codebase, uid_t owner)
    {
        m_owner = owner;
        m_codebase = codebase;
        ASSERT_TRUE(wxFileName::Mkdir(codebase + wxT("/sites"), 0755, wxPATH_MKDIR_FULL));
        ASSERT_EQ(chown(codebase.fn_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chown((codebase + wxT("/sites")).fn_str(), owner, static_cast<gid_t>(-1)), 0);
        orvSiteInfo site = Stack().NewSite(kHost, wxT("hard_db"));
        site.codebaseDir = codebase;
        Mgr().CreateSite(site);
        ASSERT_EQ(OwnerOf(Settings(kHost)), owner);
        ASSERT_TRUE(HardenLikeDrupal(Std(Folder(kHost))));
    }

    wxString Folder(const wxString& host) const { return m_codebase + wxT("/sites/") + host; }
    wxString Settings(const wxString& host) const { return Folder(host) + wxT("/settings.php"); }

    // Every rewrite in turn, each checked for its text and for the modes
    // and owner of the folder and the file after it.
    void RunTable()
    {
        const int port = Stack().ApachePort() + 1000;
        const auto portChange = [&] {
            Dynamic().services.apachePort = port;
            Mgr().UpdateAllSettingsFiles();
        };
        const std::string newPort = "$base_url = 'http://hard.test:" + std::to_string(port) + "';";
        struct Case {
            const char* what;
            bool secondName;       // settings.php has a second name: written in place
            unsigned long sizeLimit;  // 0: none; else the write fails past it
            std::function<void()> op;
            const wxChar* host;    // the site's name after it
            std::string expected;  // in settings.php after it; empty when it fails
        } cases[] = {
            {"a port change", false, 0, portChange, kHost, newPort},
            {"a new URL path", false, 0, [&] { Mgr().SetSiteUrlPath(kHost, wxT("my.site")); }, kHost,
             "$base_url = 'http://hard.test:" + std::to_string(port) + "/my.site';"},
            {"a port change written in place", true, 0,
             [&] {
                 Dynamic().services.apachePort = port + 1;
                 Mgr().UpdateAllSettingsFiles();
             },
             kHost, "http://hard.test:" + std::to_string(port + 1) + "/my.site"},
            {"a port change whose write fails", false, 100, portChange, kHost, std::string()},
            {"a port change whose write in place fails", true, 100, portChange, kHost, std::string()},
            {"a rename", false, 0, [&] { Mgr().RenameSite(kHost, kRenamed); }, kRenamed,
             "$base_url = 'http://renamed.test:" + std::to_string(port) + "/my.site';"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The second name, given or taken away by root.
            const wxString second = Folder(kHost) + wxT("/settings.second.php");
            if (c.secondName && !wxFileName::Exists(second, wxFILE_EXISTS_ANY)) {
                ASSERT_EQ(link(Settings(kHost).fn_str(), second.fn_str()), 0);
            }
            if (!c.secondName)
                unlink(second.fn_str());
            ASSERT_EQ(ModeOf(Folder(kHost)), 0555u);
            ASSERT_EQ(ModeOf(Settings(kHost)), 0444u);
            // The pre-check answers as the rewrite acts.
            EXPECT_EQ(orvCheckWritable(Settings(kHost)), 0);
            const std::string before = ReadBytes(Settings(kHost));

            wxString error;
            {
                std::unique_ptr<FullDisk> full(c.sizeLimit ? new FullDisk(c.sizeLimit) : nullptr);
                error = ErrorOf(c.op);
            }
            const std::string after = ReadBytes(Settings(c.host));
            if (c.expected.empty()) {
                EXPECT_NE(error.Find(wxT("Cannot write file - ") + Settings(kHost) + wxT("\nFile too large")),
                          wxNOT_FOUND)
                    << Std(error);
                EXPECT_EQ(after, before);
            } else {
                EXPECT_EQ(error, wxString());
                EXPECT_NE(after.find(c.expected), std::string::npos) << after;
            }
            if (c.secondName) {
                EXPECT_EQ(ReadBytes(second), after);
            }
            EXPECT_EQ(ModeOf(Folder(c.host)), 0555u);
            EXPECT_EQ(ModeOf(Settings(c.host)), 0444u);
            EXPECT_EQ(OwnerOf(Folder(c.host)), m_owner);
            EXPECT_EQ(OwnerOf(Settings(c.host)), m_owner);
            // Nothing was left beside it.
            for (const auto& entry : TreeContents(Folder(c.host))) {
                EXPECT_EQ(entry.first.find(".orv"), std::string::npos) << entry.first;
            }
        }
    }

    uid_t m_owner = 0;
    wxString m_codebase;
};

TEST_F(HardenedSite, InNobodysCodebaseEveryRewriteKeepsTheModes)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().fn_str(), 0755), 0);
    MakeSite(dir.File(wxT("code")), 65534);
    RunTable();
}

TEST_F(HardenedSite, InADesktopUsersCodebaseEveryRewriteKeepsTheModes)
{
    DesktopUser user;
    ASSERT_TRUE(user.Ok()) << user.Error();
    MakeSite(wxString::FromUTF8((user.Home() + "/code").c_str()), user.Uid());
    RunTable();
}

}  // namespace
