// The web-signing host's entry: the browser starts it for the extension
// with the extension's origin as first argument and speaks framed JSON on
// standard input and output. Without an argument it only registers itself.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "app/AppDelegate.h"
#include "app/NativeHostManifest.h"
#include "app/PennonApp.h"

#ifndef PENNON_EXTENSION_ID
#define PENNON_EXTENSION_ID ""
#endif

namespace
{

std::string programPath(const char* argv0)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0)
        return std::string(path, static_cast<size_t>(length));
    char* resolved = realpath(argv0, nullptr);
    const std::string result = resolved != nullptr ? resolved : argv0;
    free(resolved);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    openlog("PennonApp", LOG_PID | LOG_PERROR, LOG_USER);
    AppDelegate::Settings settings;
    settings.extensionId = PENNON_EXTENSION_ID;
    settings.hostName = PENNON_HOST_NAME;
    settings.version = PENNON_VERSION;
    settings.programPath = programPath(argv[0]);
    settings.manifestFolder = NativeHostManifest::userFolder();
    const std::string caller = argc > 1 ? argv[1] : std::string();

    // Only the browser, for the one extension, is served; anyone else gets
    // no window and no reply.
    if (argc > 1 &&
        (settings.extensionId.empty() || caller != AppDelegate::callerOrigin(settings.extensionId)))
    {
        syslog(LOG_WARNING, "refused caller %s", caller.c_str());
        return 2;
    }
    AppDelegate delegate(settings, AppDelegate::platform());
    delegate.applicationDidFinishLaunching();
    if (argc <= 1)
        return 0;

    // The toolkit sees no arguments: the origin is no option of its.
    char* toolkitArgv[] = {argv[0], nullptr};
    int toolkitArgc = 1;
    wxApp::SetInstance(new PennonApp(delegate, STDIN_FILENO, STDOUT_FILENO));
    return wxEntry(toolkitArgc, toolkitArgv);
}
