// Whose rights the program's file operations run with, on the calling
// thread.
//
// Where another user can change the way to a file (their codebase, a folder
// of theirs, a folder of root's inside one of theirs, which they can move),
// the program acts with that user's rights, never root's: the thread's
// filesystem user, group and groups become theirs (setfsuid, setfsgid and
// the raw setgroups call, which unlike the C library's wrappers change this
// thread alone). The kernel then drops the capabilities that pass over a
// file's permissions and owner (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_CHOWN, CAP_FOWNER...), so whatever that user puts on the way (a link,
// a folder swapped in, a name looked up twice) reaches only what they could
// reach themselves. Root's own rights are used only where root alone can
// change every folder from "/" down.
//
// An orvActingAs scope starts acting as the program's own user and gives the
// thread back, when it ends, the identity it had before. The folder walk
// (folder_walk.h) takes on, in the innermost scope of the thread, the user
// of each folder it enters; a walk with no scope to switch in refuses such
// a folder.
//
// A user's group list is read from the user database when an operation
// first takes them on (the outermost scope of the thread is the operation)
// and forgotten when that scope ends: a user taken out of a group, or
// removed, counts from the next operation on, as for the programs the
// program starts as that user (platform/run_as.h), which read it the same
// way.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

struct orvActingIdentity;

class orvActingAs {
public:
    // Acts as the program's own user (root) from here, whatever the thread
    // acted as before: every path is judged from "/" on its own.
    orvActingAs();
    // Acts as uid from here (as the program's own user for its uid): no
    // change at all when the thread acts as uid already. *err is 0, or why
    // uid could not be taken on, as for Become.
    orvActingAs(uid_t uid, int* err);
    // Acts as the program's own user and never switches: a walk in this
    // scope refuses every folder that root alone cannot change.
    enum RootsOnlyTag { RootsOnly };
    explicit orvActingAs(RootsOnlyTag);
    // Back to the identity the thread had when the scope began. A kernel
    // that refuses it ends the program: it never goes on with rights it
    // was not meant to have, nor silently without the ones it needs. So
    // does a scope that ends while an inner one is still open, or on
    // another thread than the one that opened it: the identity it would
    // give back is not the one that thread has.
    ~orvActingAs();
    orvActingAs(const orvActingAs&) = delete;
    orvActingAs& operator=(const orvActingAs&) = delete;

    // Takes on uid's rights (their group and every group of theirs, as the
    // user database gives them) for the rest of the scope. 0, or the
    // reason it could not be done (orvRefusedUnknownUser for a uid the user
    // database does not know, orvRefusedIdentityNotTaken when the kernel
    // did not give the thread that user's group and groups), the thread's
    // identity then unchanged.
    int Become(uid_t uid);
    // The user acted as now.
    uid_t Uid() const;

    // The innermost scope of the calling thread, or nullptr.
    static orvActingAs* Innermost();

private:
    // Makes the scope the thread's innermost, once its switch is done.
    void Publish();
    // Takes on the owner of the folder fd, of status st, in the innermost
    // scope, for the folder walks; one that may not switch (or none)
    // refuses the folder. 0 or the refusal.
    static int EnterAsOwner(int fd, const struct stat& st);

    orvActingAs* m_outer;
    // The identity to give back: none for the program's own.
    std::shared_ptr<const orvActingIdentity> m_before;
    std::thread::id m_thread;
    bool m_rootsOnly = false;

    friend int orvEnterPathFolder(int fd, const struct stat& st);
    friend int orvEnterTreeFolder(int fd, const struct stat& st);
};

// The user whose rights the calling thread's file operations have now.
uid_t orvActingUid();

// The program's own user (root).
uid_t orvProgramUid();

// How the folder walk judges a folder it enters on the way down a path,
// with status st, acting as the innermost scope's user: the folder's owner,
// when not root, is taken on (a second user on the way is refused,
// orvRefusedTwoUsers); a folder that others than its owner may change (its
// group or everybody may write, without the sticky bit that keeps each
// name to its owner) is refused, orvRefusedSharedFolder. 0 when the walk
// may go on in it.
int orvEnterPathFolder(int fd, const struct stat& st);

// The same for a folder a tree walk (a copy, a removal, a hand-over to the
// web server) enters below its top: while the program acts as its own
// user, a folder of another user is entered as that user and a folder of
// root's that others may change is refused; once it acts as another user,
// that user goes on and the kernel judges what they may do. The caller
// holds a scope of its own around what it does in the folder, so that its
// siblings are judged again as they were. 0 when the walk may go on.
int orvEnterTreeFolder(int fd, const struct stat& st);

// The folder of the thread's last refusal by orvEnterPathFolder or
// orvEnterTreeFolder since the last fresh orvActingAs scope began, for the
// message: its path, its owner (the user who could not be taken on, for a
// failed switch) and the user the program acted as when it met it. A
// refusal met outside a folder (a scope that could not take on its user,
// orvMayStartProgram) has an empty path, the user in owner. nullptr when
// there was none.
struct orvRefusedFolder {
    std::string path;
    uid_t owner;
    uid_t acting;
};
const orvRefusedFolder* orvLastRefusedFolder();
// Forgets that refusal, once the caller has said where it was its own way.
void orvForgetRefusedFolder();
