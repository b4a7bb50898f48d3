// A rename that cannot be done leaves the site as it was, working under its
// old name: refused before any change when the site folder cannot move, put
// back whole when a later step fails (hosts lines, folder, settings.php, the
// saved list, the virtual hosts). And root moves nothing through a link that
// the owner of a codebase planted in its sites folder.
#include "sites/site_mgr.h"
#include "support/site_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace orvtest;

namespace {

const wxChar* const kOld = wxT("tom.test");
const wxChar* const kNew = wxT("jerry.test");

class RenameSite : public SiteStackTest {
protected:
    static wxString Folder(const wxString& host) { return Stack().SiteDir() + wxT("/sites/") + host; }
    static wxString CannotRename(const wxString& sites, const wxString& newHost)
    {
        return wxT("Cannot rename\n") + sites + wxT("/") + kOld + wxT("\nto\n") + sites + wxT("/") + newHost;
    }
    static uid_t Uid(const char* user) { return getpwnam(user)->pw_uid; }

    // A fresh stack holding tom.test, the current and latest-created site,
    // with a site listed after it, as earlier changes leave the files.
    void MakeSites()
    {
        Stack().Reset();
        m_mgr = Stack().NewSiteManager();
        Mgr().CreateSite(Stack().NewSite(kOld, wxT("tom_db")));
        Mgr().CreateSite(Stack().NewSite(wxT("b.test"), wxT("b_db")));
        Mgr().SetCurrentSite(kOld);
        Mgr().SetLatestCreatedSite(kOld);
        WriteBytes(Folder(kOld) + wxT("/files/upload.txt"), "uploaded");
    }

    // The list in memory, in order, with the current and latest-created
    // site: what the windows show and the next save writes.
    static std::string ListInMemory() { return ListOf(Dynamic().sites); }
    static std::string ListOf(const orvCfgSites& sites)
    {
        std::string list;
        for (const orvSiteInfo& s : sites.GetSites())
            list += std::string(s.host.utf8_str()) + "=" + std::string(s.drupalSiteDir.utf8_str()) + " ";
        return list + "current=" + std::string(sites.GetCurrent().utf8_str()) +
               " latest=" + std::string(sites.GetLatestCreated().utf8_str());
    }

    // The rename's error against the expected one (a prefix when it ends
    // with "*") and the list in memory against listBefore; "" when both
    // hold, else what differs. No GoogleTest here: it also runs in a child.
    std::string TryRename(const wxString& newHost, const wxString& expected, const std::string& listBefore)
    {
        const wxString message = ErrorOf([&] { Mgr().RenameSite(kOld, newHost); });
        std::string fault;
        const bool matches = expected.EndsWith(wxT("*")) ? message.StartsWith(expected.BeforeLast(wxT('*')))
                                                          : message == expected;
        if (!matches)
            fault += "message: " + std::string(message.utf8_str()) + "\n";
        if (ListInMemory() != listBefore)
            fault += "list in memory: " + ListInMemory() + "\n";
        return fault;
    }
};

// Each place a rename can fail, before and after its first change: the
// hosts file, the site folder, dynamic.ini, settings.php and the virtual
// hosts are all as they were, the list in memory too, and the site renames
// once the fault is gone.
TEST_F(RenameSite, AFailedRenameLeavesTheSiteAsItWas)
{
    std::string savedSettings;
    const wxString refused = CannotRename(Stack().SiteDir() + wxT("/sites"), kNew);
    struct Case {
        const char* what;
        wxString newHost;
        std::function<void()> arrange;
        std::function<void()> undo;
        wxString message;      // a prefix when it ends with "*"
        bool withoutOverride;  // root without its rights over file permissions
        bool fullDisk;         // the disk full past the hosts file's size during the rename
    } cases[] = {
        // Refused before any change.
        {"a folder at the new name", kNew, [] { wxMkdir(Folder(kNew)); }, [] { wxRmdir(Folder(kNew)); },
         refused + wxT("\nFile exists"), false, false},
        {"a link at the new name", kNew, [] { ASSERT_EQ(symlink("/nonexistent", Folder(kNew).fn_str()), 0); },
         [] { unlink(Folder(kNew).fn_str()); }, refused + wxT("\nFile exists"), false, false},
        {"no site folder", kNew, [] { wxRenameFile(Folder(kOld), Folder(wxT(".away"))); },
         [] { wxRenameFile(Folder(wxT(".away")), Folder(kOld)); }, refused + wxT("\nNo such file or directory"), false,
         false},
        {"a sites folder that cannot be written", kNew, [] { chmod(Stack().SitesDir().fn_str(), 0555); },
         [] { chmod(Stack().SitesDir().fn_str(), 0755); }, refused + wxT("\nPermission denied"), true, false},
        // Failing after the steps before them changed something.
        {"hosts line (a host with a blank)", wxT("jerry test"), [] {}, [] {},
         wxT("Cannot write 'jerry test' to '") + Stack().HostsPath() + wxT("'*"), false, false},
        {"folder move (a sticky sites folder and a site folder of other users)", kNew,
         [] {
             ASSERT_EQ(chown(Stack().SitesDir().fn_str(), Uid("nobody"), static_cast<gid_t>(-1)), 0);
             ASSERT_EQ(chmod(Stack().SitesDir().fn_str(), 01777), 0);
             ASSERT_EQ(chown(Folder(kOld).fn_str(), Uid("daemon"), static_cast<gid_t>(-1)), 0);
         },
         [] {
             chown(Folder(kOld).fn_str(), 0, static_cast<gid_t>(-1));
             chown(Stack().SitesDir().fn_str(), 0, static_cast<gid_t>(-1));
             chmod(Stack().SitesDir().fn_str(), 0755);
         },
         // The folder moves (as nobody, whose sticky folder it is), but
         // its settings.php lies in folders of two users: the program acts
         // for neither, says whose folder lay in whose, and moves it back.
         wxT("Cannot read file - ") + Folder(kOld) + wxT("/settings.php\nThe folder '") + Folder(kNew) +
             wxT("' of daemon lies in a folder of nobody."),
         true, false},
        {"dynamic.ini (a full disk)", kNew, [] {}, [] {},
         wxT("Cannot write file - ") + Stack().DynamicIniPath() + wxT("\nFile too large"), false, true},
        {"settings.php (missing)", kNew,
         [&] {
             savedSettings = ReadBytes(Folder(kOld) + wxT("/settings.php"));
             wxRemoveFile(Folder(kOld) + wxT("/settings.php"));
         },
         [&] { WriteBytes(Folder(kOld) + wxT("/settings.php"), savedSettings); },
         // Met in the moved folder; named where the folder is again.
         wxT("Cannot read file - ") + Folder(kOld) + wxT("/settings.php\nNo such file or directory"), false, false},
        {"virtual hosts (another site's PHP entry is gone)", kNew,
         [] {
             orvSiteInfo bad = Stack().NewSite(wxT("bad.test"), wxT("bad_db"));
             bad.phpNum = 7;
             Dynamic().sites.SetSite(bad);
             Dynamic().services.isPhpFastCgi = 1;
             Dynamic().Save();
         },
         [] {
             Dynamic().sites.RemoveSite(wxT("bad.test"));
             Dynamic().services.isPhpFastCgi = 0;
         },
         wxT("PHP entry 7 of site 'bad.test' not found"), false, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeSites();
        c.arrange();
        const SiteStack::State before = Stack().Snapshot();
        const std::string listBefore = ListInMemory();
        // Room for the hosts file and its new line, not for dynamic.ini.
        const size_t diskLimit = ReadBytes(Stack().HostsPath()).size() + 64;
        ASSERT_LT(diskLimit, ReadBytes(Stack().DynamicIniPath()).size());

        auto attempt = [&] {
            const std::string fault = TryRename(c.newHost, c.message, listBefore);
            fprintf(stderr, "%s", fault.c_str());
            return fault.empty() ? 0 : 1;
        };
        int rc;
        if (c.withoutOverride) {
            rc = RunWithoutFileOverride(attempt);
        } else if (c.fullDisk) {
            FullDisk full(diskLimit);
            rc = attempt();
        } else {
            rc = attempt();
        }
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(SameState(before, Stack().Snapshot()));
        EXPECT_EQ(HostsAddress(Hosts(), "tom.test"), "127.0.0.1");

        c.undo();
        EXPECT_EQ(ErrorOf([&] { Mgr().RenameSite(kOld, wxT("z.test")); }), wxString());
        EXPECT_EQ(ReadBytes(Folder(wxT("z.test")) + wxT("/files/upload.txt")), "uploaded");
        EXPECT_EQ(HostsAddress(Hosts(), "z.test"), "127.0.0.1");
        EXPECT_EQ(HostsAddress(Hosts(), "tom.test"), "");
    }
}

// A rename that fails late (the site has no settings.php, or dynamic.ini
// cannot be written) while the old name is taken the moment the folder has
// left it: the folder cannot go back, so the site stays renamed, and the
// list in memory, the hosts file, the virtual hosts and the disk name the
// new host, and dynamic.ini too once it can be written. The error and the
// log say where the folder is and why it stayed, and what still names the
// old host. The folder is planted by a thread that tries to make it without
// a pause; should the undo move the folder back first, the rename is undone
// whole and tried again.
TEST_F(RenameSite, AFolderThatCannotGoBackKeepsTheSiteUnderItsNewName)
{
    const wxString taken = wxString::Format(wxT("The site folder stays at %s: %s; %s is taken."), Folder(kNew),
                                            wxString::FromUTF8(strerror(EEXIST)), Folder(kOld));
    const wxString missing = wxT("/settings.php\nNo such file or directory");
    const wxString fullIni = wxT("Cannot write file - ") + Stack().DynamicIniPath() + wxT("\nFile too large");
    struct Case {
        const char* what;
        bool fullDisk;       // past the hosts file's size, during the rename
        wxString failure;    // the error that started the undo, met in the moved folder
        wxString undone;     // the same once the folder is back
        wxString stays;      // the end of the sentence on the site's new name
        bool moreLines;      // other writes fail too and say so after it
    } cases[] = {
        {"settings.php is missing", false, wxT("Cannot read file - ") + Folder(kNew) + missing,
         wxT("Cannot read file - ") + Folder(kOld) + missing, wxT("."), false},
        {"dynamic.ini cannot be written", true, fullIni, fullIni,
         wxT("; dynamic.ini, which could not be written, lists it as 'tom.test' until the settings are saved again; "
             "its settings.php still gives the address of 'tom.test'."),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString expected = c.failure + wxT("\n") + taken + wxT(" The site stays listed as 'jerry.test'") + c.stays;
        bool planted = false;
        for (int attempt = 0; attempt < 50 && !planted; ++attempt) {
            MakeSites();
            if (!c.fullDisk) {
                ASSERT_TRUE(wxRemoveFile(Folder(kOld) + wxT("/settings.php")));
            }
            const size_t diskLimit = ReadBytes(Stack().HostsPath()).size() + 64;
            ASSERT_LT(diskLimit, ReadBytes(Stack().DynamicIniPath()).size());
            const std::string oldDir(Folder(kOld).fn_str());
            std::atomic<bool> stop{false};
            std::atomic<bool> made{false};
            std::thread planter([&] {
                while (!stop.load()) {
                    if (mkdir(oldDir.c_str(), 0755) == 0) {
                        made.store(true);
                        return;
                    }
                }
            });
            const std::string listBefore = ListInMemory();
            const std::string savedBefore = ListOf(Stack().SavedDynamic().sites);
            LogRecorder log;
            wxString message;
            {
                std::unique_ptr<FullDisk> full(c.fullDisk ? new FullDisk(diskLimit) : nullptr);
                message = ErrorOf([&] { Mgr().RenameSite(kOld, kNew); });
            }
            stop.store(true);
            planter.join();
            planted = made.load();
            if (!planted) {
                // The undo won: the rename is undone whole, and its error
                // names the file where the folder is again.
                EXPECT_EQ(message, c.undone);
                EXPECT_TRUE(Mgr().SiteExists(kOld));
                continue;
            }
            if (c.moreLines) {
                EXPECT_TRUE(message.StartsWith(expected + wxT("\n"))) << message;
            } else {
                EXPECT_EQ(message, expected);
            }
            EXPECT_TRUE(log.Contains(taken)) << log.Dump();
            // Renamed in place of tom.test, in memory, and in dynamic.ini
            // when it could be written.
            std::string renamed = listBefore;
            renamed.replace(renamed.find("tom.test=tom.test "), 18, "");
            renamed.replace(renamed.find("current="), std::string::npos,
                            "jerry.test=jerry.test current=jerry.test latest=jerry.test");
            EXPECT_EQ(ListInMemory(), renamed);
            EXPECT_EQ(ListOf(Stack().SavedDynamic().sites), c.fullDisk ? savedBefore : renamed);
            EXPECT_EQ(ReadBytes(Folder(kNew) + wxT("/files/upload.txt")), "uploaded");
            EXPECT_EQ(TreeContents(Folder(kOld)).size(), 0u);
            EXPECT_TRUE(wxFileName::DirExists(Folder(kOld)));
            EXPECT_EQ(HostsAddress(Hosts(), "jerry.test"), "127.0.0.1");
            EXPECT_EQ(HostsAddress(Hosts(), "tom.test"), "");
            if (c.fullDisk) {
                EXPECT_NE(ReadBytes(Folder(kNew) + wxT("/settings.php")).find("tom.test"), std::string::npos);
                continue;
            }
            EXPECT_NE(Vhosts().find("ServerName jerry.test\n"), std::string::npos) << Vhosts();
            EXPECT_EQ(Vhosts().find("ServerName tom.test\n"), std::string::npos) << Vhosts();
        }
        EXPECT_TRUE(planted) << "the old name was never taken in time";
    }
}

// The owner of a codebase (nobody) puts a link to a folder of root's in
// place of the new site folder, or of the sites folder itself: the rename
// is refused, nothing moves into or inside root's folder, and the site
// stays where and as it was.
TEST_F(RenameSite, APlantedLinkInAnotherUsersCodebaseIsNeverFollowed)
{
    TempDir dir;
    const wxString codebase = dir.File(wxT("theirs"));
    const wxString sites = codebase + wxT("/sites");
    ASSERT_TRUE(wxFileName::Mkdir(sites, 0755, wxPATH_MKDIR_FULL));
    const wxString rootOnly = dir.File(wxT("root only"));
    ASSERT_TRUE(wxFileName::Mkdir(rootOnly + wxT("/") + kOld, 0755, wxPATH_MKDIR_FULL));
    WriteBytes(rootOnly + wxT("/") + kOld + wxT("/settings.php"), "root's own\n");
    ASSERT_EQ(chmod(rootOnly.fn_str(), 0700), 0);
    for (const wxString& folder : {codebase, sites})
        ASSERT_EQ(chown(folder.fn_str(), Uid("nobody"), Uid("nobody")), 0);

    orvSiteInfo site = Stack().NewSite(kOld, wxT("tom_db"));
    site.codebaseDir = codebase;
    Mgr().CreateSite(site);
    const auto rootTree = TreeContents(rootOnly);
    const auto asNobody = [](const std::function<bool()>& act) { return RunAsUser("nobody", act); };

    struct Case {
        const char* what;
        wxString link;
        wxString realSites;  // where the sites folder is once the link is planted
        wxString message;
    } cases[] = {
        {"the new site folder", sites + wxT("/") + kNew, sites, CannotRename(sites, kNew) + wxT("\nFile exists")},
        {"the sites folder", sites, codebase + wxT("/sites.real"),
         CannotRename(sites, kNew) + wxT("\nA link where other users can write is not followed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(asNobody([&] {
                      return (c.realSites == sites || rename(sites.fn_str(), c.realSites.fn_str()) == 0) &&
                             symlink(rootOnly.fn_str(), c.link.fn_str()) == 0;
                  }),
                  0);
        const auto siteTree = TreeContents(c.realSites + wxT("/") + kOld);
        ASSERT_FALSE(siteTree.empty());
        const SiteStack::State before = Stack().Snapshot();

        EXPECT_EQ(ErrorOf([&] { Mgr().RenameSite(kOld, kNew); }), c.message);
        EXPECT_TRUE(SameState(before, Stack().Snapshot()));
        EXPECT_EQ(TreeContents(rootOnly), rootTree);
        EXPECT_EQ(TreeContents(c.realSites + wxT("/") + kOld), siteTree);
        struct stat st {};
        EXPECT_EQ(lstat(c.link.fn_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_TRUE(Mgr().SiteExists(kOld));

        ASSERT_EQ(unlink(c.link.fn_str()), 0);
        if (c.realSites != sites) {
            ASSERT_EQ(rename(c.realSites.fn_str(), sites.fn_str()), 0);
        }
    }
}

}  // namespace
