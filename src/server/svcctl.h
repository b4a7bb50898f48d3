// The service controller: the one door through which the rest of the
// program starts, stops, restarts and reconfigures the two servers, and the
// status events that report their state changes.
//
// orvSingleton<orvSvcController>::Instance() is created by the main window
// on the user-interface thread (building both server objects, which may
// adopt a running server). The main window makes its event handler the sink
// of orvSvcStatusEvent and queues orvControlSvcCommand for Start and Stop;
// site commands restart the web server; applying settings reconfigures a
// server. orvSvcControllerInternal owns the server objects (slot 0 the web
// server, slot 1 the database server) and relays their state changes.
//
// Locks: a command takes the controller's mutex, then the internal
// controller's recursive mutex, then the server's locks (proc_control.h).
// State changes reach the sink through the internal controller's
// notification lock only, which guards the slot table for that purpose and
// is never held while anything else is waited for; so a state change made
// on a watcher's thread never waits for a running command. The sink is
// replaced under a lock of its own, so that no event goes to a handler after
// SetEventSink has replaced it. The last event passed on for a server is
// always its state: a rebuilt slot passes on its new object's state when
// it differs from the last one passed on (an adoption made while the
// object was built, or a change of the old object after it left the slot).
#pragma once

#include "core/autoptr.h"
#include "core/utils.h"
#include "server/proc_control.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <mutex>

enum orvSvcId {
    svcApache = 0,
    svcMySql = 1,
};

// The operations of orvControlSvcCommand.
const wxUint32 orvSvcOpStart = orvFourCC('s', 't', 'r', 't');
const wxUint32 orvSvcOpStop = orvFourCC('s', 't', 'o', 'p');
const wxUint32 orvSvcOpRestart = orvFourCC('r', 's', 't', 'r');

class orvSvcStatusEvent;
wxDECLARE_EVENT(orvEVT_SVC_STATUS, orvSvcStatusEvent);

// One state change of a server, queued to the event sink (id 0).
class orvSvcStatusEvent : public wxNotifyEvent {
public:
    orvSvcStatusEvent(orvSvcId svcId = svcApache, orvSvcState state = ssNotRunning);

    orvSvcId GetSvcId() const { return m_svcId; }
    orvSvcState GetState() const { return m_state; }

    wxEvent* Clone() const override { return new orvSvcStatusEvent(*this); }

private:
    orvSvcId m_svcId;
    orvSvcState m_state;
};

typedef void (wxEvtHandler::*orvSvcStatusEventFunction)(orvSvcStatusEvent&);
#define orvSvcStatusEventHandler(func) wxEVENT_HANDLER_CAST(orvSvcStatusEventFunction, func)
// For static event tables: EVT_SVC_STATUS(CCFrame::OnSvcStatus)
#define EVT_SVC_STATUS(func) wx__DECLARE_EVT0(orvEVT_SVC_STATUS, orvSvcStatusEventHandler(func))

class orvISvcStatusChangeSubscriber {
public:
    virtual ~orvISvcStatusChangeSubscriber() = default;
    virtual void OnSvcStatusChanged(int num, orvSvcState state) = 0;
};

class orvISvcControllerInternal {
public:
    virtual ~orvISvcControllerInternal() = default;
    virtual void StartSvc(int num) = 0;
    virtual void StopSvc(int num) = 0;
    virtual orvSvcState GetSvcState(int num) = 0;
    virtual void SetSubscriber(orvISvcStatusChangeSubscriber* subscriber) = 0;
    virtual void RecreateSvc(int num) = 0;
    // Kills the process the server in slot num started, while it is still
    // the program's child, without waiting for a start or stop under way
    // (orvIServerProcess::KillOwnProcess). False when there is none.
    virtual bool KillOwnProcess(int num) = 0;
};

// Owns the two server objects and builds them from the configuration.
class orvSvcControllerInternal : public orvISvcControllerInternal,
                                 public orvIProcStateSubscriber {
public:
    // Builds both servers (web server first); a failed adoption is thrown.
    orvSvcControllerInternal();
    // Deletes both server objects; their processes keep running.
    ~orvSvcControllerInternal() override;

    // A slot left empty by a failed rebuild reads as 'notR', does nothing on
    // a stop and is rebuilt by the next start.
    void StartSvc(int num) override;
    void StopSvc(int num) override;
    orvSvcState GetSvcState(int num) override;
    void SetSubscriber(orvISvcStatusChangeSubscriber* subscriber) override;
    void RecreateSvc(int num) override;
    bool KillOwnProcess(int num) override;

    // The servers' subscriber: passes the change on with the server's slot;
    // a server in no slot (one still being built) is ignored.
    void OnProcStateChanged(orvIServerProcess* server, orvSvcState state) override;

private:
    static const int ms_slotCount = 2;

    // num 0, 1, or -1 for both (slot 0 first).
    void CreateProcs(int num);
    void DestroyProcs(int num);
    orvIServerProcess* GetProc(int num);

    // Passes a change on and remembers it. Caller holds m_notifyLock and
    // has checked m_subscriber.
    void Publish(int slot, orvSvcState state);

    orvIServerProcess* m_procs[ms_slotCount];
    wxMutex m_lock;
    orvISvcStatusChangeSubscriber* m_subscriber;
    // Guards m_procs, m_subscriber and the two arrays below for
    // OnProcStateChanged; writers of m_procs and m_subscriber hold m_lock
    // as well.
    std::mutex m_notifyLock;
    // The last state passed on per slot, once one was.
    bool m_published[ms_slotCount];
    orvSvcState m_lastPublished[ms_slotCount];
};

class orvSvcController : public orvISvcStatusChangeSubscriber {
public:
    orvSvcController();
    ~orvSvcController() override;
    orvSvcController(const orvSvcController&) = delete;
    orvSvcController& operator=(const orvSvcController&) = delete;

    static int Id2Num(orvSvcId id);
    static orvSvcId Num2Id(int num);

    // Starts the server when it is 'notR'.
    void StartSvc(orvSvcId id);
    // Stops the server unless it is 'notR'.
    void StopSvc(orvSvcId id);
    // StopSvc for the program's end, which must not wait for a start that
    // holds the controller (up to the start's own limits): false, with the
    // server left as it is, when no other operation let go of the
    // controller within timeoutMs.
    bool StopSvcWithin(orvSvcId id, unsigned long timeoutMs);
    // Stops and starts the server unless it is 'notR' and force is false.
    void RestartSvc(orvSvcId id, bool force);
    orvSvcState GetSvcState(orvSvcId id);
    // Rebuilds the server from the current configuration, stopping it first
    // when it runs and starting the new one unless it was 'notR' (or force).
    void ReconfigureSvc(orvSvcId id, bool force);
    // Null: no events.
    void SetEventSink(wxEvtHandler* sink);

    void OnSvcStatusChanged(int num, orvSvcState state) override;

private:
    // Reads the server's state and logs it with format ("...SvcId:%d
    // CurSt:%s"). Caller holds m_lock.
    orvSvcState LogState(const wxChar* format, orvSvcId id);
    // StopSvc's work. Caller holds m_lock.
    void StopHeld(orvSvcId id);

    orvAutoPtrBase<orvISvcControllerInternal> m_internal;
    wxEvtHandler* m_eventSink;
    wxMutex m_lock;
    std::mutex m_sinkLock;
};

// Starts, stops or restarts one server on the background worker.
class orvControlSvcCommand : public orvICommand {
public:
    orvControlSvcCommand(wxUint32 operation, orvSvcId svcId)
        : m_operation(operation), m_svcId(svcId)
    {
    }
    orvControlSvcCommand(const orvControlSvcCommand& other) = default;

    // 'strt', 'stop' or 'rstr' (restart, not forced); any other code does
    // nothing. Returns true; failures are thrown.
    bool Run() override;
    orvICommand* Clone() const override { return new orvControlSvcCommand(*this); }

    wxUint32 GetOperation() const { return m_operation; }
    orvSvcId GetSvcId() const { return m_svcId; }

private:
    wxUint32 m_operation;
    orvSvcId m_svcId;
};
