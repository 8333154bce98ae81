/*
 * Checks signatures by plain comparison: verifyInit clears the stage's work buffer, verifyUpdate
 * appends to it, and verifyFinal compares the gathered bytes with the signature and clears the
 * buffer again. The mechanism is recorded but has no influence on the comparison, and no hashing
 * takes place.
 */
#include "objects/CFakePublicKey.h"
#include "Toolbox/Win32Status.h"

#include <cstring>

CFakePublicKey::CFakePublicKey(ICardModuleBase* module, CCallRecorder* recorder)
    : CPublicKey(module), m_recorder(recorder)
{
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_RSA);
}

CFakePublicKey::~CFakePublicKey() {}

CCardObject* CFakePublicKey::clone()
{
    CFakePublicKey* copy = new CFakePublicKey(m_cardModule, m_recorder);
    copy->copyObject(this);
    return copy;
}

// No exponent is offered: the caller's buffer comes back empty.
void CFakePublicKey::getPublicExponent(CBuffer& exponent)
{
    exponent.Empty();
}

unsigned int CFakePublicKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    recordCall(m_recorder, "key.verifyInit");
    m_mechanisms.push_back(mechanism.mechanism);
    stage().workBuffer().Empty();
    return 0;
}

unsigned int CFakePublicKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    stage().workBuffer() += CBuffer(data, static_cast<int>(length));
    return 0;
}

unsigned int CFakePublicKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                         unsigned int signatureLength)
{
    recordCall(m_recorder, "key.verifyFinal");
    if (length != 0)
        stage().workBuffer() += CBuffer(data, static_cast<int>(length));
    // The data is recorded before any check, so rejected verifications show up in verifiedData()
    // as well.
    m_data.push_back(stage().workBuffer());
    unsigned int blockLength = getBlockLength();
    unsigned int dataLength = static_cast<unsigned int>(stage().workBuffer().GetLength());
    // Limiting dataLength to the block length keeps the unsigned subtraction below from wrapping.
    bool good = signature != nullptr && signatureLength == blockLength && dataLength <= blockLength;
    if (good)
    {
        // With a 256-byte block and 20 bytes of data, the first 236 signature bytes must be zero
        // and the last 20 must equal the data. Without data, the whole signature must be zero.
        unsigned int shift = blockLength - dataLength;
        for (unsigned int i = 0; i < shift && good; ++i)
            good = signature[i] == 0;
        good = good && (dataLength == 0 ||
                        std::memcmp(signature + shift, stage().workBuffer().GetLPBYTE(), dataLength) == 0);
    }
    stage().workBuffer().Empty();
    return good ? 0 : NTE_BAD_SIGNATURE;
}

unsigned int CFakePublicKey::verifyAbort()
{
    stage().workBuffer().Empty();
    return 0;
}
