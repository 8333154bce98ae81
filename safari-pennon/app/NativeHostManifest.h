#ifndef PENNON_NATIVEHOSTMANIFEST_H
#define PENNON_NATIVEHOSTMANIFEST_H

#include <string>

// The browser's registration of a native-messaging host: a file
// "<host name>.json" in its manifest folder naming the program and the one
// extension origin allowed to start it.
class NativeHostManifest
{
public:
    // $XDG_CONFIG_HOME/chromium/NativeMessagingHosts, $XDG_CONFIG_HOME being
    // ~/.config when unset or not absolute; empty without a home.
    static std::string userFolder();

    // The manifest in folder whose "path" is programPath; empty when none.
    static std::string findNaming(const std::string& folder, const std::string& programPath);

    // The manifest's text.
    static std::string text(const std::string& hostName, const std::string& programPath,
                            const std::string& allowedOrigin);

    // Writes folder/<hostName>.json (creating the folder), replacing it
    // whole; false with *error set when it cannot.
    static bool write(const std::string& folder, const std::string& hostName, const std::string& programPath,
                      const std::string& allowedOrigin, std::string* error);

    // The texts of the file's "allowed_origins" and "path" as one finds them;
    // false when the file cannot be read.
    static bool read(const std::string& file, std::string* path, std::string* allowedOrigins);
};

#endif
