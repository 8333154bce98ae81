/*
 * Finds the card module for the card in a reader and loads it from a shared library. The reader
 * overload of getInstance powers the card, opens a transaction, checks the ATR, reads CPLC and
 * free memory, then selects the applications of the candidates for that ATR until one answers,
 * falling back to a second settings list searched without an ATR. The transaction ends before the
 * chosen library is loaded and its module set up. The name overload loads a library without a
 * card. Both build the file path with libraryPath, which refuses names that could leave the
 * library folder.
 */
#include "CCardModuleFactory.h"

#include <dlfcn.h>

#include <string>

#include "Toolbox/PcscStatus.h"

#include "CInstallWarning.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CMutexLock.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CSmartCardConfiguration.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CVelkaSettingsKRV.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/WinSystem.h"

namespace
{

const char kDefaultCardManager[] = "A0000000030000";
const char kSecondCardManager[] = "A0000001510000";
const unsigned char kGetResponseOwnClass = 0x60;
const int kCplcSize = 255;
const int kCardManagerCapacity = 4096;
const int kSecondCardManagerCapacity = 255;
const int kFreeMemoryCapacity = 256;
// A candidate answering "conditions not satisfied" is selected again, but
// not forever.
const int kSelectTries = 3;
const unsigned long kSwConditionsNotSatisfied = 0x6985;
const unsigned char kCardResetDisposition = 0;

// GetProcAddress gives an untyped pointer, so this signature has to match what the libraries
// export as getCardModule.
typedef ICardModuleBase* (*PFN_GET_CARD_MODULE)();

bool isFound(unsigned long sw)
{
    // 0x61xx is a success too, with xx telling how many bytes wait: 0x6110 & 0xFF00 is 0x6100.
    return sw == SW_9000 || (sw & 0xFF00) == 0x6100;
}

// SELECT by AID with the data form of the exchange; true with the status.
bool selectWithData(IReader* reader, const CString& aid, int capacity, unsigned long& sw)
{
    CISOCmdBuilder builder;
    CAPDUCommand select = builder.SelectFile(0x04, 0x00, aid, 0);
    CAPDUResponse response;
    response.SetLength(capacity);
    CAPDUResponse status;
    // Non-zero means the exchange itself failed; sw then keeps its old value, so callers may rely
    // on it only after true.
    if (reader->transmitAPDU(select, response, status, kGetResponseOwnClass, false, true) != 0)
        return false;
    sw = status.GetStatus();
    return true;
}

// Best effort: cplc changes only when the exchange works and the card answers 9000, so an earlier
// value survives a failed read.
void readCplc(IReader* reader, CBuffer& cplc)
{
    CISOCmdBuilder builder(0x80);
    CAPDUCommand getData = builder.GetData(0x9F, 0x7F, 0x2D);
    CAPDUResponse response;
    response.SetLength(kCplcSize);
    CAPDUResponse status;
    if (reader->transmitAPDU(getData, response, status, kGetResponseOwnClass, false, true) == 0 &&
        status.GetStatus() == SW_9000)
        cplc.SetBuffer(response);
}

void readFreeMemory(IReader* reader, long& freeMemory)
{
    CISOCmdBuilder builder(0x80);
    CAPDUCommand getData = builder.GetData(0xDF, 0x64, 0);
    CAPDUResponse response;
    response.SetLength(kFreeMemoryCapacity);
    CAPDUResponse status;
    // After a failed exchange freeMemory keeps the caller's value; an answer that cannot be parsed
    // sets it to -1.
    if (reader->transmitAPDU(getData, response, status, kGetResponseOwnClass, false, true) != 0 ||
        status.GetStatus() != SW_9000)
        return;
    freeMemory = CCardModuleFactory::parseFreeMemory(response);
}

// SELECT of a candidate's application with the status form of the exchange.
bool selectApplication(IReader* reader, const CString& aid, unsigned long& sw)
{
    CISOCmdBuilder builder;
    CAPDUCommand select = builder.SelectFile(0x04, 0x00, aid, 0);
    CAPDUResponse status;
    if (reader->transmitAPDU(select, status, false, true) != 0)
        return false;
    sw = status.GetStatus();
    return true;
}

// An empty AID, or the default one in either letter case, means the candidate needs no card
// manager SELECT of its own.
bool isCardManagerOf(const CString& aid)
{
    return aid.GetLength() != 0 && aid.CompareNoCase(kDefaultCardManager) != 0;
}

// Whether the candidate's application answers; its own card manager, when
// it has one, is selected first and may refresh the CPLC.
bool candidateAnswers(IReader* reader, CSmartCardConfiguration* candidate, CBuffer& cplc)
{
    for (int attempt = 0; attempt < kSelectTries; ++attempt)
    {
        // Each attempt selects the candidate's card manager afresh before its application, so
        // three attempts can cost six SELECTs.
        const CString manager = candidate->getCardManagerAid();
        if (isCardManagerOf(manager))
        {
            unsigned long sw = 0;
            // Stricter than isFound: a 61xx answer from the card manager ends the candidate.
            if (!selectWithData(reader, manager, kCardManagerCapacity, sw) || sw != SW_9000)
                return false;
            readCplc(reader, cplc);
        }
        unsigned long sw = 0;
        if (!selectApplication(reader, candidate->getAid(), sw))
            return false;
        if (isFound(sw))
            return true;
        // 6985 is the one status that earns another attempt; 6A82, for example, ends the candidate
        // at once.
        if (sw != kSwConditionsNotSatisfied)
            return false;
    }
    return false;
}

void* openLibrary(const CString& name)
{
    const CString path = CCardModuleFactory::libraryPath(name);
    // libraryPath signals a refused name with an empty path.
    if (path.GetLength() == 0)
    {
        VELKA_LOGGER->writeLogs(SEV_INFO, "Card module name refused: %s\n", (const char*)name);
        return nullptr;
    }
    return LoadLibrary(path);
}

// The module of the library a card entry names, or none with the fault
// told to syslog.
ICardModuleBase* loadConfiguredModule(const CString& name, void*& library)
{
    // Cleared first so the caller can tell after a failure whether a library was opened. It is
    // left open when the export or the module is missing, and the caller has to free it.
    library = nullptr;
    const CString path = CCardModuleFactory::libraryPath(name);
    if (path.GetLength() == 0)
    {
        // path is empty here, so the warning needs a file name put together by hand.
        const std::string shown = std::string("lib") + (const char*)name + VELKA_LIB_SUFFIX;
        CInstallWarning::moduleNotLoaded(shown.c_str(), "the name leaves the library folder");
        return nullptr;
    }
    library = LoadLibrary(path);
    if (library == nullptr)
    {
        // dlerror describes the latest failure and is cleared by reading it, so it is fetched
        // once, right after the load, and may be null.
        const char* why = dlerror();
        CInstallWarning::moduleNotLoaded(path, why != nullptr ? why : "cannot be opened");
        return nullptr;
    }
    PFN_GET_CARD_MODULE entry =
        reinterpret_cast<PFN_GET_CARD_MODULE>(GetProcAddress(library, "getCardModule"));
    if (entry == nullptr)
    {
        CInstallWarning::moduleNotLoaded(path, "no getCardModule export");
        return nullptr;
    }
    ICardModuleBase* module = entry();
    if (module == nullptr)
        CInstallWarning::moduleNotLoaded(path, "getCardModule gave no module");
    return module;
}

// Nothing on the card matched the settings: say so when the settings were
// never there to match.
void tellUnusableSettings()
{
    // Two load states give a warning; for the others the caller's result alone tells of the
    // failure.
    switch (VelkaSettings.getLoadState())
    {
    case CVelkaSettings::Missing:
        CInstallWarning::settingsMissing(VelkaSettings.getLoadedPath());
        break;
    case CVelkaSettings::Refused:
        CInstallWarning::settingsRefused(VelkaSettings.getLoadedPath());
        break;
    default:
        break;
    }
}

} // namespace

// A bare name: libraryPath adds the folder, the lib prefix and the suffix.
const char* const CCardModuleFactory::kSoftTokenModule = "QelSoftMod";

long CCardModuleFactory::parseFreeMemory(const CBuffer& answer)
{
    // DF 64 <length> <value>: the value is read only when all of it came.
    const int length = answer.GetLength();
    // DF 64 02 12 34 gives 18 * 256 + 52 = 4660. A two-byte value needs five bytes in all, hence
    // the length test ahead of the indexing.
    if (length >= 5 && answer[2] == 2)
        return answer[3] * 256L + answer[4];
    // DF 64 03 01 02 03 gives 65536 + 512 + 3 = 66051.
    if (length >= 6 && answer[2] == 3)
        return answer[3] * 65536L + answer[4] * 256L + answer[5];
    // -1 stands for unknown: the answer was too short, or its length byte was neither 2 nor 3.
    return -1;
}

// The name becomes part of a path, and a slash or a double dot could lead out of the library
// folder. Single dots pass, so a.b is accepted and a..b is not.
bool CCardModuleFactory::isPlainName(const CString& name)
{
    const int length = name.GetLength();
    if (length == 0 || name.Find("..") >= 0)
        return false;
    const char* text = name;
    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

// Returns an empty string for a refused name, which callers must test before loading. QelSoftMod
// becomes libQelSoftMod plus the platform suffix, in the folder GetVelkaLibPath gives.
CString CCardModuleFactory::libraryPath(const CString& name)
{
    if (!isPlainName(name))
        return CString();
    CString path;
    path.Format("%s/lib%s%s", (const char*)CUtils::GetVelkaLibPath(), (const char*)name, VELKA_LIB_SUFFIX);
    return path;
}

// Without a reader there is no card to identify, so the soft token module is loaded. The status is
// dropped; null is the sign of failure.
ICardModuleBase* CCardModuleFactory::getInstance()
{
    unsigned int status = 0;
    return getInstance(CString(kSoftTokenModule), &status);
}

// status may be null. Otherwise it gets 0 on success, VELKA_E_NO_MODULE when the export returned
// null, or VELKA_E_MODULE_LIBRARY when the name was refused, the library did not open or the
// export is absent.
ICardModuleBase* CCardModuleFactory::getInstance(const CString& moduleName, unsigned int* status)
{
    unsigned int result = VELKA_E_MODULE_LIBRARY;
    ICardModuleBase* module = nullptr;
    void* library = openLibrary(moduleName);
    PFN_GET_CARD_MODULE entry =
        library != nullptr ? reinterpret_cast<PFN_GET_CARD_MODULE>(GetProcAddress(library, "getCardModule"))
                           : nullptr;
    if (entry != nullptr)
    {
        module = entry();
        if (module == nullptr)
        {
            result = VELKA_E_NO_MODULE;
            // No module took over the handle, so the library is closed here.
            FreeLibrary(library);
        }
        else
        {
            // The module comes from this library, so the library stays open and the module
            // receives the handle.
            module->setDllHandle(library);
            result = 0;
        }
    }
    else if (library != nullptr)
    {
        FreeLibrary(library);
    }
    if (status != nullptr)
        *status = result;
    return module;
}

// The fallback of the reader overload: tries the VelkaSettingsKRV candidates with an empty ATR. It
// opens no transaction of its own; getInstance calls it inside the one it holds. Null when the
// reader is null or no candidate answers.
CSmartCardConfiguration* CCardModuleFactory::tryToFindCardModuleWithoutCheckingATR(IReader* reader)
{
    if (reader == nullptr)
        return nullptr;
    const CString noAtr;
    for (CSmartCardConfiguration* candidate = VelkaSettingsKRV.getFirstCandidate(noAtr); candidate != nullptr;
         candidate = VelkaSettingsKRV.getNextCandidate(noAtr))
    {
        for (int attempt = 0; attempt < kSelectTries; ++attempt)
        {
            unsigned long sw = 0;
            // This leaves the attempt loop only, so the next candidate still gets its turn.
            if (!selectApplication(reader, candidate->getAid(), sw))
                break;
            if (isFound(sw))
                return candidate;
            if (sw != kSwConditionsNotSatisfied)
                break;
        }
    }
    return nullptr;
}

ICardModuleBase* CCardModuleFactory::getInstance(IReader* reader, unsigned int* status)
{
    unsigned int ignored = 0;
    // Lets each exit write its code without testing status for null.
    unsigned int& result = status != nullptr ? *status : ignored;
    if (reader == nullptr)
    {
        result = SCARD_E_UNEXPECTED;
        return nullptr;
    }
    // Opened so that the semaphore exists; identification is not serialised
    // across processes, the reader's transaction keeps others off the card.
    CMutexLock factoryLock(CString("ModuleFactoryLock"));

    if (reader->powerOn() != 0)
    {
        reader->powerOff(kCardResetDisposition);
        result = SCARD_E_UNKNOWN_CARD;
        return nullptr;
    }
    CString cardManager = VelkaSettings.getValue(VelkaKeys::CardManagerAid);
    // An unset AID counts as the default. The flag matters below: the second card manager is tried
    // only when no other one was configured.
    const bool defaultCardManager =
        cardManager.GetLength() == 0 || cardManager.CompareNoCase(kDefaultCardManager) == 0;
    if (cardManager.GetLength() == 0)
        cardManager = kDefaultCardManager;
    const bool noFreeMemory = VelkaSettings.getBool(VelkaKeys::DisableGetMemoryFreeActivate) != 0;

    const unsigned int begun = reader->beginTransaction();
    if (begun != 0)
    {
        // The caller gets the reader's own error code.
        result = begun;
        return nullptr;
    }
    T_ATR atr = {};
    reader->getATR(atr);
    // dwAtrLen becomes the number of bytes taken from bAtr, so a length beyond the array is turned
    // away along with zero. From here until the search is over, an early exit ends the transaction
    // before it powers the card off.
    if (atr.dwAtrLen == 0 || atr.dwAtrLen > sizeof(atr.bAtr))
    {
        reader->endTransaction();
        reader->powerOff(kCardResetDisposition);
        result = SCARD_E_NO_SMARTCARD;
        return nullptr;
    }
    CBuffer atrBytes(atr.bAtr, static_cast<int>(atr.dwAtrLen));
    const CString atrText = atrBytes.GetString();
    // A rejected card gets the same code as an absent ATR, so the caller cannot tell the two
    // apart.
    if (VelkaSettings.isRejectedCard(atrText))
    {
        reader->endTransaction();
        reader->powerOff(kCardResetDisposition);
        result = SCARD_E_NO_SMARTCARD;
        return nullptr;
    }

    CBuffer cplc;
    cplc.SetBuffer(kCplcSize, 0);
    // Stays -1 when reading is disabled or fails.
    long freeMemory = -1;
    unsigned long sw = 0;
    // A failure here is not final: the search for a candidate goes on without CPLC and free
    // memory. Only a plain 9000 leads to the two reads.
    bool exchanged = selectWithData(reader, cardManager, kCardManagerCapacity, sw);
    if (exchanged && sw != SW_9000 && defaultCardManager)
        exchanged = selectWithData(reader, CString(kSecondCardManager), kSecondCardManagerCapacity, sw);
    if (exchanged && sw == SW_9000)
    {
        readCplc(reader, cplc);
        if (!noFreeMemory)
            readFreeMemory(reader, freeMemory);
    }

    CSmartCardConfiguration* chosen = nullptr;
    // The first candidate that answers wins, so the order in which the settings hand them out
    // decides between two that would. The step to the next candidate runs before chosen is tested,
    // so candidate has already moved on when the loop ends and chosen keeps the match.
    for (CSmartCardConfiguration* candidate = VelkaSettings.getFirstCandidate(atrText);
         candidate != nullptr && chosen == nullptr; candidate = VelkaSettings.getNextCandidate(atrText))
    {
        if (candidateAnswers(reader, candidate, cplc))
            chosen = candidate;
    }
    if (chosen == nullptr)
        chosen = tryToFindCardModuleWithoutCheckingATR(reader);
    // Identification is done, so the transaction ends before the library loads.
    reader->endTransaction();
    if (chosen == nullptr)
    {
        tellUnusableSettings();
        reader->powerOff(kCardResetDisposition);
        result = SCARD_E_UNKNOWN_CARD;
        return nullptr;
    }

    void* library = nullptr;
    ICardModuleBase* module = loadConfiguredModule(chosen->getModule(), library);
    if (module == nullptr)
    {
        // loadConfiguredModule leaves an opened library to its caller, so it is closed below; a
        // null handle means none was opened.
        reader->powerOff(kCardResetDisposition);
        if (library != nullptr)
            FreeLibrary(library);
        // The card is there; only its module is missing.
        result = SCARD_E_UNKNOWN_CARD;
        return nullptr;
    }
    // The module now carries the library handle, and the steps that follow have no failure exit.
    module->setDllHandle(library);
    module->setAid(chosen->getAid());
    module->setCPLC(cplc.GetLPBYTE(), static_cast<unsigned int>(cplc.GetLength()));
    module->setActivateSmartCardCache(VelkaSettings.getBool(VelkaKeys::CacheDataActivate));
    // Inverted: the setting switches the check off, so true passes 0 and false passes 1.
    module->setCacheModificationCheck(VelkaSettings.getBool(VelkaKeys::CacheDataNoModificationCheck) ? 0 : 1);
    module->setSpecificSerialNumber(chosen->isSpecificSerialNumber() ? 1 : 0);
    // An unread size of -1 becomes the largest unsigned long.
    unsigned long memory = static_cast<unsigned long>(freeMemory);
    module->_setFreeMemory(memory);
    module->setAtr(atrBytes);
    result = 0;
    return module;
}
