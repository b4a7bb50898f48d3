// The user's settings and their application to the running stack.
//
// CCSettings is the value the settings dialog edits: a dynamic
// configuration (startup flags, ports, PHP entry and mode; the dialog
// folders and sites ride along unused). CCSettings::Apply takes the
// difference between the values in force and the wanted ones to the live
// configuration, dynamic.ini, the configuration files of Apache, MariaDB,
// phpMyAdmin and every PHP entry, the generated site files, and the servers
// (rebuilt by the service controller, started again unless they were
// stopped). The settings dialog queues orvCommandApplySettings, which runs
// Apply on the command worker.
#pragma once

#include "core/cfg.h"
#include "core/utils.h"

class wxWindow;

class CCSettings : public orvCfgDynamic {
public:
    CCSettings() = default;
    // A copy of a dynamic configuration (the values in force).
    explicit CCSettings(const orvCfgDynamic& dynamic) : orvCfgDynamic(dynamic) {}

    // Equal when the three startup flags and the four services values are;
    // dialog folders and sites take no part.
    bool operator==(const CCSettings& other) const;

    // Applies every difference between current (the caller's copy of the
    // dynamic configuration) and wanted; only the startup flags and the
    // services values of wanted are read. Nothing is written when the two
    // are equal. Failures are thrown; what was done before stays done. A
    // site whose settings.php cannot take a new port is the exception: the
    // other sites and the later steps still get theirs, and its failure is
    // thrown at the end.
    static void Apply(const CCSettings& current, const CCSettings& wanted);
};

// The background command behind the settings dialog's OK: applies the
// collected values against the configuration in force when it runs.
class orvCommandApplySettings : public orvICommand {
public:
    // dialog is not owned: the window that queued the command.
    orvCommandApplySettings(wxWindow* dialog, const CCSettings& settings)
        : m_dialog(dialog), m_settings(settings)
    {
    }
    orvCommandApplySettings(const orvCommandApplySettings& other) = default;

    // Returns true; a failure of Apply is thrown to the scheduler.
    bool Run() override;
    orvICommand* Clone() const override { return new orvCommandApplySettings(*this); }

    wxWindow* GetDialog() const { return m_dialog; }
    const CCSettings& GetSettings() const { return m_settings; }

private:
    wxWindow* m_dialog;
    CCSettings m_settings;
};
