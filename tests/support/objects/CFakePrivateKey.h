#ifndef VELKA_TEST_CFAKEPRIVATEKEY_H
#define VELKA_TEST_CFAKEPRIVATEKEY_H

#include <vector>

#include "Objects/CPrivateKey.h"
#include "Toolbox/CBuffer.h"
#include "objects/CCallRecorder.h"

// Private key whose staged sign and decrypt run in the model's calling
// order, as the RSA class runs them for CKM_RSA_PKCS, CKM_RSA_X_509 and the
// PKCS#1 hash-and-sign mechanisms (hashed by a digest object, the hook then
// seeing CKM_RSA_PKCS and DigestInfo followed by the hash): init hands the
// mechanism to the init hook, the final call hands exactly one prepared
// block to the block hook and right-aligns a shorter result.
// The hooks record what they receive. Unless scripted, the "signature" is
// the block itself and the "plaintext" is the ciphertext itself, which
// CFakePublicKey verifies.
class CHash;

class CFakePrivateKey : public CPrivateKey
{
public:
    explicit CFakePrivateKey(ICardModuleBase* module = nullptr, CCallRecorder* recorder = nullptr);
    ~CFakePrivateKey() override;

    CCardObject* clone() override;

    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signUpdate(unsigned char* data, unsigned int length) override;
    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    // Sign with recovery: the block hooks on the data as it stands.
    unsigned int signRecoverInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signRecoverFinal(const unsigned char* data, unsigned int length, unsigned char* out,
                                  unsigned int* outLength) override;
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;

    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;

    // What _signBlock writes and answers from now on.
    void setSignatureResult(const CBuffer& signature)
    {
        m_signature = signature;
        m_useSignature = true;
    }
    void setSignBlockStatus(unsigned int status) { m_signBlockStatus = status; }

    const std::vector<CBuffer>& signBlocks() const { return m_signBlocks; }
    const std::vector<CBuffer>& decryptBlocks() const { return m_decryptBlocks; }
    const std::vector<unsigned int>& signInitMechanisms() const { return m_signInitMechanisms; }
    int signBlockInitCalls() const { return static_cast<int>(m_signInitMechanisms.size()); }
    int signBlockFinalCalls() const { return m_signBlockFinalCalls; }
    int decryptBlockInitCalls() const { return m_decryptBlockInitCalls; }
    int decryptBlockFinalCalls() const { return m_decryptBlockFinalCalls; }

private:
    CCallRecorder* m_recorder;
    CHash* m_digest;
    CBuffer m_signature;
    bool m_useSignature;
    unsigned int m_signBlockStatus;
    std::vector<CBuffer> m_signBlocks;
    std::vector<CBuffer> m_decryptBlocks;
    std::vector<unsigned int> m_signInitMechanisms;
    int m_signBlockFinalCalls;
    int m_decryptBlockInitCalls;
    int m_decryptBlockFinalCalls;
};

#endif
