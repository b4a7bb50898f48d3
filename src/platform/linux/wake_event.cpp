// orvWakeEvent over an eventfd(2) counter.
#include "platform/wake_event.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

orvWakeEvent::orvWakeEvent()
{
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0)
        m_error = errno;
}

orvWakeEvent::~orvWakeEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

void orvWakeEvent::Signal()
{
    if (m_fd < 0)
        return;
    uint64_t one = 1;
    // A full counter (EAGAIN) still leaves the descriptor readable, which is
    // all a wake-up needs.
    ssize_t rc;
    do {
        rc = write(m_fd, &one, sizeof(one));
    } while (rc < 0 && errno == EINTR);
}

void orvWakeEvent::Drain()
{
    if (m_fd < 0)
        return;
    uint64_t count;
    // One read resets the counter; EAGAIN means it was already clear.
    ssize_t rc = read(m_fd, &count, sizeof(count));
    (void)rc;
}
