// Every copy root makes of a file keeps its holes: somebody else's archive
// of 2 GiB that takes no disk blocks (ftruncate and a few bytes written)
// becomes a copy of the same length and the same bytes that takes none
// either, never 2 GiB written by root.
#include "platform/folder_trees.h"
#include "platform/run_as.h"
#include "platform/safe_files.h"
#include "platform/user_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orvtest::TempDir;

namespace {

const uid_t kNobody = 65534;
const off_t kLength = off_t(2) << 30;
// What a copy may take on disk at the most: the blocks of its few bytes
// and of the file system's own records, far below the length.
const off_t kMostDiskBytes = off_t(1) << 20;

// The bytes written into the sparse file, at their offsets; the rest is
// holes.
const std::vector<std::pair<off_t, std::string>> kParts = {
    {0, "head of the archive"},
    {off_t(1) << 30, "in the middle"},
    {kLength - 4, "tail"},
};

struct stat StatOf(const wxString& path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.fn_str(), &st), 0) << path.utf8_str();
    return st;
}

// Makes the sparse file at path, of owner uid.
void MakeSparse(const wxString& path, uid_t uid)
{
    const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.utf8_str();
    EXPECT_EQ(ftruncate(fd, kLength), 0);
    for (const auto& part : kParts)
        EXPECT_EQ(pwrite(fd, part.second.data(), part.second.size(), part.first),
                  static_cast<ssize_t>(part.second.size()));
    EXPECT_EQ(fchown(fd, uid, uid), 0);
    close(fd);
}

std::string ReadAt(const wxString& path, off_t offset, size_t size)
{
    std::string bytes(size, '\0');
    const int fd = open(path.fn_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? pread(fd, &bytes[0], size, offset) : -1;
    if (fd >= 0)
        close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// The copy has the length of a file MakeSparse made and its bytes around
// each part (two blocks' worth, zeros included), on next to no disk
// blocks.
void ExpectSparseCopy(const wxString& copy)
{
    const struct stat st = StatOf(copy);
    EXPECT_EQ(st.st_size, kLength);
    EXPECT_LE(off_t(st.st_blocks) * 512, kMostDiskBytes) << st.st_blocks << " blocks";
    for (const auto& part : kParts) {
        const off_t start = part.first & ~off_t(4095);
        const size_t size = static_cast<size_t>(std::min<off_t>(8192, kLength - start));
        std::string expected(size, '\0');
        expected.replace(static_cast<size_t>(part.first - start), part.second.size(), part.second);
        EXPECT_EQ(ReadAt(copy, start, size), expected) << "at " << start;
    }
}

}  // namespace

TEST(SparseCopies, EveryCopyOfAFileOfHolesIsHolesAgain)
{
    TempDir dir;
    {
        // Where the file system keeps no holes, there is nothing to keep.
        const wxString probe = dir.File(wxT("probe"));
        MakeSparse(probe, 0);
        if (off_t(StatOf(probe).st_blocks) * 512 > kMostDiskBytes)
            GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    orvUserIdentity nobody;
    ASSERT_EQ(orvLookUpUser(kNobody, &nobody), 0);

    struct Case {
        const char* what;
        // Makes a file of nobody's with MakeSparse below to and copies it;
        // the copy's path in *copy. 0 or the copy's error.
        std::function<int(const TempDir& to, wxString* copy)> make;
    } cases[] = {
        {"the archive drush leaves, taken from the user's drop folder",
         [](const TempDir& to, wxString* copy) {
             orvUserDropFolder drop;
             const int err = drop.Create(wxT("orv-sparse-"), kNobody, kNobody);
             if (err != 0)
                 return err;
             MakeSparse(drop.File(wxT("archive")), kNobody);
             *copy = to.File(wxT("taken"));
             return drop.TakeFile(wxT("archive"), *copy);
         }},
        {"a tree copy (an imported codebase)",
         [](const TempDir& to, wxString* copy) {
             const wxString tree = to.File(wxT("tree"));
             if (mkdir(tree.fn_str(), 0755) != 0)
                 return errno;
             MakeSparse(tree + wxT("/big"), kNobody);
             *copy = to.File(wxT("copy/big"));
             return orvCopyTree(tree, to.File(wxT("copy")));
         }},
        {"a file copied into a new folder",
         [](const TempDir& to, wxString* copy) {
             MakeSparse(to.File(wxT("big")), kNobody);
             orvNewFolder folder;
             const int err = folder.Create(to.File(wxT("new")));
             *copy = to.File(wxT("new/big"));
             return err != 0 ? err : folder.CopyFile(to.File(wxT("big")), wxT("big"), 0644);
         }},
        {"a file handed to root where root chose",
         [](const TempDir& to, wxString* copy) {
             MakeSparse(to.File(wxT("big")), kNobody);
             *copy = to.File(wxT("handed"));
             return orvHandFileToUser(to.File(wxT("big")), *copy, orvUserIdentity());
         }},
        {"a file handed to a user where they chose",
         [&nobody](const TempDir& to, wxString* copy) {
             MakeSparse(to.File(wxT("big")), kNobody);
             const wxString theirs = to.File(wxT("theirs"));
             if (mkdir(theirs.fn_str(), 0755) != 0 || chown(theirs.fn_str(), kNobody, kNobody) != 0)
                 return errno;
             *copy = theirs + wxT("/handed");
             return orvHandFileToUser(to.File(wxT("big")), *copy, nobody);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir to;
        wxString copy;
        ASSERT_EQ(c.make(to, &copy), 0);
        ExpectSparseCopy(copy);
    }
}
