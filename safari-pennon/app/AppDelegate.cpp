/*
 * Answers a request of the browser extension by turning the request dictionary itself into the
 * reply, and keeps the browser's host manifest in place at start. serve settles the type and the
 * origin before a function of m_services opens a window, and takeAnswer then copies the outcome
 * over the request. At start, a manifest is written only when none names this program, and
 * checkExtensionState then reads the folder again to log what is there. Both steps build the
 * allowed origin with callerOrigin, so the text written and the text expected agree.
 */
#include "app/AppDelegate.h"

#include <ctype.h>
#include <strings.h>
#include <syslog.h>

#include <utility>

#include "app/NativeHostManifest.h"
#include "common/JsonTextObject.h"
#include "common/Translations.h"
#include "npapi/CertificateSelection.h"
#include "npapi/PINPanel.h"
#include "npapi/WxPinPanels.h"

namespace
{

std::string logText(const PennonDictionary& dictionary)
{
    return JsonTextObject::serialize(dictionary);
}

bool isHostCharacter(char c)
{
    // The cast is needed because isalnum is undefined for the negative values a plain char can
    // hold.
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The window's answer into the reply: its value of key (the reply loses
// the request's when there is none) and its result.
void takeAnswer(const PennonDictionary& answer, const std::string& key, PennonDictionary& reply)
{
    auto value = answer.find(key);
    if (value != answer.end())
        reply[key] = value->second;
    else
        reply.erase(key);
    auto result = answer.find("result");
    // An answer without a result counts as technical_error, so the reply has one in either case.
    reply["result"] = result != answer.end() ? result->second : "technical_error";
}

} // namespace

AppDelegate::Services AppDelegate::platform()
{
    Services services;
    services.chooseCertificate = [](bool forSigning, const std::string& origin)
    { return CertificateSelection::show(forSigning, origin); };
    services.sign = [](const PennonDictionary& request, const std::string& cert)
    {
        WxPinPanels panels;
        return PINPanel::show(request, cert, panels);
    };
    return services;
}

AppDelegate::AppDelegate(Settings settings, Services services)
    : m_settings(std::move(settings)), m_services(std::move(services))
{
}

std::string AppDelegate::callerOrigin(const std::string& extensionId)
{
    return "chrome-extension://" + extensionId + "/";
}

bool AppDelegate::isAllowedOrigin(const std::string& origin)
{
    static const std::string scheme = "https://";
    // The <= also refuses the bare scheme, so origin[at] below has a character to read.
    if (origin.size() <= scheme.size() || strncasecmp(origin.c_str(), scheme.c_str(), scheme.size()) != 0)
        return false;
    size_t at = scheme.size();
    const size_t hostStart = at;
    if (origin[at] == '[')
    {
        // An IPv6 address as the browser writes it.
        const size_t close = origin.find(']', at);
        // Refuses an unclosed bracket and the empty pair [].
        if (close == std::string::npos || close == at + 1)
            return false;
        for (size_t i = at + 1; i < close; ++i)
        {
            if (!isxdigit(static_cast<unsigned char>(origin[i])) && origin[i] != ':' && origin[i] != '.')
                return false;
        }
        at = close + 1;
    }
    else
    {
        while (at < origin.size() && isHostCharacter(origin[at]))
            ++at;
        if (at == hostStart)
            return false;
    }
    if (at == origin.size())
        return true;
    if (origin[at] != ':')
        return false;
    const size_t portStart = ++at;
    while (at < origin.size() && isdigit(static_cast<unsigned char>(origin[at])))
        ++at;
    const size_t digits = at - portStart;
    // The digit count is tested before stoul runs, so the conversion gets one to five digits and
    // cannot throw: 65535 passes, 65536 and 000443 do not.
    return at == origin.size() && digits >= 1 && digits <= 5 && std::stoul(origin.substr(portStart)) <= 65535;
}

PennonDictionary AppDelegate::serve(PennonDictionary request)
{
    syslog(LOG_NOTICE, "request %s", logText(request).c_str());
    // These two replace whatever the caller sent under the same keys.
    request["src"] = "background.js";
    request["extension"] = m_settings.version;
    auto lang = request.find("lang");
    if (lang != request.end())
        Translations::setLanguage(lang->second);

    // The count test keeps operator[] from adding an empty type to the reply.
    const std::string type = request.count("type") != 0 ? request["type"] : std::string();
    auto origin = request.find("origin");
    if (type == "VERSION")
    {
        // VERSION is answered ahead of the origin test, so it needs no origin.
        request["version"] = request["extension"];
        request["result"] = "ok";
    }
    else if (origin == request.end() || !isAllowedOrigin(origin->second))
        request["result"] = "not_allowed";
    else if (type == "CERT")
    {
        auto filter = request.find("filter");
        // Only the exact filter AUTH turns signing off; a missing filter counts as signing.
        const bool forSigning = filter == request.end() || filter->second != "AUTH";
        takeAnswer(m_services.chooseCertificate(forSigning, origin->second), "cert", request);
    }
    else if (type == "SIGN")
    {
        const std::string cert = request.count("cert") != 0 ? request["cert"] : std::string();
        takeAnswer(m_services.sign(request, cert), "signature", request);
    }
    else
        request["result"] = "invalid_argument";
    syslog(LOG_NOTICE, "response %s", logText(request).c_str());
    return request;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Without an id there is no origin to allow, so no manifest is written.
    if (m_settings.extensionId.empty())
        syslog(LOG_WARNING, "built without an extension id: no browser registration");
    else if (NativeHostManifest::findNaming(m_settings.manifestFolder, m_settings.programPath).empty())
    {
        std::string error;
        if (!NativeHostManifest::write(m_settings.manifestFolder, m_settings.hostName, m_settings.programPath,
                                       callerOrigin(m_settings.extensionId), &error))
            syslog(LOG_WARNING, "%s", error.c_str());
    }
    checkExtensionState();
}

void AppDelegate::checkExtensionState()
{
    // The browser starts the host for the extension when a manifest names
    // this program and allows exactly the extension's origin.
    int enabled = 0;
    std::string error = "(null)";
    const std::string file =
        NativeHostManifest::findNaming(m_settings.manifestFolder, m_settings.programPath);
    std::string path;
    std::string origins;
    // The first test to fail sets the error. read returns the origins with their quotes but
    // without white space, so one allowed origin compares equal however the file is laid out,
    // while a list with a second one does not.
    if (m_settings.extensionId.empty())
        error = "no extension id";
    else if (file.empty() || !NativeHostManifest::read(file, &path, &origins))
        error = "no host manifest in " + m_settings.manifestFolder;
    else if (origins != "\"" + callerOrigin(m_settings.extensionId) + "\"")
        error = file + " allows " + origins;
    else
        enabled = 1;
    syslog(LOG_NOTICE, "Extension state %d, error %s", enabled, error.c_str());
    if (enabled == 0)
        syslog(LOG_NOTICE, "showing the preferences of extension %s", m_settings.extensionId.c_str());
}
