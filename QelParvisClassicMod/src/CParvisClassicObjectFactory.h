#ifndef VELKA_CPARVISCLASSICOBJECTFACTORY_H
#define VELKA_CPARVISCLASSICOBJECTFACTORY_H

#include "CardModule/CTemplateObjectFactory.h"

// The Parvis Classic objects: from templates, and from the 4-byte entries
// of the object lists (value EF, whose high byte is the kind, then the
// size big-endian).
class CParvisClassicObjectFactory : public CTemplateObjectFactory
{
public:
    static constexpr unsigned int ENTRY_SIZE = 4;

    CParvisClassicObjectFactory();
    ~CParvisClassicObjectFactory() override;

    using CTemplateObjectFactory::getInstance;
    // A new object, unread, for an entry of a known kind; null otherwise.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* entry, short fromPublicList) override;

protected:
    CCryptoObject* newCardData() override;
    CCryptoObject* newCertificate() override;
    CCryptoObject* newRSAPublicKey() override;
    CCryptoObject* newRSAPrivateKey() override;
    CCryptoObject* newDESKey() override;
};

#endif
