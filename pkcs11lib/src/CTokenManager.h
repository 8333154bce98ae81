#ifndef VELKA_CTOKENMANAGER_H
#define VELKA_CTOKENMANAGER_H

#include <map>

#include "ICardModuleBase.h"
#include "Toolbox/CString.h"

class CSessionManager;
class CToken;
class IReader;

// The engine's tokens, one per reader and slot mode, by token name. The
// table holds one reference to each token.
class CTokenManager
{
public:
    CTokenManager();
    virtual ~CTokenManager();

    virtual void initialize();
    // The reader's token for the slot mode, identifying the card and loading
    // its module the first time, or none with the status that says why. The
    // caller releases a reader object it made for the call: a token that
    // keeps the reader takes its own reference.
    virtual CToken* getToken(IReader* reader, unsigned int* status, int initKind, VirtualSlotMode mode);
    virtual void removeAll();
    virtual void remove(CToken* token);
    virtual void remove(CString readerName, bool clearCache);
    virtual void setSessionManager(CSessionManager* sessions);
    virtual CToken* findToken(IReader* reader, VirtualSlotMode mode);
    virtual IReader* getReader(CString readerName);

    static CString makeTokenName(CString readerName, VirtualSlotMode mode);

private:
    CTokenManager(const CTokenManager&) = delete;
    // Detaches the token from its card and drops the table's reference.
    void drop(CToken* token, bool clearCache);
    CTokenManager& operator=(const CTokenManager&) = delete;

    // By content: the conversion to a pointer would otherwise be compared.
    struct NameOrder
    {
        bool operator()(const CString& left, const CString& right) const { return left.Compare(right) < 0; }
    };
    typedef std::map<CString, CToken*, NameOrder> Table;

    Table m_tokens;
    CSessionManager* m_pSessions;
};

#endif
