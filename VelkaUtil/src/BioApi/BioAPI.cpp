/*
 * Loads the biometric library at run time and forwards calls to the entry points found in it. One
 * shared instance holds the library handle, the function pointers and a path; initialize creates
 * it and unInitialize ends it. Calls made outside that span do not crash but answer E_FAIL, false
 * or null, because each forwarder tests the instance and its own pointer first. The same test
 * covers an instance whose library was dropped as incomplete.
 */
#include "BioApi/BioAPI.h"

#include "Toolbox/CLogger.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/Win32Status.h"
#include "Toolbox/WinSystem.h"

#include <cstring>

namespace
{
const size_t kPathBufferSize = 255;
const char kLibraryPath[] = VELKA_LIB_DIR "/libBioUtilities" VELKA_LIB_SUFFIX;

// T is deduced from the member passed in, so the address takes on that member's signature. Nothing
// checks that the library's function really has it.
template <typename T> bool lookUp(void* library, const char* name, T& entry)
{
    entry = reinterpret_cast<T>(GetProcAddress(library, name));
    return entry != nullptr;
}
} // namespace

BioAPI* BioAPI::pInstance = nullptr;

BioAPI::BioAPI()
    : m_hLibrary(nullptr), m_getMinutiae(nullptr), m_getDevicesCount(nullptr), m_isBioBuiltin(nullptr),
      m_SCardVerify(nullptr), m_GetBioTemplate(nullptr), m_initialize(nullptr), m_finalize(nullptr),
      m_szPath(nullptr)
{
}

BioAPI::~BioAPI()
{
    dropLibrary();
    delete[] m_szPath;
}

// The pointers lead into the library's code and would dangle once it is unloaded. Clearing them
// also makes the forwarders report failure instead of calling them.
void BioAPI::dropLibrary()
{
    if (m_hLibrary != nullptr)
    {
        FreeLibrary(m_hLibrary);
    }
    m_hLibrary = nullptr;
    m_getMinutiae = nullptr;
    m_getDevicesCount = nullptr;
    m_isBioBuiltin = nullptr;
    m_SCardVerify = nullptr;
    m_GetBioTemplate = nullptr;
    m_initialize = nullptr;
    m_finalize = nullptr;
}

const char* BioAPI::getDefaultLibraryPath()
{
    return kLibraryPath;
}

// Loads the library on the first call; while an instance exists, path is not looked at and the
// library's own initialize simply runs again. False means the library could not be loaded, and a
// later call may try again.
bool BioAPI::initialize(const char* path)
{
    if (pInstance == nullptr)
    {
        pInstance = new BioAPI();
        pInstance->m_hLibrary = path == nullptr ? nullptr : LoadLibrary(path);
        if (pInstance->m_hLibrary == nullptr)
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "Could not load %s.", path == nullptr ? "" : path);
            delete pInstance;
            pInstance = nullptr;
            return false;
        }
        void* library = pInstance->m_hLibrary;
        // All seven or none: a partial library would answer some calls and not others.
        const bool complete = lookUp(library, "getMinutiae", pInstance->m_getMinutiae) &&
                              lookUp(library, "getDevicesCount", pInstance->m_getDevicesCount) &&
                              lookUp(library, "isBioBuiltin", pInstance->m_isBioBuiltin) &&
                              lookUp(library, "SCardVerify", pInstance->m_SCardVerify) &&
                              lookUp(library, "GetBioTemplate", pInstance->m_GetBioTemplate) &&
                              lookUp(library, "initialize", pInstance->m_initialize) &&
                              lookUp(library, "finalize", pInstance->m_finalize);
        if (!complete)
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "Some entry points are missing from the %s", path);
            // The instance stays, with no library. Later calls therefore find it, skip loading and
            // return true below without reaching the library.
            pInstance->dropLibrary();
        }
    }
    if (pInstance->m_hLibrary == nullptr)
    {
        return true;
    }
    if (pInstance->m_szPath == nullptr)
    {
        pInstance->m_szPath = new char[kPathBufferSize]();
        // The buffer starts zeroed and at most 254 characters are copied into its 255, so the text
        // stays terminated even when cut.
        std::strncpy(pInstance->m_szPath, VELKA_LIB_DIR, kPathBufferSize - 1);
    }
    pInstance->m_initialize();
    return true;
}

bool BioAPI::initialize()
{
    return initialize(kLibraryPath);
}

bool BioAPI::initializeBio(const CString& /*readerName*/)
{
    return initialize(kLibraryPath);
}

void BioAPI::unInitialize()
{
    if (pInstance == nullptr)
    {
        return;
    }
    // The library's finalize must run before the delete, since the destructor unloads the code it
    // lives in. It is null when the library was dropped.
    if (pInstance->m_finalize != nullptr)
    {
        pInstance->m_finalize();
    }
    delete pInstance;
    pInstance = nullptr;
}

uint32_t BioAPI::verify(uint32_t context, uint32_t card, const char* aid, const char* second, void* data,
                        bool flag)
{
    if (pInstance == nullptr || pInstance->m_SCardVerify == nullptr)
    {
        return E_FAIL;
    }
    return pInstance->m_SCardVerify(context, card, aid, second, data, flag);
}

uint32_t BioAPI::getBioTemplate(uint32_t context, uint32_t card, const char* aid, const char* application,
                                unsigned char* fifth, unsigned char* sixth, unsigned char* seventh,
                                unsigned char* eighth, unsigned char* ninth)
{
    if (pInstance == nullptr || pInstance->m_GetBioTemplate == nullptr)
    {
        return E_FAIL;
    }
    return pInstance->m_GetBioTemplate(context, card, aid, application, fifth, sixth, seventh, eighth, ninth);
}

uint32_t BioAPI::getDevicesCount(uint32_t* count)
{
    if (pInstance == nullptr || pInstance->m_getDevicesCount == nullptr)
    {
        return E_FAIL;
    }
    return pInstance->m_getDevicesCount(count);
}

bool BioAPI::isBioBuiltin(uint32_t first, uint32_t second)
{
    if (pInstance == nullptr || pInstance->m_isBioBuiltin == nullptr)
    {
        return false;
    }
    return pInstance->m_isBioBuiltin(first, second) != 0;
}

uint32_t BioAPI::getMinutiae(unsigned char* buffer, uint32_t* length, void* pointer, uint32_t count)
{
    if (pInstance == nullptr || pInstance->m_getMinutiae == nullptr)
    {
        // A caller that reads the length without checking the status then sees an empty result. A
        // null length is accepted on this path.
        if (length != nullptr)
        {
            *length = 0;
        }
        return E_FAIL;
    }
    return pInstance->m_getMinutiae(buffer, length, pointer, 1, count);
}

// Null until initialize has succeeded with a complete library. The text belongs to the instance,
// so the pointer is invalid after unInitialize.
const char* BioAPI::getPath()
{
    return pInstance == nullptr ? nullptr : pInstance->m_szPath;
}
