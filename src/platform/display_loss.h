// What the program does when its X display goes away (the session ends,
// or the virtual display it runs on is stopped).
//
// The toolkit's own handling of a lost display (GDK's X I/O error handler)
// ends the process at once with _exit: the servers the program was asked
// to stop on quitting would keep running, and the log would not say why.
// The handling installed here lets the program run a last action of its
// own first, then ends the process. That action runs on the thread that
// met the loss (the user-interface thread) in the middle of a toolkit
// call: it must not touch any window or the toolkit's event loop.
//
// Installed once, by the application, after the toolkit has opened its
// display.
#pragma once

#include <functional>
#include <string>

class orvDisplayLoss {
public:
    // Called with the display's name; the process ends with exit code 1
    // when it returns.
    typedef std::function<void(const std::string& displayName)> Action;

    // Installs the handling on the toolkit's X display. False when the
    // toolkit runs on no X display (nothing is installed then).
    static bool Install(const Action& action);
};
