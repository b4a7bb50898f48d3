// The APR layer of process creation: pools, process creation under the
// program's process-creation lock, pipe reading, adoption of a running
// process and the status check that turns an APR failure into an
// orvAprException.
//
// CCUtil::ExecEx runs every external program through it; the server
// objects start Apache and MariaDB with orvAprProcCreate and adopt a
// running server with orvAprOpenProc.
//
// The pipe trap: APR creates the child's ends of the standard-stream pipes
// inheritable (apr_procattr_io_set), and they stay open in the parent until
// the child has been forked. A child forked meanwhile by another thread
// inherits them and keeps the first child's output open after that child
// has ended. Whoever sets up pipes for a child therefore holds an
// orvAprProcLock from apr_procattr_io_set until orvAprProcCreate has
// returned; orvAprProcCreate takes the same (recursive) lock itself.
//
// No child keeps a descriptor of the program: every child that
// orvAprProcCreate makes has all descriptors above its three standard
// streams marked close-on-exec just before its exec (the toolkit, the
// client library and APR open theirs inheritable), so a server holds none
// of the panel's files, sockets or pipes for as long as it runs.
#pragma once

#include "platform/os_linux.h"

#include <apr_file_io.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>

#include <wx/string.h>

struct orvChildFolder;
struct orvUserIdentity;

// One APR memory pool, destroyed with the object.
class orvAprPool {
public:
    // Creates a pool, a child of parent when one is given. Throws
    // orvAprException when the pool cannot be created.
    explicit orvAprPool(apr_pool_t* parent = nullptr);
    ~orvAprPool();
    orvAprPool(const orvAprPool&) = delete;
    orvAprPool& operator=(const orvAprPool&) = delete;

    // Frees everything allocated in the pool and runs its cleanups.
    void Clear();

    apr_pool_t* Get() const { return m_pool; }
    operator apr_pool_t*() const { return m_pool; }

private:
    apr_pool_t* m_pool;
};

// Holds the process-creation lock for its lifetime (recursive).
class orvAprProcLock {
public:
    orvAprProcLock();
    ~orvAprProcLock();
    orvAprProcLock(const orvAprProcLock&) = delete;
    orvAprProcLock& operator=(const orvAprProcLock&) = delete;
};

// Creates the child process described by attr (fork and exec through APR)
// under the process-creation lock. args[0] is the program as the child
// sees it. env is the child's whole environment; null lets it inherit ours
// (APR_PROGRAM and APR_SHELLCMD); the *_ENV command types always inherit.
// noWindow has no meaning here (no console windows) and is accepted for the
// callers' sake. Returns 0 or the APR status of the failure. Throws
// orvAprException, with nothing started, when the calling thread acts as
// another user (orvMayStartProgram, platform/run_as.h).
apr_status_t orvAprProcCreate(apr_proc_t* proc, const char* progname, const char* const* args,
                              const char* const* env, apr_procattr_t* attr, apr_pool_t* pool,
                              bool noWindow);

// Has the child that attr describes take on the identity of the user who
// (platform/run_as.h) before its exec, in place of root's: exactly that
// user's groups, then their group and user, then the working folder dir
// (orvChildFolder: through its descriptor when it has one), entered as
// that user (none: the program's own). The child's standard
// streams are in place by then: a step that fails writes a line naming it
// to the child's standard error and ends the child with exit code 126
// before its program runs, never as root (orvChildUser::Become). What the
// child needs is made here, before the fork, and freed with pool.
apr_status_t orvAprProcAttrUserSet(apr_procattr_t* attr, apr_pool_t* pool, const orvUserIdentity& who,
                                   const orvChildFolder& dir);

// The attributes of a child whose standard output and error are pipes to
// the program and whose standard input is a pipe too (inputPipe) or else
// /dev/null: never the program's own, which is root's terminal when the
// panel was started from one, where the child would read what root types.
// type is the command type; for a program (not a shell line) one that
// cannot be started is an error of the creation, not a child that ends at
// once. Allocated in pool. The pipes are made here: hold an orvAprProcLock
// from before this call until orvAprProcCreate has returned. Throws
// orvAprException.
apr_procattr_t* orvAprChildAttr(apr_pool_t* pool, bool inputPipe, apr_cmdtype_e type);

// Throws orvAprException with APR's text for status when it is not 0.
void orvAprCheck(apr_status_t status);

// Reads the pipe until a read does not succeed and returns that status
// (would-block, end of file or an error). Bytes are appended to text, when
// given, as ISO-8859-1 characters (converted without the toolkit's shared
// converter, so readers on several threads never meet); bytesRead, when
// given, receives how many bytes were read.
apr_status_t orvAprReadPipe(apr_file_t* pipe, wxString* text, apr_size_t* bytesRead = nullptr);

// Fills p for a running process that is not our child: its id, no pipes.
// Such a process cannot be waited for with apr_proc_wait; wait for it with
// LinuxUtil::WaitProcessExit (pidfd). Returns 0 when the process is running,
// else the APR status for "no such process".
apr_status_t orvAprOpenProc(orvProcessId pid, apr_proc_t* p);

// Sets up the process-creation lock; the application calls it once after
// apr_initialize and before any process is created. Returns 0.
int orvAprInitProcLock();
