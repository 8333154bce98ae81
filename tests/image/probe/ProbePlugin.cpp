/*
 * Exports an unmangled function that returns the probe singleton's address.
 */
#include "ProbeCore.h"

extern "C" __attribute__((visibility("default"))) void* velka_probe_singleton()
{
    return &CProbeSingleton::getInstance();
}
