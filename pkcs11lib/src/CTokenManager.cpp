/*
 * Hands out tokens for readers and keeps them in a table keyed by reader name plus a suffix for
 * the slot mode. getToken returns the stored token or builds a card module and a token around it;
 * a second-PIN token shares the module of the reader's primary token when there is one. Removal
 * takes the entry out of the table, powers the reader off, detaches the sessions and gives up the
 * table's reference. Tokens without a reader never enter the table.
 */
#include "CTokenManager.h"

#include "CCardModuleFactory.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/WinSystem.h"

namespace
{

const char kPrimarySuffix[] = "_PRIMARY_SLOT";
const char kSecondPinSuffix[] = "_SSCD_SLOT";
const VirtualSlotMode kPrimaryMode = 1;
const VirtualSlotMode kSecondPinMode = 2;
const OBJINITIALIZE kInitialiseObjects = 1;
const unsigned long kLeaveCard = 0;

// A module the token manager made but no token took.
void discard(ICardModuleBase* module)
{
    // The handle is read while the module still exists. The library is unloaded last, because the
    // module's destructor may run code from it.
    void* library = module->getDllHandle();
    delete module;
    if (library != nullptr)
        FreeLibrary(library);
}

} // namespace

CTokenManager::CTokenManager() : m_pSessions(nullptr) {}

CTokenManager::~CTokenManager()
{
    removeAll();
}

void CTokenManager::initialize() {}

CString CTokenManager::makeTokenName(CString readerName, VirtualSlotMode mode)
{
    // A reader named "R" gives "R_PRIMARY_SLOT" for mode 1, "R_SSCD_SLOT" for mode 2 and plain "R"
    // for other modes, which therefore share one entry.
    CString name(readerName);
    if (mode == kSecondPinMode)
        name += kSecondPinSuffix;
    else if (mode == kPrimaryMode)
        name += kPrimarySuffix;
    return name;
}

CToken* CTokenManager::findToken(IReader* reader, VirtualSlotMode mode)
{
    if (reader == nullptr)
        return nullptr;
    Table::iterator entry = m_tokens.find(makeTokenName(reader->getName(), mode));
    return entry != m_tokens.end() ? entry->second : nullptr;
}

// status may be null; a local then takes its place. A null return does not always carry an error:
// when the primary token's module lacks supportMultipleADF, a second-PIN request yields null with
// status 0. A token from the table comes without an extra reference, because the table holds the
// starting one.
CToken* CTokenManager::getToken(IReader* reader, unsigned int* status, int, VirtualSlotMode mode)
{
    unsigned int ignored = 0;
    unsigned int& result = status != nullptr ? *status : ignored;
    result = 0;
    CToken* found = findToken(reader, mode);
    if (found != nullptr)
    {
        // The caller's reader object may differ from the stored one although the names match, so
        // the token is pointed at the current one.
        found->setReader(reader);
        return found;
    }

    if (reader == nullptr)
    {
        // The software token: outside the table.
        ICardModuleBase* module = CCardModuleFactory::getInstance();
        if (module == nullptr)
            return nullptr;
        if (mode == kSecondPinMode && !module->supportMultipleADF())
        {
            discard(module);
            return nullptr;
        }
        CToken* token = new CToken(nullptr, module);
        module->AddRef();
        token->setVirtualSlotMode(mode);
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "New token instanciated (%s)\n", module->getCardName());
        return token;
    }

    // An empty reader is no unknown card: the slot says the token is absent.
    if (!reader->isCardInserted())
    {
        result = SCARD_E_NO_SMARTCARD;
        return nullptr;
    }
    ICardModuleBase* module = nullptr;
    if (mode == kSecondPinMode)
    {
        // Sharing the primary token's module means the card is not initialised a second time. If
        // no primary token is stored, the second-PIN slot builds and initialises its own module
        // below.
        CToken* primary = findToken(reader, kPrimaryMode);
        if (primary != nullptr)
            module = primary->getICardModule();
    }
    if (module != nullptr)
    {
        if (!module->supportMultipleADF())
            return nullptr;
    }
    else
    {
        module = CCardModuleFactory::getInstance(reader, &result);
        if (module == nullptr)
        {
            // The factory may fail without setting a status, and the caller still needs an error.
            if (result == 0)
                result = SCARD_E_UNKNOWN_CARD;
            return nullptr;
        }
        module->setReader(reader);
        if (mode == kSecondPinMode && !module->supportMultipleADF())
        {
            discard(module);
            return nullptr;
        }
        // Until a token has taken the module, each failing path has to discard it here.
        result = module->initialize(kInitialiseObjects);
        if (result != 0)
        {
            discard(module);
            return nullptr;
        }
    }

    CToken* token = new CToken(reader, module);
    module->AddRef();
    token->setVirtualSlotMode(mode);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "New token instanciated (%s %s)\n", module->getCardName(),
                            reader->getName());
    CK_TOKEN_INFO scratch = {};
    // The token information itself is thrown away; only the status is kept. A failure is reported
    // through status, yet the token is still stored and returned.
    result = token->getTokenInfo(&scratch);

    const CString name = makeTokenName(reader->getName(), mode);
    try
    {
        if (!m_tokens.emplace(name, token).second)
        {
            // The first token of the name stays; this one is handed out alone.
            return token;
        }
    }
    catch (...)
    {
        // If the insertion throws, no table entry owns the token, so its starting reference is
        // given up here.
        token->Release();
        result = SCARD_E_UNKNOWN_CARD;
        return nullptr;
    }
    return token;
}

// Expects the token to be out of the table already. Sessions must let go of it before Release,
// which may destroy it, and the cache is cleared while the module can still be reached through the
// token.
void CTokenManager::drop(CToken* token, bool clearCache)
{
    IReader* reader = token->getReader();
    if (reader != nullptr)
        reader->powerOff(kLeaveCard);
    // The sessions keep their handles but lose the token.
    if (m_pSessions != nullptr)
        m_pSessions->removeTokenFromSession(token);
    if (clearCache && token->getICardModule() != nullptr)
        token->getICardModule()->clearCache();
    token->Release();
}

void CTokenManager::removeAll()
{
    for (Table::iterator entry = m_tokens.begin(); entry != m_tokens.end(); ++entry)
    {
        CToken* token = entry->second;
        if (token == nullptr)
            continue;
        // The try block sits inside the loop, so a failure with one token does not keep the others
        // from being released.
        try
        {
            if (token->getReader() != nullptr)
                token->getReader()->powerOff(kLeaveCard);
            ICardModuleBase* module = token->getICardModule();
            CLogicalCardView* view = module != nullptr ? module->getLogicalCardView() : nullptr;
            // The view is emptied before the token is released, while the module that owns it is
            // still held.
            if (view != nullptr)
            {
                view->removeAllApplication();
                view->removeAllRootFile();
                view->removeAllContainer();
                view->removeAllObject();
            }
            token->Release();
        }
        catch (...)
        {
            VELKA_LOGGER->writeLogs(SEV_INFO, "Token release failed\n");
        }
    }
    m_tokens.clear();
}

void CTokenManager::remove(CToken* token)
{
    for (Table::iterator entry = m_tokens.begin(); entry != m_tokens.end(); ++entry)
    {
        if (entry->second == token)
        {
            // Erasing first keeps a released token out of the table. It also invalidates the
            // iterator, so the method returns without going on with the loop.
            m_tokens.erase(entry);
            drop(token, false);
            return;
        }
    }
}

void CTokenManager::remove(CString readerName, bool clearCache)
{
    // Every virtual slot of the reader goes: its entries share the card, and
    // a sibling left behind would keep a module whose card is gone.
    const CString names[] = {makeTokenName(readerName, 0), makeTokenName(readerName, kPrimaryMode),
                             makeTokenName(readerName, kSecondPinMode)};
    for (const CString& name : names)
    {
        Table::iterator entry = m_tokens.find(name);
        if (entry == m_tokens.end())
            continue;
        // The pointer is copied before erase, which destroys the entry.
        CToken* token = entry->second;
        m_tokens.erase(entry);
        if (token != nullptr)
            drop(token, clearCache);
    }
}

void CTokenManager::setSessionManager(CSessionManager* sessions)
{
    m_pSessions = sessions;
}

IReader* CTokenManager::getReader(CString readerName)
{
    for (Table::iterator entry = m_tokens.begin(); entry != m_tokens.end(); ++entry)
    {
        IReader* reader = entry->second != nullptr ? entry->second->getReader() : nullptr;
        // The reader's own name is compared, not the table key, because the key may carry a mode
        // suffix. The first token with that reader decides, whatever its mode.
        if (reader != nullptr && CString(reader->getName()).Compare(readerName) == 0)
            return reader;
    }
    return nullptr;
}
