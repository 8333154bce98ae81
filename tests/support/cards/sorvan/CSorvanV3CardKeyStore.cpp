/*
 * Plays the card's key commands with OpenSSL. Slots are numbered by key reference and hold a type,
 * access bytes and either a key pair or a secret. A slot is first created by PUT KEY with access
 * bytes, then filled by a second PUT KEY or by GENERATE; MSE next selects a slot and an algorithm,
 * and PSO works on that selection. Signing and private-key deciphering go through process, while
 * secret-key operations go through symmetricPiece, whose CBC state lives on from one piece to the
 * next. Commands are refused with a status word when a step of this order was left out.
 */
#include "cards/sorvan/CSorvanV3CardKeyStore.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace sorvancard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

// Compared with the algorithm byte that MSE stored, in sign and decipher. The two secret-key
// algorithms, 1 for ECB and 2 for CBC, are written as plain numbers in symmetricPiece.
const std::uint8_t kAlgoRsaPkcs1 = 17;
const std::uint8_t kAlgoRsaRaw = 18;
const std::uint8_t kAlgoRsaOaep = 19;
const std::uint8_t kAlgoEcdh = 21;
const std::uint8_t kAlgoEcdsa = 22;

struct Tlv
{
    // The tag bytes joined as one number, so 7F 49 is looked up as 0x7F49.
    unsigned int tag = 0;
    Bytes value;
};

// The BER-TLV elements of data, one level; false when one does not fit.
bool parseTlvs(const Bytes& data, std::vector<Tlv>& out)
{
    // Empty data is valid and gives no elements, which is why callers also check the count. When
    // parsing fails, out may already hold the elements read before the bad one.
    std::size_t at = 0;
    while (at < data.size())
    {
        Tlv element;
        element.tag = data[at++];
        // Five low bits set announce a second tag byte: 7F has them, so 7F 49 is read as one tag.
        // A81-style tags such as 81 or A5 end after their first byte.
        if ((element.tag & 0x1F) == 0x1F)
        {
            if (at >= data.size())
                return false;
            element.tag = element.tag << 8 | data[at++];
        }
        if (at >= data.size())
            return false;
        std::size_t length = data[at++];
        if (length == 0x81 || length == 0x82)
        {
            // The low two bits of 81 and 82 are the number of length bytes that follow: 82 01 00
            // takes two and gives 256. Longer forms, from 83 on, are refused below.
            const std::size_t count = length & 0x03;
            if (at + count > data.size())
                return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = length << 8 | data[at++];
        }
        else if (length > 0x80)
        {
            return false;
        }
        // The length is at most 65535 here, so the sum cannot wrap around.
        if (at + length > data.size())
            return false;
        element.value.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                             data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        out.push_back(std::move(element));
    }
    return true;
}

// Returns the first element with the tag; later duplicates are ignored. Null means absent, whereas
// an element without content gives a pointer to empty bytes. The pointer leads into elements and
// is valid only as long as that vector lives unchanged.
const Bytes* find(const std::vector<Tlv>& elements, unsigned int tag)
{
    for (const Tlv& element : elements)
        if (element.tag == tag)
            return &element.value;
    return nullptr;
}

// Uses the shortest DER form, the last byte being common to all three: 5 gives 05, 200 gives 81 C8
// and 256 gives 82 01 00. Lengths above 65535 do not fit.
void appendLength(Bytes& out, std::size_t length)
{
    if (length >= 0x100)
    {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
    }
    else if (length >= 0x80)
    {
        out.push_back(0x81);
    }
    out.push_back(static_cast<std::uint8_t>(length));
}

void appendTlv(Bytes& out, std::initializer_list<std::uint8_t> tag, const Bytes& value)
{
    for (std::uint8_t byte : tag)
        out.push_back(byte);
    appendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

bool isRsa(std::uint8_t type)
{
    return type >= 0x08 && type <= 0x0C;
}

bool isEc(std::uint8_t type)
{
    return type == 0x0D || type == 0x0E;
}

// Steps of 256 bits from type 08: 08 is 1024, 0A is 1536 and 0C is 2048. The type must have passed
// isRsa.
unsigned int rsaBits(std::uint8_t type)
{
    return 1024 + (type - 0x08) * 256u;
}

// Call it after isEc, as any type other than 0D gets the 384-bit curve.
const char* curveOf(std::uint8_t type)
{
    return type == 0x0D ? "prime256v1" : "secp384r1";
}

// A null key is accepted and gives a pointer that tests false, so the import helpers can pass
// their failures through here.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The caller frees the result. Empty bytes give the number zero.
BIGNUM* number(const Bytes& bytes)
{
    return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// Gives the magnitude without leading zero bytes, so zero itself becomes empty bytes.
Bytes bytesOf(const BIGNUM* value)
{
    Bytes out(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    return out;
}

// Imports a key pair and returns a null pointer on failure. The builder stays the caller's to
// free, and the numbers pushed into it must live until this call is over, because they are copied
// out when the parameters are built.
std::shared_ptr<EVP_PKEY> fromParams(const char* type, OSSL_PARAM_BLD* builder)
{
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return own(key);
}

// The RSA key of the CRT components and the public part; d is the inverse
// of e modulo (p - 1)(q - 1).
std::shared_ptr<EVP_PKEY> rsaKey(const std::vector<Tlv>& privatePart, const std::vector<Tlv>& publicPart)
{
    // Seven components are required: p, q and the three CRT values from the private template, n
    // and e from the public one. The template brings no d, although the import below is given one,
    // hence the computation.
    const Bytes* p = find(privatePart, 0x92);
    const Bytes* q = find(privatePart, 0x93);
    const Bytes* qInv = find(privatePart, 0x94);
    const Bytes* dP = find(privatePart, 0x95);
    const Bytes* dQ = find(privatePart, 0x96);
    const Bytes* n = find(publicPart, 0x81);
    const Bytes* e = find(publicPart, 0x82);
    if (p == nullptr || q == nullptr || qInv == nullptr || dP == nullptr || dQ == nullptr || n == nullptr ||
        e == nullptr || e->empty())
        return nullptr;
    // Used by index below: 0 is n, 1 is e, 2 is p, 3 is q, 4 is dP, 5 is dQ, 6 is qInv, and 7
    // receives the computed d.
    BIGNUM* values[] = {number(*n),  number(*e),  number(*p),    number(*q),
                        number(*dP), number(*dQ), number(*qInv), BN_new()};
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* p1 = BN_dup(values[2]);
    BIGNUM* q1 = BN_dup(values[3]);
    BIGNUM* phi = BN_new();
    std::shared_ptr<EVP_PKEY> key;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    // The steps run in order and the first failure leaves key null. With p = 5, q = 11 and e = 3,
    // phi is 4 * 10 = 40 and d is 27, since 3 * 27 = 81 = 2 * 40 + 1. An e that shares a factor
    // with phi has no inverse, and the key is refused.
    if (bn != nullptr && p1 != nullptr && q1 != nullptr && phi != nullptr && builder != nullptr &&
        BN_sub_word(p1, 1) == 1 && BN_sub_word(q1, 1) == 1 && BN_mul(phi, p1, q1, bn) == 1 &&
        BN_mod_inverse(values[7], values[1], phi, bn) != nullptr &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, values[0]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, values[1]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, values[7]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR1, values[2]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_FACTOR2, values[3]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT1, values[4]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_EXPONENT2, values[5]) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, values[6]) == 1)
        key = fromParams("RSA", builder);
    // Success and failure both pass here; the free functions accept null, so a failed allocation
    // needs no path of its own. The key components are wiped as they are freed.
    OSSL_PARAM_BLD_free(builder);
    BN_free(phi);
    BN_free(q1);
    BN_free(p1);
    BN_CTX_free(bn);
    for (BIGNUM* value : values)
        BN_clear_free(value);
    return key;
}

std::shared_ptr<EVP_PKEY> ecKey(std::uint8_t type, const std::vector<Tlv>& privatePart,
                                const std::vector<Tlv>& publicPart)
{
    // Tag 92 is the private scalar here, while in an RSA template it is p. The public point is
    // taken from the template and not computed from the scalar.
    const Bytes* d = find(privatePart, 0x92);
    const Bytes* q = find(publicPart, 0x86);
    if (d == nullptr || q == nullptr || d->empty() || q->empty())
        return nullptr;
    BIGNUM* scalar = number(*d);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    std::shared_ptr<EVP_PKEY> key;
    if (scalar != nullptr && builder != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curveOf(type), 0) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, scalar) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, q->data(), q->size()) == 1)
        key = fromParams("EC", builder);
    OSSL_PARAM_BLD_free(builder);
    BN_clear_free(scalar);
    return key;
}

// The RSA public part of a key: 81 n, 82 e.
Bytes rsaPublic(EVP_PKEY* key)
{
    // Starting from null makes OpenSSL allocate both numbers, so they are freed below whatever the
    // outcome. A failed read gives empty bytes.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1)
    {
        appendTlv(out, {0x81}, bytesOf(n));
        appendTlv(out, {0x82}, bytesOf(e));
    }
    BN_free(n);
    BN_free(e);
    return out;
}

Bytes ecPoint(EVP_PKEY* key)
{
    // The first call asks for the length alone, the second fetches the point. An uncompressed
    // point has 65 bytes on the 256-bit curve and 97 on the 384-bit one.
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1)
        return Bytes();
    Bytes point(length);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) !=
        1)
        return Bytes();
    point.resize(length);
    return point;
}

// One EVP_PKEY operation with a padding choice (0: none set).
template <class Init, class Run>
Bytes keyOperation(EVP_PKEY* key, int padding, const Bytes& input, Init init, Run run)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    // run is called twice, first without an output buffer to learn the size needed, then for the
    // result. The first size may be an upper bound: PKCS#1 decryption under a 2048-bit key can
    // announce 256 bytes and deliver 32, so the output is cut afterwards. A failure at any step
    // gives empty bytes, which sign and decipher answer with WRONG_DATA.
    std::size_t length = 0;
    // The padding is set after init because OpenSSL needs to know the operation first. An EC key
    // has no RSA padding to set, so its callers pass 0.
    if (!ctx || init(ctx.get()) != 1 ||
        (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) ||
        run(ctx.get(), nullptr, &length, input.data(), input.size()) != 1)
        return Bytes();
    Bytes out(length);
    if (run(ctx.get(), out.data(), &length, input.data(), input.size()) != 1)
        return Bytes();
    out.resize(length);
    return out;
}

// The content length of r in a DER ECDSA signature.
std::size_t rLength(const Bytes& der)
{
    const unsigned char* at = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
    if (signature == nullptr)
        return 0;
    const BIGNUM* r = ECDSA_SIG_get0_r(signature);
    // A DER INTEGER is signed, so a number whose top bit is set gets a leading 00. That is the
    // case when its bit count is a multiple of 8: 256 bits take 33 bytes, 255 bits take 32 and 248
    // bits take 32 again.
    const std::size_t length = static_cast<std::size_t>(BN_num_bytes(r)) + (BN_num_bits(r) % 8 == 0 ? 1 : 0);
    ECDSA_SIG_free(signature);
    return length;
}

bool isSecret(std::uint8_t type)
{
    return type >= 0x02 && type <= 0x07;
}

// Meant for secret-key types: 05 to 07 are AES with 16-byte blocks, 02 to 04 are DES with 8-byte
// blocks.
std::size_t blockOf(std::uint8_t type)
{
    return type >= 0x05 ? 16 : 8;
}

// The type chooses between AES and DES, the length of the stored secret chooses the variant. Null
// for a length that does not fit makes runSymmetric return empty bytes.
const EVP_CIPHER* cipherOf(std::uint8_t type, std::size_t keyLength, bool cbc)
{
    if (type >= 0x05)
    {
        switch (keyLength)
        {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            return nullptr;
        }
    }
    switch (keyLength)
    {
    // An 8-byte key has been tripled by runSymmetric, so it needs the three-key cipher even though
    // its stored length is 8.
    case 8:
    case 24:
        return cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
    case 16:
        return cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
    default:
        return nullptr;
    }
}

// The blocks through the slot's cipher, the chain (CBC) going on.
Bytes runSymmetric(std::uint8_t type, const Bytes& secret, bool cbc, bool encrypt, Bytes& chain,
                   const Bytes& data)
{
    // Single DES as triple DES with three equal keys.
    Bytes key = secret.size() == 8 ? Bytes() : secret;
    // With equal keys the first two of the encrypt, decrypt, encrypt steps cancel out, which
    // leaves single DES.
    if (secret.size() == 8)
        for (int i = 0; i < 3; ++i)
            key.insert(key.end(), secret.begin(), secret.end());
    const EVP_CIPHER* cipher = cipherOf(type, secret.size(), cbc);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 32);
    int n = 0;
    // Padding is switched off so that whole blocks come out at once; with it on, decryption would
    // hold back the last block, and no final call follows to fetch it. The caller must pass a
    // multiple of the block size.
    if (cipher == nullptr || !ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), cbc ? chain.data() : nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1)
        return Bytes();
    out.resize(static_cast<std::size_t>(n));
    if (cbc && !data.empty())
    {
        // The next piece chains on the last ciphertext block, which is in the output when
        // encrypting and in the input when decrypting. After 24 bytes of DES data that is bytes 16
        // to 23. The chain is not touched when the cipher fails.
        const Bytes& cipherText = encrypt ? out : data;
        chain.assign(cipherText.end() - static_cast<std::ptrdiff_t>(chain.size()), cipherText.end());
    }
    return out;
}

// The other party's point: raw (04 X Y) or inside a DER OCTET STRING.
Bytes peerPoint(const Bytes& data)
{
    // A raw point also starts with 04, so the length byte and the second 04 are checked too. On
    // the 256-bit curve the wrapped form is 67 bytes starting 04 41 04.
    if (data.size() > 2 && data[0] == 0x04 && data[1] == data.size() - 2 && data[2] == 0x04)
        return Bytes(data.begin() + 2, data.end());
    return data;
}

} // namespace

CSorvanV3CardKeyStore::CSorvanV3CardKeyStore() {}

CSorvanV3CardKeyStore::~CSorvanV3CardKeyStore() {}

void CSorvanV3CardKeyStore::clear()
{
    // The old environment and chain values may stay in memory; they are not used again until an
    // MSE has replaced them and set the flag.
    m_slots.clear();
    m_templates.clear();
    m_hasEnvironment = false;
}

Bytes CSorvanV3CardKeyStore::accessConditions(std::uint8_t reference) const
{
    auto slot = m_slots.find(reference);
    return slot != m_slots.end() ? slot->second.access : Bytes();
}

Bytes CSorvanV3CardKeyStore::publicKey(std::uint8_t reference) const
{
    auto slot = m_slots.find(reference);
    // A slot without a key pair, be it unfilled or holding a secret, gives empty bytes just as an
    // unknown reference does.
    if (slot == m_slots.end() || !slot->second.key)
        return Bytes();
    unsigned char* der = nullptr;
    // OpenSSL allocates the buffer because der is null, so it has to be released with
    // OPENSSL_free.
    const int length = i2d_PUBKEY(slot->second.key.get(), &der);
    Bytes out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

// False means the command is not a key command and response was left alone, so the caller can
// handle it elsewhere. True means response is set, even for a refusal.
bool CSorvanV3CardKeyStore::process(const CCommandApdu& command, bool userVerified, CCardResponse& response)
{
    if (command.getClassWithoutChaining() != 0x00)
        return false;
    // P1 P2 must be compared as well, because RESIZE CURRENT FILE uses the same INS with a file
    // identifier there.
    if (command.ins == 0xDB && command.p1 == 0x3F && command.p2 == 0xFF)
    {
        // Recorded before it is checked, so refused templates are kept too.
        m_templates.push_back(command.data);
        response = CCardResponse(putKey(command.data));
        return true;
    }
    if (command.ins == 0x47 && command.p1 == 0x00 && command.p2 == 0x00)
    {
        response = generate(command.data);
        return true;
    }
    if (command.ins == 0x22)
    {
        response = CCardResponse(manageEnvironment(command));
        return true;
    }
    if (command.ins == 0x2A)
    {
        response = perform(command, userVerified);
        return true;
    }
    return false;
}

// One command does three jobs, told apart by the fields in the A1 template: access bytes (86)
// create a slot, a value (A5) fills one, and neither of them deletes it. References run from 1 to
// 31.
std::uint16_t CSorvanV3CardKeyStore::putKey(const Bytes& data)
{
    std::vector<Tlv> outer;
    if (!parseTlvs(data, outer) || outer.size() != 1 || outer[0].tag != 0xA1)
        return sw::WRONG_DATA;
    std::vector<Tlv> fields;
    if (!parseTlvs(outer[0].value, fields))
        return sw::WRONG_DATA;
    const Bytes* type = find(fields, 0x80);
    const Bytes* reference = find(fields, 0x83);
    if (type == nullptr || reference == nullptr || type->size() != 1 || reference->size() != 1 ||
        (*reference)[0] == 0 || (*reference)[0] > 31)
        return sw::WRONG_DATA;
    const std::uint8_t ref = (*reference)[0];
    const Bytes* access = find(fields, 0x86);
    const Bytes* value = find(fields, 0xA5);
    if (access != nullptr)
    {
        // Twelve access bytes for a key pair, fourteen for a secret key.
        if ((access->size() != 12 && access->size() != 14) || value != nullptr)
            return sw::WRONG_DATA;
        // An occupied reference is not overwritten; its slot has to be deleted first.
        if (m_slots.count(ref) != 0)
            return sw::FILE_EXISTS;
        Slot slot;
        slot.type = (*type)[0];
        slot.access = *access;
        // The new slot has no key yet, so signing and deciphering with it answer
        // CONDITIONS_NOT_SATISFIED until it is filled.
        m_slots[ref] = slot;
        return sw::OK;
    }
    auto slot = m_slots.find(ref);
    if (value == nullptr)
    {
        if (slot == m_slots.end())
            return sw::REF_NOT_FOUND;
        // An environment may still name this reference; perform looks the slot up again and then
        // answers REF_NOT_FOUND.
        m_slots.erase(slot);
        return sw::OK;
    }
    // The value must come with the type the slot was created with, as that type decides below how
    // the parts are read.
    if (slot == m_slots.end() || slot->second.type != (*type)[0])
        return sw::REF_NOT_FOUND;
    std::vector<Tlv> parts;
    if (!parseTlvs(*value, parts))
        return sw::WRONG_DATA;
    const std::uint8_t keyType = slot->second.type;
    if (isRsa(keyType) || isEc(keyType))
    {
        const Bytes* privateTemplate = find(parts, 0x7F48);
        const Bytes* publicTemplate = find(parts, 0x7F49);
        std::vector<Tlv> privatePart;
        std::vector<Tlv> publicPart;
        if (privateTemplate == nullptr || publicTemplate == nullptr ||
            !parseTlvs(*privateTemplate, privatePart) || !parseTlvs(*publicTemplate, publicPart))
            return sw::WRONG_DATA;
        std::shared_ptr<EVP_PKEY> key =
            isRsa(keyType) ? rsaKey(privatePart, publicPart) : ecKey(keyType, privatePart, publicPart);
        // The modulus must have exactly the size the slot's type stands for. An EC key needs no
        // such check, its curve being taken from the type. The slot keeps its former key when the
        // new one is refused.
        if (!key ||
            (isRsa(keyType) && static_cast<unsigned int>(EVP_PKEY_get_bits(key.get())) != rsaBits(keyType)))
            return sw::WRONG_DATA;
        slot->second.key = key;
        return sw::OK;
    }
    // Reached by any type that is neither RSA nor EC. The length is not checked here; one that
    // suits no cipher shows up on use, as WRONG_DATA.
    const Bytes* secret = find(parts, 0x87);
    if (secret == nullptr || secret->empty())
        return sw::WRONG_DATA;
    slot->second.secret = *secret;
    return sw::OK;
}

// Fills an existing slot of the same type and answers with the public part in a 7F49 template,
// while the private part stays in the store. A key already in the slot is replaced once generation
// has succeeded.
CCardResponse CSorvanV3CardKeyStore::generate(const Bytes& data)
{
    std::vector<Tlv> outer;
    std::vector<Tlv> fields;
    if (!parseTlvs(data, outer) || outer.size() != 1 || outer[0].tag != 0xAC ||
        !parseTlvs(outer[0].value, fields))
        return CCardResponse(sw::WRONG_DATA);
    const Bytes* type = find(fields, 0x80);
    const Bytes* reference = find(fields, 0x83);
    if (type == nullptr || reference == nullptr || type->size() != 1 || reference->size() != 1)
        return CCardResponse(sw::WRONG_DATA);
    auto slot = m_slots.find((*reference)[0]);
    if (slot == m_slots.end() || slot->second.type != (*type)[0])
        return CCardResponse(sw::REF_NOT_FOUND);
    const std::uint8_t keyType = slot->second.type;
    EVP_PKEY* key = nullptr;
    Bytes answer;
    if (isRsa(keyType))
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
        // The exponent is optional; without it OpenSSL uses its default, 65537. The context keeps
        // its own copy, so e is freed here.
        const Bytes* exponent = find(fields, 0x81);
        BIGNUM* e = exponent != nullptr ? number(*exponent) : nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(rsaBits(keyType))) == 1 &&
            (e == nullptr || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e) == 1))
            EVP_PKEY_keygen(ctx.get(), &key);
        BN_free(e);
        if (key != nullptr)
            appendTlv(answer, {0x7F, 0x49}, rsaPublic(key));
    }
    else if (isEc(keyType))
    {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveOf(keyType));
        if (key != nullptr)
        {
            Bytes point;
            appendTlv(point, {0x86}, ecPoint(key));
            appendTlv(answer, {0x7F, 0x49}, point);
        }
    }
    else
    {
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    }
    if (key == nullptr)
        return CCardResponse(sw::NO_PRECISE_DIAGNOSIS);
    slot->second.key = own(key);
    return CCardResponse(answer, sw::OK);
}

std::uint16_t CSorvanV3CardKeyStore::manageEnvironment(const CCommandApdu& command)
{
    // Three uses are known: 41 B6 for signing, 41 B8 for deciphering and 81 B8 for enciphering.
    // perform and symmetricPiece compare the stored P1 and P2 with the operation asked for.
    const bool known = (command.p1 == 0x41 && (command.p2 == 0xB6 || command.p2 == 0xB8)) ||
                       (command.p1 == 0x81 && command.p2 == 0xB8);
    std::vector<Tlv> fields;
    if (!known)
        return sw::WRONG_P1P2;
    // Dropped before the data is checked, so an MSE refused from here on leaves no environment and
    // the next PSO cannot run on the previous one.
    m_hasEnvironment = false;
    if (!parseTlvs(command.data, fields))
        return sw::WRONG_DATA;
    const Bytes* algorithm = find(fields, 0x80);
    const Bytes* reference = find(fields, 0x83);
    const Bytes* iv = find(fields, 0x87);
    if (algorithm == nullptr || reference == nullptr || algorithm->size() != 1 || reference->size() != 1)
        return sw::WRONG_DATA;
    if (m_slots.count((*reference)[0]) == 0)
        return sw::REF_NOT_FOUND;
    m_environment = Environment();
    m_environment.p1 = command.p1;
    m_environment.p2 = command.p2;
    m_environment.algorithm = (*algorithm)[0];
    m_environment.reference = (*reference)[0];
    if (iv != nullptr)
        m_environment.iv = *iv;
    const Slot& slot = m_slots[m_environment.reference];
    if (isSecret(slot.type))
    {
        // Each MSE starts a new CBC chain, from the given IV or from a block of zeros. A given IV
        // must be one block long: 8 bytes for DES, 16 for AES.
        m_chain = iv != nullptr ? *iv : Bytes(blockOf(slot.type), 0x00);
        if (m_chain.size() != blockOf(slot.type))
            return sw::WRONG_DATA;
    }
    m_hasEnvironment = true;
    return sw::OK;
}

// Works on the raw command, so each piece of a command chain is answered with its own blocks while
// m_chain links the pieces. False leaves answer untouched and means this is not a secret-key
// operation; true means answer holds the complete response, possibly an error.
bool CSorvanV3CardKeyStore::symmetricPiece(const Bytes& raw, bool userVerified, Bytes& answer)
{
    CCommandApdu command;
    if (!m_hasEnvironment || !CCommandApdu::parse(raw, command) ||
        command.getClassWithoutChaining() != 0x00 || command.ins != 0x2A)
        return false;
    // P1 names what comes out and P2 what goes in: 80 is plain data and 86 the cryptogram.
    const bool encipher = command.p1 == 0x86 && command.p2 == 0x80;
    const bool decipher = command.p1 == 0x80 && command.p2 == 0x86;
    auto slot = m_slots.find(m_environment.reference);
    const bool symmetric = m_environment.algorithm == 1 || m_environment.algorithm == 2;
    if ((!encipher && !decipher) || !symmetric || slot == m_slots.end() || !isSecret(slot->second.type))
        return false;
    CCardResponse response;
    // A single access byte other than 00 makes the key need the user PIN; the position of the byte
    // does not matter.
    const bool protectedKey = std::any_of(slot->second.access.begin(), slot->second.access.end(),
                                          [](std::uint8_t b) { return b != 0; });
    // The direction must be the one MSE selected, 81 for enciphering and 41 for deciphering. This
    // and a missing secret are reported ahead of a missing PIN, and the data length is looked at
    // last.
    if ((encipher && m_environment.p1 != 0x81) || (decipher && m_environment.p1 != 0x41) ||
        slot->second.secret.empty())
        response = CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    else if (protectedKey && !userVerified)
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
    else if (command.data.empty() || command.data.size() % blockOf(slot->second.type) != 0)
        response = CCardResponse(sw::WRONG_LENGTH);
    else
    {
        Bytes out = runSymmetric(slot->second.type, slot->second.secret, m_environment.algorithm == 2,
                                 encipher, m_chain, command.data);
        response = out.empty() ? CCardResponse(sw::WRONG_DATA) : CCardResponse(out, sw::OK);
    }
    answer = response.toBytes();
    return true;
}

CCardResponse CSorvanV3CardKeyStore::perform(const CCommandApdu& command, bool userVerified)
{
    const bool signing = command.p1 == 0x9E && command.p2 == 0x9A;
    const bool deciphering = command.p1 == 0x80 && command.p2 == 0x86;
    if (!signing && !deciphering)
        return CCardResponse(sw::WRONG_P1P2);
    // Signing needs the B6 environment, deciphering the 41 B8 one. An environment set for
    // enciphering (81 B8) serves neither.
    if (!m_hasEnvironment || (signing && m_environment.p2 != 0xB6) ||
        (deciphering && (m_environment.p1 != 0x41 || m_environment.p2 != 0xB8)))
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    // Looked up again because the slot may have been deleted since the MSE.
    auto slot = m_slots.find(m_environment.reference);
    if (slot == m_slots.end())
        return CCardResponse(sw::REF_NOT_FOUND);
    const bool protectedKey = std::any_of(slot->second.access.begin(), slot->second.access.end(),
                                          [](std::uint8_t b) { return b != 0; });
    if (protectedKey && !userVerified)
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    return signing ? sign(slot->second, command.data) : decipher(slot->second, command.data);
}

CCardResponse CSorvanV3CardKeyStore::sign(Slot& slot, const Bytes& data)
{
    if (!slot.key)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    Bytes signature;
    // Algorithm and key type have to agree; an ECDSA environment on an RSA slot ends in
    // CONDITIONS_NOT_SATISFIED.
    if (m_environment.algorithm == kAlgoRsaPkcs1 && isRsa(slot.type))
    {
        // No digest is set, so OpenSSL pads the bytes as they come and the host has to send the
        // complete DigestInfo. Data longer than the modulus less 11 bytes fails: the limit is 245
        // bytes for 2048 bits.
        signature = keyOperation(slot.key.get(), RSA_PKCS1_PADDING, data, EVP_PKEY_sign_init, EVP_PKEY_sign);
    }
    else if (m_environment.algorithm == kAlgoEcdsa && isEc(slot.type))
    {
        // A chosen length of r: sign again until it comes.
        for (int attempt = 0; attempt < 100000; ++attempt)
        {
            // ECDSA draws a new random value each time, so r differs between attempts. On the
            // 256-bit curve an r of 31 bytes comes about once in 512 attempts. A length of 0 takes
            // the first signature, and an empty one ends the loop because the operation failed.
            signature = keyOperation(slot.key.get(), 0, data, EVP_PKEY_sign_init, EVP_PKEY_sign);
            if (m_rLength == 0 || signature.empty() || rLength(signature) == m_rLength)
                break;
        }
    }
    else
    {
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    }
    if (signature.empty())
        return CCardResponse(sw::WRONG_DATA);
    return CCardResponse(signature, sw::OK);
}

CCardResponse CSorvanV3CardKeyStore::decipher(Slot& slot, const Bytes& data)
{
    if (!slot.key)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    Bytes plain;
    const std::uint8_t algorithm = m_environment.algorithm;
    if (isRsa(slot.type) &&
        (algorithm == kAlgoRsaPkcs1 || algorithm == kAlgoRsaRaw || algorithm == kAlgoRsaOaep))
    {
        // Without padding the result is the whole block, as long as the modulus, and the host
        // removes the padding itself.
        const int padding = algorithm == kAlgoRsaPkcs1 ? RSA_PKCS1_PADDING
                            : algorithm == kAlgoRsaRaw ? RSA_NO_PADDING
                                                       : RSA_PKCS1_OAEP_PADDING;
        plain = keyOperation(slot.key.get(), padding, data, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
    }
    else if (isEc(slot.type) && algorithm == kAlgoEcdh)
    {
        // The data is the other party's public point, which is imported on the slot's own curve. A
        // point that cannot be imported leaves peer null, and the answer is WRONG_DATA.
        const Bytes point = peerPoint(data);
        OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
        std::shared_ptr<EVP_PKEY> peer;
        if (builder != nullptr &&
            OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curveOf(slot.type), 0) ==
                1 &&
            OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ==
                1)
        {
            // Does not use fromParams, since that imports a key pair and here there is a public
            // part alone.
            OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
            EVP_PKEY* key = nullptr;
            if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1)
                peer = own(key);
            EVP_PKEY_CTX_free(ctx);
            OSSL_PARAM_free(params);
        }
        OSSL_PARAM_BLD_free(builder);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_pkey(nullptr, slot.key.get(), nullptr), EVP_PKEY_CTX_free);
        // The answer is the bare shared secret, the X coordinate, with no key derivation applied:
        // 32 bytes on the 256-bit curve and 48 on the 384-bit one.
        std::size_t length = 0;
        if (peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
            EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1)
        {
            plain.resize(length);
            if (EVP_PKEY_derive(ctx.get(), plain.data(), &length) != 1)
                plain.clear();
            else
                plain.resize(length);
        }
    }
    else
    {
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    }
    // Failures of the RSA and the ECDH branch both arrive here as empty bytes.
    if (plain.empty())
        return CCardResponse(sw::WRONG_DATA);
    return CCardResponse(plain, sw::OK);
}

} // namespace sorvancard
