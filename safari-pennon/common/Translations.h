#ifndef PENNON_TRANSLATIONS_H
#define PENNON_TRANSLATIONS_H

#include <string>

// The texts of the host's own windows in Estonian, English, Russian,
// Lithuanian and Latvian. The language is process-wide and stays from one
// request to the next; it starts as English. Used from the main thread only.
class Translations
{
public:
    // "et"/"est", "en"/"eng", "ru"/"rus", "lt"/"lit", "lv"/"lat", matched
    // exactly; any other code gives English.
    static void setLanguage(const std::string& language);
    // The key's text in the current language; std::out_of_range for a key
    // not in the table.
    static std::string translate(const std::string& key);
};

#endif
