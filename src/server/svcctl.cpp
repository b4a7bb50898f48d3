// orvSvcController, orvSvcControllerInternal, the status event and the
// background command. See svcctl.h for the locks.
#include "server/svcctl.h"

#include "core/cfg.h"
#include "core/common.h"
#include "server/proc_servers.h"

#include <wx/debug.h>
#include <wx/log.h>

wxDEFINE_EVENT(orvEVT_SVC_STATUS, orvSvcStatusEvent);

// ---------------------------------------------------------------------------
// orvSvcStatusEvent

orvSvcStatusEvent::orvSvcStatusEvent(orvSvcId svcId, orvSvcState state)
    : wxNotifyEvent(orvEVT_SVC_STATUS, 0), m_svcId(svcId), m_state(state)
{
}

// ---------------------------------------------------------------------------
// orvSvcControllerInternal

orvSvcControllerInternal::orvSvcControllerInternal()
    : m_lock(wxMUTEX_RECURSIVE), m_subscriber(nullptr)
{
    for (int slot = 0; slot < ms_slotCount; ++slot) {
        m_procs[slot] = nullptr;
        m_published[slot] = false;
        m_lastPublished[slot] = ssNotRunning;
    }
    wxMutexLocker lock(m_lock);
    try {
        CreateProcs(-1);
    } catch (...) {
        // A web server built before the database server failed must not
        // stay subscribed at the watchers with nobody owning it.
        DestroyProcs(-1);
        throw;
    }
}

orvSvcControllerInternal::~orvSvcControllerInternal()
{
    wxMutexLocker lock(m_lock);
    DestroyProcs(-1);
}

orvIServerProcess* orvSvcControllerInternal::GetProc(int num)
{
    wxASSERT_MSG(num >= 0 && num < ms_slotCount,
                 wxT("svcId >= 0 && svcId < (sizeof(m_procs) / sizeof(m_procs[0]))"));
    if (num < 0 || num >= ms_slotCount)
        num = 0;
    return m_procs[num];
}

void orvSvcControllerInternal::StartSvc(int num)
{
    wxMutexLocker lock(m_lock);
    if (!GetProc(num))
        CreateProcs(num); // the slot was emptied by a failed rebuild
    GetProc(num)->Start();
}

void orvSvcControllerInternal::StopSvc(int num)
{
    wxMutexLocker lock(m_lock);
    if (orvIServerProcess* proc = GetProc(num))
        proc->Stop();
}

bool orvSvcControllerInternal::KillOwnProcess(int num)
{
    // Under the short lock of the slots alone: m_lock is what a start
    // under way holds.
    std::lock_guard<std::mutex> slots(m_notifyLock);
    if (num < 0 || num >= ms_slotCount || !m_procs[num])
        return false;
    return m_procs[num]->KillOwnProcess();
}

orvSvcState orvSvcControllerInternal::GetSvcState(int num)
{
    wxMutexLocker lock(m_lock);
    orvIServerProcess* proc = GetProc(num);
    return proc ? proc->GetState() : ssNotRunning;
}

void orvSvcControllerInternal::SetSubscriber(orvISvcStatusChangeSubscriber* subscriber)
{
    wxMutexLocker lock(m_lock);
    std::lock_guard<std::mutex> notify(m_notifyLock);
    m_subscriber = subscriber;
}

void orvSvcControllerInternal::RecreateSvc(int num)
{
    wxMutexLocker lock(m_lock);
    CreateProcs(num);
}

void orvSvcControllerInternal::CreateProcs(int num)
{
    for (int slot = 0; slot < ms_slotCount; ++slot) {
        if (num != -1 && num != slot)
            continue;
        DestroyProcs(slot);
        orvConfig& cfg = orvConfig::Get();
        // Built outside the slot: what happens during construction (an
        // adoption, the first 'notR') is not published.
        orvIServerProcess* proc;
        if (slot == 0) {
            const orvServerSettings s = orvGetApacheSettings(cfg);
            proc =
                new orvServerProcessApacheLinux(s.exePath, s.args, s.env, this, s.pidFile, s.port);
        } else {
            const orvServerSettings s = orvGetMySqlSettings(cfg);
            proc = new orvServerProcessMySqlLinux(s.exePath, s.args, s.env, this, s.pidFile, s.port,
                                                  s.adminPath, s.defaultsFile);
        }
        std::lock_guard<std::mutex> notify(m_notifyLock);
        m_procs[slot] = proc;
        // What the new object did while it was built (an adoption), and
        // what the old one did after it left the slot, was not passed on.
        // When the state now differs from the last one passed on, pass it
        // on, so that the last event always tells the state. Later changes
        // wait for this lock, so they come after it.
        const orvSvcState state = proc->GetState();
        if (m_subscriber && m_published[slot] && m_lastPublished[slot] != state)
            Publish(slot, state);
    }
}

void orvSvcControllerInternal::Publish(int slot, orvSvcState state)
{
    m_published[slot] = true;
    m_lastPublished[slot] = state;
    m_subscriber->OnSvcStatusChanged(slot, state);
}

void orvSvcControllerInternal::DestroyProcs(int num)
{
    for (int slot = 0; slot < ms_slotCount; ++slot) {
        if (num != -1 && num != slot)
            continue;
        orvIServerProcess* proc;
        {
            std::lock_guard<std::mutex> notify(m_notifyLock);
            proc = m_procs[slot];
            m_procs[slot] = nullptr;
        }
        // Not under the notification lock: the destructor waits for a
        // running operation, which may be publishing a change.
        delete proc;
    }
}

void orvSvcControllerInternal::OnProcStateChanged(orvIServerProcess* server, orvSvcState state)
{
    std::lock_guard<std::mutex> notify(m_notifyLock);
    if (!m_subscriber)
        return;
    for (int slot = 0; slot < ms_slotCount; ++slot) {
        if (m_procs[slot] == server) {
            Publish(slot, state);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// orvSvcController

orvSvcController::orvSvcController() : m_eventSink(nullptr)
{
    m_internal.Reset(new orvSvcControllerInternal());
    m_internal->SetSubscriber(this);
}

orvSvcController::~orvSvcController()
{
    wxMutexLocker lock(m_lock);
    m_internal.Free();
}

int orvSvcController::Id2Num(orvSvcId id)
{
    switch (id) {
    case svcApache:
        return 0;
    case svcMySql:
        return 1;
    }
    wxASSERT(false);
    return 0;
}

orvSvcId orvSvcController::Num2Id(int num)
{
    wxASSERT(num == 0 || num == 1);
    return num == 0 ? svcApache : svcMySql;
}

orvSvcState orvSvcController::LogState(const wxChar* format, orvSvcId id)
{
    const orvSvcState state = m_internal->GetSvcState(Id2Num(id));
    wxLogMessage(format, static_cast<int>(id), CCUtil::StateToString(state));
    return state;
}

void orvSvcController::StartSvc(orvSvcId id)
{
    wxMutexLocker lock(m_lock);
    const int num = Id2Num(id);
    const orvSvcState state = LogState(wxT("orvSvcController::StartSvc() SvcId:%d CurSt:%s"), id);
    if (state == ssNotRunning)
        m_internal->StartSvc(num);
}

void orvSvcController::StopSvc(orvSvcId id)
{
    wxMutexLocker lock(m_lock);
    StopHeld(id);
}

bool orvSvcController::StopSvcWithin(orvSvcId id, unsigned long timeoutMs)
{
    if (m_lock.LockTimeout(timeoutMs) != wxMUTEX_NO_ERROR) {
        // The program ends next: what the start under way started would
        // otherwise come up after it, the stack it was asked to stop.
        const bool killed = m_internal->KillOwnProcess(Id2Num(id));
        wxLogError(wxT("orvSvcController::StopSvc() SvcId:%d : another start or stop still runs %lu ms later; %s"),
                   static_cast<int>(id), timeoutMs,
                   killed ? wxT("the process it started is killed") : wxT("the server is left as it is"));
        return false;
    }
    try {
        StopHeld(id);
    } catch (...) {
        m_lock.Unlock();
        throw;
    }
    m_lock.Unlock();
    return true;
}

void orvSvcController::StopHeld(orvSvcId id)
{
    const int num = Id2Num(id);
    const orvSvcState state = LogState(wxT("orvSvcController::StopSvc() SvcId:%d CurSt:%s"), id);
    if (state != ssNotRunning)
        m_internal->StopSvc(num);
}

void orvSvcController::RestartSvc(orvSvcId id, bool force)
{
    wxMutexLocker lock(m_lock);
    const int num = Id2Num(id);
    const orvSvcState state =
        LogState(wxT("orvSvcController::RestartSvc() SvcId:%d CurSt:%s"), id);
    if (state != ssNotRunning || force) {
        m_internal->StopSvc(num);
        m_internal->StartSvc(num);
    }
}

orvSvcState orvSvcController::GetSvcState(orvSvcId id)
{
    wxMutexLocker lock(m_lock);
    return m_internal->GetSvcState(Id2Num(id));
}

void orvSvcController::ReconfigureSvc(orvSvcId id, bool force)
{
    wxMutexLocker lock(m_lock);
    const int num = Id2Num(id);
    const orvSvcState state = m_internal->GetSvcState(num);
    if (state == ssRunning)
        m_internal->StopSvc(num);
    m_internal->RecreateSvc(num);
    if (state != ssNotRunning || force)
        m_internal->StartSvc(num);
}

void orvSvcController::SetEventSink(wxEvtHandler* sink)
{
    std::lock_guard<std::mutex> guard(m_sinkLock);
    m_eventSink = sink;
}

void orvSvcController::OnSvcStatusChanged(int num, orvSvcState state)
{
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (m_eventSink)
        m_eventSink->QueueEvent(new orvSvcStatusEvent(Num2Id(num), state));
}

// ---------------------------------------------------------------------------
// orvControlSvcCommand

bool orvControlSvcCommand::Run()
{
    orvSvcController* controller = orvSingleton<orvSvcController>::Instance();
    switch (m_operation) {
    case orvSvcOpStart:
        controller->StartSvc(m_svcId);
        break;
    case orvSvcOpStop:
        controller->StopSvc(m_svcId);
        break;
    case orvSvcOpRestart:
        controller->RestartSvc(m_svcId, false);
        break;
    default:
        break;
    }
    return true;
}
