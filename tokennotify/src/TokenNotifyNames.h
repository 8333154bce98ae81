#ifndef TAMSAK_TOKENNOTIFYNAMES_H
#define TAMSAK_TOKENNOTIFYNAMES_H

// The D-Bus names the notifier listens on and talks to; posters and the
// tests use the same ones.
namespace tokennotify
{

// The signal a poster emits on the session bus: one string (the text to
// show) or no argument (clear what the notifier has shown).
constexpr const char* kSignalName = "TamsakTokenNotify";
constexpr const char* kSignalInterface = "org.velka.TamsakTokenNotify";
constexpr const char* kSignalPath = "/org/velka/TamsakTokenNotify";

// The desktop notification service.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// The application name the notifications carry.
constexpr const char* kAppName = "TamsakTokenNotify";

} // namespace tokennotify

#endif
