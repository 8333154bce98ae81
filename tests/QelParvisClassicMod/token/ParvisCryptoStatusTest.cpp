// What the caller of the exported functions gets from the Parvis Classic
// key operations: libQelCryptoki loaded in this process, the virtual card in
// the private pcscd with an RSA key pair on it and a triple-DES key the
// provider writes. Cryptograms of the wrong length, a block that is not
// 00 02 and data too long for a signature each end with their own PKCS#11
// code, and a buffer too small keeps the operation for another try.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "ProviderCardFixture.h"
#include "cards/parvis/CParvisClassicCard.h"
#include "cards/parvis/CParvisClassicCardImage.h"

using parviscard::CParvisClassicCard;
using parviscard::CParvisClassicCardImage;
using parviscard::ParvisClassicCardDescription;
using pcsctest::Bytes;

namespace
{

// Not const, because the value pointer of a CK_ATTRIBUTE is a plain void pointer.
CK_BBOOL kTrue = CK_TRUE;

// Gives a number of the key as big-endian bytes without leading zeros, or nothing when the key
// does not have it. OpenSSL allocates the BIGNUM, which is wiped when freed since it may be the
// private exponent.
Bytes number(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &value) == 1)
    {
        out.resize(static_cast<size_t>(BN_num_bytes(value)));
        BN_bn2bin(value, out.data());
    }
    BN_clear_free(value);
    return out;
}

// OpenSSL's public-key encryption with the padding.
Bytes encrypt(EVP_PKEY* key, const Bytes& in, int padding)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    // Goes in as the room in the buffer and comes back as the bytes written. Any failed step sets
    // it to 0, so the caller gets an empty result.
    size_t length = static_cast<size_t>(EVP_PKEY_get_size(key));
    Bytes out(length);
    if (EVP_PKEY_encrypt_init(context) != 1 || EVP_PKEY_CTX_set_rsa_padding(context, padding) != 1 ||
        EVP_PKEY_encrypt(context, out.data(), &length, in.data(), in.size()) != 1)
        length = 0;
    EVP_PKEY_CTX_free(context);
    out.resize(length);
    return out;
}

// Each test gets a new 1,024-bit pair that exists twice: in m_key, for OpenSSL to make cryptograms
// with, and on the virtual card, for the provider to use.
class ParvisCryptoStatusTest : public ProviderCardFixture
{
protected:
    void SetUp() override
    {
        ProviderCardFixture::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only, so it has
        // to be looked for here.
        if (m_sandbox == nullptr || HasFatalFailure())
            return;
        m_key.reset(EVP_RSA_gen(1024));
        ASSERT_TRUE(m_key);
        ParvisClassicCardDescription description;
        CParvisClassicCardImage::RsaKeyPair pair;
        pair.slot = 1;
        pair.modulus = number(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
        pair.privateExponent = number(m_key.get(), OSSL_PKEY_PARAM_RSA_D);
        pair.publicExponent = number(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
        pair.label = "Parvis key";
        pair.id = Bytes{0x45};
        // Fills the description, and so has to run before the card is made from it.
        CParvisClassicCardImage(description).rsaKeyPair(pair);
        // A member and not a local, because the card has to outlive SetUp while it sits in the
        // reader.
        m_card = std::make_unique<CParvisClassicCard>(description);
        insert(*m_card);
    }

    // One C_Decrypt / C_Encrypt after its init; out gets what came back.
    CK_RV crypt(bool decrypt, CK_SESSION_HANDLE session, CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                Bytes in, Bytes& out, CK_ULONG room = 512)
    {
        // The mechanism and the input are copies, since the PKCS#11 functions take non-const
        // pointers and the callers' rows are const. The copied mechanism still points to the
        // caller's parameter.
        const CK_RV init =
            decrypt ? f->C_DecryptInit(session, &mechanism, key) : f->C_EncryptInit(session, &mechanism, key);
        // A refusal by the init is returned like one by the operation, so a row can expect a code
        // from either step.
        if (init != CKR_OK)
            return init;
        out.assign(room, 0);
        CK_ULONG length = room;
        const CK_RV rv = decrypt ? f->C_Decrypt(session, in.data(), in.size(), out.data(), &length)
                                 : f->C_Encrypt(session, in.data(), in.size(), out.data(), &length);
        out.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    struct KeyFree
    {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
    std::unique_ptr<CParvisClassicCard> m_card;
};

// Runs the decipherments in one session, one after the other. An operation left open by one row
// would make the next init fail, so the order also shows that each row ends its own.
TEST_F(ParvisCryptoStatusTest, RsaDecipherAndSignatureStatuses)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    const CK_OBJECT_HANDLE key = findOne(session, CKO_PRIVATE_KEY);
    ASSERT_NE(key, 0u);
    // The zero inside the message matters: only the first zero after the padding is the separator,
    // and a search from the end would cut the message short.
    const Bytes message = {0xCA, 0xFE, 0x00, 0x01, 0x02, 0x03};
    const Bytes cryptogram = encrypt(m_key.get(), message, RSA_PKCS1_PADDING);
    ASSERT_EQ(cryptogram.size(), 128u);
    // A type 1 block under the public key: it opens to 00 01 FF .. 00 data.
    Bytes typeOne = {0x00, 0x01};
    // 128 - 3 - 6 = 119 bytes of FF. With 00 01 before them and 00 and the message after, the
    // block has exactly the 128 bytes that encryption without padding needs.
    typeOne.insert(typeOne.end(), 128 - 3 - message.size(), 0xFF);
    typeOne.push_back(0x00);
    typeOne.insert(typeOne.end(), message.begin(), message.end());
    const CK_MECHANISM pkcs1 = {CKM_RSA_PKCS, nullptr, 0};
    struct Row
    {
        const char* name;
        Bytes input;
        CK_RV expected;
    };
    // The first two rows miss the 128-byte modulus by one on either side and must fail on length.
    // The third has the right length, so only its content can refuse it.
    const Row rows[] = {
        {"one byte short of the modulus", Bytes(127, 0x11), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"one byte past the modulus", Bytes(129, 0x11), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"a block that is not 00 02", encrypt(m_key.get(), typeOne, RSA_NO_PADDING),
         CKR_ENCRYPTED_DATA_INVALID},
        {"OpenSSL's cryptogram", cryptogram, CKR_OK},
    };
    for (const Row& row : rows)
    {
        Bytes out;
        EXPECT_EQ(crypt(true, session, pkcs1, key, row.input, out), row.expected) << row.name;
        if (row.expected == CKR_OK)
        {
            EXPECT_EQ(out, message) << row.name;
        }
        else
        {
            // A failed step ends the operation.
            CK_ULONG length = 512;
            EXPECT_EQ(f->C_Decrypt(session, out.data(), 128, out.data(), &length),
                      CKR_OPERATION_NOT_INITIALIZED)
                << row.name;
        }
    }

    // Too little room: CKR_BUFFER_TOO_SMALL with the length, the operation kept.
    CK_MECHANISM mechanism = pkcs1;
    // Called directly and not through crypt, which would start a new operation for the second try.
    ASSERT_EQ(f->C_DecryptInit(session, &mechanism, key), CKR_OK);
    Bytes in(cryptogram), out(4, 0);
    CK_ULONG length = out.size();
    EXPECT_EQ(f->C_Decrypt(session, in.data(), in.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    // The length reported is that of the message, 6 bytes, and not the 128 of the modulus; a
    // buffer of just that size must then do.
    EXPECT_EQ(length, message.size());
    out.assign(length, 0);
    EXPECT_EQ(f->C_Decrypt(session, in.data(), in.size(), out.data(), &length), CKR_OK);
    EXPECT_EQ(out, message);

    // Data the type 1 block cannot hold with eight padding bytes.
    CK_MECHANISM sign = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &sign, key), CKR_OK);
    // A type 1 block spends 3 bytes on its markers and at least 8 on padding, so a 128-byte
    // modulus leaves 117 for data and 118 is one too many. The result buffer is larger than a
    // signature, so it cannot be the cause of the error.
    Bytes data(118, 0x01), result(256, 0);
    length = result.size();
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), result.data(), &length), CKR_DATA_LEN_RANGE);
}

// Writes a triple-DES key through the provider, then checks which code each unsuitable length,
// tail or initial value gets.
TEST_F(ParvisCryptoStatusTest, DesKeyStatuses)
{
    const CK_SESSION_HANDLE session = openLoggedIn();
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    Bytes value = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                   0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    // Passed as 8 bytes without the terminating zero, since a PKCS#11 string carries its length.
    CK_UTF8CHAR label[] = "card DES";
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &secret, sizeof(secret)},  {CKA_KEY_TYPE, &type, sizeof(type)},
        {CKA_TOKEN, &kTrue, sizeof(kTrue)},    {CKA_PRIVATE, &kTrue, sizeof(kTrue)},
        {CKA_ENCRYPT, &kTrue, sizeof(kTrue)},  {CKA_DECRYPT, &kTrue, sizeof(kTrue)},
        {CKA_LABEL, label, sizeof(label) - 1}, {CKA_VALUE, value.data(), value.size()},
    };
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(f->C_CreateObject(session, attributes, sizeof(attributes) / sizeof(attributes[0]), &key),
              CKR_OK);

    // The mechanisms below hold only pointers to these vectors, which therefore have to live as
    // long as the rows are run.
    Bytes iv(8, 0x00), otherIv = {1, 2, 3, 4, 5, 6, 7, 8};
    const CK_MECHANISM ecb = {CKM_DES3_ECB, nullptr, 0};
    const CK_MECHANISM cbc = {CKM_DES3_CBC, iv.data(), iv.size()};
    const CK_MECHANISM cbcPad = {CKM_DES3_CBC_PAD, iv.data(), iv.size()};
    const CK_MECHANISM otherCbc = {CKM_DES3_CBC, otherIv.data(), otherIv.size()};
    // A PKCS#5 padding byte for 8-byte blocks lies between 1 and 8, so data made of 09 can never
    // end like padding.
    Bytes sixteen(16, 0x09), cipher;
    ASSERT_EQ(crypt(false, session, cbc, key, sixteen, cipher), CKR_OK);
    // CBC here returns one block more than it was given, 24 bytes for 16. The rows build on this:
    // all 24 bytes decipher to the 16, while a single block of 8 is refused for its length.
    ASSERT_EQ(cipher.size(), 24u);
    struct Row
    {
        const char* name;
        bool decrypt;
        CK_MECHANISM mechanism;
        Bytes input;
        CK_RV expected;
    };
    // Twelve bytes are no multiple of the 8-byte block. The same fault gets a different code by
    // direction, one for encrypted data and one for plain data.
    const Row rows[] = {
        {"ECB decipherment of 12 bytes", true, ecb, Bytes(12, 0x5A), CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"ECB encipherment of 12 bytes", false, ecb, Bytes(12, 0x5A), CKR_DATA_LEN_RANGE},
        {"CBC decipherment of one block", true, cbc, Bytes(8, 0x5A), CKR_ENCRYPTED_DATA_LEN_RANGE},
        // 09 .. 09 is no PKCS#5 tail.
        {"CBC-PAD decipherment without its padding", true, cbcPad, cipher, CKR_ENCRYPTED_DATA_INVALID},
        {"CBC from another initial value", false, otherCbc, sixteen, CKR_MECHANISM_PARAM_INVALID},
        {"CBC decipherment", true, cbc, cipher, CKR_OK},
    };
    for (const Row& row : rows)
    {
        Bytes out;
        EXPECT_EQ(crypt(row.decrypt, session, row.mechanism, key, row.input, out), row.expected) << row.name;
        if (row.expected == CKR_OK)
        {
            // Holds because the one row that succeeds deciphers the cryptogram made above. A row
            // that enciphers with success would need a check of its own.
            EXPECT_EQ(out, sixteen) << row.name;
        }
    }
}

} // namespace
