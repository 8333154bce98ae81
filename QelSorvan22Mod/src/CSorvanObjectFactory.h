#ifndef VELKA_CSORVANOBJECTFACTORY_H
#define VELKA_CSORVANOBJECTFACTORY_H

#include "CardModule/CTemplateObjectFactory.h"

// The Sorvan 2.2 objects: from templates, and from the 5-byte entries of
// the public and private object lists (FF, value EF, size big-endian).
class CSorvanObjectFactory : public CTemplateObjectFactory
{
public:
    static constexpr unsigned int ENTRY_SIZE = 5;
    static constexpr unsigned char ENTRY_USED = 0xFF;

    CSorvanObjectFactory();
    ~CSorvanObjectFactory() override;

    using CTemplateObjectFactory::getInstance;
    // A new object, unread, for a used entry of a kind the list may hold;
    // null otherwise.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* entry, short fromPublicList) override;

protected:
    CCryptoObject* newCardData() override;
    CCryptoObject* newCertificate() override;
    CCryptoObject* newRSAPublicKey() override;
    CCryptoObject* newRSAPrivateKey() override;
    CCryptoObject* newDESKey() override;
};

#endif
