#ifndef VELKA_QELPIVMOD_H
#define VELKA_QELPIVMOD_H

class ICardModuleBase;

// The image's exports; the engine binds getCardModule only.
extern "C"
{
    __attribute__((visibility("default"))) ICardModuleBase* getCardModule();
    __attribute__((visibility("default"))) const char* WQ_LoadStringFromId(unsigned int id);
    __attribute__((visibility("default"))) int DllInit();
    __attribute__((visibility("default"))) void DllExit();
}

// Handed to CString::LoadString for the dialog texts; never set, so the
// lookups go to this image's own table.
extern void* hResource;

// Loads the image's settings once, before the first module reads them.
void loadModuleSettings();

#endif
