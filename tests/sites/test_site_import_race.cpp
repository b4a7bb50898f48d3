// The import's copy of a site's folders out of another user's codebase,
// run over and over while that user (nobody) swaps the folders on the way,
// the old site's files folder and the new site's folder, each with a link
// to a folder only root may enter (renameat2 with RENAME_EXCHANGE). The
// copy reads nothing of root's and writes nothing outside the codebase.
#include "sites/site_import.h"
#include "sites/site_import_info.h"
#include "support/name_swapper.h"
#include "support/test_support.h"

#include "platform/folder_trees.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/filename.h>

#include <chrono>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvtest;

namespace {

std::string S(const wxString& path)
{
    return std::string(path.fn_str());
}

// Every file below path, links not followed.
size_t CountFiles(const wxString& path)
{
    wxArrayString all;
    wxDir::GetAllFiles(path, &all, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    return all.size();
}

}  // namespace

TEST(ImportRace, TheSiteFoldersCopyNeverLeavesTheCodebase)
{
    TempDir dir;
    const wxString outside = dir.File(wxT("outside"));
    ASSERT_TRUE(wxFileName::Mkdir(outside + wxT("/files"), 0700, wxPATH_MKDIR_FULL));
    WriteBytes(outside + wxT("/files/secret"), "root's secret");
    ASSERT_EQ(chmod(outside.fn_str(), 0700), 0);
    const wxString codebase = dir.File(wxT("codebase"));
    const wxString sites = codebase + wxT("/sites");
    ASSERT_TRUE(wxFileName::Mkdir(sites + wxT("/old.site/files/styles"), 0755, wxPATH_MKDIR_FULL));
    WriteBytes(sites + wxT("/old.site/files/styles/evil"), "* * * * * root evil\n");
    ASSERT_EQ(symlink(outside.fn_str(), (sites + wxT("/new.link")).fn_str()), 0);
    ASSERT_EQ(symlink((outside + wxT("/files")).fn_str(), (sites + wxT("/old.site/files.link")).fn_str()), 0);
    ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + S(codebase) + "'").c_str()), 0);
    const size_t before = CountFiles(outside);
    // Made as the import makes it, in nobody's codebase: nobody's folder.
    orvNewFolder target;
    ASSERT_EQ(target.Create(sites + wxT("/new.site")), 0);

    orvSiteImportInfo info;
    info.codebaseDir = codebase;
    info.oldSiteDir = wxT("old.site");
    info.host = wxT("new.site");
    NameSwapper swapper({{S(sites + wxT("/new.site")), S(sites + wxT("/new.link"))},
                         {S(sites + wxT("/old.site/files")), S(sites + wxT("/old.site/files.link"))}});
    ASSERT_TRUE(swapper.WaitForFirstSwap());
    long rounds = 0;
    long copied = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        try {
            orvCommandSiteImport::CopySiteDirs(info, target);
            ++copied;
        } catch (...) {
            // Refused as the race goes: a link met where nobody can write.
        }
        if (CountFiles(outside) != before || ReadBytes(outside + wxT("/files/secret")) != "root's secret")
            break;
    }
    EXPECT_GT(swapper.Swaps(), 0);
    EXPECT_TRUE(swapper.Stop()) << "the swapper could not run as nobody";
    EXPECT_GT(copied, 0) << rounds << " rounds";
    EXPECT_EQ(CountFiles(outside), before) << "after " << rounds << " rounds";
    EXPECT_EQ(ReadBytes(outside + wxT("/files/secret")), "root's secret");
    // Nothing of root's was copied into the codebase either.
    wxArrayString copies;
    wxDir::GetAllFiles(codebase, &copies, wxT("secret"), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN | wxDIR_NO_FOLLOW);
    EXPECT_EQ(copies.size(), 0u);
}
