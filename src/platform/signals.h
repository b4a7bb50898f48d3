// Watching the signals that ask the panel to end: SIGINT (Ctrl-C in the
// terminal it was started from), SIGHUP (that terminal closed) and SIGTERM
// (the session or an administrator).
//
// A signal handler may do almost nothing safely, and never touch a window.
// The handlers installed here only write the signal's number into a pipe
// (the "self-pipe"); a small thread of our own reads the pipe and calls the
// watcher's callback there, once per signal received, in arrival order. The
// application's callback hands each one over to the user-interface thread.
// A child that the program forks runs the handlers until it executes its
// program; there a signal has its default action (it ends the child), as it
// will have once the program runs.
//
// One watch per process. Used by the application object.
#pragma once

#include <functional>

class orvSignalWatch {
public:
    typedef std::function<void(int signo)> Callback;

    // Installs the handlers for SIGINT, SIGHUP and SIGTERM and starts the
    // thread that calls callback. False with the system error code in
    // *error (when given) when the pipe, a handler or the thread could not
    // be set up; nothing stays installed then. A second Start without Stop
    // fails with EBUSY.
    static bool Start(const Callback& callback, int* error = nullptr);
    // Restores the earlier dispositions and ends the thread. When it
    // returns, no callback runs any more and none will. Safe to call when
    // not started.
    static void Stop();
    static bool IsRunning();
    // Ignores the watched signals from now on, the watch stopped: for a
    // process whose end has run its course and that only has to return,
    // which a late signal would otherwise end with a failure code.
    static void IgnoreFromNowOn();
    // The name of a watched signal ("SIGINT", "SIGHUP", "SIGTERM"); null
    // for any other.
    static const char* Name(int signo);
};
