// The IAS-ECC RSA and EC key objects against the virtual IAS-ECC card:
// the SDO templates they write, import, signatures (INTERNAL AUTHENTICATE
// and PSO COMPUTE DIGITAL SIGNATURE) checked with OpenSSL, deciphering,
// ECDH, and the public halves read back.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCertificate.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "P15Objects/CP15CryptoObject.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15SchemaFill.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "asn1/AccessControlRule.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;

namespace
{

// Runs the key objects against a virtual card whose wire keeps the commands it was sent, so a test
// can check both an object's answer and the bytes that left it. SetUp builds card, wire, module
// and profile afresh for each test; importRsa or generateEc then puts a pair on the card, and sign
// drives signInit and signFinal. Results are compared with OpenSSL's or with the SDO contents the
// card holds. Tests clear the wire's record before a step whose commands they count, and verify
// the user PIN before signing or deciphering that has to succeed.
const Bytes P256 = fromHex("06082A8648CE3D030107");
const Bytes P384 = fromHex("06052B81040022");
const Bytes P521 = fromHex("06052B81040023");
// The DER head of a SHA-256 DigestInfo, 19 bytes in hex. It ends in 0420, an octet string of 32
// bytes, so appending the hash gives a whole DigestInfo of 51 bytes.
const char kSha256Prefix[] = "3031300D060960864801650304020105000420";

Bytes sha256(const Bytes& data)
{
    // EVP_Digest is not told the size of the output, so the buffer must already have the 32 bytes
    // SHA-256 writes.
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

CBuffer bufferOf(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes bnParam(EVP_PKEY* key, const char* name)
{
    // Starting from a null pointer makes OpenSSL allocate the BIGNUM, which is then ours to free.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    // The number comes out big-endian without leading zero bytes, so a component that happens to
    // be small gives fewer bytes than its nominal length.
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// The descriptor as a key whose PKCS#15 entry grants
// psoComputeDigitalSignature under the PIN with the authId.
void grantQualifiedSignature(CP15CryptoObject& descriptor, unsigned char authId)
{
    CAsn1Value<AccessControlRule_t> rule(asn_DEF_AccessControlRule);
    // These assertions leave this helper alone, not the calling test. A caller that must stop has
    // to ask HasFatalFailure.
    ASSERT_TRUE(rule.create());
    const unsigned char mode = CP15CryptoObject::kModeComputeSignature;
    CP15SchemaFill::setBits(rule->accessMode, &mode, 1, 2);
    // The choice has to be marked as authId, because the ASN.1 code reads this selector to know
    // which member of the union is filled.
    rule->securityCondition.present = SecurityCondition_PR_authId;
    // OCTET_STRING_fromBuf copies the byte into the rule, so the address of the parameter is
    // enough. The length 1 is explicit, since a negative one would make it search for a
    // terminating zero.
    ASSERT_EQ(OCTET_STRING_fromBuf(&rule->securityCondition.choice.authId,
                                   reinterpret_cast<const char*>(&authId), 1),
              0);
    descriptor.StoreP15AccessConditionRule(rule.get());
    descriptor.explicitAccessMode();
}

// A self-signed certificate over the key, DER.
Bytes selfSigned(EVP_PKEY* key)
{
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("key"), -1,
                               -1, 0);
    // Issuer equals subject, which makes the certificate self-issued. This and the other fields
    // come before X509_sign because the signature covers them all.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    // With a null pointer i2d_X509 allocates the output itself, so it is released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    // A negative length reports a failed encoding. It is turned into 0, so the caller gets an
    // empty result and no invalid range is formed.
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    X509_free(certificate);
    return out;
}

_MECHANISM_PARAM mechanism(unsigned int type)
{
    return _MECHANISM_PARAM{type, 0, nullptr};
}

class IasKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps gtest from running the test body, so no test meets the null
        // pointers below.
        ASSERT_TRUE(loadIasSettings(""));
        m_image = CIasCardImage::makeDefault();
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_wire = std::make_unique<CCardWire>(*m_card);
        m_module = std::make_unique<CIASCardModule>();
        m_module->setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        // The module gets a plain pointer to the wire, which the fixture owns, and the wire is
        // built on the card in the same way. Both must outlive the module's use of them.
        m_module->setReader(m_wire.get());
        m_profile = new CIasTestProfile(m_module.get(), m_image);
        m_module->setPersoDesc(m_profile);
    }
    // The module goes first, while the wire and card it points to still exist.
    void TearDown() override { m_module.reset(); }

    void verifyUserPin()
    {
        // VERIFY for PIN reference 01 with the data length fixed at 08, so pinBlock has to give
        // exactly eight bytes. The command goes straight over the wire and not through the module.
        Bytes verify = fromHex("0020000108");
        Bytes block = CIasCardImage::pinBlock("1234");
        verify.insert(verify.end(), block.begin(), block.end());
        Bytes reply = m_wire->exchange(verify);
        // The last two bytes of a reply are the status word; 9000 means success.
        ASSERT_EQ(hexOf(Bytes(reply.end() - 2, reply.end())), "9000");
    }
    // The data fields of the commands with this instruction, as hex.
    std::vector<std::string> sent(unsigned char ins) const
    {
        std::vector<std::string> out;
        // Data starts after the five header bytes. A Le byte at the end of a command stays in the
        // string, which is why several tests cut or compare just the front. A command of exactly
        // five bytes still counts and gives an empty string.
        for (const Bytes& command : m_wire->wire)
            if (command.size() >= 5 && command[1] == ins)
                out.push_back(hexOf(Bytes(command.begin() + 5, command.end())));
        return out;
    }
    bool sentContains(unsigned char ins, const std::string& hex) const
    {
        // Each command is searched on its own, so a template split over two commands would not be
        // found. The hex given must be in upper case, as hexOf writes it.
        for (const std::string& data : sent(ins))
            if (data.find(hex) != std::string::npos)
                return true;
        return false;
    }

    // An RSA pair made by OpenSSL and imported under reference rr.
    EVP_PKEY* importRsa(CIASRSAPrivateKey& key, CIASRSAPublicKey& publicKey, unsigned rr)
    {
        // The function is variadic and reads the size as a size_t; a plain int would be passed
        // with the wrong width on 64-bit platforms.
        EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        key.setModulus(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_N)));
        key.setPublicExponent(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_E)));
        // The private half is given in its CRT form: two primes, two exponents and the
        // coefficient. The private exponent itself is not set.
        key.setPrimeP(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_FACTOR1)));
        key.setPrimeQ(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_FACTOR2)));
        key.setExponentP(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        key.setExponentQ(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        key.setCoefficient(bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        key.setSize(2048);
        key.setPrivate(1);
        key.setAdfType(ADF_DEFAULT);
        key.initializeEFID(rr);
        CBuffer modulus = bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_N));
        CBuffer exponent = bufferOf(bnParam(pair, OSSL_PKEY_PARAM_RSA_E));
        publicKey.setModulus(modulus);
        publicKey.setPublicExponent(exponent);
        publicKey.setSize(2048);
        publicKey.setAdfType(ADF_DEFAULT);
        publicKey.initializeEFID(rr);
        // EXPECT is used because ASSERT needs a void function and this one returns the pair.
        EXPECT_EQ(key.createObjectValue(), 0u);
        EXPECT_EQ(publicKey.createObjectValue(), 0u);
        // The caller owns the pair and frees it.
        return pair;
    }
    // An EC pair made on the card under reference rr, as key generation does.
    void generateEc(const Bytes& curve, unsigned rr, CIASECPrivateKey& key, CIASECPublicKey& publicKey)
    {
        // Both halves get the same curve, and the private key gets it before instantiateKey, the
        // order the other tests keep too.
        key.setAsn1Params(bufferOf(curve));
        publicKey.setAsn1Params(bufferOf(curve));
        ASSERT_TRUE(key.instantiateKey());
        key.setPrivate(1);
        key.setAdfType(ADF_DEFAULT);
        publicKey.setAdfType(ADF_DEFAULT);
        key.initializeEFID(rr);
        publicKey.initializeEFID(rr);
        // Both SDOs are created first, as generation fills objects that already exist under the
        // reference.
        ASSERT_EQ(publicKey.createObjectValue(), 0u);
        ASSERT_EQ(key.createObjectValue(), 0u);
        ASSERT_EQ(
            m_module->generateKeyPair(CIASCardModule::IAS_EC_PRIVATE_PORTION, static_cast<unsigned char>(rr)),
            0u);
        // The card made the pair, so the public object knows its point after this read and not
        // before.
        ASSERT_EQ(publicKey.readPublicPoint(true), 0u);
    }
    Bytes sign(CPrivateKey& key, unsigned int type, const Bytes& data, unsigned int& status)
    {
        // 512 bytes leave ample room: the largest signature here is the 256 bytes of a 2048-bit
        // RSA key.
        Bytes signature(512);
        unsigned int length = static_cast<unsigned int>(signature.size());
        status = key.signInit(mechanism(type));
        if (status != 0)
            return {};
        // The length goes in as the buffer's capacity and comes back as the signature's size. The
        // const_cast is there because signFinal takes a pointer to non-const data.
        status = key.signFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), signature.data(), &length, 0);
        // On failure the result is empty and whatever length came back is ignored, so callers
        // judge by the status.
        signature.resize(status == 0 ? length : 0);
        return signature;
    }

    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<CCardWire> m_wire;
    std::unique_ptr<CIASCardModule> m_module;
    CIasTestProfile* m_profile = nullptr;
};

TEST_F(IasKeyTest, RsaSdoTemplatesCarryTheSizeInBytesAndTheAccessRules)
{
    // The size field 8002 counts bytes: 2048 bits give 0100 and 1024 bits give 0080. For an object
    // that is not private, the access bytes that carry 12 in the first case are all 00.
    struct Case
    {
        unsigned int bits;
        bool privateObject;
        const char* privateControl;
        const char* publicControl;
    } cases[] = {
        {2048, true, "7021BF90051DA01B9E010080020100A1128C07FB1212121212009C07FB121212121200",
         "701CBFA00518A01680020100A1108C06EB00001212009C06EB0000121200"},
        {1024, false, "7021BF90051DA01B9E010080020080A1128C07FB0000000000009C07FB000000000000",
         "701CBFA00518A01680020080A1108C06EB00000000009C06EB0000000000"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so a template sent for the first size cannot satisfy the checks
        // of the second.
        m_wire->wire.clear();
        CIASRSAPrivateKey key(m_module.get());
        CIASRSAPublicKey publicKey(m_module.get());
        key.setSize(c.bits);
        key.setPrivate(c.privateObject ? 1 : 0);
        key.initializeEFID(5);
        publicKey.setSize(c.bits);
        publicKey.setPrivate(c.privateObject ? 1 : 0);
        // The exponent has to be set before createSDO, as the public template carries it:
        // 8203010001 is tag 82, three bytes, 010001.
        publicKey.setPublicExponent(CString("010001"));
        publicKey.initializeEFID(5);
        EXPECT_EQ(key.getEFID(), 0x3205u);
        // The PKCS#15 key reference is the SDO reference with the top bit set: 0x80 | 5 = 0x85.
        EXPECT_EQ(key.manageP15KeyRef(), 0x85u);
        ASSERT_EQ(key.createSDO(), 0u);
        ASSERT_EQ(publicKey.createSDO(), 0u);
        EXPECT_TRUE(sentContains(0xDB, c.privateControl)) << c.bits;
        EXPECT_TRUE(sentContains(0xDB, "700ABF9005067F4803800100")) << c.bits;
        EXPECT_TRUE(sentContains(0xDB, c.publicControl)) << c.bits;
        EXPECT_TRUE(sentContains(0xDB, "700FBFA0050B7F49088001008203010001")) << c.bits;
    }
}

TEST_F(IasKeyTest, PkcsFifteenAnswersRulesReferencesAndIdentifiers)
{
    // The user PIN's authId is 01; access modes in DER bit-string form.
    struct Rule
    {
        // The mode is a bit string with its trailing zero bits dropped, and unused counts them in
        // the last byte. 40 is 0100 0000, so 6; 01 has none, so 0; 0020 ends in 0010 0000, so 5.
        std::string mode;
        unsigned unused;
        // Kind 2 is a condition that names an authId, which is checked below; for kind 1 no authId
        // is looked at.
        unsigned kind;
    };
    const std::vector<Rule> privateRules = {{"40", 6, 2}, {"10", 4, 2}, {"01", 0, 2}, {"0040", 6, 2}};
    const std::vector<Rule> publicRules = {
        {"40", 6, 2}, {"10", 4, 2}, {"0080", 7, 1}, {"0020", 5, 1}, {"80", 7, 1}};
    auto check = [](CCryptoObject& key, const std::vector<Rule>& expected)
    {
        AccessControlRuleWrapperList rules;
        // Zeroed first, so that count and the rule slots hold nothing left over from the stack.
        std::memset(&rules, 0, sizeof(rules));
        ASSERT_TRUE(key.getAccessControlRules(rules));
        // Fatal, because the loop indexes the rules by the expected count. The rules are compared
        // in order, not as a set.
        ASSERT_EQ(rules.count, expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const AccessControlRuleWrapper& rule = rules.rules[i];
            EXPECT_EQ(hexOf(Bytes(rule.accessMode, rule.accessMode + rule.accessModeLength)),
                      expected[i].mode);
            EXPECT_EQ(rule.unusedBits, expected[i].unused) << expected[i].mode;
            EXPECT_EQ(rule.condition.kind, expected[i].kind) << expected[i].mode;
            if (expected[i].kind == 2)
            {
                EXPECT_EQ(rule.condition.authId, 0x01) << expected[i].mode;
            }
        }
        char authId = 0;
        EXPECT_TRUE(key.getCrossRefAutId(authId));
        EXPECT_EQ(authId, 0x01);
    };
    CIASRSAPrivateKey rsa(m_module.get());
    CIASRSAPublicKey rsaPublic(m_module.get());
    CIASECPrivateKey ec(m_module.get());
    CIASECPublicKey ecPublic(m_module.get());
    check(rsa, privateRules);
    check(ec, privateRules);
    check(rsaPublic, publicRules);
    check(ecPublic, publicRules);

    // Without a modulus: the default AID, 01 and the SDO reference; with one its SHA-1.
    rsa.initializeEFID(0x2A);
    ec.initializeEFID(0x2A);
    // Reference 0x2A comes back as 0x0A in the file identifier: the bit 0x20 is not part of the
    // SDO number. The key reference shows the same, 0x8A, and so do the identifiers ending in 0A.
    EXPECT_EQ(ec.getEFID(), 0x360Au);
    EXPECT_EQ(rsa.manageP15KeyRef(), 0x8Au);
    CBuffer id(0);
    rsa.manageGetId(id);
    EXPECT_EQ(hexOf(bytesOf(id)), hexOf(CIasCardImage::DEFAULT_AID) + "010A");
    // The buffer is reused on purpose: the exact comparison shows that manageGetId replaces the
    // old content and does not append to it.
    ec.manageGetId(id);
    EXPECT_EQ(hexOf(bytesOf(id)), hexOf(CIasCardImage::DEFAULT_AID) + "010A");
    const Bytes modulus(256, 0xC5);
    rsa.setModulus(bufferOf(modulus));
    rsa.manageGetId(id);
    Bytes digest(20);
    EVP_Digest(modulus.data(), modulus.size(), digest.data(), nullptr, EVP_sha1(), nullptr);
    EXPECT_EQ(bytesOf(id), digest);
    CBuffer location(0);
    ecPublic.getLocation(location);
    EXPECT_EQ(bytesOf(location), CIasCardImage::DEFAULT_AID);
}

TEST_F(IasKeyTest, AnImportedRsaKeySignsOnTheCardForAuthenticationAndQualifiedSignature)
{
    CIASRSAPrivateKey key(m_module.get());
    CIASRSAPublicKey publicKey(m_module.get());
    EVP_PKEY* pair = importRsa(key, publicKey, 6);
    ASSERT_NE(pair, nullptr);
    // Components land on the card, each half the modulus long.
    auto privateSdo = m_card->getSdo(0xBF9006);
    // The count is checked before indexing, since operator[] on a missing tag would quietly add an
    // empty entry.
    ASSERT_EQ(privateSdo.count(0x92), 1u);
    // 2048 bits are 256 bytes, so each half is 128.
    EXPECT_EQ(privateSdo[0x92].size(), 128u);
    EXPECT_EQ(privateSdo[0x94].size(), 128u);
    EXPECT_EQ(m_card->getSdo(0xBFA006)[0x81], bnParam(pair, OSSL_PKEY_PARAM_RSA_N));
    verifyUserPin();

    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes hash = sha256(message);
    auto verifies = [&](const Bytes& signature)
    {
        // EVP_PKEY_verify takes the hash, not the message. With the digest set to SHA-256 and
        // PKCS#1 padding, OpenSSL expects the DigestInfo around that hash, so a card that signed
        // the bare hash would fail here.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pair, nullptr);
        EVP_PKEY_verify_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        const int ok = EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size());
        EVP_PKEY_CTX_free(ctx);
        // Errors can come back negative, so a plain truth test would take them for success.
        return ok == 1;
    };

    // Without psoComputeDigitalSignature: the DigestInfo by INTERNAL AUTHENTICATE.
    unsigned int status = 0;
    Bytes signature = sign(key, CKM_SHA256_RSA_PKCS, message, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(verifies(signature));
    ASSERT_EQ(sent(0x88).size(), 1u);
    // The data is the 51-byte DigestInfo, 102 hex digits; the last two digits cut off here are the
    // trailing Le byte.
    EXPECT_EQ(sent(0x88)[0].substr(0, sent(0x88)[0].size() - 2), std::string(kSha256Prefix) + hexOf(hash));
    EXPECT_TRUE(sent(0x2A).empty());

    // A qualified key: PSO COMPUTE DIGITAL SIGNATURE of the 32 bytes, SHA-256 (0x40) chosen.
    grantQualifiedSignature(*key.getP15Descriptor(), 0x01);
    // The key is the same as before; just its access rule changed. The record starts anew so that
    // the INTERNAL AUTHENTICATE above does not count.
    m_wire->wire.clear();
    signature = sign(key, CKM_SHA256_RSA_PKCS, message, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verifies(signature));
    ASSERT_EQ(sent(0x2A).size(), 1u);
    // 64 hex digits are the 32 bytes of the hash. The DigestInfo head is not sent.
    EXPECT_EQ(sent(0x2A)[0].substr(0, 64), hexOf(hash));
    EXPECT_TRUE(sent(0x88).empty());

    // CKM_RSA_PKCS on a qualified key takes a whole DigestInfo only.
    struct Case
    {
        // The second input announces 32 bytes of hash in its head but brings 16; the third is a
        // hash with no head. Both must be refused before a signature command goes out.
        std::string input;
        unsigned int status;
    } cases[] = {
        {std::string(kSha256Prefix) + hexOf(hash), 0},
        {std::string(kSha256Prefix) + hexOf(hash).substr(0, 32),
         static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER)},
        {hexOf(hash), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER)},
    };
    for (const Case& c : cases)
    {
        m_wire->wire.clear();
        signature = sign(key, CKM_RSA_PKCS, fromHex(c.input), status);
        EXPECT_EQ(status, c.status) << c.input;
        if (c.status == 0)
        {
            EXPECT_TRUE(verifies(signature));
            ASSERT_EQ(sent(0x2A).size(), 1u);
            EXPECT_EQ(sent(0x2A)[0].substr(0, 64), hexOf(hash));
        }
        else
        {
            EXPECT_TRUE(sent(0x2A).empty()) << c.input;
        }
    }
    EVP_PKEY_free(pair);
}

TEST_F(IasKeyTest, ARefusedQualifiedSignatureEndsTheSignaturePinsAuthentication)
{
    CIASRSAPrivateKey key(m_module.get());
    CIASRSAPublicKey publicKey(m_module.get());
    EVP_PKEY* pair = importRsa(key, publicKey, 6);
    ASSERT_NE(pair, nullptr);
    // The OpenSSL pair can go already: the components are on the card, and this test verifies no
    // signature.
    EVP_PKEY_free(pair);
    // The signature PIN (authId 03) guards the key; no PIN is verified.
    grantQualifiedSignature(*key.getP15Descriptor(), 0x03);
    // The credential name follows from the rule just stored: authId 03 leads to the signature PIN.
    const wchar_t* credential = nullptr;
    key.getCredentialTypeForSign(credential);
    ASSERT_NE(credential, nullptr);
    EXPECT_STREQ(credential, L"signature");
    m_wire->wire.clear();
    unsigned int status = 0;
    // The returned signature is empty on failure, so the status alone is of interest.
    sign(key, CKM_SHA256_RSA_PKCS, {'x'}, status);
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // One attempt, then the PIN's verified state is dropped.
    EXPECT_EQ(sent(0x2A).size(), 1u);
    // A VERIFY to the signature PIN counts here if it is longer than 13 bytes, five of header and
    // eight of PIN block. An ordinary verification shaped like verifyUserPin's is exactly 13 and
    // would not match.
    bool devalidated = false;
    for (const Bytes& command : m_wire->wire)
        devalidated = devalidated || (command.size() > 5 && command[1] == 0x20 &&
                                      command[3] == CIasCardImage::SIGNATURE_PIN && command.size() > 5 + 8);
    EXPECT_TRUE(devalidated) << hexOf(m_wire->wire.back());
}

TEST_F(IasKeyTest, AnRsaKeyDeciphersOnTheCardAndRefusesBadLengthsUnsent)
{
    CIASRSAPrivateKey key(m_module.get());
    CIASRSAPublicKey publicKey(m_module.get());
    EVP_PKEY* pair = importRsa(key, publicKey, 7);
    ASSERT_NE(pair, nullptr);
    verifyUserPin();
    const Bytes secret = fromHex("00112233445566778899AABBCCDDEEFF");
    Bytes cryptogram(256);
    // Capacity on entry, actual length on return.
    size_t cryptogramLength = cryptogram.size();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pair, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &cryptogramLength, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    Bytes plain(256, 0xAA);
    unsigned int length = static_cast<unsigned int>(plain.size());
    // Despite its double-pointer type, this parameter takes the address of the output buffer
    // itself, hence the cast of plain.data(). Passing the address of a pointer would make the
    // method write over that pointer.
    ASSERT_EQ(
        key._decryptBlock(cryptogram.data(), 256, reinterpret_cast<unsigned char**>(plain.data()), &length),
        0u);
    // The PKCS#1 padding is gone: 256 bytes went in and the 16 of the secret come out, with length
    // telling how many are valid.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + length), secret);
    // Too small a buffer gives the length and the error; no buffer the length only.
    unsigned int small = 4;
    EXPECT_EQ(
        key._decryptBlock(cryptogram.data(), 256, reinterpret_cast<unsigned char**>(plain.data()), &small),
        static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // The length has been raised from 4 to the 16 bytes needed, so a caller can allocate and try
    // again.
    EXPECT_EQ(small, secret.size());

    m_wire->wire.clear();
    Bytes tooLong(257, 0x01);
    // Set again because the first call left 16 in it. The buffer is then large enough, so the
    // error below comes from the cryptogram's length: 257 is one more than the modulus, and 0 is
    // empty.
    length = static_cast<unsigned int>(plain.size());
    EXPECT_EQ(
        key._decryptBlock(tooLong.data(), 257, reinterpret_cast<unsigned char**>(plain.data()), &length),
        static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(key._decryptBlock(tooLong.data(), 0, reinterpret_cast<unsigned char**>(plain.data()), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(m_wire->wire.empty());
    EVP_PKEY_free(pair);
}

TEST_F(IasKeyTest, PublicHalvesAreReadBackFromTheCard)
{
    CIASRSAPrivateKey key(m_module.get());
    CIASRSAPublicKey publicKey(m_module.get());
    key.setSize(2048);
    key.initializeEFID(8);
    publicKey.setSize(2048);
    publicKey.setPublicExponent(CString("010001"));
    publicKey.setAdfType(ADF_DEFAULT);
    publicKey.initializeEFID(8);
    // Both SDOs exist before the card is told to generate, and the modulus is read after that.
    ASSERT_EQ(publicKey.createSDO(), 0u);
    ASSERT_EQ(key.createSDO(), 0u);
    ASSERT_EQ(m_module->generateKeyPair(CIASCardModule::IAS_RSA_PRIVATE_PORTION, 8), 0u);
    ASSERT_EQ(publicKey.readPublicComponent(true), 0u);
    CBuffer modulus(0);
    publicKey.getModulus(modulus);
    EXPECT_EQ(bytesOf(modulus), m_card->getSdo(0xBFA008)[0x81]);
    // The read names the public SDO of reference 8 by nested lengths: 4D with 9 bytes holds 70
    // with 7, which holds BFA008 and the 3 bytes 7F4980.
    EXPECT_TRUE(sentContains(0xCB, "4D097007BFA008037F4980"));

    // A key of the qualified application is not read: nothing changes.
    CIASRSAPublicKey qualified(m_module.get());
    qualified.setAdfType(ADF_QUALIFIED);
    qualified.initializeEFID(8);
    EXPECT_EQ(qualified.readPublicComponent(false), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    qualified.getModulus(modulus);
    // The buffer still held the modulus of the first key, so the length 0 shows that getModulus
    // empties it when the object has none.
    EXPECT_EQ(modulus.GetLength(), 0);

    // A key outside the default application that the card does not hold:
    // the failed read is reported, not the re-selection that follows it.
    CIASRSAPublicKey missing(m_module.get());
    // No setAdfType here: the key keeps the application type it was constructed with.
    missing.initializeEFID(9);
    CIASECPublicKey missingPoint(m_module.get());
    missingPoint.initializeEFID(9);
    EXPECT_NE(missing.readPublicComponent(false), 0u);
    EXPECT_NE(missingPoint.readPublicPoint(false), 0u);
    // An SDO already gone counts as deleted: the removal goes on to the
    // PKCS#15 entry, which this profile, with no directory read, cannot find.
    EXPECT_EQ(missing.removeObject(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST_F(IasKeyTest, EcSdoTemplatesCarryTheSizeInBitsAndTheUsage)
{
    // Unlike RSA, the size field counts bits: 256 is 0100, 384 is 0180 and 521 is 0209. Signing
    // alone or deriving alone names one algorithm in the usage template; with both, the template
    // falls back to the open form 03800100.
    struct Case
    {
        Bytes curve;
        const char* size;
        bool sign;
        bool derive;
        const char* usage;
    } cases[] = {
        {P256, "80020100", true, false, "700DBF9203097F48068004FF200800"},
        {P384, "80020180", false, true, "700DBF9203097F48068004FF300400"},
        {P521, "80020209", true, true, "700ABF9203067F4803800100"},
    };
    for (const Case& c : cases)
    {
        m_wire->wire.clear();
        CIASECPrivateKey key(m_module.get());
        key.setAsn1Params(bufferOf(c.curve));
        // The curve must be known and the key instantiated before the imported scalar is set. The
        // scalar has 66 bytes for P-521, as 521 bits need 66, and 32 for the other two.
        ASSERT_TRUE(key.instantiateKey());
        key.setSign(c.sign ? 1 : 0);
        key.setDerive(c.derive ? 1 : 0);
        key.setPrivate(1);
        key.initializeEFID(3);
        // An imported key: its scalar follows the curve.
        ASSERT_EQ(key.setAttribute(CAttribute(CKA_VALUE, bufferOf(Bytes(c.curve == P521 ? 66 : 32, 0x07)))),
                  0u);
        EXPECT_EQ(key.getEFID(), 0x3603u);
        ASSERT_EQ(key.createObjectValue(), 0u);
        EXPECT_TRUE(sentContains(0xDB, std::string("7021BF92031DA01B9E0100") + c.size)) << c.size;
        EXPECT_TRUE(sentContains(0xDB, c.usage)) << c.size;
        // The curve's cofactor 01 goes as two bytes, the scalar after it.
        EXPECT_TRUE(sentContains(0xDB, "7F480487020001")) << c.size;
        // Tag 87 on the card holds 0001, the same two bytes the template above sends after the
        // length 02.
        EXPECT_EQ(m_card->getSdo(0xBF9203)[0x87], fromHex("0001")) << c.size;
        EXPECT_FALSE(m_card->getSdo(0xBF9203)[0x90].empty()) << c.size;
    }
}

TEST_F(IasKeyTest, AnEcKeyMadeOnTheCardSignsAndAgreesWithOpenSsl)
{
    CIASECPrivateKey key(m_module.get());
    CIASECPublicKey publicKey(m_module.get());
    key.setSign(1);
    key.setDerive(1);
    generateEc(P256, 4, key, publicKey);
    ASSERT_FALSE(HasFatalFailure());
    CBuffer raw(0);
    publicKey.getECPointRawEncoding(raw);
    const Bytes point = bytesOf(raw);
    ASSERT_EQ(point, m_card->getSdo(0xBFA204)[0x86]);
    CBuffer attribute(0);
    publicKey.getECPoint(attribute);
    // The attribute wraps the raw point in a DER octet string: tag 04, then length 41, which is 65
    // bytes for 04 || x || y on P-256.
    EXPECT_EQ(hexOf(bytesOf(attribute)), "0441" + hexOf(point));

    // Rebuilds the card's public key in OpenSSL from its point alone, so what follows is checked
    // independently of the key objects.
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* cardKey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &cardKey, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    ASSERT_NE(cardKey, nullptr);
    verifyUserPin();

    // An authentication signature: the data as given, r || s back.
    const Bytes hash = sha256({'e', 'c'});
    unsigned int status = 0;
    Bytes signature = sign(key, CKM_ECDSA, hash, status);
    ASSERT_EQ(status, 0u);
    // Two numbers of 32 bytes each, r then s, without any DER around them.
    ASSERT_EQ(signature.size(), 64u);
    ASSERT_EQ(sent(0x88).size(), 1u);
    EXPECT_EQ(sent(0x88)[0].substr(0, 64), hexOf(hash));
    // OpenSSL verifies ECDSA signatures in DER form only, so the raw halves are packed into an
    // ECDSA_SIG and encoded.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing sig frees them as well.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                   BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    // No digest is set, so the 32 bytes are taken as the hash itself, just as the card got them.
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, cardKey, nullptr);
    EVP_PKEY_verify_init(ctx);
    EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), hash.data(), hash.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);

    // ECDH with a peer of OpenSSL.
    EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // 133 bytes fit an uncompressed P-521 point, 1 + 2 * 66; the P-256 point used here takes 65.
    unsigned char peerPoint[133];
    size_t peerLength = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, peerPoint, sizeof(peerPoint),
                                              &peerLength),
              1);
    // OpenSSL combines the peer's private key with the card's point, and the card does the
    // reverse. Both sides must reach the same secret.
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, cardKey);
    unsigned char expected[66];
    size_t expectedLength = sizeof(expected);
    ASSERT_EQ(EVP_PKEY_derive(ctx, expected, &expectedLength), 1);
    EVP_PKEY_CTX_free(ctx);
    Bytes agreed(1024);
    // Starts at 0 and is filled by deriveKey, so it does not tell the method the size of the
    // buffer. The buffer must be large enough beforehand.
    unsigned int agreedLength = 0;
    ASSERT_EQ(key.deriveKey(CKM_ECDH1_DERIVE, static_cast<unsigned int>(peerLength), peerPoint, &agreedLength,
                            agreed.data()),
              0u);
    EXPECT_EQ(Bytes(agreed.begin(), agreed.begin() + agreedLength),
              Bytes(expected, expected + expectedLength));

    // An EC key deciphers nothing.
    Bytes out(64);
    unsigned int outLength = 64;
    // Both steps refuse by themselves, so a caller that skips the init gets the same error.
    EXPECT_EQ(key._decryptBlockInit(mechanism(CKM_RSA_PKCS)), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(key._decryptBlock(out.data(), 8, reinterpret_cast<unsigned char**>(out.data()), &outLength),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EVP_PKEY_free(peer);
    EVP_PKEY_free(cardKey);
}

TEST_F(IasKeyTest, AKeyOutsideTheDefaultApplicationSelectsItAgainUnlessOnTheSecondPinSlot)
{
    const std::string defaultAid = hexOf(CIasCardImage::DEFAULT_AID);
    const std::string qualifiedAid = hexOf(CIasCardImage::QUALIFIED_AID);
    struct Case
    {
        AdfType adf;
        VirtualSlotMode mode;
        // The expected SELECTs in order: the key's own application, then the default one again.
        // With mode 2 the second SELECT is left out, and a key of the default application needs
        // just one.
        std::vector<std::string> selected;
    } cases[] = {
        {ADF_DEFAULT, 0, {defaultAid}},
        {ADF_QUALIFIED, 0, {qualifiedAid, defaultAid}},
        {ADF_QUALIFIED, 2, {qualifiedAid}},
    };
    for (const Case& c : cases)
    {
        CIASECPrivateKey key(m_module.get());
        key.setAsn1Params(bufferOf(P256));
        ASSERT_TRUE(key.instantiateKey());
        key.setAdfType(c.adf);
        key.setVirtualMode(c.mode);
        key.initializeEFID(4);
        // Cleared after the key is set up, so the SELECTs counted are those of deriveKey.
        m_wire->wire.clear();
        Bytes peer(65, 0x04);
        Bytes secret(1024);
        unsigned int length = 0;
        // The status is left unread: no key was made under reference 4 in this test, and just the
        // order of SELECTs matters.
        key.deriveKey(CKM_ECDH1_DERIVE, 65, peer.data(), &length, secret.data());
        // The AIDs of the SELECT commands, in order.
        const std::vector<std::string> selected = sent(0xA4);
        ASSERT_EQ(selected.size(), c.selected.size()) << c.adf << "/" << c.mode;
        for (size_t i = 0; i < selected.size(); ++i)
            EXPECT_EQ(selected[i], c.selected[i]) << c.adf << "/" << c.mode;
    }
}

TEST_F(IasKeyTest, QualifiedEcdsaPadsOrCutsToTheCurveSize)
{
    // Verified once, ahead of all three cases.
    verifyUserPin();
    struct Case
    {
        Bytes curve;
        // 32 bytes on P-384 go out as 48, 64 bytes on P-256 as 32, and the 20 bytes of the
        // authentication key unchanged.
        size_t inputLength;
        bool qualified;
        size_t sentLength;
        unsigned char instruction;
        const char* algorithm;
    } cases[] = {
        // ECDSA with SHA-384 (0x1045) by the curve size, with SHA-256 (0x1044), the authentication ECDSA.
        {P384, 32, true, 48, 0x2A, "8004FF150800"},
        {P256, 64, true, 32, 0x2A, "8004FF140800"},
        {P256, 20, false, 20, 0x88, "8004FF200800"},
    };
    for (const Case& c : cases)
    {
        m_wire->wire.clear();
        CIASECPrivateKey key(m_module.get());
        CIASECPublicKey publicKey(m_module.get());
        generateEc(c.curve, 2, key, publicKey);
        ASSERT_FALSE(HasFatalFailure());
        // Drops the commands of key generation, so that data[0] below is the signature command.
        m_wire->wire.clear();
        if (c.qualified)
            grantQualifiedSignature(*key.getP15Descriptor(), 0x01);
        const Bytes input(c.inputLength, 0x5A);
        unsigned int status = 0;
        sign(key, CKM_ECDSA, input, status);
        EXPECT_EQ(status, 0u) << c.sentLength;
        const std::vector<std::string> data = sent(c.instruction);
        ASSERT_FALSE(data.empty()) << c.sentLength;
        const Bytes first = fromHex(data[0]);
        // At least, not exactly, since a Le byte may follow the data.
        ASSERT_GE(first.size(), c.sentLength);
        Bytes expected(c.sentLength, 0x5A);
        // Short input is filled with zeros at the front, which keeps its value as a big-endian
        // number: 48 - 32 = 16 zero bytes, then the 32 of 0x5A.
        if (c.sentLength > c.inputLength)
            std::fill(expected.begin(), expected.begin() + static_cast<long>(c.sentLength - c.inputLength),
                      0x00);
        EXPECT_EQ(Bytes(first.begin(), first.begin() + static_cast<long>(c.sentLength)), expected)
            << c.sentLength;
    }
}

TEST_F(IasKeyTest, AnEcPrivateKeyTakesItsPointFromAnEcCertificateOnly)
{
    EVP_PKEY* ecKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* rsaKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    unsigned char point[65];
    size_t pointLength = 0;
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(ecKey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &pointLength),
        1);
    // The encoded certificates hold their own copy of the public keys, so the pairs can be freed
    // right after.
    const Bytes ecCertificate = selfSigned(ecKey);
    const Bytes rsaCertificate = selfSigned(rsaKey);
    EVP_PKEY_free(ecKey);
    EVP_PKEY_free(rsaKey);
    struct Case
    {
        const Bytes* der;
        std::string point;
    } cases[] = {
        {&ecCertificate, "0441" + hexOf(Bytes(point, point + pointLength))},
        {&rsaCertificate, ""},
    };
    for (const Case& c : cases)
    {
        CLogicalCardView* view = m_profile->getLogicalCardView();
        // Starts from an empty view, so the container added below is the one the key can find.
        view->removeAllContainer();
        CCertificate certificate(m_module.get());
        certificate.setValue(bufferOf(*c.der));
        certificate.setRead(1);
        const CBuffer id = bufferOf(fromHex("4B4559"));
        CP15KeyContainer* container = new CP15KeyContainer(m_module.get(), 1, 256);
        // The certificate is assigned under the same index 2 as the ID, and the key gets that same
        // ID further down. This is what ties the key to the certificate.
        container->setID(2, id);
        container->assignCertificate(2, &certificate);
        view->addKeyContainer(container);

        CIASECPrivateKey key(m_module.get());
        key.setAsn1Params(bufferOf(P256));
        key.setID(id);
        // Succeeds in both cases: an RSA certificate is no error, it just yields no point.
        EXPECT_EQ(key.readObjectValue(), 0u);
        CBuffer ecPoint(0);
        // The attribute may be absent. The buffer then stays empty and matches the empty string
        // expected for the RSA certificate.
        if (CAttribute* attribute = key.getAttribute(CKA_EC_POINT))
            attribute->asBuffer(ecPoint);
        EXPECT_EQ(hexOf(bytesOf(ecPoint)), c.point);
        // The container was given the address of the local certificate, so it has to leave the
        // view before that object goes out of scope.
        view->removeAllContainer();
    }
}

} // namespace
