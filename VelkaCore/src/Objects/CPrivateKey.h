#ifndef VELKA_CPRIVATEKEY_H
#define VELKA_CPRIVATEKEY_H

#include "Objects/CKey.h"

// Private half of an asymmetric key, and base of the secret keys. Its
// staged operations (in the derived classes) prepare exactly one block and
// hand it to the block hooks below, which the software key classes
// implement and card modules override so that the card computes.
class CPrivateKey : public CKey
{
public:
    explicit CPrivateKey(ICardModuleBase* module);
    ~CPrivateKey() override;

    unsigned int setAttribute(const CAttribute& attribute) override;
    using CKey::setAttribute;
    unsigned int decryptInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int decryptAbort() override;
    void setSign(short value) override;
    void setSignRecover(short value) override;
    void setUnwrap(short value) override;
    void setDecrypt(short value) override;

    virtual void getSubject(CBuffer& subject);
    virtual void setSubject(const CBuffer& subject);
    virtual void getAttributeInfoField(CBuffer& info);

    // Called by decryptInit after the working buffer was emptied.
    virtual unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) = 0;
    // Once per decryption with the whole ciphertext; a null output asks for
    // the plaintext length only.
    virtual unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                       unsigned int* outputLength) = 0;
    virtual unsigned int _decryptBlockFinal() = 0;
    // Called by signInit with the mechanism the card is to apply.
    virtual unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) = 0;
    // Once per signature with the prepared block. output carries the
    // address of the caller's buffer (capacity in *outputLength, at least
    // the block length), not a pointer to a pointer.
    virtual unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                    unsigned int* outputLength) = 0;
    // After a successful _signBlock and on abort.
    virtual unsigned int _signBlockFinal() = 0;

    // The block hooks' init and final as the staged operations run them:
    // start records the mechanism in the operation's state, resume starts
    // the hooks again when another operation used them since.
    unsigned int startSignHooks(const _MECHANISM_PARAM& mechanism);
    unsigned int resumeSignHooks();
    unsigned int endSignHooks();
    unsigned int startDecryptHooks(const _MECHANISM_PARAM& mechanism);
    unsigned int resumeDecryptHooks();
    unsigned int endDecryptHooks();

    virtual bool isAlwaysAuthenticate();
    virtual void setAlwaysAuthenticate(short value);
};

#endif
