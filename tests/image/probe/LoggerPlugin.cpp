#include "Toolbox/CLogger.h"

// The image's own trace logger, as every card module has one.
extern "C" __attribute__((visibility("default"))) void* velka_probe_singleton()
{
    return CLogger::getInstance(nullptr, 0);
}
