#ifndef VELKA_TEST_BUSTESTSUPPORT_H
#define VELKA_TEST_BUSTESTSUPPORT_H

#include <gio/gio.h>

#include <functional>
#include <string>

namespace bustest
{

// A new client connection to the bus at address (null on failure).
GDBusConnection* connect(const std::string& address);

// Runs the thread default main context until done() holds or ms pass.
bool pumpUntil(const std::function<bool()>& done, int ms = 5000);

// Emits the notifier's signal with these parameters (null: no argument)
// and waits until the bus has it.
void post(GDBusConnection* poster, GVariant* parameters);

} // namespace bustest

#endif
