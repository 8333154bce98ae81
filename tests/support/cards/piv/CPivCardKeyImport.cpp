// Key import in the maker's PUT DATA format: 5C 02 KR AI, then 53 around
// one component. RSA: 39 00 starts, 40 e, 41 n, 42 p, 43 q, 44 dP, 45 dQ,
// 46 qInv, 47 00 ends; EC: 50 00 starts, 51 the point, 52 the scalar, 53 00
// ends. 5C 02 KR 02 53 00 deletes the key.
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "cards/piv/CPivCard.h"

namespace pivcard
{

using pcsctest::CCardResponse;
namespace sw = pcsctest::sw;

namespace
{

const std::uint8_t DELETE_ALGORITHM = 0x02;

// One BER-TLV element at pos (one-byte tags); false when malformed.
bool readElement(const Bytes& data, std::size_t& pos, std::uint8_t& tag, Bytes& value)
{
    // Tag and length take at least two bytes; an element such as 39 00 ends there and gives an
    // empty value.
    if (pos + 2 > data.size())
        return false;
    tag = data[pos++];
    std::size_t n = data[pos++];
    // The long forms 81 and 82 carry the length in one or two further bytes, high byte first: 82
    // 01 00 gives 256.
    if (n == 0x81 || n == 0x82)
    {
        const std::size_t bytes = n & 0x7F;
        if (pos + bytes > data.size())
            return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            n = (n << 8) | data[pos++];
    }
    else if (n > 0x80)
    {
        return false;
    }
    // A length that runs past the data is malformed. On success pos stands behind the element, so
    // callers can compare it with the size to refuse trailing bytes.
    if (pos + n > data.size())
        return false;
    value.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
    return true;
}

struct BnFree
{
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn(const Bytes& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Returns null when a step fails. The builder stays the caller's to free; the context and the
// parameters are freed here on both paths.
opacitycard::Pkey fromParams(const char* type, OSSL_PARAM_BLD* builder)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return opacitycard::Pkey(key);
}

// All seven components from 40 to 46 must be there. The index operator adds an empty entry for an
// absent tag, which is why the map is not const.
opacitycard::Pkey rsaKey(std::map<std::uint8_t, Bytes>& parts)
{
    for (std::uint8_t tag = 0x40; tag <= 0x46; ++tag)
        if (parts[tag].empty())
            return nullptr;
    Bn e = bn(parts[0x40]), n = bn(parts[0x41]), p = bn(parts[0x42]), q = bn(parts[0x43]),
       dp = bn(parts[0x44]), dq = bn(parts[0x45]), qinv = bn(parts[0x46]);
    // d = e^-1 mod lcm(p-1, q-1)
    BN_CTX* ctx = BN_CTX_new();
    // The format does not send d, so it is worked out. With p = 11, q = 17 and e = 3, the gcd of
    // 10 and 16 is 2, the lcm 160 / 2 = 80, and d = 27, as 3 * 27 = 81.
    Bn p1(BN_dup(p.get())), q1(BN_dup(q.get())), g(BN_new()), l(BN_new()), d(BN_new());
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_gcd(g.get(), p1.get(), q1.get(), ctx);
    BN_mul(l.get(), p1.get(), q1.get(), ctx);
    BN_div(l.get(), nullptr, l.get(), g.get(), ctx);
    const bool inverted = BN_mod_inverse(d.get(), e.get(), l.get(), ctx) != nullptr;
    BN_CTX_free(ctx);
    if (!inverted)
        return nullptr;
    // The builder keeps pointers to the numbers until the parameters are made, so they must live
    // until fromParams returns.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    opacitycard::Pkey key = fromParams("RSA", builder);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

opacitycard::Pkey ecKey(std::uint8_t algorithm, std::map<std::uint8_t, Bytes>& parts)
{
    if (parts[0x51].empty() || parts[0x52].empty())
        return nullptr;
    const char* curve = algorithm == alg::ECC256 ? "P-256" : "P-384";
    Bn priv = bn(parts[0x52]);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, parts[0x51].data(),
                                     parts[0x51].size());
    opacitycard::Pkey key = fromParams("EC", builder);
    OSSL_PARAM_BLD_free(builder);
    return key;
}

} // namespace

// 9A07 passes, because 9A & 1F is 1A. 7F61 fails as 7F opens a two-byte tag, 7E is too short and
// 5FC105 too long.
bool CPivCard::isKeyTagList(std::uint32_t tagList)
{
    // A two-byte list whose first byte does not open a two-byte tag: KR AI.
    return tagList > 0xFF && tagList <= 0xFFFF && ((tagList >> 8) & 0x1F) != 0x1F;
}

// An import is spread over several PUT DATA commands: m_imports gathers the components by key
// reference, and the slot changes only when the end element yields a key.
CCardResponse CPivCard::putKey(std::uint8_t reference, std::uint8_t algorithm, const Bytes& body)
{
    std::size_t pos = 0;
    std::uint8_t tag = 0;
    Bytes content;
    if (!readElement(body, pos, tag, content) || tag != 0x53 || pos != body.size())
        return CCardResponse(sw::WRONG_DATA);
    // Must come before the algorithm check below, which would refuse 02.
    if (algorithm == DELETE_ALGORITHM && content.empty())
    {
        // The key-slot object written empty; an empty slot stays empty.
        emptyKeySlot((static_cast<std::uint32_t>(reference) << 8) | DELETE_ALGORITHM);
        return CCardResponse(sw::OK);
    }
    // 9B holds the bare key inside 53, without an inner element, so it leaves before readElement
    // looks for one.
    if (reference == MANAGEMENT_KEY)
        return putManagementKey(algorithm, content);
    const bool rsa = algorithm == alg::RSA1024 || algorithm == alg::RSA2048;
    const bool ec = algorithm == alg::ECC256 || algorithm == alg::ECC384;
    std::size_t at = 0;
    std::uint8_t inner = 0;
    Bytes value;
    if ((!rsa && !ec) || !readElement(content, at, inner, value) || at != content.size())
        return CCardResponse(sw::WRONG_DATA);
    const std::uint8_t first = rsa ? 0x39 : 0x50;
    const std::uint8_t last = rsa ? 0x47 : 0x53;
    if (inner == first)
    {
        // A new start drops whatever an unfinished import of the same reference had gathered.
        m_imports[reference] = PendingImport{algorithm, {}};
        return CCardResponse(sw::OK);
    }
    auto pending = m_imports.find(reference);
    // A component needs a start before it, with the same algorithm; a refused one leaves the
    // pending import as it was.
    if (inner < first || inner > last || pending == m_imports.end() || pending->second.algorithm != algorithm)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    if (inner != last)
    {
        pending->second.parts[inner] = value;
        return CCardResponse(sw::OK);
    }
    opacitycard::Pkey key = rsa ? rsaKey(pending->second.parts) : ecKey(algorithm, pending->second.parts);
    // Erased before the result is looked at, so after a failed end the import has to begin again
    // with its start element.
    m_imports.erase(pending);
    if (!key)
        return CCardResponse(sw::WRONG_DATA);
    auto slot = m_keys.find(reference);
    // A slot not known so far asks for the PIN; a known one keeps its rule, as only its algorithm
    // and key are replaced.
    if (slot == m_keys.end())
        slot = m_keys.emplace(reference, Key{PivKeySlot{reference, algorithm, Rule::Pin}, nullptr}).first;
    slot->second.slot.algorithm = algorithm;
    slot->second.key = std::move(key);
    return CCardResponse(sw::OK);
}

// The maker's format for a new card management key: 5C 02 9B AI 53 L key,
// the key's length naming its size.
CCardResponse CPivCard::putManagementKey(std::uint8_t algorithm, const Bytes& key)
{
    const bool aes = algorithm == alg::AES128 || algorithm == alg::AES192 || algorithm == alg::AES256;
    const bool tdes = algorithm == alg::TDES || algorithm == 0x01;
    if ((!aes || (key.size() != 16 && key.size() != 24 && key.size() != 32)) && (!tdes || key.size() != 24))
        return CCardResponse(sw::WRONG_DATA);
    m_description.managementKey = key;
    // The length wins over the AES identifier: 08 with a 32-byte key is stored as AES256. At 24
    // bytes the identifier alone tells triple DES from AES192.
    m_description.managementAlgorithm = tdes ? alg::TDES
                                             : (key.size() == 16   ? alg::AES128
                                                : key.size() == 24 ? alg::AES192
                                                                   : alg::AES256);
    return CCardResponse(sw::OK);
}

Bytes CPivCard::getManagementKey() const
{
    return m_description.managementKey;
}

} // namespace pivcard
