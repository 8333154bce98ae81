#ifndef VELKA_QELCRYPTOLIBP11_H
#define VELKA_QELCRYPTOLIBP11_H

#include "Cryptoki/CryptokiTypes.h"

// Start-up and shut-down of the library image, run by the engine's
// constructor and destructor.
void DllInit();
void DllExit();

// The library's one function list, filled on first request.
CK_FUNCTION_LIST* GetFunctionList();

// The built-in texts of the library (1 and 2); null for any other id.
extern "C" __attribute__((visibility("default"))) const char* WQ_LoadStringFromId(int id);

#endif
