/*
 * The constructor opens its own connection to the given bus, exports one object described by
 * parsed XML and requests the service name; GDBus then calls the static handlers with the server
 * as user data. Requests reach onMethodCall, which copies the arguments of Notify and
 * CloseNotification into m_calls and replies, while the emit functions send signals out over the
 * same connection. Nothing is locked, so a test iterates the main context and reads the recorded
 * calls on one thread.
 */
#include "dbus/CFakeNotificationServer.h"

#include "TokenNotifyNames.h"

namespace velkatest
{

namespace
{

using tokennotify::kNotificationsInterface;
using tokennotify::kNotificationsName;
using tokennotify::kNotificationsPath;

// GDBus checks incoming arguments against this XML before the handler runs, which is what lets
// onMethodCall unpack them with fixed format strings. The in arguments of Notify spell
// (susssasa{sv}i) and have to stay in step with the g_variant_get call there.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Copies each element, so the result outlives the variant. "&s" only lends a pointer into the
// array, hence nothing is freed in the loop; an empty array gives an empty vector.
std::vector<std::string> strings(GVariant* array)
{
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s))
        out.emplace_back(s);
    return out;
}

} // namespace

CFakeNotificationServer::CFakeNotificationServer(const std::string& busAddress)
{
    GError* error = nullptr;
    // The message bus flag makes GDBus say Hello to the daemon and obtain a unique name, without
    // which the connection could not own a name.
    m_bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // After a failed connection m_bus stays null and owned() stays false, and the destructor has
    // nothing to undo.
    if (m_bus == nullptr)
    {
        g_error_free(error);
        return;
    }
    m_introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The two null entries are the property getter and setter; the interface declares no
    // properties.
    static const GDBusInterfaceVTable vtable = {&CFakeNotificationServer::onMethodCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object already in place.
    m_registration = g_dbus_connection_register_object(
        m_bus, kNotificationsPath, m_introspection->interfaces[0], &vtable, this, nullptr, nullptr);
    m_ownership =
        g_bus_own_name_on_connection(m_bus, kNotificationsName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                     &CFakeNotificationServer::onNameAcquired, nullptr, this, nullptr);
}

CFakeNotificationServer::~CFakeNotificationServer()
{
    // The name and the object registration both hold a bare pointer to this server, so they are
    // withdrawn before the connection is closed.
    if (m_bus == nullptr)
        return;
    if (m_ownership != 0)
        g_bus_unown_name(m_ownership);
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_bus, m_registration);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    g_dbus_node_info_unref(m_introspection);
}

// Returns copies in order of arrival. Only Notify and CloseNotification are recorded, so
// calls("GetCapabilities") is empty even after such a call.
std::vector<CFakeNotificationServer::Call> CFakeNotificationServer::calls(const std::string& method) const
{
    std::vector<Call> out;
    for (const Call& call : m_calls)
    {
        if (call.method == method)
            out.push_back(call);
    }
    return out;
}

void CFakeNotificationServer::emitActionInvoked(std::uint32_t id, const std::string& action)
{
    emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void CFakeNotificationServer::emitNotificationClosed(std::uint32_t id, std::uint32_t reason)
{
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

// The parameters come in as a floating variant that the emit call consumes, so they are not
// released here. The null destination broadcasts the signal, and the flush blocks until it is
// written out instead of leaving that for later.
void CFakeNotificationServer::emit(const char* signal, GVariant* parameters)
{
    g_dbus_connection_emit_signal(m_bus, nullptr, kNotificationsPath, kNotificationsInterface, signal,
                                  parameters, nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
}

void CFakeNotificationServer::onNameAcquired(GDBusConnection*, const gchar*, gpointer self)
{
    static_cast<CFakeNotificationServer*>(self)->m_owned = true;
}

void CFakeNotificationServer::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* method, GVariant* parameters,
                                           GDBusMethodInvocation* invocation, gpointer self)
{
    CFakeNotificationServer* server = static_cast<CFakeNotificationServer*>(self);
    Call call;
    call.method = method;
    if (g_strcmp0(method, "Notify") == 0)
    {
        const gchar *appName = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The "&s" strings are borrowed from parameters, while "@as" and "@a{sv}" hand out new
        // references, which is why exactly those two are released below.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &call.id, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        call.appName = appName;
        call.summary = summary;
        call.body = body;
        call.actions = strings(actions);
        GVariantIter iter;
        g_variant_iter_init(&iter, hints);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // Each step lends the key but gives a new reference to the value, which must be dropped
        // every time round.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value))
        {
            call.hints.emplace_back(key);
            g_variant_unref(value);
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        // Recorded before the reply goes out, so a client that has its id can rely on the call
        // being in m_calls.
        server->m_calls.push_back(call);
        // The id handed out ignores replaces_id: a second Notify that replaces 1 is still answered
        // with 2.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server->m_nextId++));
    }
    else if (g_strcmp0(method, "CloseNotification") == 0)
    {
        g_variant_get(parameters, "(u)", &call.id);
        server->m_calls.push_back(call);
        // A null value is sent as an empty reply. It goes out before the signal, so the caller's
        // request completes first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // As a real service does: the closed notification is announced.
        server->emitNotificationClosed(call.id, 3);
    }
    else if (g_strcmp0(method, "GetCapabilities") == 0)
    {
        // "^as" reads a null-terminated array, so this lone null becomes an empty list: no
        // capabilities at all.
        const gchar* none[] = {nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    }
    else
    {
        // GetServerInformation is the one method left here, because GDBus itself rejects methods
        // that the XML does not list.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake", "velka", "1", "1.2"));
    }
}

} // namespace velkatest
