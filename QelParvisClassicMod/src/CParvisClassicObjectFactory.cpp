/*
 * Turns a 4-byte object-list entry into a card object of the matching class and supplies the blank
 * objects that the base class asks for when it works from templates. The high byte of the entry's
 * identifier picks the class; identifier, attribute identifier, private flag and size are then
 * stored in the new object. Nothing is read from the card here, and the factory keeps no pointer
 * to what it returns.
 */
#include "CParvisClassicObjectFactory.h"

#include "CParvisClassicCardData.h"
#include "CParvisClassicCertificate.h"
#include "CParvisClassicDESKey.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"

namespace
{

// Distance from an object's value EF to its attribute EF: value EF 0x1002 gives attribute EF
// 0x1102.
const unsigned int kAttributeOffset = 0x100;

} // namespace

CParvisClassicObjectFactory::CParvisClassicObjectFactory() {}

CParvisClassicObjectFactory::~CParvisClassicObjectFactory() {}

CCardObject* CParvisClassicObjectFactory::getInstance(ICardModuleBase* module, unsigned char* entry,
                                                      short fromPublicList)
{
    // Null is the one thing checked about the pointer; the caller must supply four readable bytes.
    if (entry == nullptr)
        return nullptr;
    CCryptoObject* object = nullptr;
    switch (entry[0])
    {
    case 0x10:
        object = new CParvisClassicRSAPublicKey(module);
        break;
    case 0x20:
        object = new CParvisClassicDESKey(module);
        break;
    case 0x30:
        object = new CParvisClassicRSAPrivateKey(module);
        break;
    case 0x40:
        object = new CParvisClassicCertificate(module);
        break;
    case 0x50:
        object = new CParvisClassicCardData(module);
        break;
    default:
        // An unknown kind leaves before an object exists, so there is nothing to free.
        return nullptr;
    }
    // The entry 10 02 01 2C gives identifier 0x1002 and, further down, size 0x012C, which is 300
    // bytes.
    const unsigned int value = static_cast<unsigned int>(entry[0]) << 8 | entry[1];
    object->setEFID(value);
    // A DES key puts its attribute EF by its own rule.
    object->setAttributeEFID(value + kAttributeOffset);
    // The entry itself does not say whether the object is private; the list it came from decides.
    object->setPrivate(fromPublicList ? 0 : 1);
    object->setSize(static_cast<unsigned int>(entry[2]) << 8 | entry[3]);
    return object;
}

CCryptoObject* CParvisClassicObjectFactory::newCardData()
{
    return new CParvisClassicCardData(nullptr);
}

CCryptoObject* CParvisClassicObjectFactory::newCertificate()
{
    return new CParvisClassicCertificate(nullptr);
}

CCryptoObject* CParvisClassicObjectFactory::newRSAPublicKey()
{
    return new CParvisClassicRSAPublicKey(nullptr);
}

CCryptoObject* CParvisClassicObjectFactory::newRSAPrivateKey()
{
    return new CParvisClassicRSAPrivateKey(nullptr);
}

CCryptoObject* CParvisClassicObjectFactory::newDESKey()
{
    return new CParvisClassicDESKey(nullptr);
}
