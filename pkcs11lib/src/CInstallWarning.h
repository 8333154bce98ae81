#ifndef VELKA_CINSTALLWARNING_H
#define VELKA_CINSTALLWARNING_H

#include <string>

// Faults of the installation that leave a card unrecognised, told to syslog
// (LOG_USER, warning) once per process and cause: the trace log is off by
// default, and "token not recognized" alone does not say which file is wrong.
class CInstallWarning
{
public:
    // The settings file at path is missing, or no settings file.
    static void settingsMissing(const char* path);
    static void settingsRefused(const char* path);
    // The card module a card entry names cannot serve: its library cannot be
    // opened (why: the loader's reason), lacks the module export, or gives
    // no module.
    static void moduleNotLoaded(const char* path, const char* why);

private:
    // The line, unless this cause was already told in this process.
    static void tellOnce(const std::string& line);

    CInstallWarning() = delete;
};

#endif
