// A rename within one folder, as root in a folder other users may own: what
// is at the new name is never replaced or followed, a link is moved as a
// link, a link in place of the folder is refused, and the check without
// the rename reports what the rename would meet.
#include "platform/folder_trees.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <cerrno>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using orvtest::ReadBytes;
using orvtest::RunAsUser;
using orvtest::TempDir;
using orvtest::WriteBytes;

namespace {

bool IsLink(const wxString& path)
{
    struct stat st = {};
    return lstat(path.fn_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(RenameInFolder, WhatIsAtTheNewNameStaysAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const wxString& dir)> plant;  // at dir/to
        std::function<bool(const wxString& dir)> intact;
    } cases[] = {
        // rename(2) would put the folder in the place of an empty one.
        {"an empty folder", [](const wxString& dir) { ASSERT_TRUE(wxMkdir(dir + wxT("/to"))); },
         [](const wxString& dir) {
             return wxFileName::DirExists(dir + wxT("/to/")) && !wxFileName::Exists(dir + wxT("/to/keep"));
         }},
        {"a file", [](const wxString& dir) { WriteBytes(dir + wxT("/to"), "theirs"); },
         [](const wxString& dir) { return ReadBytes(dir + wxT("/to")) == "theirs"; }},
        {"a link to another folder",
         [](const wxString& dir) {
             ASSERT_TRUE(wxMkdir(dir + wxT("/elsewhere")));
             ASSERT_EQ(symlink("elsewhere", (dir + wxT("/to")).fn_str()), 0);
         },
         [](const wxString& dir) {
             return IsLink(dir + wxT("/to")) && !wxFileName::Exists(dir + wxT("/elsewhere/keep"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const wxString dir = tmp.Path();
        ASSERT_TRUE(wxMkdir(dir + wxT("/from")));
        WriteBytes(dir + wxT("/from/keep"), "site");
        c.plant(dir);

        EXPECT_EQ(orvCheckRenameInFolder(dir, wxT("from"), wxT("to")), EEXIST);
        EXPECT_EQ(orvRenameInFolder(dir, wxT("from"), wxT("to")), EEXIST);
        EXPECT_TRUE(c.intact(dir));
        EXPECT_EQ(ReadBytes(dir + wxT("/from/keep")), "site");
    }
}

TEST(RenameInFolder, MovesTheEntryItself)
{
    TempDir tmp;
    const wxString dir = tmp.Path();
    ASSERT_TRUE(wxMkdir(dir + wxT("/site")));
    WriteBytes(dir + wxT("/site/keep"), "site");
    EXPECT_EQ(orvCheckRenameInFolder(dir, wxT("site"), wxT("moved")), 0);
    EXPECT_EQ(orvRenameInFolder(dir, wxT("site"), wxT("moved")), 0);
    EXPECT_EQ(ReadBytes(dir + wxT("/moved/keep")), "site");
    EXPECT_FALSE(wxFileName::Exists(dir + wxT("/site"), wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW));

    // A link is moved as a link; what it leads to stays where it is.
    ASSERT_EQ(symlink("moved", (dir + wxT("/link")).fn_str()), 0);
    EXPECT_EQ(orvRenameInFolder(dir, wxT("link"), wxT("link2")), 0);
    EXPECT_TRUE(IsLink(dir + wxT("/link2")));
    EXPECT_EQ(ReadBytes(dir + wxT("/moved/keep")), "site");

    EXPECT_EQ(orvCheckRenameInFolder(dir, wxT("gone"), wxT("x")), ENOENT);
    EXPECT_EQ(orvRenameInFolder(dir, wxT("gone"), wxT("x")), ENOENT);
    // Single names only: nothing is reached through another folder.
    for (const wxChar* bad : {wxT(""), wxT("."), wxT(".."), wxT("moved/keep"), wxT("../x")}) {
        EXPECT_EQ(orvCheckRenameInFolder(dir, wxT("moved"), bad), EINVAL) << wxString(bad).utf8_str();
        EXPECT_EQ(orvRenameInFolder(dir, wxT("moved"), bad), EINVAL) << wxString(bad).utf8_str();
        EXPECT_EQ(orvRenameInFolder(dir, bad, wxT("x")), EINVAL) << wxString(bad).utf8_str();
    }
    EXPECT_EQ(ReadBytes(dir + wxT("/moved/keep")), "site");
}

// The folder itself swapped by its owner (nobody) for a link to root's
// folder: refused, and nothing there is renamed.
TEST(RenameInFolder, ALinkInPlaceOfTheFolderIsRefused)
{
    TempDir tmp;
    const wxString theirs = tmp.File(wxT("theirs"));
    const wxString rootOnly = tmp.File(wxT("root only"));
    ASSERT_TRUE(wxMkdir(theirs));
    ASSERT_TRUE(wxMkdir(rootOnly, 0700));
    ASSERT_TRUE(wxMkdir(rootOnly + wxT("/site")));
    ASSERT_EQ(chown(theirs.fn_str(), 65534, 65534), 0);
    const wxString link = theirs + wxT("/sites");
    ASSERT_EQ(RunAsUser("nobody", [&] { return symlink(rootOnly.fn_str(), link.fn_str()) == 0; }), 0);

    EXPECT_EQ(orvCheckRenameInFolder(link, wxT("site"), wxT("moved")), ELOOP);
    EXPECT_EQ(orvRenameInFolder(link, wxT("site"), wxT("moved")), ELOOP);
    EXPECT_TRUE(wxFileName::DirExists(rootOnly + wxT("/site")));
    EXPECT_FALSE(wxFileName::Exists(rootOnly + wxT("/moved"), wxFILE_EXISTS_ANY));
}

// The checks are made with the rights of the user the walk takes on in
// their folder, as the act will be, not root's: a folder its owner may not
// write in, or a folder of root's in theirs, fails the check as it fails
// the act.
TEST(RenameInFolder, TheCheckJudgesAsTheUserWhoWillAct)
{
    TempDir tmp;
    const wxString theirs = tmp.File(wxT("theirs"));
    ASSERT_TRUE(wxMkdir(theirs));
    struct Case {
        const char* what;
        const wxChar* name;
        uid_t owner;
        int mode;
        int expected;
    } cases[] = {
        {"a folder of theirs", wxT("open"), 65534, 0755, 0},
        {"a folder of theirs they may not write in", wxT("closed"), 65534, 0555, EACCES},
        {"a folder of root's in theirs", wxT("roots"), 0, 0755, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString dir = theirs + wxT("/") + c.name;
        ASSERT_TRUE(wxMkdir(dir));
        WriteBytes(dir + wxT("/from"), "x");
        ASSERT_EQ(chown(dir.fn_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(dir.fn_str(), c.mode), 0);
    }
    ASSERT_EQ(chown(theirs.fn_str(), 65534, 65534), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString dir = theirs + wxT("/") + c.name;
        EXPECT_EQ(orvCheckWritableFolder(dir), c.expected);
        EXPECT_EQ(orvCheckRenameInFolder(dir, wxT("from"), wxT("to")), c.expected);
        // The act meets what the check said.
        EXPECT_EQ(orvRenameInFolder(dir, wxT("from"), wxT("to")), c.expected);
        EXPECT_EQ(orvtest::FileExists(dir + wxT("/to")), c.expected == 0);
    }
}

}  // namespace
