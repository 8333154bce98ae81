/*
 * Builds one syslog warning for each installation fault and sends it once per process. The public
 * methods only compose the text; tellOnce keeps the lines already sent in a set shared by all
 * threads and guarded by a mutex.
 */
#include "CInstallWarning.h"

#include <syslog.h>

#include <mutex>
#include <set>

namespace
{

// A static inside the function is built on first use, so a call made during the start of the
// library finds it ready.
std::mutex& toldLock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string>& told()
{
    static std::set<std::string> lines;
    return lines;
}

// Adding a null pointer to a std::string is undefined, so null becomes empty text.
const char* orNothing(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

void CInstallWarning::settingsMissing(const char* path)
{
    tellOnce(std::string("libQelCryptoki: settings file ") + orNothing(path) +
             " not found; no card will be recognised");
}

void CInstallWarning::settingsRefused(const char* path)
{
    tellOnce(std::string("libQelCryptoki: settings file ") + orNothing(path) +
             " refused (not a settings file); no card will be recognised");
}

void CInstallWarning::moduleNotLoaded(const char* path, const char* why)
{
    tellOnce(std::string("libQelCryptoki: card module ") + orNothing(path) + " cannot be loaded (" +
             orNothing(why) + "); its cards are not recognised");
}

void CInstallWarning::tellOnce(const std::string& line)
{
    {
        std::lock_guard<std::mutex> guard(toldLock());
        if (!told().insert(line).second)
            return;
    }
    // LOG_USER goes with the line: the event log opens syslog with a
    // facility of its own.
    syslog(LOG_USER | LOG_WARNING, "%s", line.c_str());
}
