#ifndef VELKA_TEST_CFAKENOTIFICATIONSERVER_H
#define VELKA_TEST_CFAKENOTIFICATIONSERVER_H

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkatest
{

// A desktop notification service on a bus of the test's own connection:
// owns org.freedesktop.Notifications, answers Notify with ids 1, 2, ...,
// records every call and emits the service's signals on request. Serves
// from the thread default main context of its creator.
class CFakeNotificationServer
{
public:
    struct Call
    {
        std::string method;   // "Notify" or "CloseNotification"
        std::uint32_t id = 0; // Notify: replaces_id; CloseNotification: the id
        std::string appName;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::vector<std::string> hints; // the hint names
    };

    explicit CFakeNotificationServer(const std::string& busAddress);
    ~CFakeNotificationServer();
    CFakeNotificationServer(const CFakeNotificationServer&) = delete;
    CFakeNotificationServer& operator=(const CFakeNotificationServer&) = delete;

    // True once the service name is ours.
    bool owned() const { return m_owned; }
    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> calls(const std::string& method) const;

    void emitActionInvoked(std::uint32_t id, const std::string& action);
    void emitNotificationClosed(std::uint32_t id, std::uint32_t reason);

private:
    static void onMethodCall(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static void onNameAcquired(GDBusConnection* bus, const gchar* name, gpointer self);
    void emit(const char* signal, GVariant* parameters);

    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_introspection = nullptr;
    guint m_registration = 0;
    guint m_ownership = 0;
    bool m_owned = false;
    std::uint32_t m_nextId = 1;
    std::vector<Call> m_calls;
};

} // namespace velkatest

#endif
