/*
 * Creates the PIV versions of key objects and pairs, and reads a container's name from a card
 * record. The base class template takes the factories as its traits parameter, so shared container
 * code can work with the general key types. setInfo steps over the record's header and walks the
 * elements inside it.
 */
#include "PIVLibrary/PIVKeyContainer.h"

#include "CardModule/BerTlv.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVKeyPair.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "PIVLibrary/PIVTlv.h"

namespace
{
const unsigned int TAG_CONTAINER_NAME = 0x72;
} // namespace

// The pair is allocated with new, as are the keys below, and handed over as a plain pointer.
CKeyPair* PIVKeyTraits::newPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
{
    return new PIVKeyPair(module, privateKey, publicKey);
}

CRSAPublicKey* PIVKeyTraits::newRSAPublicKey(ICardModuleBase* module)
{
    return new PIVRSAPublicKey(module);
}

CRSAPrivateKey* PIVKeyTraits::newRSAPrivateKey(ICardModuleBase* module)
{
    return new PIVRSAPrivateKey(module);
}

CECCPublicKey* PIVKeyTraits::newECCPublicKey(ICardModuleBase* module)
{
    return new PIVECCPublicKey(module);
}

CECCPrivateKey* PIVKeyTraits::newECCPrivateKey(ICardModuleBase* module)
{
    return new PIVECCPrivateKey(module);
}

PIVKeyContainer::PIVKeyContainer(ICardModuleBase* module) : CCardKeyContainer(module) {}

PIVKeyContainer::PIVKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CCardKeyContainer(module, index, keySize)
{
}

PIVKeyContainer::~PIVKeyContainer() {}

unsigned int PIVKeyContainer::setInfo(const CBuffer& record)
{
    const unsigned char* data = record.GetLPBYTE();
    const uint32_t length = static_cast<uint32_t>(record.GetLength());
    // Too short to hold a tag and a length: the name stays as it is, and the result is still 0.
    if (length < 2)
        return 0;
    // The record's own tag byte and length field.
    uint32_t at = 1;
    // The elements start at offset 3 after 81, at 4 after 82 and at 2 otherwise.
    if (data[1] == 0x81)
        at += 2;
    else if (data[1] == 0x82)
        at += 3;
    else
        at += 1;
    while (at < length)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag = getTagLength(data + at, length - at, tagBytes, valueLength, lengthBytes);
        if (tag == 0)
            break;
        // The name is kept as hex digits, so the bytes 41 42 become 4142. Other tags are passed
        // over.
        if (tag == TAG_CONTAINER_NAME)
            setName(PIVTlv::hexText(data + at + tagBytes + lengthBytes, valueLength));
        at += tagBytes + lengthBytes + valueLength;
    }
    return 0;
}
