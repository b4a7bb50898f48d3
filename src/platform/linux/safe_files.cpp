#include "platform/safe_files.h"

#include "platform/descriptors.h"
#include "platform/folder_trees.h"
#include "platform/linux/acting_user.h"
#include "platform/linux/folder_walk.h"
#include "platform/os_linux.h"
#include "platform/run_as.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTempMark = ".orvtmp-";
const char* const kBackupMark = ".orvbak-";
const int kNameAttempts = 100;

// A new hidden file beside name in the folder dirFd, "." + name + mark +
// random characters. Never an existing name, never through a link; not
// inherited by children.
int CreateBeside(int dirFd, const std::string& name, const char* mark, mode_t mode, std::string* created)
{
    const std::string stem = "." + name + mark;
    for (int i = 0; i < kNameAttempts; ++i) {
        const std::string candidate = stem + orvRandomSuffix();
        const int fd =
            openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *created = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The file or folder of root's that the thread's last act, acting as
// another user, was refused on (orvRefusedRootsEntry), and that user.
thread_local std::string t_rootsEntry;
thread_local uid_t t_rootsEntryActing = 0;

// Keeps errno across a clean-up call.
void UnlinkQuietly(int dirFd, const std::string& name)
{
    const int saved = errno;
    unlinkat(dirFd, name.c_str(), 0);
    errno = saved;
}

// Whether the user acted as owns the folder or file open as fd, of status
// st, and may not write it as it is: Drupal's installer leaves a site's
// folder at 0555 and its settings.php at 0444. Root needs no write
// permission, and another user's modes are never the user acted as's to
// change.
bool OwnerLacksWriteBit(int fd, const struct stat& st)
{
    const uid_t acting = orvActingUid();
    return acting != orvProgramUid() && st.st_uid == acting && LinuxUtil::IsReadOnly(fd);
}

// The read-only attribute of a folder or file of the user acted as cleared
// for one rewrite, through its descriptor fd, never a path, and set again
// by Restore, or when the object goes should the rewrite fail before: the
// mode is then exactly what it was.
class OwnerWriteBit {
public:
    OwnerWriteBit(int fd, const struct stat& st) : m_fd(fd), m_needed(OwnerLacksWriteBit(fd, st)) {}
    ~OwnerWriteBit()
    {
        const int saved = errno;
        Restore();
        errno = saved;
    }
    OwnerWriteBit(const OwnerWriteBit&) = delete;
    OwnerWriteBit& operator=(const OwnerWriteBit&) = delete;

    // 0 or the system's error code.
    int Give()
    {
        if (!m_needed || m_given)
            return 0;
        if (!LinuxUtil::SetReadOnly(m_fd, false))
            return errno;
        m_given = true;
        return 0;
    }
    // 0 or the system's error code.
    int Restore()
    {
        if (!m_given)
            return 0;
        m_given = false;
        return LinuxUtil::SetReadOnly(m_fd, true) ? 0 : errno;
    }

private:
    int m_fd;
    bool m_needed;
    bool m_given = false;
};

// act() (0 or the system's error code) with the owner's write bit on the
// folder or file fd, of status st, for its time (OwnerWriteBit): its error,
// else the one of putting the mode back.
template <class Act>
int WithOwnerWriteBit(int fd, const struct stat& st, Act act)
{
    OwnerWriteBit writable(fd, st);
    int err = writable.Give();
    if (err == 0)
        err = act();
    const int restored = writable.Restore();
    return err != 0 ? err : restored;
}

// The file written where it is (through a link, into a mount point). The
// old contents go to a backup file beside it first, their holes kept (a
// file of another user's may be gigabytes of nothing on no disk blocks);
// should the program die half-way, that copy is what is left of them. A
// write that fails puts the old contents back from the copy and removes
// it; only when even that fails does the copy stay for the user. judgedFd
// holds the file as ReplaceAt opened and judged it: the write goes to that
// very file, through the descriptor opened anew for writing, whatever is at
// name by now (name only places the backup beside it).
int WriteInPlaceOpened(int dirFd, const std::string& name, int judgedFd, const char* data, size_t size)
{
    orvFd fd(orvReopenFile(judgedFd, O_RDWR));
    if (!fd.IsOpen())
        return errno;

    std::string backup;
    orvFd bfd(CreateBeside(dirFd, name, kBackupMark, 0600, &backup));
    if (!bfd.IsOpen())
        return errno;
    // Read back from for a restore: the copy itself, never its name again.
    const orvFd saved(orvReopenFile(bfd.Get(), O_RDONLY));
    int err = saved.IsOpen() ? orvCopyBytes(fd.Get(), bfd.Get()) : errno;
    if (err == 0 && fsync(bfd.Get()) != 0)
        err = errno;
    if (close(bfd.Release()) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        unlinkat(dirFd, backup.c_str(), 0);
        return err;
    }
    // A new name or a removed one only lasts once its folder is on disk.
    fsync(dirFd);

    err = orvWriteAllAt(fd.Get(), data, size, 0);
    if (err == 0 && ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
        err = errno;
    if (err == 0 && fsync(fd.Get()) != 0)
        err = errno;
    if (err != 0) {
        // The file emptied first, the old contents then need no more room
        // than they had.
        const bool restored =
            ftruncate(fd.Get(), 0) == 0 && orvCopyBytes(saved.Get(), fd.Get()) == 0 && fsync(fd.Get()) == 0;
        if (restored)
            unlinkat(dirFd, backup.c_str(), 0);
        return err;
    }
    if (close(fd.Release()) != 0)
        return errno;
    unlinkat(dirFd, backup.c_str(), 0);
    fsync(dirFd);
    return 0;
}

// WriteInPlaceOpened on the file judgedFd, whose status is st: a read-only
// file of the user acted as is theirs to write for the time the write
// takes, and has its exact mode back after it, written or not.
int WriteInPlace(int dirFd, const std::string& name, int judgedFd, const struct stat& st, const char* data,
                 size_t size)
{
    return WithOwnerWriteBit(judgedFd, st,
                             [&] { return WriteInPlaceOpened(dirFd, name, judgedFd, data, size); });
}

// The rewrite of name in the folder dirFd, once the file there (file, of
// status st, when exists) is judged, and the folder writable.
int ReplaceJudged(int dirFd, const std::string& name, int file, const struct stat& st, bool exists,
                  bool throughLink, const char* bytes, size_t size)
{
    // A link stays a link and its target the file (one that leads nowhere
    // is not made to lead somewhere); a second name of the file must see the
    // new contents as well.
    if (throughLink || (exists && st.st_nlink > 1))
        return exists ? WriteInPlace(dirFd, name, file, st, bytes, size) : ENOENT;

    // A new file is made as any other (the umask applies); an existing one
    // is replaced by a private copy until it has the old file's mode.
    std::string tmp;
    const int fd = CreateBeside(dirFd, name, kTempMark, exists ? 0600 : 0666, &tmp);
    if (fd < 0)
        return errno;

    int err = 0;
    bool inPlace = false;
    struct stat made;
    if (exists && fstat(fd, &made) != 0)
        err = errno;
    else if (exists) {
        // The owner first: a change of owner clears set-id bits. Acting as
        // another user, the program can give the new file no owner but
        // them, and the old one is then written in place, as they may.
        if ((st.st_uid != made.st_uid || st.st_gid != made.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
            inPlace = true;
        else if (fchmod(fd, st.st_mode & 07777) != 0)
            err = errno;
    }
    if (err == 0 && !inPlace) {
        err = orvWriteAllAt(fd, bytes, size, 0);
        if (err == 0 && fsync(fd) != 0)
            err = errno;
    }
    if (close(fd) != 0 && err == 0 && !inPlace)
        err = errno;
    if (err == 0 && !inPlace && renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
        err = errno;
        // A mount point cannot be renamed over, nor can a file of another
        // file system.
        if (err == EBUSY || err == EXDEV) {
            err = 0;
            inPlace = true;
        }
    }
    if (err != 0 || inPlace) {
        UnlinkQuietly(dirFd, tmp);
        return inPlace ? WriteInPlace(dirFd, name, file, st, bytes, size) : err;
    }
    fsync(dirFd);
    return 0;
}

// orvReplaceFile on the name in the open folder dirFd, which it may replace
// by the folder a trusted link leads to.
int ReplaceAt(int* dirFd, std::string* name, const char* bytes, size_t size)
{
    // The name is looked up once: what is judged here, and written in place
    // below, is the file this open found.
    struct stat st;
    bool throughLink = false;
    bool missing = false;
    const orvFd file(orvOpenLastPart(dirFd, name, &st, &throughLink, &missing));
    if (!file.IsOpen() && !missing)
        return errno;
    const bool exists = file.IsOpen();
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (exists && !S_ISREG(st.st_mode))
        return EINVAL;
    struct stat dirSt;
    if (fstat(*dirFd, &dirSt) != 0)
        return errno;
    int err = exists ? orvCheckEntry(dirSt, st, true) : 0;
    if (err != 0)
        return err;
    // New names go into the folder, and a backup or the old name leaves it:
    // a read-only folder of the user acted as is theirs to write in for
    // that time, and has its exact mode back after it, whatever happened.
    return WithOwnerWriteBit(*dirFd, dirSt, [&] {
        return ReplaceJudged(*dirFd, *name, file.Get(), st, exists, throughLink, bytes, size);
    });
}

// Opens the regular file name in the folder dirFd (replaced as ReplaceAt
// replaces it) for reading, and judges it as orvReplaceFile judges it, for
// reading or forWriting; its status in *st. The descriptor (O_NONBLOCK, as
// orvOpenEntry opens a file), or -1 with errno set.
int OpenJudgedAt(int* dirFd, std::string* name, bool forWriting, struct stat* st)
{
    // The file is judged as it was opened: the name is looked up once.
    struct stat dirSt;
    bool throughLink = false;
    bool missing = false;
    orvFd fd(orvOpenLastPart(dirFd, name, st, &throughLink, &missing));
    int err = fd.IsOpen() ? 0 : orvBlameRootsEntry(errno, *dirFd, *name, false);
    if (err == 0 && fstat(*dirFd, &dirSt) != 0)
        err = errno;
    if (err == 0 && !S_ISREG(st->st_mode))
        err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    else if (err == 0)
        err = orvCheckEntry(dirSt, *st, forWriting);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return fd.Release();
}

}  // namespace

int orvBlameRootsEntry(int err, int fd, const std::string& name, bool inFolder)
{
    if ((err != EACCES && err != EPERM) || fd < 0 || orvActingUid() == orvProgramUid())
        return err;
    struct stat st;
    std::string path = orvDescriptorPath(fd);
    if (!name.empty() && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == 0)
        path += (path == "/" ? "" : "/") + name;
    else if ((!name.empty() && !inFolder) || fstat(fd, &st) != 0 || st.st_uid != 0)
        return err;
    t_rootsEntry = path;
    t_rootsEntryActing = orvActingUid();
    return orvRefusedRootsEntry;
}

// ---------------------------------------------------------------------------
// orvFileInFolder

orvFileInFolder::orvFileInFolder(const wxString& path)
    // As whoever can change the way to the file (platform/linux/acting_user.h).
    : m_as(new orvActingAs)
{
    const std::string p(path.fn_str());
    if (p.empty()) {
        m_err = ENOENT;
        return;
    }
    m_dir.Reset(orvOpenParentFolder(p, &m_name));
    if (!m_dir.IsOpen())
        m_err = errno;
}

// The scope ends after the folder is closed; errno stays the last step's.
orvFileInFolder::~orvFileInFolder()
{
    const int saved = errno;
    m_dir.Reset();
    m_as.reset();
    errno = saved;
}

int orvFileInFolder::StepFolder(orvFd* dir, std::string* name) const
{
    if (m_err != 0) {
        errno = m_err;
        return -1;
    }
    // The thread acts with the rights the walk took on only while this
    // object's scope is its innermost one.
    if (orvActingAs::Innermost() != m_as.get()) {
        errno = EBUSY;
        return -1;
    }
    // A copy of the folder's descriptor: a link the step follows replaces
    // it (orvOpenLastPart), and the next step starts from the folder again.
    dir->Reset(fcntl(m_dir.Get(), F_DUPFD_CLOEXEC, 0));
    *name = m_name;
    return dir->Get();
}

int orvFileInFolder::OpenToRead(bool* inOthersTree) const
{
    orvFd dir;
    std::string name;
    if (StepFolder(&dir, &name) < 0)
        return -1;
    int dirFd = dir.Release();
    struct stat st;
    orvFd fd(OpenJudgedAt(&dirFd, &name, false, &st));
    close(dirFd);
    if (inOthersTree)
        *inOthersTree = orvActingUid() != orvProgramUid();
    // Opened not to wait for a FIFO's writer; a file reads the same.
    if (fd.IsOpen() && fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

int orvFileInFolder::Replace(const void* data, size_t size) const
{
    orvFd dir;
    std::string name;
    if (StepFolder(&dir, &name) < 0)
        return errno;
    int dirFd = dir.Release();
    const int err = ReplaceAt(&dirFd, &name, static_cast<const char*>(data), size);
    const int told = orvBlameRootsEntry(err, dirFd, name, true);
    close(dirFd);
    return told;
}

int orvFileInFolder::CheckWritable() const
{
    orvFd dir;
    std::string name;
    if (StepFolder(&dir, &name) < 0)
        return errno;
    int dirFd = dir.Release();
    struct stat st;
    const orvFd fd(OpenJudgedAt(&dirFd, &name, true, &st));
    close(dirFd);
    if (!fd.IsOpen())
        return errno;
    // The very file judged, opened anew for writing: nothing is created or
    // truncated, whatever is at its name by now.
    const orvFd writer(orvReopenFile(fd.Get(), O_WRONLY));
    if (writer.IsOpen())
        return 0;
    // A read-only file of the user acted as: the rewrite gives them the
    // right to write it as it needs it.
    const int err = errno;
    if (err == EACCES && OwnerLacksWriteBit(fd.Get(), st))
        return 0;
    return orvBlameRootsEntry(err, fd.Get(), std::string(), false);
}

int orvReplaceFile(const wxString& path, const void* data, size_t size)
{
    return orvFileInFolder(path).Replace(data, size);
}

int orvOpenToRead(const wxString& path)
{
    return orvFileInFolder(path).OpenToRead();
}

int orvCheckWritable(const wxString& path)
{
    return orvFileInFolder(path).CheckWritable();
}

int orvReadFile(const wxString& path, std::string* bytes)
{
    const int fd = orvOpenToRead(path);
    if (fd < 0)
        return errno;
    off_t size = 0;
    const int err = orvReadWhole(fd, bytes, &size);
    close(fd);
    return err;
}

int orvReadWhole(int fd, std::string* bytes, off_t* size, size_t cap)
{
    bytes->clear();
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    *size = st.st_size;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > cap)
        return EFBIG;
    // Read straight into the result, to the end wherever it is by now: the
    // file's owner may make it grow while it is read. A byte more than its
    // length is asked for to see that end; the room grows, when it must,
    // to one byte past the cap at most.
    std::string all(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == all.size()) {
            if (got > cap) {
                *size = static_cast<off_t>(got);
                return EFBIG;
            }
            const size_t room = cap < SIZE_MAX ? cap + 1 : cap;
            all.resize(std::min(room, std::max<size_t>(got * 2, 4096)));
        }
        const ssize_t n = pread(fd, &all[got], all.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > cap) {
        *size = static_cast<off_t>(got);
        return EFBIG;
    }
    all.resize(got);
    *size = static_cast<off_t>(got);
    bytes->swap(all);
    return 0;
}

int orvCreateFile(const wxString& path, int mode, const std::string& bytes)
{
    // As whoever can change the way to the file (platform/linux/acting_user.h).
    orvActingAs as;
    std::string name;
    const int dirFd = orvOpenParentFolder(std::string(path.fn_str()), &name);
    if (dirFd < 0)
        return errno;
    const int err = orvCreateFileAt(dirFd, name, -1, bytes.data(), bytes.size(), static_cast<mode_t>(mode));
    const int blamed = orvBlameRootsEntry(err, dirFd, name, true);
    close(dirFd);
    return blamed;
}

wxString orvRefusalText(int err)
{
    const orvRefusedFolder* refused = orvLastRefusedFolder();
    switch (err) {
    case ELOOP:
        return wxT("A link where other users can write is not followed.");
    case orvRefusedOwner:
        return wxT("The file belongs to another user, in a folder that other users can write.");
    case orvRefusedSecondName:
        return wxT("The file has a second name, in a folder that other users can write.");
    case orvRefusedSharedFolder:
        return refused ? wxString::Format(wxT("The folder '%s' can be changed by other users."), refused->path)
                       : wxString(wxT("The folder can be changed by other users."));
    case orvRefusedTwoUsers:
        return refused ? wxString::Format(wxT("The folder '%s' of %s lies in a folder of %s."), refused->path,
                                          orvUserName(refused->owner), orvUserName(refused->acting))
                       : wxString(wxT("The way to it runs through folders of two users."));
    case orvRefusedUnknownUser:
        if (!refused)
            return wxT("A folder on the way belongs to a user who is not in the user database.");
        return refused->path.empty()
                   ? wxString::Format(wxT("uid %lu is not in the user database."),
                                      static_cast<unsigned long>(refused->owner))
                   : wxString::Format(wxT("The folder '%s' belongs to uid %lu, who is not in the user database."),
                                      refused->path, static_cast<unsigned long>(refused->owner));
    case orvRefusedIdentityNotTaken:
        if (!refused)
            return wxT("The system did not give the program the user's groups to act with.");
        return wxString::Format(wxT("The system did not give the program the groups of %s (uid %lu) to act with%s."),
                                orvUserName(refused->owner), static_cast<unsigned long>(refused->owner),
                                refused->path.empty() ? wxString()
                                                      : wxString::Format(wxT(" in the folder '%s'"), refused->path));
    case orvRefusedChildWhileActing:
        return wxString::Format(wxT("No program is started while the program acts as %s: the program would keep "
                                    "that user's groups."),
                                refused ? orvUserName(refused->owner) : wxString(wxT("another user")));
    case orvRefusedDepth:
        return wxString::Format(wxT("The folder tree is more than %d levels deep."), orvMaxTreeDepth);
    case orvRefusedRootsEntry:
        return wxString::Format(wxT("'%s' belongs to root, inside a codebase where the panel acts with ")
                                    wxT("the rights of %s, who may not change it. Sites made by earlier versions of the ")
                                    wxT("panel hold such files: see 'Sites made by earlier versions' in the README."),
                                wxString(t_rootsEntry.c_str(), wxConvFile), orvUserName(t_rootsEntryActing));
    default:
        return wxString();
    }
}

wxString orvFailureReason(int err)
{
    const wxString refusal = orvRefusalText(err);
    return refusal.empty() ? wxSysErrorMsgStr(err) : refusal;
}

int orvRemoveFile(const wxString& path)
{
    // As whoever can change the way to the file (platform/linux/acting_user.h).
    orvActingAs as;
    std::string name;
    const int dirFd = orvOpenParentFolder(std::string(path.fn_str()), &name);
    if (dirFd < 0)
        return errno;
    const bool gone = unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    const int err = gone ? 0 : orvBlameRootsEntry(errno, dirFd, name, true);
    close(dirFd);
    return err;
}

// ---------------------------------------------------------------------------
// orvPrivateDir

orvPrivateDir::~orvPrivateDir()
{
    // Through descriptors, as every tree the program removes: links inside
    // are removed, never followed.
    if (!m_path.empty())
        orvRemoveTree(m_path);
}

int orvPrivateDir::Create(const wxString& prefix)
{
    if (m_fd.IsOpen())
        return EEXIST;
    // Only a temporary folder that nobody but root can change, all the way
    // from "/" (a sticky one of root's, /tmp, keeps root's names to root):
    // what another user can change, they can swap for a link between any
    // two looks, whatever TMPDIR names.
    std::string tempPath;
    const orvFd temp(orvOpenRootsFolder(std::string(wxFileName::GetTempDir().fn_str()), 0, &tempPath));
    if (!temp.IsOpen())
        return errno;
    const std::string stem(prefix.fn_str());
    for (int i = 0; i < kNameAttempts; ++i) {
        const std::string name = stem + orvRandomSuffix();
        if (mkdirat(temp.Get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        // Root's new name in root's folder: nobody else can put anything
        // in its place. The mode on the descriptor, whatever the umask.
        orvFd fd(openat(temp.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.IsOpen() || fchmod(fd.Get(), 0700) != 0) {
            const int err = errno;
            unlinkat(temp.Get(), name.c_str(), AT_REMOVEDIR);
            return err;
        }
        m_fd = std::move(fd);
        m_path = wxString(((tempPath == "/" ? "" : tempPath) + "/" + name).c_str(), wxConvFile);
        return 0;
    }
    return EEXIST;
}

wxString orvPrivateDir::File(const wxString& name) const
{
    return m_path + wxT("/") + name;
}

int orvPrivateDir::WriteFile(const wxString& name, const std::string& bytes) const
{
    if (!m_fd.IsOpen())
        return ENOENT;
    return orvCreateFileAt(m_fd.Get(), std::string(name.fn_str()), -1, bytes.data(), bytes.size(), 0600);
}
