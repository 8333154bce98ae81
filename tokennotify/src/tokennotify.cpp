// TamsakTokenNotify: shows the texts posted on the user's session bus as
// desktop notifications until the main loop is stopped.
#include "AppDelegate.h"

#include <glib-unix.h>
#include <syslog.h>

#include <cstdio>

namespace
{

gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main()
{
    // Also on stderr, for whoever started the program without a system log.
    openlog("TamsakTokenNotify", LOG_PID | LOG_PERROR, LOG_USER);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
    {
        syslog(LOG_ERR, "TamsakTokenNotify: no session bus: %s", error->message);
        std::fprintf(stderr, "TamsakTokenNotify: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    // A lost bus ends the program instead of leaving it deaf.
    g_dbus_connection_set_exit_on_close(bus, TRUE);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    {
        AppDelegate delegate(bus, [](const std::string& line) { syslog(LOG_NOTICE, "%s", line.c_str()); });
        delegate.applicationDidFinishLaunching();
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    g_object_unref(bus);
    closelog();
    return 0;
}
