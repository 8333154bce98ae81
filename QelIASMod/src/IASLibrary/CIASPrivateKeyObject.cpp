/*
 * Holds the signing steps that RSA and EC private keys share: noting the mechanism, flagging keys
 * whose descriptor allows PSO signatures, and filling the stage's working buffer with what a
 * qualified signature will send.
 */
#include "IASLibrary/CIASPrivateKeyObject.h"

#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "Objects/CHash.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"

template <class Key, class Traits>
CIASPrivateKeyObject<Key, Traits>::CIASPrivateKeyObject(ICardModuleBase* module)
    : CIASKeyObject<Key, Traits>(module), m_signMechanism(0)
{
}

template <class Key, class Traits> CIASPrivateKeyObject<Key, Traits>::~CIASPrivateKeyObject() {}

// Goes straight to CKey::copyObject, skipping any override between CKey and this class; a null
// source is ignored.
template <class Key, class Traits> void CIASPrivateKeyObject<Key, Traits>::copyObject(CCardObject* source)
{
    if (source != nullptr)
        CKey::copyObject(source);
}

// Sets bit 0 when the descriptor allows it, so 4 becomes 5; without a descriptor the flags come
// back unchanged.
template <class Key, class Traits>
unsigned int CIASPrivateKeyObject<Key, Traits>::updateFlagForSign(unsigned int flags)
{
    typename Traits::Descriptor* descriptor = this->getP15Descriptor();
    return descriptor != nullptr && descriptor->canPsoCds() ? flags | 1 : flags;
}

template <class Key, class Traits>
unsigned int CIASPrivateKeyObject<Key, Traits>::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    m_signMechanism = mechanism.mechanism;
    return 0;
}

template <class Key, class Traits> unsigned int CIASPrivateKeyObject<Key, Traits>::_signBlockFinal()
{
    return 0;
}

template <class Key, class Traits>
unsigned int CIASPrivateKeyObject<Key, Traits>::hashForQualifiedSignature(CHash* hash, unsigned char* data,
                                                                          unsigned int length)
{
    if (hash == nullptr)
    {
        // Without a hash the data is appended, so successive calls add up. The hash paths below
        // replace the buffer instead.
        if (data != nullptr && length > 0)
            this->stage().workBuffer() += CBuffer(data, static_cast<int>(length));
        return 0;
    }
    CBuffer digest(static_cast<int>(hash->getHashLength()));
    unsigned int digestLength = static_cast<unsigned int>(digest.GetLength());
    unsigned int status = hash->digestFinal(data, length, digest.GetLPBYTE(), &digestLength);
    if (status != 0)
        return status;
    // digestFinal reports the real length, and the buffer is cut to it before use.
    digest.SetLength(static_cast<int>(digestLength));
    if (hash->isWithHashOID())
    {
        this->stage().workBuffer().SetBuffer(digest);
        return 0;
    }
    CBuffer prefix(0);
    hash->getOIDHeader(prefix);
    this->stage().workBuffer().SetBuffer(prefix + digest);
    return 0;
}

// The member definitions live in this source file, so another key type needs its own instantiation
// here to link.
template class CIASPrivateKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;
template class CIASPrivateKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;
