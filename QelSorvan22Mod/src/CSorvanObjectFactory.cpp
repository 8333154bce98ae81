/*
 * Turns entries of the card's object lists into unread objects, and supplies empty objects for
 * templates. For a list entry, the first byte of the value EFID selects a row in a table, which
 * gives the class and the one list allowed to hold it. EFIDs, visibility and size are then filled
 * in from the entry, with no card access made here to read the value or attributes.
 */
#include "CSorvanObjectFactory.h"

#include "CSorvanCardData.h"
#include "CSorvanCertificate.h"
#include "CSorvanDESKey.h"
#include "CSorvanRSAPrivateKey.h"
#include "CSorvanRSAPublicKey.h"

namespace
{

enum class Kind
{
    RsaPublic,
    Certificate,
    RsaPrivate,
    Des,
    Data
};

// The kind is the high byte of the value EFID, so these rows have to agree with the EFID constants
// of the object classes, such as 0x40 for private DES keys at 0x4000.
struct KindRow
{
    unsigned char kind;
    Kind objectKind;
    bool publicList;
};

// The kind byte names the class and the one list it may come from.
const KindRow kKinds[] = {
    {0x10, Kind::RsaPublic, true},  {0x20, Kind::Certificate, true}, {0x30, Kind::RsaPrivate, false},
    {0x40, Kind::Des, false},       {0x50, Kind::Data, true},        {0x60, Kind::Data, false},
    {0x70, Kind::Des, true},        {0x80, Kind::RsaPrivate, true},  {0x90, Kind::Certificate, false},
    {0xA0, Kind::RsaPublic, false},
};

// DES sizes below this are byte counts.
const unsigned int kSmallestBitSize = 25;

} // namespace

CSorvanObjectFactory::CSorvanObjectFactory() {}

CSorvanObjectFactory::~CSorvanObjectFactory() {}

// Private entry FF 40 02 00 10 gives a DES key with value EFID 0x4002, attribute EFID 0x4102 and
// size 16, which becomes 128 bits. The same entry in the public list gives null, because 0x40
// belongs to the private list.
CCardObject* CSorvanObjectFactory::getInstance(ICardModuleBase* module, unsigned char* entry,
                                               short fromPublicList)
{
    if (entry == nullptr || entry[0] != ENTRY_USED)
        return nullptr;
    const KindRow* row = nullptr;
    for (const KindRow& candidate : kKinds)
        if (candidate.kind == entry[1])
            row = &candidate;
    if (row == nullptr || row->publicList != (fromPublicList != 0))
        return nullptr;
    CCryptoObject* object = nullptr;
    // There is no default branch: a new Kind needs its own case, or object stays null and the
    // setters below would use it.
    switch (row->objectKind)
    {
    case Kind::RsaPublic:
        object = new CSorvanRSAPublicKey(module);
        break;
    case Kind::Certificate:
        object = new CSorvanCertificate(module);
        break;
    case Kind::RsaPrivate:
        object = new CSorvanRSAPrivateKey(module);
        break;
    case Kind::Des:
        object = new CSorvanDESKey(module);
        break;
    case Kind::Data:
        object = new CSorvanCardData(module);
        break;
    }
    const unsigned int value = static_cast<unsigned int>(entry[1]) << 8 | entry[2];
    // In this order: the RSA keys' own attribute rule then gives way.
    object->setEFID(value);
    object->setAttributeEFID(value + 0x100);
    object->setPrivate(fromPublicList ? 0 : 1);
    unsigned int size = static_cast<unsigned int>(entry[3]) << 8 | entry[4];
    // The longest DES key has 24 bytes and the shortest 64 bits, so 25 separates the two units: 24
    // becomes 192, while 64 stays as it is.
    if (row->objectKind == Kind::Des && size < kSmallestBitSize)
        size *= 8;
    object->setSize(size);
    return object;
}

// Template objects start without a card module, and CSorvanObjectStorage::enterDF answers
// SCARD_E_UNEXPECTED for a null one.
CCryptoObject* CSorvanObjectFactory::newCardData()
{
    return new CSorvanCardData(nullptr);
}

CCryptoObject* CSorvanObjectFactory::newCertificate()
{
    return new CSorvanCertificate(nullptr);
}

CCryptoObject* CSorvanObjectFactory::newRSAPublicKey()
{
    return new CSorvanRSAPublicKey(nullptr);
}

CCryptoObject* CSorvanObjectFactory::newRSAPrivateKey()
{
    return new CSorvanRSAPrivateKey(nullptr);
}

CCryptoObject* CSorvanObjectFactory::newDESKey()
{
    return new CSorvanDESKey(nullptr);
}
