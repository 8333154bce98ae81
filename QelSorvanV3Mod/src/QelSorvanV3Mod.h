#ifndef VELKA_QELSORVANV3MOD_H
#define VELKA_QELSORVANV3MOD_H

class ICardModuleBase;

// The image's exports; the engine binds getCardModule only.
extern "C"
{
    __attribute__((visibility("default"))) ICardModuleBase* getCardModule();
    __attribute__((visibility("default"))) int DllInit();
    __attribute__((visibility("default"))) void DllExit();
}

#endif
