#ifndef VELKA_BIOAPI_H
#define VELKA_BIOAPI_H

#include "Toolbox/CString.h"

#include <cstdint>

// The process-wide wrapper around the biometric helper library. Loads it
// once and forwards to its seven entry points; with no library, or a library
// that lacks any of them, every call answers its failure value, so a card
// module can always ask and simply finds no biometry.
class BioAPI
{
public:
    typedef uint32_t (*GetMinutiaeFn)(unsigned char*, uint32_t*, void*, uint32_t, uint32_t);
    typedef uint32_t (*GetDevicesCountFn)(uint32_t*);
    typedef uint32_t (*IsBioBuiltinFn)(uint32_t, uint32_t);
    typedef uint32_t (*SCardVerifyFn)(uint32_t, uint32_t, const char*, const char*, void*, bool);
    typedef uint32_t (*GetBioTemplateFn)(uint32_t, uint32_t, const char*, const char*, unsigned char*,
                                         unsigned char*, unsigned char*, unsigned char*, unsigned char*);
    typedef void (*InitializeFn)();
    typedef void (*FinalizeFn)();

    static bool initialize(const char* path);
    static bool initialize();
    static bool initializeBio(const CString& readerName);
    static void unInitialize();

    static uint32_t verify(uint32_t context, uint32_t card, const char* aid, const char* second, void* data,
                           bool flag);
    static uint32_t getBioTemplate(uint32_t context, uint32_t card, const char* aid, const char* application,
                                   unsigned char* fifth, unsigned char* sixth, unsigned char* seventh,
                                   unsigned char* eighth, unsigned char* ninth);
    static uint32_t getDevicesCount(uint32_t* count);
    static bool isBioBuiltin(uint32_t first, uint32_t second);
    static uint32_t getMinutiae(unsigned char* buffer, uint32_t* length, void* pointer, uint32_t count);
    static const char* getPath();

    // The library's default location in the install folder.
    static const char* getDefaultLibraryPath();

    static BioAPI* pInstance;

private:
    BioAPI();
    ~BioAPI();
    BioAPI(const BioAPI&) = delete;
    BioAPI& operator=(const BioAPI&) = delete;

    void dropLibrary();

    void* m_hLibrary;
    GetMinutiaeFn m_getMinutiae;
    GetDevicesCountFn m_getDevicesCount;
    IsBioBuiltinFn m_isBioBuiltin;
    SCardVerifyFn m_SCardVerify;
    GetBioTemplateFn m_GetBioTemplate;
    InitializeFn m_initialize;
    FinalizeFn m_finalize;
    char* m_szPath;
};

#endif
