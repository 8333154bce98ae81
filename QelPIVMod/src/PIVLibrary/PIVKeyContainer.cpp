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
const unsigned int SPEC_EXCHANGE = 1;
const unsigned int SPEC_SIGNATURE = 2;
const unsigned int TAG_CONTAINER_NAME = 0x72;
} // namespace

PIVKeyContainer::PIVKeyContainer(ICardModuleBase* module) : CKeyContainer(module) {}

PIVKeyContainer::PIVKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CKeyContainer(module, index, keySize)
{
}

PIVKeyContainer::~PIVKeyContainer() {}

CRSAPublicKey* PIVKeyContainer::createRSAPublicKey()
{
    return new PIVRSAPublicKey(m_cardModule);
}

CRSAPrivateKey* PIVKeyContainer::createRSAPrivateKey()
{
    return new PIVRSAPrivateKey(m_cardModule);
}

CECCPublicKey* PIVKeyContainer::createECCPublicKey()
{
    return new PIVECCPublicKey(m_cardModule);
}

CECCPrivateKey* PIVKeyContainer::createECCPrivateKey()
{
    return new PIVECCPrivateKey(m_cardModule);
}

CKeyPair* PIVKeyContainer::newPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                                   CPrivateKey* privateKey)
{
    PIVKeyPair* pair = new PIVKeyPair(m_cardModule, privateKey, publicKey);
    placePair(keySpec, pair);
    pair->setKeyType(keySpec);
    pair->setSize(size);
    return pair;
}

CKeyPair* PIVKeyContainer::createKeyPair(unsigned int keySpec, unsigned int size)
{
    m_keySize = size;
    if (keySpec != SPEC_EXCHANGE && keySpec != SPEC_SIGNATURE)
        return nullptr;
    CPrivateKey* privateKey = createRSAPrivateKey();
    CPublicKey* publicKey = createRSAPublicKey();
    return newPair(keySpec, size, publicKey, privateKey);
}

CKeyPair* PIVKeyContainer::createKeyPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                                         CPrivateKey* privateKey)
{
    m_keySize = size;
    return newPair(keySpec, size, publicKey, privateKey);
}

void PIVKeyContainer::assignSide(CKeyPair*& slot, unsigned int keySpec, CRSAPublicKey* publicKey,
                                 CRSAPrivateKey* privateKey)
{
    if (slot != nullptr)
    {
        slot->assignKey(publicKey, privateKey, 0);
        return;
    }
    if (publicKey == nullptr && privateKey == nullptr)
        return;
    if (publicKey == nullptr)
    {
        publicKey = createRSAPublicKey();
        publicKey->setSize(privateKey->getSize());
    }
    PIVKeyPair* pair = new PIVKeyPair(m_cardModule, privateKey, publicKey);
    pair->setAlgID(pair->computeAlgId(keySpec));
    pair->setKeyType(keySpec);
    pair->setSize(publicKey->getSize());
    slot = pair;
}

void PIVKeyContainer::assignKeys(CRSAPublicKey* signaturePublic, CRSAPrivateKey* signaturePrivate,
                                 CRSAPublicKey* exchangePublic, CRSAPrivateKey* exchangePrivate)
{
    // Pairs that exist take their keys first; missing ones are made after.
    const bool hadSignature = m_signatureKey != nullptr;
    if (hadSignature)
        assignSide(m_signatureKey, SPEC_SIGNATURE, signaturePublic, signaturePrivate);
    assignSide(m_exchangeKey, SPEC_EXCHANGE, exchangePublic, exchangePrivate);
    if (!hadSignature)
        assignSide(m_signatureKey, SPEC_SIGNATURE, signaturePublic, signaturePrivate);
}

unsigned int PIVKeyContainer::setInfo(const CBuffer& record)
{
    const unsigned char* data = record.GetLPBYTE();
    const uint32_t length = static_cast<uint32_t>(record.GetLength());
    if (length < 2)
        return 0;
    // The record's own tag byte and length field.
    uint32_t at = 1;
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
        if (tag == TAG_CONTAINER_NAME)
            setName(PIVTlv::hexText(data + at + tagBytes + lengthBytes, valueLength));
        at += tagBytes + lengthBytes + valueLength;
    }
    return 0;
}
