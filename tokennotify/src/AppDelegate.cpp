/*
 * Turns session bus signals into desktop notifications and keeps track of which ones are still
 * open. A signal arriving from the main loop goes through notificationEvent, which either sends an
 * asynchronous Notify call or closes what is shown. The id needed to close a notification comes
 * only with the answer, so ids enter m_shown in onNotifyAnswer and leave it on NotificationClosed
 * or on a removal of all. Call numbers cover the gap between call and answer.
 */
#include "AppDelegate.h"

#include "TokenNotifyNames.h"

#include <algorithm>
#include <utility>

namespace
{

constexpr const char* kLogPrefix = "TamsakTokenNotify: ";

// Travels with one Notify call as its user data: allocated in deliver, freed in onNotifyAnswer.
struct PendingNotify
{
    AppDelegate* delegate;
    std::uint64_t number;
};

} // namespace

AppDelegate::AppDelegate(GDBusConnection* bus, LogSink log)
    : m_bus(static_cast<GDBusConnection*>(g_object_ref(bus))), m_log(std::move(log)),
      m_cancellable(g_cancellable_new())
{
}

AppDelegate::~AppDelegate()
{
    // Answers still on their way must not reach a deleted object.
    g_cancellable_cancel(m_cancellable);
    // Zero means applicationDidFinishLaunching never ran, as GLib hands out only nonzero
    // subscription ids.
    if (m_signalSubscription != 0)
        g_dbus_connection_signal_unsubscribe(m_bus, m_signalSubscription);
    if (m_serviceSubscription != 0)
        g_dbus_connection_signal_unsubscribe(m_bus, m_serviceSubscription);
    g_object_unref(m_cancellable);
    g_object_unref(m_bus);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Any sender: the session bus admits only processes of this user.
    m_signalSubscription = g_dbus_connection_signal_subscribe(
        m_bus, nullptr, tokennotify::kSignalInterface, tokennotify::kSignalName, tokennotify::kSignalPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &AppDelegate::onSignal, this, nullptr);
    // The null member lets one subscription receive both ActionInvoked and NotificationClosed;
    // onServiceSignal tells them apart.
    m_serviceSubscription = g_dbus_connection_signal_subscribe(
        m_bus, tokennotify::kNotificationsName, tokennotify::kNotificationsInterface, nullptr,
        tokennotify::kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &AppDelegate::onServiceSignal,
        this, nullptr);
}

void AppDelegate::notificationEvent(const char* text)
{
    m_log(std::string(kLogPrefix) + "notificationEvent " + (text != nullptr ? text : "(null)"));
    if (text != nullptr)
        deliver(text);
    else
        removeAllDelivered();
}

void AppDelegate::didDeliverNotification(bool presented)
{
    m_log(std::string(kLogPrefix) + "didDeliverNotification " + (presented ? "1" : "0"));
}

void AppDelegate::didActivateNotification()
{
    m_log(std::string(kLogPrefix) + "didActivateNotification");
}

bool AppDelegate::shouldPresentNotification()
{
    m_log(std::string(kLogPrefix) + "shouldPresentNotification");
    return true;
}

void AppDelegate::deliver(const char* text)
{
    if (!shouldPresentNotification())
        return;
    // The text goes into the summary only: the protocol keeps it plain text,
    // where a body may be read as markup. No actions, and no sound hint so
    // the service plays its default.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Replaced id 0 asks for a new notification rather than an update, and timeout -1 leaves the
    // expiry to the service. g_variant_new consumes both builders, and the call below takes over
    // the floating result, so nothing is freed here.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", tokennotify::kAppName, 0u, "", text, "", &actions, &hints, -1);
    g_dbus_connection_call(m_bus, tokennotify::kNotificationsName, tokennotify::kNotificationsPath,
                           tokennotify::kNotificationsInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable, &AppDelegate::onNotifyAnswer,
                           new PendingNotify{this, ++m_lastNotify});
}

void AppDelegate::removeAllDelivered()
{
    // close only queues a call, so no NotificationClosed can change m_shown during this loop.
    for (std::uint32_t id : m_shown)
        close(id);
    m_shown.clear();
    // Covers calls still unanswered. If calls 1 and 2 are answered and 3 is not, this becomes 3,
    // and the answer to 3 leads to a close; call 4 is shown normally.
    m_removedUpTo = m_lastNotify;
}

void AppDelegate::close(std::uint32_t id)
{
    g_dbus_connection_call(m_bus, tokennotify::kNotificationsName, tokennotify::kNotificationsPath,
                           tokennotify::kNotificationsInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable,
                           nullptr, nullptr);
}

bool AppDelegate::isShown(std::uint32_t id) const
{
    return std::find(m_shown.begin(), m_shown.end(), id) != m_shown.end();
}

void AppDelegate::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self)
{
    AppDelegate* delegate = static_cast<AppDelegate*>(self);
    // g_variant_get needs a matching type, so the signature is checked first; a signal with other
    // arguments is ignored.
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
    {
        const gchar* text = nullptr;
        // The & borrows the string from parameters, so text must not be kept after this handler
        // returns.
        g_variant_get(parameters, "(&s)", &text);
        delegate->notificationEvent(text);
    }
    else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_UNIT))
    {
        delegate->notificationEvent(nullptr);
    }
}

void AppDelegate::onServiceSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* member, GVariant* parameters, gpointer self)
{
    AppDelegate* delegate = static_cast<AppDelegate*>(self);
    if (g_strcmp0(member, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // The service may also report on other programs' notifications; only ids in m_shown count.
        if (delegate->isShown(id))
            delegate->didActivateNotification();
    }
    else if (g_strcmp0(member, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
    {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto& shown = delegate->m_shown;
        // Does nothing for an unknown id, such as one removeAllDelivered has already cleared.
        shown.erase(std::remove(shown.begin(), shown.end(), id), shown.end());
    }
}

void AppDelegate::onNotifyAnswer(GObject* bus, GAsyncResult* result, gpointer pending)
{
    // Copied and freed first so that every return path releases it. The delegate pointer may
    // dangle after cancellation, so it must not be used before the error is checked.
    PendingNotify call = *static_cast<PendingNotify*>(pending);
    delete static_cast<PendingNotify*>(pending);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (answer == nullptr)
    {
        // Cancelled: the delegate is gone.
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (!cancelled)
            call.delegate->didDeliverNotification(false);
        return;
    }
    AppDelegate* delegate = call.delegate;
    guint32 id = 0;
    g_variant_get(answer, "(u)", &id);
    g_variant_unref(answer);
    // With m_removedUpTo at 3, answer 3 is closed at once and answer 4 is recorded as shown.
    if (call.number <= delegate->m_removedUpTo)
        delegate->close(id);
    else
        delegate->m_shown.push_back(id);
    delegate->didDeliverNotification(true);
}
