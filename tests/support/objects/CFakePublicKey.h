#ifndef VELKA_TEST_CFAKEPUBLICKEY_H
#define VELKA_TEST_CFAKEPUBLICKEY_H

#include <vector>

#include "Objects/CPublicKey.h"
#include "Toolbox/CBuffer.h"
#include "objects/CCallRecorder.h"

// Public key that verifies the "signatures" of CFakePrivateKey: a signature
// is good when it is the data right-aligned in a block-length field of zero
// bytes. It records the mechanisms and inputs it is given.
class CFakePublicKey : public CPublicKey
{
public:
    explicit CFakePublicKey(ICardModuleBase* module = nullptr, CCallRecorder* recorder = nullptr);
    ~CFakePublicKey() override;

    CCardObject* clone() override;
    void getPublicExponent(CBuffer& exponent) override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;

    const std::vector<unsigned int>& verifyMechanisms() const { return m_mechanisms; }
    const std::vector<CBuffer>& verifiedData() const { return m_data; }

private:
    CCallRecorder* m_recorder;
    std::vector<unsigned int> m_mechanisms;
    std::vector<CBuffer> m_data;
};

#endif
