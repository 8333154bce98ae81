#ifndef VELKA_TEST_RSATESTPARAMS_H
#define VELKA_TEST_RSATESTPARAMS_H

#include <cstdint>

#include "CRsaTestKey.h"
#include "Objects/CCryptoObject.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

// Mechanisms and their parameter blocks as a PKCS#11 caller hands them to a
// key, and a key's attribute as bytes; shared by the RSA key tests.
namespace rsaparams
{

inline Bytes pssParam(uint64_t hash, uint64_t mgf, uint64_t salt)
{
    uint64_t f[3] = {hash, mgf, salt};
    return Bytes(reinterpret_cast<unsigned char*>(f), reinterpret_cast<unsigned char*>(f) + sizeof(f));
}

inline Bytes oaepParam(uint64_t hash, uint64_t mgf, const Bytes* label, uint64_t labelLength)
{
    uint64_t f[5] = {hash, mgf, 1,
                     label ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(label->data())) : 0,
                     labelLength};
    return Bytes(reinterpret_cast<unsigned char*>(f), reinterpret_cast<unsigned char*>(f) + sizeof(f));
}

inline _MECHANISM_PARAM mech(unsigned int type, Bytes* param = nullptr)
{
    _MECHANISM_PARAM m;
    m.mechanism = type;
    m.ulParameterLen = param ? static_cast<unsigned int>(param->size()) : 0;
    m.pParameter = param ? param->data() : nullptr;
    return m;
}

inline Bytes attr(CCryptoObject& o, unsigned int type)
{
    CAttribute* a = o.getAttribute(type);
    if (a == nullptr)
        return Bytes();
    CBuffer b(0);
    a->asBuffer(b);
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

} // namespace rsaparams

#endif
