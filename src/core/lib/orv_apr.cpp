#include "core/lib/orv_apr.h"

#include "core/exception.h"
#include "platform/descriptors.h"
#include "platform/run_as.h"

#include <apr_errno.h>
#include <apr_general.h>

#include <wx/debug.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

extern char** environ;

namespace {

// Allocated once and never freed, so that creations during exit (a server
// stopped from a static destructor) still find it.
std::recursive_mutex& ProcLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Every APR call needs a pool, and a pool needs an initialised runtime. The
// application initialises APR at start-up; helpers used before that (tests,
// tools) would otherwise crash on the first pool. apr_initialize counts its
// calls, so one more is harmless.
void EnsureAprInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { apr_initialize(); });
}

// Runs in every forked child just before exec (APR calls the child
// cleanups of all pools there), before the child's pipe ends are put on
// descriptors 0 to 2. Every other descriptor of the program gets
// close-on-exec: the toolkit's files (the log file among them), the client
// library's sockets and APR's own pipe ends are all opened inheritable, and
// a server must not hold any of them for as long as it runs. dup2 leaves
// the flag off the copies on 0 to 2, so the child's own streams survive.
//
// The child's signals are its program's, and it leads a session, and so a
// process group, of its own (orvPrepareChild). A signal to the program's
// group (Ctrl+C in its terminal, the SIGTERM of timeout or systemd, sudo
// passing one on) is the program's to handle: it stops the servers in
// order. Reaching the database server directly, it would start a shutdown
// of its own that the program's stop then cannot reach and ends with a
// kill, and it can hang a server that is still starting. Without a
// controlling terminal, a child that would read one fails at once instead
// of being stopped while the program waits for it. Only async-signal-safe
// calls here.
apr_status_t PrepareChildForExec(void*)
{
    orvPrepareChild();
    orvCloseOnExecAboveStdStreams();
    return APR_SUCCESS;
}

// APR calls this in the forked child (as root) once the child's standard
// streams are in place and before its exec: data is the orvChildUser that
// orvAprProcAttrUserSet left in the creation's pool. A failure is reported
// on the child's standard error. Only async-signal-safe calls.
apr_status_t TakeOnIdentity(void* data, apr_fileperms_t, apr_uid_t, apr_gid_t)
{
    static_cast<const orvChildUser*>(data)->Become(STDERR_FILENO);
    return APR_SUCCESS;
}

// Frees the orvChildUser of a creation with its pool.
apr_status_t DeleteChildUser(void* data)
{
    delete static_cast<orvChildUser*>(data);
    return APR_SUCCESS;
}

// The pool that carries the child cleanup above; null until it is made and
// again once apr_terminate has destroyed it. Guarded by the creation lock.
apr_pool_t* g_execGuardPool = nullptr;

apr_status_t ForgetExecGuardPool(void*)
{
    g_execGuardPool = nullptr;
    return APR_SUCCESS;
}

// Caller holds the process-creation lock.
void EnsureExecGuard()
{
    if (g_execGuardPool)
        return;
    apr_pool_t* pool = nullptr;
    if (apr_pool_create(&pool, nullptr) != APR_SUCCESS)
        return;
    apr_pool_cleanup_register(pool, nullptr, ForgetExecGuardPool, PrepareChildForExec);
    g_execGuardPool = pool;
}

// The toolkit makes its shared text converters on first use, storing the
// pointer without a lock (an inline function of its header). Made here,
// while the program starts and before any thread of it runs, they are
// ready before two threads can meet there: pipe readers, the pid-file
// watcher and the command worker all convert text.
const struct SharedConvertersMadeEarly {
    SharedConvertersMadeEarly()
    {
        (void)wxConvLibc;
        (void)wxConvISO8859_1;
        (void)wxConvUTF8;
    }
} g_sharedConvertersMadeEarly;

// Gives the child that attr describes /dev/null as its standard input.
apr_status_t NullInput(apr_procattr_t* attr, apr_pool_t* pool)
{
    apr_file_t* devNull = nullptr;
    apr_status_t status = apr_file_open(&devNull, "/dev/null", APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool);
    if (status != APR_SUCCESS)
        return status;
    // attr keeps a duplicate for the child, which the creation closes in
    // the parent: this one is not needed beyond the call.
    status = apr_procattr_child_in_set(attr, devNull, nullptr);
    apr_file_close(devNull);
    return status;
}

}  // namespace

orvAprProcLock::orvAprProcLock()
{
    ProcLock().lock();
}

orvAprProcLock::~orvAprProcLock()
{
    ProcLock().unlock();
}

int orvAprInitProcLock()
{
    ProcLock();
    return 0;
}

// A forked child walks every pool of the program to close what must not
// survive exec (apr_pool_cleanup_for_exec). Creating, clearing and
// destroying pools under the creation lock keeps that walk from meeting a
// pool that another thread is linking in or taking apart.
orvAprPool::orvAprPool(apr_pool_t* parent) : m_pool(nullptr)
{
    EnsureAprInitialized();
    apr_status_t status;
    {
        orvAprProcLock lock;
        status = apr_pool_create(&m_pool, parent);
    }
    if (status != APR_SUCCESS) {
        m_pool = nullptr;
        orvAprCheck(status);
    }
}

orvAprPool::~orvAprPool()
{
    wxASSERT(m_pool != NULL);
    if (m_pool) {
        orvAprProcLock lock;
        apr_pool_destroy(m_pool);
    }
}

void orvAprPool::Clear()
{
    wxASSERT(m_pool != NULL);
    if (m_pool) {
        orvAprProcLock lock;
        apr_pool_clear(m_pool);
    }
}

apr_status_t orvAprProcCreate(apr_proc_t* proc, const char* progname, const char* const* args,
                              const char* const* env, apr_procattr_t* attr, apr_pool_t* pool,
                              bool /*noWindow*/)
{
    // execve with an empty (or null) environment gives the child none at
    // all; inheriting means handing it ours. The *_ENV types ignore env.
    const char* const* childEnv = env ? env : environ;
    // The child would keep the groups of a user this thread acts as.
    if (const int acting = orvMayStartProgram())
        throw orvAprException(__TFILE__, __LINE__, orvFailureReason(acting));
    orvAprProcLock lock;
    EnsureExecGuard();
    return apr_proc_create(proc, progname, args, childEnv, attr, pool);
}

apr_status_t orvAprProcAttrUserSet(apr_procattr_t* attr, apr_pool_t* pool, const orvUserIdentity& who,
                                   const orvChildFolder& dir)
{
    // Made here, before the fork, and gone with the pool; a forked child
    // runs no cleanup of it (apr_pool_cleanup_null).
    orvChildUser* child = new orvChildUser(who, dir);
    apr_pool_cleanup_register(pool, child, DeleteChildUser, apr_pool_cleanup_null);
    return apr_procattr_perms_set_register(attr, TakeOnIdentity, child, 0);
}

apr_procattr_t* orvAprChildAttr(apr_pool_t* pool, bool inputPipe, apr_cmdtype_e type)
{
    apr_procattr_t* attr = nullptr;
    orvAprCheck(apr_procattr_create(&attr, pool));
    orvAprCheck(apr_procattr_io_set(attr, inputPipe ? APR_FULL_BLOCK : APR_NO_PIPE, APR_FULL_BLOCK,
                                    APR_FULL_BLOCK));
    if (!inputPipe)
        orvAprCheck(NullInput(attr, pool));
    orvAprCheck(apr_procattr_cmdtype_set(attr, type));
    if (type != APR_SHELLCMD && type != APR_SHELLCMD_ENV)
        orvAprCheck(apr_procattr_error_check_set(attr, 1));
    return attr;
}

void orvAprCheck(apr_status_t status)
{
    if (status == APR_SUCCESS)
        return;
    char text[256];
    apr_strerror(status, text, sizeof(text));
    throw orvAprException(__TFILE__, __LINE__, wxString(text, wxConvLibc));
}

apr_status_t orvAprReadPipe(apr_file_t* pipe, wxString* text, apr_size_t* bytesRead)
{
    apr_size_t total = 0;
    apr_status_t status = APR_SUCCESS;
    char buf[255];
    while (status == APR_SUCCESS) {
        apr_size_t n = sizeof(buf);
        status = apr_file_read(pipe, buf, &n);
        if (n > 0) {
            total += n;
            // Byte for byte: each byte becomes the character of that value.
            if (text)
                text->append(LinuxUtil::FromLatin1(buf, n));
        } else if (status == APR_SUCCESS) {
            wxMilliSleep(1);
        }
    }
    if (bytesRead)
        *bytesRead = total;
    return status;
}

apr_status_t orvAprOpenProc(orvProcessId pid, apr_proc_t* p)
{
    wxASSERT(p != 0);
    if (!p)
        return APR_EINVAL;
    std::memset(p, 0, sizeof(*p));
    p->pid = static_cast<pid_t>(pid);
    // There is no handle to open: a process that is not our child is waited
    // for through its pidfd, which the waiter opens itself. What remains of
    // "opening" it is finding it alive (a zombie has ended).
    return LinuxUtil::IsProcessRunning(pid) ? APR_SUCCESS : APR_FROM_OS_ERROR(ESRCH);
}
