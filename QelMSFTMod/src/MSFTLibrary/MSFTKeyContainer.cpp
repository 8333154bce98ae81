/*
 * Creates the key objects and pairs for a minidriver container, and reads the container's record.
 * The traits functions are the factories that the CCardKeyContainer template is given; each
 * returns a new object. setInfo walks the record's TLV fields to fill in the name and the
 * compression flag, which starts out false.
 */
#include "MSFTLibrary/MSFTKeyContainer.h"

#include "CardModule/BerTlv.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTKeyPair.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"

namespace
{
const uint32_t TAG_INFORMATION = 0x71;
const uint32_t TAG_CONTAINER_NAME = 0x72;
} // namespace

CKeyPair* MSFTKeyTraits::newPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
{
    return new MSFTKeyPair(module, privateKey, publicKey);
}

CRSAPublicKey* MSFTKeyTraits::newRSAPublicKey(ICardModuleBase* module)
{
    return new MSFTRSAPublicKey(module);
}

CRSAPrivateKey* MSFTKeyTraits::newRSAPrivateKey(ICardModuleBase* module)
{
    return new MSFTRSAPrivateKey(module);
}

CECCPublicKey* MSFTKeyTraits::newECCPublicKey(ICardModuleBase* module)
{
    return new MSFTECCPublicKey(module);
}

CECCPrivateKey* MSFTKeyTraits::newECCPrivateKey(ICardModuleBase* module)
{
    return new MSFTECCPrivateKey(module);
}

MSFTKeyContainer::MSFTKeyContainer(ICardModuleBase* module)
    : CCardKeyContainer(module), m_certificateCompressed(false)
{
}

MSFTKeyContainer::MSFTKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CCardKeyContainer(module, index, keySize), m_certificateCompressed(false)
{
}

MSFTKeyContainer::~MSFTKeyContainer() {}

unsigned int MSFTKeyContainer::setInfo(const CBuffer& record)
{
    // Example: 53 08 72 03 41 42 43 71 01 01. The walk starts at 2, reads the name ABC, moves to 2
    // + 2 + 3 = 7, finds information byte 01 with bit 0 set, and ends at 10.
    const unsigned char* data = record.GetLPBYTE();
    const uint32_t length = record.GetLength() > 0 ? static_cast<uint32_t>(record.GetLength()) : 0;
    if (length < 2)
        return 0;
    // The record's own 53 tag and its length field.
    uint32_t at = 2;
    // 81 is followed by one length byte and 82 by two. The outer length value itself isn't used;
    // the buffer's size bounds the walk.
    if (data[1] == 0x81)
        at = 3;
    else if (data[1] == 0x82)
        at = 4;
    while (at < length)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag = getTagLength(data + at, length - at, tagBytes, valueLength, lengthBytes);
        const uint32_t header = tagBytes + lengthBytes;
        // An unreadable tag or a value running past the buffer ends the walk. Fields already read
        // are kept, and the result is still 0.
        if (tag == 0 || valueLength > length - at - header)
            break;
        const unsigned char* value = data + at + header;
        if (tag == TAG_CONTAINER_NAME)
            setName(CString(reinterpret_cast<const char*>(value), static_cast<int>(valueLength)));
        else if (tag == TAG_INFORMATION && valueLength != 0 && (value[valueLength - 1] & 0x01) != 0)
            m_certificateCompressed = true;
        at += header + valueLength;
    }
    return 0;
}
