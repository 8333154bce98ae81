/*
 * Gives the tests bus connections, a bounded wait and a way to post the notifier's signal. Signals
 * arrive only while a main context runs, so a test posts and then calls pumpUntil, which runs the
 * calling thread's default context.
 */
#include "BusTestSupport.h"

#include "TokenNotifyNames.h"

#include <chrono>

namespace bustest
{

GDBusConnection* connect(const std::string& address)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr)
        g_error_free(error);
    return bus;
}

bool pumpUntil(const std::function<bool()>& done, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    GMainContext* context = g_main_context_get_thread_default();
    while (!done())
    {
        // Reached only when done() has just failed, so a condition met during the last iteration
        // still counts even if time has run out.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Bounded: a timeout source wakes the context at least every 10 ms.
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

void post(GDBusConnection* poster, GVariant* parameters)
{
    // The null destination makes this a broadcast. A floating parameters variant is consumed.
    g_dbus_connection_emit_signal(poster, nullptr, tokennotify::kSignalPath, tokennotify::kSignalInterface,
                                  tokennotify::kSignalName, parameters, nullptr);
    g_dbus_connection_flush_sync(poster, nullptr, nullptr);
}

} // namespace bustest
