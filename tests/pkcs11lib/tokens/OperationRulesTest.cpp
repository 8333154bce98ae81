// PKCS#11 2.20 rules of the cryptographic operations, through the exported
// functions, on the software paths of the test card's token: session AES,
// 3DES and RSA keys, digests, and the card's own key where a rule is about
// signatures. Each table row names the rule it checks.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KeyPairCardFixture.h"

using namespace pcsctest;

namespace
{

// CK_ATTRIBUTE holds a plain non-const pointer to its value, so these two are variables whose
// address can go straight into a template. The tests share them and only read them; a write
// through one template would change the meaning of the others.
CK_BBOOL kTrue = CK_TRUE;
CK_BBOOL kFalse = CK_FALSE;
// Sixteen bytes make an AES-128 key, the size aesEncrypt below is fixed to. The value is known
// outside the token, so the same key can be used through PKCS#11 and with OpenSSL and the results
// compared.
const Bytes kAesValue(16, 0x2B);
// Three DES keys of eight bytes each, 24 bytes in all, which is the length a CKK_DES3 value has to
// have.
const Bytes kDes3Value = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                          0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

// The session RSA key is the card's key pair's public half.
EVP_PKEY* rsaKey()
{
    return keyPairCardKey();
}

// Reads one number of the RSA key as unsigned big-endian bytes without leading zeros, the form
// PKCS#11 uses for CKA_MODULUS and CKA_PUBLIC_EXPONENT. An exponent of 65537, for example, would
// come out as the three bytes 01 00 01. A parameter that cannot be read gives an empty result.
Bytes rsaPart(const char* name)
{
    // It has to start as null: OpenSSL then allocates the number itself and this function owns it.
    // BN_free accepts null too, so the failing path needs no case of its own.
    BIGNUM* number = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(rsaKey(), name, &number) == 1)
    {
        // The size is set first because BN_bn2bin writes as many bytes as the number has and
        // checks no bound.
        out.resize(static_cast<size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, out.data());
    }
    BN_free(number);
    return out;
}

// Makes an SHA-256 signature with RSA PKCS #1 v1.5 padding, OpenSSL's default for an RSA key,
// which is what CKM_SHA256_RSA_PKCS verifies. It gives the verification test a valid signature
// without asking the card for one.
Bytes rsaSign(const Bytes& data)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The length goes in as the room available and comes out as the size written. 512 bytes are
    // enough for RSA keys of up to 4096 bits.
    size_t length = 512;
    Bytes signature(length);
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, rsaKey()) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, data.data(), data.size()) != 1)
        length = 0;
    EVP_MD_CTX_free(context);
    // This cuts the buffer to the real signature. After a failure the length was set to 0, so the
    // caller gets an empty result instead of 512 zero bytes.
    signature.resize(length);
    return signature;
}

// The reference result for CKM_AES_ECB. The key must have 16 bytes, because OpenSSL reads that
// many from the pointer whatever the vector's size, and the plain text must be whole blocks,
// because padding is switched off.
Bytes aesEncrypt(const Bytes& key, const Bytes& plain)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // One block more than the input, since OpenSSL asks for that spare room in an update. The
    // unused part is cut off at the end.
    Bytes out(plain.size() + 16);
    int length = 0;
    int last = 0;
    EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // OpenSSL pads by default and would turn 16 bytes into 32. CKM_AES_ECB adds nothing, so the
    // two could not be compared with padding left on.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
    // With whole blocks and no padding nothing is left for this call, so it adds 0 bytes and 16
    // bytes in give 16 bytes out.
    EVP_EncryptFinal_ex(context, out.data() + length, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<size_t>(length + last));
    return out;
}

// Gives each test one logged-in session with four keys ready: an AES and a 3DES secret key and an
// RSA public key created as session objects, and the private key found on the card. The rule
// tables below refer to them through the members.
class OperationRulesTest : public KeyPairCardFixture
{
protected:
    void SetUp() override
    {
        KeyPairCardFixture::SetUp();
        // An ASSERT in the base class returns only from the base class's own SetUp, so its outcome
        // has to be looked at again here. Going on would open a session on an environment that was
        // not built.
        if (m_sandbox == nullptr || HasFatalFailure())
            return;
        m_session = openLoggedIn();
        m_aes = secretKey(CKK_AES, kAesValue);
        m_des3 = secretKey(CKK_DES3, kDes3Value);
        m_rsaPublic = rsaPublicKey();
        // The search has to follow the login, because a private object is not found in a public
        // session.
        m_cardKey = findOne(m_session, CKO_PRIVATE_KEY);
        // The helpers report a failed creation with EXPECT and still return 0, which is no valid
        // handle. These checks make the failure fatal, and GoogleTest then skips the test body.
        ASSERT_NE(m_aes, 0u);
        ASSERT_NE(m_des3, 0u);
        ASSERT_NE(m_rsaPublic, 0u);
        ASSERT_NE(m_cardKey, 0u);
    }

    // Creates a secret key from a known value as a session object and allows it to encrypt,
    // decrypt, wrap and unwrap, so one key can serve rows about different functions. It returns 0
    // when the creation fails.
    CK_OBJECT_HANDLE secretKey(CK_KEY_TYPE type, const Bytes& value)
    {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_ATTRIBUTE attributes[] = {
            {CKA_CLASS, &secret, sizeof(secret)},
            {CKA_KEY_TYPE, &type, sizeof(type)},
            {CKA_TOKEN, &kFalse, 1},
            {CKA_ENCRYPT, &kTrue, 1},
            {CKA_DECRYPT, &kTrue, 1},
            {CKA_WRAP, &kTrue, 1},
            {CKA_UNWRAP, &kTrue, 1},
            {CKA_EXTRACTABLE, &kTrue, 1},
            {CKA_VALUE, const_cast<CK_BYTE*>(value.data()), value.size()},
        };
        CK_OBJECT_HANDLE handle = 0;
        // The 9 must match the rows of the template. CKA_VALUE is the last row, so a count one too
        // small would leave the key without its value.
        EXPECT_EQ(f->C_CreateObject(m_session, attributes, 9, &handle), CKR_OK);
        return handle;
    }

    // Creates the public half of the card's key as a session object that may verify and encrypt.
    // Since it belongs to the same pair, it accepts signatures made by the card and those made by
    // rsaSign.
    CK_OBJECT_HANDLE rsaPublicKey()
    {
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_KEY_TYPE rsa = CKK_RSA;
        // The template points into these two vectors, so they have to live until C_CreateObject
        // has returned.
        Bytes modulus = rsaPart(OSSL_PKEY_PARAM_RSA_N);
        Bytes exponent = rsaPart(OSSL_PKEY_PARAM_RSA_E);
        CK_ATTRIBUTE attributes[] = {
            {CKA_CLASS, &publicClass, sizeof(publicClass)},
            {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
            {CKA_TOKEN, &kFalse, 1},
            {CKA_VERIFY, &kTrue, 1},
            {CKA_ENCRYPT, &kTrue, 1},
            {CKA_MODULUS, modulus.data(), modulus.size()},
            {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
        };
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(f->C_CreateObject(m_session, attributes, 7, &handle), CKR_OK);
        return handle;
    }

    CK_BBOOL boolOf(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        // The start value is neither CK_TRUE nor CK_FALSE, so a call that leaves it untouched
        // cannot look like a right answer to the caller's comparison.
        CK_BBOOL value = 0xFF;
        CK_ATTRIBUTE attribute = {type, &value, 1};
        EXPECT_EQ(f->C_GetAttributeValue(m_session, object, &attribute, 1), CKR_OK);
        return value;
    }

    CK_SESSION_HANDLE m_session = 0;
    CK_OBJECT_HANDLE m_aes = 0;
    CK_OBJECT_HANDLE m_des3 = 0;
    CK_OBJECT_HANDLE m_rsaPublic = 0;
    CK_OBJECT_HANDLE m_cardKey = 0;
};

// A call that is stored now and made later. The tables need this because the order of init,
// failing call and next call is what is tested, and plain results would be computed while the
// table is being built.
typedef std::function<CK_RV()> Call;

} // namespace

// "A call to C_Encrypt which results in an error other than
// CKR_BUFFER_TOO_SMALL terminates the current encryption operation", and
// the same for every operation: the next call of the operation finds none,
// and a new init succeeds.
TEST_F(OperationRulesTest, AFailedCallEndsItsOperation)
{
    CK_MECHANISM aesEcb = {CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM des3Ecb = {CKM_DES3_ECB, nullptr, 0};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_MECHANISM sha256Rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[64] = {1, 2, 3};
    CK_BYTE out[512];
    // The rows capture this variable by reference and the calls overwrite it, so the loop sets it
    // back before the steps that read it.
    CK_ULONG length = sizeof(out);
    struct Row
    {
        const char* rule;
        Call init;
        Call failing;
        CK_RV expected;
        Call next; // a call of the same operation
    };
    // Several rows fail in one form and go on in the other, such as C_Digest followed by
    // C_DigestUpdate, to show that the whole operation is gone and not just the form that failed.
    // CKR_OPERATION_NOT_INITIALIZED tells a missing operation apart from a refused argument.
    const Row rows[] = {
        {"C_Digest: a null length pointer ends the digest",
         [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_Digest(m_session, data, 3, out, nullptr); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_DigestUpdate(m_session, data, 3); }},
        {"C_DigestUpdate: a null part ends the digest", [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_DigestUpdate(m_session, nullptr, 0); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_DigestFinal(m_session, out, &length); }},
        {"C_DigestFinal: a null length pointer ends the digest",
         [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_DigestFinal(m_session, out, nullptr); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_DigestFinal(m_session, out, &length); }},
        {"C_DigestKey: a key handle that names nothing ends the digest",
         [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_DigestKey(m_session, 0x7777); }, CKR_KEY_HANDLE_INVALID,
         [&] { return f->C_DigestUpdate(m_session, data, 3); }},
        {"C_Encrypt: a null length pointer ends the encryption",
         [&] { return f->C_EncryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_Encrypt(m_session, data, 16, out, nullptr); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_EncryptUpdate(m_session, data, 16, out, &length); }},
        {"C_Encrypt: a length that is not whole blocks ends the encryption",
         [&] { return f->C_EncryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_Encrypt(m_session, data, 5, out, &length); }, CKR_DATA_LEN_RANGE,
         [&] { return f->C_Encrypt(m_session, data, 16, out, &length); }},
        {"C_EncryptUpdate: a null part ends the encryption",
         [&] { return f->C_EncryptInit(m_session, &des3Ecb, m_des3); },
         [&] { return f->C_EncryptUpdate(m_session, nullptr, 8, out, &length); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_EncryptFinal(m_session, out, &length); }},
        {"C_Decrypt: an encrypted length that is not whole blocks ends the decryption",
         [&] { return f->C_DecryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_Decrypt(m_session, data, 5, out, &length); }, CKR_ENCRYPTED_DATA_LEN_RANGE,
         [&] { return f->C_Decrypt(m_session, data, 16, out, &length); }},
        {"C_DecryptUpdate: a null length pointer ends the decryption",
         [&] { return f->C_DecryptInit(m_session, &des3Ecb, m_des3); },
         [&] { return f->C_DecryptUpdate(m_session, data, 8, out, nullptr); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_DecryptFinal(m_session, out, &length); }},
        {"C_Verify: a signature too short for the key ends the verification",
         [&] { return f->C_VerifyInit(m_session, &sha256Rsa, m_rsaPublic); },
         [&] { return f->C_Verify(m_session, data, 3, data, 4); }, CKR_SIGNATURE_LEN_RANGE,
         [&] { return f->C_VerifyUpdate(m_session, data, 3); }},
        {"C_VerifyUpdate: a null part ends the verification",
         [&] { return f->C_VerifyInit(m_session, &sha256Rsa, m_rsaPublic); },
         [&] { return f->C_VerifyUpdate(m_session, nullptr, 3); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_VerifyFinal(m_session, data, 256); }},
        {"C_SignUpdate: an empty part ends the signature",
         [&] { return f->C_SignInit(m_session, &sha256Rsa, m_cardKey); },
         [&] { return f->C_SignUpdate(m_session, data, 0); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_SignFinal(m_session, out, &length); }},
        {"C_Sign: a null length pointer ends the signature",
         [&] { return f->C_SignInit(m_session, &sha256Rsa, m_cardKey); },
         [&] { return f->C_Sign(m_session, data, 3, out, nullptr); }, CKR_ARGUMENTS_BAD,
         [&] { return f->C_Sign(m_session, data, 3, out, &length); }},
    };
    for (const Row& row : rows)
    {
        length = sizeof(out);
        // This has to be fatal: without a running operation the failing call would return a
        // different code, and the row would report the wrong cause.
        ASSERT_EQ(row.init(), CKR_OK) << row.rule;
        EXPECT_EQ(row.failing(), row.expected) << row.rule;
        // The failing call may have changed the length. With the full room back, the next call
        // cannot be answered with CKR_BUFFER_TOO_SMALL instead of the code the row is about.
        length = sizeof(out);
        EXPECT_EQ(row.next(), CKR_OPERATION_NOT_INITIALIZED) << row.rule;
        // The session is free for the next operation.
        EXPECT_EQ(row.init(), CKR_OK) << row.rule;
        // Failing a second time also cleans up. It ends the operation just started, so the next
        // row, often with the same init function, does not meet one that is still active.
        EXPECT_EQ(row.failing(), row.expected) << row.rule;
    }
}

// CKR_BUFFER_TOO_SMALL is the one error that leaves the operation: the
// caller asks again with the room it was told.
TEST_F(OperationRulesTest, ABufferTooSmallKeepsTheOperation)
{
    CK_MECHANISM aesEcb = {CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_BYTE data[16] = {9};
    CK_BYTE out[64];
    // Four bytes are too few for the 16-byte block that C_Encrypt has to return.
    CK_ULONG length = 4;
    ASSERT_EQ(f->C_EncryptInit(m_session, &aesEcb, m_aes), CKR_OK);
    EXPECT_EQ(f->C_Encrypt(m_session, data, 16, out, &length), CKR_BUFFER_TOO_SMALL);
    // The refused call has put the size it needs into the length. The next call relies on that: it
    // passes the same variable, now 16, without setting it again.
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(f->C_Encrypt(m_session, data, 16, out, &length), CKR_OK);
    EXPECT_EQ(Bytes(out, out + 16), aesEncrypt(kAesValue, Bytes(data, data + 16)));

    // The same steps for a digest: the room of 4 is refused, the call raises the length to the 32
    // bytes of SHA-256, and the repeated call succeeds with it.
    length = 4;
    ASSERT_EQ(f->C_DigestInit(m_session, &sha256), CKR_OK);
    EXPECT_EQ(f->C_Digest(m_session, data, 16, out, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(f->C_Digest(m_session, data, 16, out, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
}

// PKCS#11 2.20 forbids feeding one operation both by a single-part call and
// by updates. The refusal (CKR_OPERATION_ACTIVE, as other providers answer)
// leaves the operation usable in the form it began with.
TEST_F(OperationRulesTest, SingleAndMultiPartAreNotMixed)
{
    CK_MECHANISM aesEcb = {CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    CK_MECHANISM sha256Rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[16] = {7};
    const Bytes message(data, data + 16);
    // C_VerifyFinal has to return CKR_OK at the end of its row, so the signature must be genuine.
    // It covers the 16 bytes once: had the refused C_Verify added its data to the running hash,
    // the check would be over 32 bytes and fail.
    Bytes signature = rsaSign(message);
    CK_BYTE out[512];
    CK_ULONG length = sizeof(out);
    struct Row
    {
        const char* rule;
        Call init;
        Call first;
        Call mixed;  // refused with CKR_OPERATION_ACTIVE
        Call finish; // the form begun with still works
    };
    // A length query counts as the first call and fixes the form. After C_Digest with a null
    // output, C_DigestUpdate is refused while a second C_Digest still returns the digest; after a
    // query by C_DigestFinal it is C_Digest that is refused.
    const Row rows[] = {
        {"C_Digest after C_DigestUpdate", [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_DigestUpdate(m_session, data, 16); },
         [&] { return f->C_Digest(m_session, data, 16, out, &length); },
         [&] { return f->C_DigestFinal(m_session, out, &length); }},
        {"C_DigestUpdate after a C_Digest length query", [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_Digest(m_session, data, 16, nullptr, &length); },
         [&] { return f->C_DigestUpdate(m_session, data, 16); },
         [&] { return f->C_Digest(m_session, data, 16, out, &length); }},
        {"C_Digest after a C_DigestFinal length query", [&] { return f->C_DigestInit(m_session, &sha256); },
         [&] { return f->C_DigestFinal(m_session, nullptr, &length); },
         [&] { return f->C_Digest(m_session, data, 16, out, &length); },
         [&] { return f->C_DigestFinal(m_session, out, &length); }},
        {"C_Encrypt after C_EncryptUpdate", [&] { return f->C_EncryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_EncryptUpdate(m_session, data, 16, out, &length); },
         [&] { return f->C_Encrypt(m_session, data, 16, out, &length); },
         [&] { return f->C_EncryptFinal(m_session, out, &length); }},
        {"C_EncryptFinal after a C_Encrypt length query",
         [&] { return f->C_EncryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_Encrypt(m_session, data, 16, nullptr, &length); },
         [&] { return f->C_EncryptFinal(m_session, out, &length); },
         [&] { return f->C_Encrypt(m_session, data, 16, out, &length); }},
        {"C_Decrypt after C_DecryptUpdate", [&] { return f->C_DecryptInit(m_session, &aesEcb, m_aes); },
         [&] { return f->C_DecryptUpdate(m_session, data, 16, out, &length); },
         [&] { return f->C_Decrypt(m_session, data, 16, out, &length); },
         [&] { return f->C_DecryptFinal(m_session, out, &length); }},
        {"C_Verify after C_VerifyUpdate", [&] { return f->C_VerifyInit(m_session, &sha256Rsa, m_rsaPublic); },
         [&] { return f->C_VerifyUpdate(m_session, data, 16); },
         [&] { return f->C_Verify(m_session, data, 16, signature.data(), signature.size()); },
         [&] { return f->C_VerifyFinal(m_session, signature.data(), signature.size()); }},
        {"C_Sign after C_SignUpdate", [&] { return f->C_SignInit(m_session, &sha256Rsa, m_cardKey); },
         [&] { return f->C_SignUpdate(m_session, data, 16); },
         [&] { return f->C_Sign(m_session, data, 16, out, &length); },
         [&] { return f->C_SignFinal(m_session, out, &length); }},
    };
    for (const Row& row : rows)
    {
        length = sizeof(out);
        ASSERT_EQ(row.init(), CKR_OK) << row.rule;
        ASSERT_EQ(row.first(), CKR_OK) << row.rule;
        // The first call may have lowered the length, to 32 after a digest query for instance. The
        // full room is given back so that the refusal can only come from mixing the forms.
        length = sizeof(out);
        EXPECT_EQ(row.mixed(), CKR_OPERATION_ACTIVE) << row.rule;
        length = sizeof(out);
        // A successful finish also ends the operation, which leaves the session free for the next
        // row's init.
        EXPECT_EQ(row.finish(), CKR_OK) << row.rule;
    }
}

// The return values PKCS#11 names for these cases, as they reach the
// application unchanged.
TEST_F(OperationRulesTest, ReturnValues)
{
    CK_MECHANISM rsaPkcs = {CKM_RSA_PKCS, nullptr, 0};
    CK_MECHANISM pss = {CKM_SHA256_RSA_PKCS_PSS, nullptr, 0};
    CK_MECHANISM hmac = {CKM_SHA256_HMAC, nullptr, 0};
    CK_MECHANISM unknown = {0x7FFF0001, nullptr, 0};
    CK_MECHANISM md5 = {CKM_MD5, nullptr, 0};
    CK_MECHANISM aesEcb = {CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM sha256Rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[32] = {5};
    CK_BYTE out[512];
    CK_ULONG length = sizeof(out);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Used by the C_CopyObject row. The class of an object is fixed, so a copy of a secret key
    // cannot be asked for as a data object.
    CK_ATTRIBUTE otherClass = {CKA_CLASS, &dataClass, sizeof(dataClass)};
    CK_OBJECT_HANDLE made = 0;
    struct Row
    {
        const char* rule;
        Call call;
        CK_RV expected;
    };
    const Row rows[] = {
        {"C_SignInit: a mechanism the token does not list",
         [&] { return f->C_SignInit(m_session, &pss, m_cardKey); }, CKR_MECHANISM_INVALID},
        {"C_SignInit: an HMAC the token does not list",
         [&] { return f->C_SignInit(m_session, &hmac, m_aes); }, CKR_MECHANISM_INVALID},
        {"C_EncryptInit: an unknown mechanism number",
         [&] { return f->C_EncryptInit(m_session, &unknown, m_aes); }, CKR_MECHANISM_INVALID},
        {"C_DigestInit: a digest the token does not list", [&] { return f->C_DigestInit(m_session, &md5); },
         CKR_MECHANISM_INVALID},
        {"C_EncryptInit: CKM_RSA_PKCS on an AES key",
         [&] { return f->C_EncryptInit(m_session, &rsaPkcs, m_aes); }, CKR_KEY_TYPE_INCONSISTENT},
        {"C_DecryptInit: CKM_RSA_PKCS on a 3DES key",
         [&] { return f->C_DecryptInit(m_session, &rsaPkcs, m_des3); }, CKR_KEY_TYPE_INCONSISTENT},
        {"C_VerifyInit: CKM_AES_ECB on an RSA key",
         [&] { return f->C_VerifyInit(m_session, &aesEcb, m_rsaPublic); }, CKR_KEY_TYPE_INCONSISTENT},
        {"C_EncryptFinal: an incomplete block of an unpadded mode",
         [&]
         {
             // The 20 bytes are one block of 16 and 4 bytes more. The update takes them, and only
             // the final call finds the 4 bytes that an unpadded mode cannot encrypt. The results
             // of the first two calls are not checked, because the row judges the last one.
             f->C_EncryptInit(m_session, &aesEcb, m_aes);
             CK_ULONG room = sizeof(out);
             f->C_EncryptUpdate(m_session, data, 20, out, &room);
             room = sizeof(out);
             return f->C_EncryptFinal(m_session, out, &room);
         },
         CKR_DATA_LEN_RANGE},
        {"C_Verify: a signature whose length shows it wrong",
         [&]
         {
             f->C_VerifyInit(m_session, &sha256Rsa, m_rsaPublic);
             // Four bytes cannot be a signature of this key, whose signatures are 256 bytes long,
             // so the length alone decides and the code is not CKR_SIGNATURE_INVALID.
             return f->C_Verify(m_session, data, 8, data, 4);
         },
         CKR_SIGNATURE_LEN_RANGE},
        {"C_WrapKey: a wrapping key handle that names nothing",
         [&] { return f->C_WrapKey(m_session, &aesEcb, 0x7777, m_aes, out, &length); },
         CKR_WRAPPING_KEY_HANDLE_INVALID},
        {"C_UnwrapKey: an unwrapping key handle that names nothing",
         [&] { return f->C_UnwrapKey(m_session, &aesEcb, 0x7777, data, 16, nullptr, 0, &made); },
         CKR_UNWRAPPING_KEY_HANDLE_INVALID},
        {"C_CopyObject: an attribute that cannot change",
         [&] { return f->C_CopyObject(m_session, m_aes, &otherClass, 1, &made); }, CKR_ATTRIBUTE_READ_ONLY},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.expected) << row.rule;
    // No operation was left behind by any of them.
    EXPECT_EQ(f->C_DigestInit(m_session, &md5), CKR_MECHANISM_INVALID);
    // This init succeeds only when no encryption is active, so it also shows that the
    // C_EncryptFinal row ended its operation when it failed.
    EXPECT_EQ(f->C_EncryptInit(m_session, &aesEcb, m_aes), CKR_OK);
}

// C_GenerateRandom of no bytes asks the card nothing and succeeds.
TEST_F(OperationRulesTest, NoRandomBytesIsASuccessWithoutTheCard)
{
    // Setting up the session has already sent commands to the card, so the test compares with the
    // count from here instead of expecting none.
    const size_t sent = m_card->getCommands().size();
    CK_BYTE out[4] = {};
    EXPECT_EQ(f->C_GenerateRandom(m_session, out, 0), CKR_OK);
    // A null buffer is accepted because nothing would be written to it. With a length above 0 the
    // same null pointer is an argument error.
    EXPECT_EQ(f->C_GenerateRandom(m_session, nullptr, 0), CKR_OK);
    EXPECT_EQ(m_card->getCommands().size(), sent);
}

// A key that existed outside the token before (created from its value or
// unwrapped) was never always sensitive nor never extractable; one made by
// the token keeps both TRUE.
TEST_F(OperationRulesTest, KeysMadeOutsideTheTokenAreNeitherAlwaysSensitiveNorNeverExtractable)
{
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_ATTRIBUTE unwrapTemplate[] = {
        {CKA_CLASS, &secret, sizeof(secret)},
        {CKA_KEY_TYPE, &aes, sizeof(aes)},
        {CKA_TOKEN, &kFalse, 1},
        {CKA_ENCRYPT, &kTrue, 1},
    };
    CK_MECHANISM aesEcb = {CKM_AES_ECB, nullptr, 0};
    const Bytes inner(16, 0x5A);
    // Encrypting the inner key with OpenSSL under the value of m_aes gives what wrapping it would
    // have given. The key has therefore existed outside the token before C_UnwrapKey brings it in.
    Bytes wrapped = aesEncrypt(kAesValue, inner);
    CK_OBJECT_HANDLE unwrapped = 0;
    ASSERT_EQ(f->C_UnwrapKey(m_session, &aesEcb, m_aes, wrapped.data(), wrapped.size(), unwrapTemplate, 4,
                             &unwrapped),
              CKR_OK);

    CK_MECHANISM generation = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_ULONG size = 16;
    // The template says nothing about CKA_SENSITIVE or CKA_EXTRACTABLE, so the TRUE expected below
    // depends on the values the token itself gives a generated key.
    CK_ATTRIBUTE generateTemplate[] = {{CKA_TOKEN, &kFalse, 1}, {CKA_VALUE_LEN, &size, sizeof(size)}};
    CK_OBJECT_HANDLE generated = 0;
    ASSERT_EQ(f->C_GenerateKey(m_session, &generation, generateTemplate, 2, &generated), CKR_OK);

    struct Row
    {
        const char* rule;
        CK_OBJECT_HANDLE key;
        CK_BBOOL expected;
    };
    // One expected value serves both attributes, because they agree for each of these keys: both
    // FALSE for the two that came from outside and both TRUE for the generated one.
    const Row rows[] = {
        {"C_CreateObject", m_aes, CK_FALSE},
        {"C_UnwrapKey", unwrapped, CK_FALSE},
        {"C_GenerateKey", generated, CK_TRUE},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(boolOf(row.key, CKA_ALWAYS_SENSITIVE), row.expected) << row.rule;
        EXPECT_EQ(boolOf(row.key, CKA_NEVER_EXTRACTABLE), row.expected) << row.rule;
    }
}
