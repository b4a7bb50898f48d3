// CCUtil's process operations that forward to the platform layer.
#include "core/utils.h"

// Each of these CCUtil calls passes its arguments unchanged to the LinuxUtil call of the same name
// and returns that result as is.
orvProcessId CCUtil::GetPortOwnerPID(int port) { return LinuxUtil::GetPortOwnerPID(port); }
wxString CCUtil::GetProcessName(orvProcessId pid) { return LinuxUtil::GetProcessName(pid); }
bool CCUtil::KillProcessTree(orvProcessId pid) { return LinuxUtil::KillProcessTree(pid); }
bool CCUtil::IsProcessRunning(orvProcessId pid) { return LinuxUtil::IsProcessRunning(pid); }
// The timeout and the returned code mean exactly what LinuxUtil::WaitProcessExit makes of them.
int CCUtil::WaitProcessExit(orvProcessId pid, unsigned long timeoutMs)
{
    return LinuxUtil::WaitProcessExit(pid, timeoutMs);
}
