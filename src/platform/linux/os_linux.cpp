// LinuxUtil over /proc, pidfd and signals.
#include "platform/os_linux.h"

#include <cstring>
#include <unistd.h>

bool LinuxUtil::IsUserAdmin()
{
    return geteuid() == 0;
}

wxString LinuxUtil::GetErrorText(int code)
{
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof(buf));
    if (!text || !*text)
        return wxT("[N/A]");
    return wxString::FromUTF8(text);
}
