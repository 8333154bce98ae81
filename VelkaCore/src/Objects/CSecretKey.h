#ifndef VELKA_CSECRETKEY_H
#define VELKA_CSECRETKEY_H

#include <functional>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CPrivateKey.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace Algos
{
class CHash;
class SecretKey;
} // namespace Algos

// The PKCS#11 secret key (the generic secret key itself, and the base of the
// DES, AES, RC2 and RC4 keys). It keeps the value in CKA_VALUE and frames
// every symmetric operation: encryption and decryption start and abort
// around block hooks that run an Algos cipher in software (card modules
// override them), the SSL 3.0 MAC, generation from the card module's random
// numbers, the SSL 3.0 and TLS master-secret derivations and the one-call
// CryptoAPI-style encryption with PKCS#5 padding.
// Card modules rely on the order of the virtual operations; append only.
class CSecretKey : public CPrivateKey
{
public:
    explicit CSecretKey(ICardModuleBase* module);
    ~CSecretKey() override;

    CCardObject* clone() override;
    unsigned int getAttributeValue(unsigned int type, void* dest, unsigned int* length) override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CPrivateKey::setAttribute;
    unsigned int digestKey(CHash* hash) override;

    // The SSL 3.0 MAC; the block-cipher keys replace all eight.
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int signUpdate(unsigned char* data, unsigned int length) override;
    unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                           unsigned int* signatureLength, short prepared) override;
    unsigned int signAbort() override;
    unsigned int verifyInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int verifyUpdate(unsigned char* data, unsigned int length) override;
    unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                             unsigned int signatureLength) override;
    unsigned int verifyAbort() override;

    unsigned int encryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int encryptAbort() override;
    unsigned int decryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int decryptAbort() override;

    unsigned int encryptData(CHash* hash, unsigned char* data, unsigned int* length, unsigned int capacity,
                             short final) override;
    unsigned int decryptData(CHash* hash, unsigned char* data, unsigned int* length, short final) override;
    unsigned int getIV(unsigned char* iv, unsigned int* length) override;
    unsigned int setIV(const unsigned char* iv) override;
    void getValue(CBuffer& value) override;

    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // output carries the address of the plaintext buffer; the length is not changed.
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;
    unsigned int _signBlockFinal() override;

    // Key length in bits.
    virtual unsigned int getLength();
    // Writes CKA_VALUE without the rules.
    virtual void setValue(CBuffer& value);
    virtual unsigned int _encryptBlock(const unsigned char* input, unsigned char* output,
                                       unsigned int length);
    // Prepares the cipher of the operation; the same serves decryption.
    virtual unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int _encryptBlockFinal();
    virtual unsigned int _macBlockFinal();
    // Generation with a mechanism, and the SSL 3.0 and TLS master-secret
    // derivations (parameter: client random, server random, pre-master).
    virtual unsigned int generateKey(const _MECHANISM_PARAM& mechanism);
    using CPrivateKey::generateKey;
    virtual void getOID(CBuffer& oid);

    static constexpr unsigned int kMechanismInvalid = CKR_MECHANISM_INVALID;
    static constexpr unsigned int kMechanismParamInvalid = CKR_MECHANISM_PARAM_INVALID;
    static constexpr unsigned int kKeyTypeInconsistent = CKR_KEY_TYPE_INCONSISTENT;
    static constexpr unsigned int kValueInvalid = CKR_ATTRIBUTE_VALUE_INVALID;
    static constexpr unsigned int kDataInvalid = CKR_DATA_INVALID;
    static constexpr unsigned int kSensitive = ERROR_INVALID_ACCESS;
    static constexpr unsigned int kBadLength = NTE_BAD_LEN;
    static constexpr unsigned int kBadSignature = NTE_BAD_SIGNATURE;
    static constexpr unsigned int kBadAlgId = NTE_BAD_ALGID;
    static constexpr unsigned int kBadArguments = SCARD_E_INVALID_PARAMETER;
    // Client random, server random and pre-master secret of a derivation.
    static constexpr unsigned int kDeriveParameterLength = 112;

protected:
    // The one-block IV area, made (zero-filled) or resized to the block length.
    unsigned char* ivArea();
    void releaseCipher();
    // Whether a mechanism parameter was given at all.
    static bool hasParameter(const _MECHANISM_PARAM& mechanism);
    // A 32-bit field of a mechanism parameter, in host order.
    static unsigned int readUint32(const unsigned char* p);
    // n random bytes from the card module: 31 without one, else its status.
    unsigned int drawRandom(unsigned char* buffer, unsigned int length);
    // An Algos cipher of the named algorithm keyed with CKA_VALUE, or null.
    Algos::SecretKey* keyedCipher(const char* algorithm, long bits);

    // Staged block-cipher stages shared by the DES, AES and RC2 keys: input
    // is held in the working buffer and leaves it in whole blocks of b.
    enum FinalLengthCheck
    {
        LENGTH_CHECK_NONE,
        LENGTH_CHECK_FIRST,         // before anything else
        LENGTH_CHECK_AFTER_CAPACITY // only once the output is known to fit
    };
    unsigned int blockEncryptUpdate(unsigned int b, bool shortAnswersBlock, unsigned char* data,
                                    unsigned int length, unsigned char* out, unsigned int* outLength);
    unsigned int blockEncryptFinal(unsigned int b, FinalLengthCheck check, unsigned char* data,
                                   unsigned int length, unsigned char* out, unsigned int* outLength);
    unsigned int blockDecryptUpdate(unsigned int b, unsigned char* data, unsigned int length,
                                    unsigned char* out, unsigned int* outLength);
    unsigned int blockDecryptFinal(unsigned int b, bool refuseEmptyPadded, unsigned char* data,
                                   unsigned int length, unsigned char* out, unsigned int* outLength);
    // Appends the input to the working buffer.
    void hold(const unsigned char* data, unsigned int length);
    // Drops the first n bytes of the working buffer.
    void consume(unsigned int n);
    // Appends PKCS#5 padding (n bytes of value n, 1 to b) to the working buffer.
    void padHeld(unsigned int b);

    // CBC-MAC stages shared by the DES, AES and RC2 keys. The key's own
    // block hooks come in as callables, so that a card module overriding
    // them is still the one called.
    // Runs the whole blocks of the given bytes through the MAC chain.
    using MacBlocks = std::function<unsigned int(const unsigned char* input, unsigned int length)>;
    // Puts the MAC's last cipher block (one block, 16 bytes at the most)
    // into mac, from the held input and the final data.
    using MacLastBlock = std::function<unsigned int(unsigned char* mac)>;
    // Checks the mechanism, then prepares the MAC cipher. A failed
    // preparation shows at the first block, not here.
    unsigned int macInit(const _MECHANISM_PARAM& mechanism,
                         const std::function<unsigned int(const _MECHANISM_PARAM&)>& prepare);
    // Holds the input and sends the whole blocks held on.
    unsigned int macUpdate(unsigned int b, unsigned char* data, unsigned int length, const MacBlocks& blocks);
    unsigned int macSignFinal(const MacLastBlock& lastBlock, unsigned char* signature,
                              unsigned int* signatureLength);
    unsigned int macVerifyFinal(const MacLastBlock& lastBlock, const unsigned char* signature,
                                unsigned int signatureLength);
    // Drops the held input and the MAC cipher.
    unsigned int macAbort();
    // A CBC cipher from make with a zero IV; none is kept when it fails.
    unsigned int macCipherInit(const std::function<Algos::SecretKey*()>& make);
    // CBC over the whole blocks of b bytes of the input; out (when given)
    // receives the last cipher block. freshChain starts every call from a
    // zero IV, and then an input without a whole block gives a zero block.
    unsigned int macChain(unsigned int b, bool freshChain, const unsigned char* input, unsigned int length,
                          unsigned char* out);

    unsigned char* m_iv;
    unsigned int m_ivLength;

private:
    // Checks a copy of the mechanism (the block hooks get it as given) and
    // drops any held input.
    unsigned int startCrypt(const _MECHANISM_PARAM& mechanism);
    // The cipher of the operation over length bytes, as one call.
    unsigned int runCipher(bool encrypt, const unsigned char* input, unsigned int length,
                           unsigned char* output);
    // Starts the staged operation under a one-call sequence, unless it runs already.
    unsigned int startOneCall(bool encrypt);
    // The output of a one-call step replaces the data; a failure ends the sequence.
    unsigned int endOneCall(unsigned int status, std::vector<unsigned char>& out, unsigned int produced,
                            unsigned char* data, unsigned int* length);
    // P_hash of the TLS PRF: HMAC over digest keyed with secret, filling output.
    static void TLS_Helper(Algos::CHash* digest, CBuffer* secret, const char* label, CBuffer* seed,
                           CBuffer* output);
    void sslMasterSecret(const unsigned char* parameter, CBuffer& out);
    void tlsMasterSecret(const unsigned char* parameter, unsigned int length, CBuffer& out);
    // The whole SSL 3.0 MAC into out (digest length bytes).
    void sslMacFinal(unsigned char* data, unsigned int length, unsigned char* out, unsigned int* outLength);

    unsigned int m_macPadLength;
};

#endif
