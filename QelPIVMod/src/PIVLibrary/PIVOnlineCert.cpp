/*
 * Holds a fetched certificate and decides whether it belongs to a key of the card. hasPublicKey
 * decodes the DER with OpenSSL, chooses the RSA or EC comparison by key type, and matches the key
 * against the values component finds in the card's template. A certificate that does not decode, a
 * missing element or another key type counts as no match.
 */
#include "PIVLibrary/PIVOnlineCert.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <vector>

#include "PIVLibrary/PIVTlv.h"

namespace
{

const unsigned int TAG_PUBLIC_KEY = 0x7F49;
const unsigned int TAG_MODULUS = 0x81;
const unsigned int TAG_EXPONENT = 0x82;
const unsigned int TAG_EC_POINT = 0x86;

bool component(const CBuffer& answer, unsigned int tag, std::vector<unsigned char>& value)
{
    const unsigned char* found = nullptr;
    uint32_t length = 0;
    if (!PIVTlv::findValue(TAG_PUBLIC_KEY, tag, answer.GetLPBYTE(), static_cast<uint32_t>(answer.GetLength()),
                           found, length) ||
        found == nullptr)
        return false;
    value.assign(found, found + length);
    return true;
}

// Big-endian magnitudes compared without their leading zero bytes.
bool sameNumber(const BIGNUM* number, std::vector<unsigned char> bytes)
{
    // A card exponent of 00 01 00 01 skips one byte and then equals 65537, which BN_bn2bin writes
    // as 01 00 01.
    size_t skip = 0;
    while (skip < bytes.size() && bytes[skip] == 0)
        ++skip;
    std::vector<unsigned char> own(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, own.data());
    // Lengths are compared first, since std::equal would otherwise read past the shorter array.
    return own.size() == bytes.size() - skip && std::equal(own.begin(), own.end(), bytes.begin() + skip);
}

bool sameRsaKey(EVP_PKEY* key, const CBuffer& answer)
{
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
    if (!component(answer, TAG_MODULUS, modulus) || !component(answer, TAG_EXPONENT, exponent))
        return false;
    // Starting from null makes OpenSSL allocate the numbers, which are then freed here. If an
    // earlier step fails, e stays null, which BN_free accepts.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    bool same = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && sameNumber(n, modulus) &&
                sameNumber(e, exponent);
    BN_free(n);
    BN_free(e);
    return same;
}

bool sameEcKey(EVP_PKEY* key, const CBuffer& answer)
{
    std::vector<unsigned char> point;
    if (!component(answer, TAG_EC_POINT, point))
        return false;
    // The first call, without a buffer, only asks for the length; the second fetches the point.
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length) != 1)
        return false;
    std::vector<unsigned char> own(length);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, own.data(), own.size(),
                                        &length) != 1)
        return false;
    own.resize(length);
    // The encodings are compared byte for byte, so a compressed and an uncompressed form of one
    // point do not match.
    return own == point;
}

} // namespace

PIVOnlineCert::PIVOnlineCert() : m_keyReference(0), m_certificate(0) {}

PIVOnlineCert::PIVOnlineCert(unsigned int keyReference, const CBuffer& certificate)
    : m_keyReference(keyReference), m_certificate(certificate)
{
}

PIVOnlineCert::~PIVOnlineCert() = default;

void PIVOnlineCert::getCertificate(CBuffer& out) const
{
    out.SetBuffer(m_certificate);
}

bool PIVOnlineCert::hasPublicKey(const CBuffer& publicTemplate) const
{
    // d2i_X509 advances the pointer it is given, hence a local one.
    const unsigned char* at = m_certificate.GetLPBYTE();
    if (at == nullptr || m_certificate.GetLength() <= 0)
        return false;
    X509* certificate = d2i_X509(nullptr, &at, m_certificate.GetLength());
    if (certificate == nullptr)
        return false;
    bool same = false;
    // The key is borrowed from the certificate: it is not freed on its own, and the certificate
    // must live until the comparison is done.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key != nullptr)
    {
        if (EVP_PKEY_is_a(key, "RSA"))
            same = sameRsaKey(key, publicTemplate);
        else if (EVP_PKEY_is_a(key, "EC"))
            same = sameEcKey(key, publicTemplate);
    }
    X509_free(certificate);
    return same;
}
