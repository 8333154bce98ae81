#include "CTokenManager.h"

#include "IReader.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const char kPrimarySuffix[] = "_PRIMARY_SLOT";
const char kSecondPinSuffix[] = "_SSCD_SLOT";

} // namespace

CTokenManager::CTokenManager() : m_pSessions(nullptr) {}

CTokenManager::~CTokenManager()
{
    removeAll();
}

void CTokenManager::initialize() {}

CString CTokenManager::makeTokenName(CString readerName, VirtualSlotMode mode)
{
    CString name(readerName);
    if (mode == 2)
        name += kSecondPinSuffix;
    else if (mode == 1)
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

CToken* CTokenManager::getToken(IReader* reader, unsigned int* status, int, VirtualSlotMode mode)
{
    unsigned int result = 0;
    CToken* token = findToken(reader, mode);
    if (token == nullptr && reader != nullptr)
    {
        // Identifying the card needs the card modules; until they exist a
        // card is one that no module serves.
        result =
            static_cast<unsigned int>(reader->isCardInserted() ? SCARD_E_UNKNOWN_CARD : SCARD_E_NO_SMARTCARD);
    }
    if (status != nullptr)
        *status = result;
    return token;
}

void CTokenManager::removeAll()
{
    // No token is ever entered yet, so there is nothing to release.
    m_tokens.clear();
}

void CTokenManager::remove(CToken* token)
{
    for (Table::iterator entry = m_tokens.begin(); entry != m_tokens.end(); ++entry)
    {
        if (entry->second == token)
        {
            m_tokens.erase(entry);
            return;
        }
    }
}

void CTokenManager::remove(CString readerName, bool)
{
    m_tokens.erase(readerName);
    m_tokens.erase(makeTokenName(readerName, 1));
    m_tokens.erase(makeTokenName(readerName, 2));
}

void CTokenManager::setSessionManager(CSessionManager* sessions)
{
    m_pSessions = sessions;
}

IReader* CTokenManager::getReader(CString)
{
    return nullptr;
}
