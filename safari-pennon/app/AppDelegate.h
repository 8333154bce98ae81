#ifndef PENNON_APPDELEGATE_H
#define PENNON_APPDELEGATE_H

#include <functional>
#include <string>

#include "npapi/PennonDictionary.h"

// The host's answers to the extension: one request in, one reply out, and
// the steps the program takes when it starts. Main thread only.
class AppDelegate
{
public:
    // What the program was built for and where it is.
    struct Settings
    {
        // The Chromium extension's id; empty: no caller is served.
        std::string extensionId;
        // The native-messaging host name the extension connects to.
        std::string hostName;
        // "<version>.<build number>".
        std::string version;
        // This program, as the browser is to start it.
        std::string programPath;
        // The browser's folder of host manifests.
        std::string manifestFolder;
    };

    // The windows a request may open.
    struct Services
    {
        // "CERT": {"cert", "result"} or {"result"}.
        std::function<PennonDictionary(bool forSigning, const std::string& origin)> chooseCertificate;
        // "SIGN": {"signature", "result"} or {"result"}.
        std::function<PennonDictionary(const PennonDictionary& request, const std::string& cert)> sign;
    };
    // The chooser and the PIN panels of the toolkit.
    static Services platform();

    AppDelegate(Settings settings, Services services);

    // The first argument the browser starts the host with for the extension.
    static std::string callerOrigin(const std::string& extensionId);
    // "https://host[:port]", the scheme in any case, nothing after.
    static bool isAllowedOrigin(const std::string& origin);

    // The request with every key it had, plus "src", "extension", the
    // type's answer and "result".
    PennonDictionary serve(PennonDictionary request);

    // Registers the host with the browser unless already done, then checks.
    void applicationDidFinishLaunching();
    void checkExtensionState();

private:
    Settings m_settings;
    Services m_services;
};

#endif
