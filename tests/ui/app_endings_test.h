// The endings of the real program, as a table run in parts (each its own
// test program, so that each part has its own time limit and the parts run
// side by side): the program on a stack of its own, ended by a signal that
// meets it in a given state.
#pragma once

#include "ui/app_signals_test.h"

#include <pwd.h>

namespace appsignals
{

// The parts of the table.
enum class Endings { OverSettings, OverTwoDialogsOrTwice, DuringStartUp, WhileCommandsRun };

class AppEndings : public AppSignals
{
protected:
    // Every way a signal meets the running program ends it within seconds, as
    // the user's close does: whatever is open is cancelled (a native message
    // box or question, a native file chooser, dialogs over one another, a
    // pop-up menu), a second request ends it at once (also while a command
    // waits for a database server that takes the connection and never
    // answers), a signal during start-up ends the start (also while its
    // "Error" box is shown), a command waiting for a program that never ends
    // does not keep it, and what the program started goes with it (in its
    // process group, or below it in a session of its own). Each time the
    // servers are stopped first (stopStackOnPanelQuit is on in a new layout):
    // their processes are gone, and MariaDB has shut down by its own shutdown.
    // The log names the signal. Only the rows of the given part run, one
    // program run each.
    void EveryEndingStopsTheStackWithinSeconds(Endings endings)
    {
        // A second site, for the question whether to delete it.
        const std::string sites = "sites/m_sites/1";
        SetIniValue(m_panel->DynamicIni(), sites, "host", "extra.localhost");
        SetIniValue(m_panel->DynamicIni(), sites, "dbName", "extra");
        SetIniValue(m_panel->DynamicIni(), sites, "drupalSiteDir", "extra");
        SetIniValue(m_panel->DynamicIni(), sites, "urlPath", "");
        SetIniValue(m_panel->DynamicIni(), sites, "codebaseDir", "");
        SetIniValue(m_panel->DynamicIni(), sites, "phpNum", "10000");

        // The setup script of a new site, hanging: its PHP says it runs, then
        // waits for a shell that ignores SIGTERM and holds PHP's output.
        const wxString setupScript =
            m_panel->Stack() + wxT("/") + wxString::FromUTF8(IniValue("setupScript", "path"));
        const std::string realSetup = ReadBytes(setupScript);
        ASSERT_FALSE(realSetup.empty()) << setupScript;
        // The script runs as the web server's user (the stack's codebase is
        // root's): it says so in a folder of that user's.
        const wxString markerDir = m_dir.File(wxT("web"));
        ASSERT_TRUE(wxMkdir(markerDir, 0755));
        const struct passwd* web = getpwnam("www-data");
        ASSERT_NE(web, nullptr);
        ASSERT_EQ(chown(markerDir.fn_str(), web->pw_uid, web->pw_gid), 0);
        const wxString hangMarker = markerDir + wxT("/setup-runs");
        const std::string hangingSetup =
            "<?php\nfile_put_contents('" + std::string(hangMarker.utf8_str()) +
            "', getmypid());\npassthru(\"sh -c 'trap \\\"\\\" TERM; sleep 4242'\");\n";
        // A setup script that starts two programs that ignore the signals and
        // hangs: one in its process group, apart from its output, and one that
        // leaves the group (setsid) and that the script waits for. Each writes
        // its process id.
        const wxString inGroup = markerDir + wxT("/in-group");
        const wxString ownSession = markerDir + wxT("/own-session");
        const std::string leavingSetup =
            "<?php\nexec(\"sh -c 'echo \\$\\$ > " + std::string(inGroup.utf8_str()) +
            "; trap \\\"\\\" TERM INT HUP; exec sleep 4243' </dev/null >/dev/null 2>&1 &\");\n"
            "passthru(\"setsid sh -c 'echo \\$\\$ > " +
            std::string(ownSession.utf8_str()) +
            "; trap \\\"\\\" TERM INT HUP; exec sleep 4244' </dev/null >/dev/null 2>&1\");\n";

        // The stand-in of PHP for the start-up case, slow to answer the
        // configuration's version probe (the servers' own programs stay, so
        // that the start adopts the running servers).
        const std::string php = IniValue("php/0", "executablePath");
        const wxString slowPhp = SlowStandIn("slow-php", "/usr/bin/php", 2);
        // The site folder of the default codebase, moved away for the start
        // that fails in its "Error" box.
        const wxString sitesFolder = m_panel->Stack() + wxT("/www/sites");

        // Where the signal meets the program.
        enum class Meets { TheWindow, TheStart, TheStartUpErrorBox };
        // What the second signal, 1.5 s after the first, meets.
        enum class Second { None, TheStacksStop, AHangingDatabaseCall };
        struct Row {
            Endings group;
            const char* name;
            int signo;
            Meets meets;
            // Brings the running program to the state the signal meets; false
            // when that failed.
            std::function<bool(const std::string& frame)> open;
            Second second;
            int deadlineMs;
        };
        const std::string admin = IniValue("mysql", "mysqlAdminPath");
        const wxString slowAdmin = SlowStandIn("slow-admin", admin, 5);
        const auto errorOverSettings = [this](const std::string& frame) {
            const std::string settings = OpenSettings(frame, 123); // Ports
            if (settings.empty() || !ClickIn(Display(), settings, 154, 73))
                return false;
            // An Apache port out of range, then OK.
            const std::string type =
                "DISPLAY=" + Display() + " xdotool key ctrl+a type 1 >/dev/null 2>&1";
            return std::system(type.c_str()) == 0 &&
                   !ClickUntilShown(settings, 500, 399, "Error").empty();
        };
        const auto newSite = [&](const std::string& script, const std::string& name,
                                 const std::function<bool()>& running) {
            return [&, script, name, running](const std::string& frame) {
                WriteBytes(setupScript, script);
                const std::string settings = OpenSettings(frame, 322);
                const std::string site =
                    settings.empty() ? settings : ClickUntilShown(settings, 495, 86, "New site");
                if (site.empty())
                    return false;
                // The name field has the focus.
                const std::string type =
                    "DISPLAY=" + Display() + " xdotool type " + name + " >/dev/null 2>&1";
                return std::system(type.c_str()) == 0 && ClickIn(Display(), site, 467, 511) &&
                       PumpUntil(running, 60000);
            };
        };
        // The windows of the program that are shown.
        const auto shownWindows = [this] {
            return SplitLines(Output("DISPLAY=" + Display() +
                                     " xdotool search --all --onlyvisible --pid " +
                                     std::to_string(m_child.pid) + " 2>/dev/null"))
                .size();
        };
        pid_t frozenServer = 0;
        // Whatever a row leaves when it fails: the programs that ignore
        // SIGTERM, and the database server stopped for a row.
        AtScopeEnd cleanUp([&] {
            KillLeftPrograms({hangMarker, inGroup, ownSession});
            if (frozenServer > 0)
                kill(frozenServer, SIGCONT);
        });
        const Row rows[] = {
            {Endings::OverSettings, "a message box over Settings", SIGINT, Meets::TheWindow,
             errorOverSettings, Second::None, 15000},
            {Endings::OverSettings, "a question over Settings", SIGTERM, Meets::TheWindow,
             [this](const std::string& frame) {
                 const std::string settings = OpenSettings(frame, 322); // Sites
                 // The second site, then Delete.
                 return !settings.empty() && ClickIn(Display(), settings, 68, 85 + 24) &&
                        !ClickUntilShown(settings, 495, 306, "Delete Orvane Drupal Site").empty();
             },
             Second::None, 15000},
            {Endings::OverSettings, "a file chooser over Settings", SIGHUP, Meets::TheWindow,
             [this](const std::string& frame) {
                 const std::string settings = OpenSettings(frame, 322);
                 // The default site, Export..., "to file".
                 return !settings.empty() && ClickIn(Display(), settings, 68, 85) &&
                        ClickIn(Display(), settings, 495, 174) &&
                        !ClickUntilShown(settings, 495, 225, "Export site...").empty();
             },
             Second::None, 15000},
            {Endings::OverSettings, "a pop-up menu over Settings", SIGTERM, Meets::TheWindow,
             [&](const std::string& frame) {
                 const std::string settings = OpenSettings(frame, 322);
                 // The default site, then Export..., whose menu stays open.
                 if (settings.empty() || !ClickIn(Display(), settings, 68, 85))
                     return false;
                 const size_t before = shownWindows();
                 return ClickIn(Display(), settings, 495, 174) &&
                        PumpUntil([&] { return shownWindows() > before; }, 10000);
             },
             Second::None, 15000},
            {Endings::OverTwoDialogsOrTwice, "a message box over the site dialog over Settings",
             SIGINT, Meets::TheWindow,
             [this](const std::string& frame) {
                 const std::string settings = OpenSettings(frame, 322);
                 const std::string site =
                     settings.empty() ? settings : ClickUntilShown(settings, 495, 86, "New site");
                 // OK without a site name.
                 return !site.empty() && !ClickUntilShown(site, 467, 511, "Error").empty();
             },
             Second::None, 15000},
            {Endings::OverTwoDialogsOrTwice, "two signals 1.5 s apart, a message box over Settings",
             SIGINT, Meets::TheWindow, errorOverSettings, Second::TheStacksStop, 15000},
            {Endings::DuringStartUp, "a signal during start-up", SIGTERM, Meets::TheStart, nullptr,
             Second::None, 20000},
            {Endings::DuringStartUp, "a signal while the start-up's Error box is shown", SIGINT,
             Meets::TheStartUpErrorBox, nullptr, Second::None, 20000},
            {Endings::WhileCommandsRun, "a new site whose setup script never ends", SIGINT,
             Meets::TheWindow,
             newSite(hangingSetup, "Hang", [&] { return FileExists(hangMarker); }), Second::None,
             30000},
            {Endings::WhileCommandsRun,
             "a new site whose setup script leaves programs that ignore the signals", SIGINT,
             Meets::TheWindow,
             newSite(leavingSetup, "Left",
                     [&] { return !ReadBytes(inGroup).empty() && !ReadBytes(ownSession).empty(); }),
             Second::None, 30000},
            // Deleting the second site waits for the database server, stopped
            // (SIGSTOP) once the question is answered: it takes the connection
            // and never answers. It goes on once the stack's stop has begun.
            {Endings::WhileCommandsRun,
             "two signals 1.5 s apart while a command waits for the database server", SIGINT,
             Meets::TheWindow,
             [&](const std::string& frame) {
                 const std::string settings = OpenSettings(frame, 322);
                 if (settings.empty() || !ClickIn(Display(), settings, 68, 85 + 24))
                     return false;
                 const std::string question =
                     ClickUntilShown(settings, 495, 306, "Delete Orvane Drupal Site");
                 int width = 0;
                 int height = 0;
                 if (question.empty() ||
                     std::sscanf(
                         Output("DISPLAY=" + Display() + " xdotool getwindowgeometry " + question)
                             .c_str(),
                         "%*[^G]Geometry: %dx%d", &width, &height) != 2)
                     return false;
                 const int connects = CountInFile(m_panel->Log(), "mysql connect.");
                 frozenServer = ServerPids()[1];
                 kill(frozenServer, SIGSTOP);
                 // OK, the right half of the buttons' row.
                 return ClickIn(Display(), question, width * 3 / 4, height - 18) &&
                        WaitForFileText(m_panel->Log(), "mysql connect.", 15000, connects + 1);
             },
             Second::AHangingDatabaseCall, 8000},
        };

        // After a new site whose setup script was ended: the real script again.
        // The failed site stays the latest created one; the next New... takes
        // the default site's administrator in its place.
        const auto afterFailedSetup = [&] { WriteBytes(setupScript, realSetup); };
        // A stack left running by a run that does not stop it, which the start
        // to be ended adopts.
        const auto leaveTheStackRunning = [&] {
            SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "0");
            Start();
            WaitRunning(true);
            kill(m_child.pid, SIGTERM);
            EXPECT_EQ(WaitEnd(30000), 0);
            SetIniValue(m_panel->DynamicIni(), "startup", "stopStackOnPanelQuit", "1");
        };
        int ran = 0;
        for (const Row& row : rows) {
            if (row.group != endings)
                continue;
            ++ran;
            SCOPED_TRACE(row.name);
            if (row.meets == Meets::TheStart) {
                leaveTheStackRunning();
                SetIniValue(m_panel->StaticIni(), "php/0", "executablePath",
                            std::string(slowPhp.utf8_str()));
            } else if (row.meets == Meets::TheStartUpErrorBox) {
                leaveTheStackRunning();
                ASSERT_TRUE(wxRenameFile(sitesFolder, sitesFolder + wxT(".away")));
            }
            if (row.second == Second::TheStacksStop)
                SetIniValue(m_panel->StaticIni(), "mysql", "mysqlAdminPath",
                            std::string(slowAdmin.utf8_str()));
            const int shutdowns = CountInFile(DatabaseLog(), "mariadbd: Shutdown complete");
            const std::string name = std::string("SIG") + sigabbrev_np(row.signo);
            const int named = CountInFile(m_panel->Log(), EndLine(name.c_str()));
            const int namedAgain = CountInFile(m_panel->Log(), AtOnceLine(name.c_str()));
            const int askedToEnd =
                CountInFile(m_panel->Log(), "is asked to end (SIGTERM to its process group)");
            const int killed = CountInFile(m_panel->Log(), "is killed with its descendants");
            const int stillOpen = CountInFile(m_panel->Log(), "dialogs still open");
            const int stopping = CountInFile(m_panel->Log(), "Stopping the stack before the end");
            Start();
            ASSERT_GT(m_child.pid, 0);
            if (row.meets == Meets::TheWindow) {
                const std::string frame = WaitRunning(true);
                ASSERT_TRUE(row.open(frame)) << ReadBytes(m_panel->Log());
            } else if (row.meets == Meets::TheStart) {
                ASSERT_TRUE(
                    PumpUntil([&] { return FileExists(slowPhp + wxT(".started")); }, 15000));
            } else {
                ASSERT_FALSE(FindWindowByTitle(Display(), "Error", 30000).empty());
            }
            const std::vector<pid_t> servers = ServerPids();
            EXPECT_TRUE(ProcessAlive(servers[0]) && ProcessAlive(servers[1]));

            const auto signalledAt = std::chrono::steady_clock::now();
            kill(m_child.pid, row.signo);
            int code = -1;
            if (row.second != Second::None) {
                if (row.second == Second::TheStacksStop) {
                    EXPECT_TRUE(
                        PumpUntil([&] { return FileExists(slowAdmin + wxT(".started")); }, 10000));
                }
                EXPECT_FALSE(m_child.Wait(1500, &code)) << "ended before the second signal";
                if (m_child.pid > 0)
                    kill(m_child.pid, row.signo);
            }
            if (row.second == Second::AHangingDatabaseCall) {
                // Within 5 s the program stops the stack, whatever the call.
                EXPECT_TRUE(WaitForFileText(m_panel->Log(), "Stopping the stack before the end",
                                            5000, stopping + 1))
                    << "the second signal waited for the database call";
                kill(frozenServer, SIGCONT);
            }
            const int left = row.deadlineMs -
                             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - signalledAt)
                                                  .count());
            const bool ended = m_child.pid < 0 || m_child.Wait(left, &code);
            EXPECT_TRUE(ended) << "still running " << row.deadlineMs << " ms after the signal";
            m_child.Kill();

            ExpectTheStackStopped(servers, shutdowns);
            const std::string log = ReadBytes(m_panel->Log());
            EXPECT_EQ(CountInFile(m_panel->Log(), EndLine(name.c_str())), named + 1) << log;
            EXPECT_EQ(CountInFile(m_panel->Log(), AtOnceLine(name.c_str())),
                      namedAgain + (row.second != Second::None ? 1 : 0))
                << log;
            // Everything open was ended as the close asked, none at its deadline.
            EXPECT_EQ(CountInFile(m_panel->Log(), "dialogs still open"), stillOpen) << log;
            if (row.second == Second::TheStacksStop) {
                SetIniValue(m_panel->StaticIni(), "mysql", "mysqlAdminPath", admin);
                wxRemoveFile(slowAdmin + wxT(".started"));
            }
            if (row.meets == Meets::TheStart)
                SetIniValue(m_panel->StaticIni(), "php/0", "executablePath", php);
            if (row.meets == Meets::TheStartUpErrorBox) {
                ASSERT_TRUE(wxRenameFile(sitesFolder + wxT(".away"), sitesFolder));
            }
            if (row.meets != Meets::TheWindow) {
                EXPECT_NE(code, 0);
            } else {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(LastLogLine(m_panel->Log()), kStopped) << log;
            }
            if (FileExists(hangMarker)) {
                // The script's PHP and the shell it waits for are gone with it.
                afterFailedSetup();
                const pid_t php = static_cast<pid_t>(std::atoi(ReadBytes(hangMarker).c_str()));
                EXPECT_GT(php, 0);
                EXPECT_TRUE(GroupMembers(php).empty());
                // Not left to the next tests when the program did not end it.
                if (php > 0 && !GroupMembers(php).empty())
                    kill(-php, SIGKILL);
                EXPECT_EQ(
                    CountInFile(m_panel->Log(), "is asked to end (SIGTERM to its process group)"),
                    askedToEnd + 1)
                    << log;
                EXPECT_EQ(CountInFile(m_panel->Log(), "was ended because the program is ending"), 1)
                    << log;
                wxRemoveFile(hangMarker);
            }
            if (FileExists(inGroup)) {
                // Both programs are gone once the program has ended: killed at
                // the end of the grace time, after the script itself ended on
                // the signal.
                afterFailedSetup();
                for (const wxString& marker : {inGroup, ownSession}) {
                    const pid_t pid = static_cast<pid_t>(std::atoi(ReadBytes(marker).c_str()));
                    EXPECT_GT(pid, 0) << marker;
                    EXPECT_TRUE(PumpUntil([&] { return !ProcessAlive(pid); }, 1000)) << marker;
                    if (pid > 0 && ProcessAlive(pid))
                        kill(pid, SIGKILL);
                    wxRemoveFile(marker);
                }
                EXPECT_EQ(
                    CountInFile(m_panel->Log(), "is asked to end (SIGTERM to its process group)"),
                    askedToEnd + 1)
                    << log;
                EXPECT_EQ(CountInFile(m_panel->Log(), "is killed with its descendants"), killed + 1)
                    << log;
            }
            if (frozenServer > 0)
                kill(frozenServer, SIGCONT);
            if (HasFailure())
                return;
        }
        EXPECT_GT(ran, 0);
    }
};

} // namespace appsignals
