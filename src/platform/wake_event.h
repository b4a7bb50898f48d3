// A wake-up channel for a thread that sleeps in poll(): any thread may
// signal it, the sleeping thread polls its descriptor for input and drains
// it after waking. Signals that arrive while nobody sleeps are kept until
// the next drain, so a wake-up is never lost.
//
// Used by the process wait set (the process watcher's thread); any other
// platform service that sleeps in poll() can use it the same way.
#pragma once

class orvWakeEvent {
public:
    orvWakeEvent();
    ~orvWakeEvent();
    orvWakeEvent(const orvWakeEvent&) = delete;
    orvWakeEvent& operator=(const orvWakeEvent&) = delete;

    // False when the channel could not be made; GetError() then holds the
    // system error code.
    bool IsOk() const { return m_fd >= 0; }
    int GetError() const { return m_error; }
    // The descriptor to poll for input (-1 when not IsOk()).
    int GetFd() const { return m_fd; }

    // Any thread.
    void Signal();
    // Clears the signals received so far; call it after poll() reported
    // input on GetFd().
    void Drain();

private:
    int m_fd = -1;
    int m_error = 0;
};
