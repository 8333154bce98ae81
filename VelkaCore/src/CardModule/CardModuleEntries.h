#ifndef VELKA_CARDMODULEENTRIES_H
#define VELKA_CARDMODULEENTRIES_H

class ICardModuleBase;

// The exports of a card-module library; the engine binds getCardModule only.
extern "C"
{
    __attribute__((visibility("default"))) ICardModuleBase* getCardModule();
    __attribute__((visibility("default"))) int DllInit();
    __attribute__((visibility("default"))) void DllExit();
}

#endif
