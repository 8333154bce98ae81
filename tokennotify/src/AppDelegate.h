#ifndef TAMSAK_APPDELEGATE_H
#define TAMSAK_APPDELEGATE_H

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Shows the text of each TamsakTokenNotify signal as a desktop notification
// and, on the signal without text, closes every notification it has shown.
// Runs on the thread whose main context was the thread default when
// applicationDidFinishLaunching was called.
class AppDelegate
{
public:
    using LogSink = std::function<void(const std::string&)>;

    // bus: the user's session bus (a reference is kept); log: the system
    // log's writer.
    AppDelegate(GDBusConnection* bus, LogSink log);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Starts listening for the signal from any sender on the bus.
    void applicationDidFinishLaunching();

    // One signal: with text (may be empty) a notification titled with it,
    // without (null) every notification shown so far is closed.
    void notificationEvent(const char* text);

    // The notification service's answers.
    void didDeliverNotification(bool presented);
    void didActivateNotification();
    bool shouldPresentNotification();

    // Ids the notification service gave the notifications still shown.
    const std::vector<std::uint32_t>& shownIds() const { return m_shown; }

private:
    static void onSignal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* member, GVariant* parameters, gpointer self);
    static void onServiceSignal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* member, GVariant* parameters,
                                gpointer self);
    static void onNotifyAnswer(GObject* bus, GAsyncResult* result, gpointer pending);

    void deliver(const char* text);
    void removeAllDelivered();
    void close(std::uint32_t id);
    bool isShown(std::uint32_t id) const;

    GDBusConnection* m_bus;
    LogSink m_log;
    GCancellable* m_cancellable;
    guint m_signalSubscription = 0;
    guint m_serviceSubscription = 0;
    std::vector<std::uint32_t> m_shown;
    // Notify calls are numbered; one answered after a later removal of all
    // is closed as soon as its id is known.
    std::uint64_t m_lastNotify = 0;
    std::uint64_t m_removedUpTo = 0;
};

#endif
