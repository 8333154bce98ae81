#ifndef VELKA_CIASPRIVATEKEYOBJECT_H
#define VELKA_CIASPRIVATEKEYOBJECT_H

#include "IASLibrary/CIASKeyObject.h"

class CHash;

// What the IAS-ECC private keys add to the key body: a copy keeps the
// source's attributes and descriptor, and the descriptor tells whether a
// signature goes through PSO COMPUTE DIGITAL SIGNATURE and under which PIN.
template <class Key, class Traits> class CIASPrivateKeyObject : public CIASKeyObject<Key, Traits>
{
public:
    explicit CIASPrivateKeyObject(ICardModuleBase* module);
    ~CIASPrivateKeyObject() override;

    void copyObject(CCardObject* source) override;
    unsigned int updateFlagForSign(unsigned int flags) override;
    // The card signs the block as given; the hooks only note the mechanism.
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlockFinal() override;

protected:
    // What a qualified signature sends: the data as it came without a hash,
    // else the digest, after its DigestInfo header unless the hash has its
    // own; into the working buffer.
    unsigned int hashForQualifiedSignature(CHash* hash, unsigned char* data, unsigned int length);

    // The mechanism of the signature under way (type only; no parameter is used).
    unsigned long m_signMechanism;
};

#endif
