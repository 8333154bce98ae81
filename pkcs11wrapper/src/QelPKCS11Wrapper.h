#ifndef VELKA_QELPKCS11WRAPPER_H
#define VELKA_QELPKCS11WRAPPER_H

#include "Cryptoki/CryptokiTypes.h"

#define WRAPPER_EXPORT extern "C" __attribute__((visibility("default")))

// The opened core library, null when it could not be opened.
extern void* hModule;
// The core's functions by name, each null when the core lacks it; written
// once while the wrapper loads, read afterwards.
extern CK_FUNCTION_LIST gCore;

void DllInit();
void DllExit();

#endif
