// The PIV certificate: reading the data object's forms, the key's
// algorithm and identifier, and writing and emptying the object.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCertificate.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CScriptedPivReader.h"

namespace
{

using velkatest::Bytes;
using velkatest::fromHex;

// A self-signed certificate for a new key of that kind ("RSA" bits, or "EC" curve).
Bytes makeCertificate(const char* type, const char* parameter)
{
    // EVP_PKEY_Q_keygen is variadic and reads its last argument by key type: a size_t of bits for
    // RSA, a curve name for EC. The cast matters, because a plain int passed there would be read
    // with the wrong type.
    EVP_PKEY* key = std::string(type) == "RSA"
                        ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(atoi(parameter)))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", parameter);
    X509* x = X509_new();
    // X.509 versions are encoded from zero, so 2 means version 3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("PIV Test"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    // Signing comes after every field is set, since the signature covers the encoded names, dates,
    // serial and key. Issuer equals subject and the key signs itself, which makes the certificate
    // self-signed.
    X509_sign(x, key, EVP_sha256());
    // The first i2d_X509 call only returns the length. The second writes and moves its pointer
    // past the end, so it gets the separate variable out.
    const int n = i2d_X509(x, nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* out = der.data();
    i2d_X509(x, &out);
    X509_free(x);
    EVP_PKEY_free(key);
    return der;
}

Bytes gzip(const Bytes& in)
{
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of the
    // zlib ones.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    // Certificates hardly shrink, so the 64 extra bytes leave room for the gzip framing and let
    // the single Z_FINISH call complete the stream.
    Bytes out(in.size() + 64);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Builds tag, length and value. Form 0 picks the shortest length: one byte below 0x80, 81 xx up to
// 0xFF, then 82 xx xx, so 1000 bytes give 82 03 E8. Forms 1 to 3 force an encoding, even a longer
// one than needed.
Bytes tlv(const Bytes& tag, const Bytes& value, int lengthForm = 0)
{
    Bytes out = tag;
    const size_t n = value.size();
    if (lengthForm == 0)
        lengthForm = n < 0x80 ? 1 : (n <= 0xFF ? 2 : 3);
    if (lengthForm == 1)
        out.push_back(static_cast<unsigned char>(n));
    else if (lengthForm == 2)
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    else
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies the buffer into a vector, so that results compare by content and gtest can print them
// when they differ.
Bytes bytesOf(const CBuffer& b)
{
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

Bytes valueOf(PIVCertificate& certificate)
{
    CBuffer value(0);
    certificate.getValue(value);
    return bytesOf(value);
}

Bytes idOf(PIVCertificate& certificate)
{
    CBuffer id(0);
    certificate.getID(id);
    return bytesOf(id);
}

Bytes sha1(const Bytes& in)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), digest, &n, EVP_sha1(), nullptr);
    return Bytes(digest, digest + n);
}

// The two certificates are made once for the suite, because key generation is slow, and are only
// read by the tests. The reader and module are new for each test; a test that needs the card calls
// bind first, while parsing tests work on an unbound module.
class PIVCertificateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_rsa = new Bytes(makeCertificate("RSA", "2048"));
        s_ec = new Bytes(makeCertificate("EC", "P-256"));
    }
    static void TearDownTestSuite()
    {
        delete s_rsa;
        delete s_ec;
    }

    // A module on a card that is (or is not) write-protected.
    void bind(bool writeProtected)
    {
        // The card's answers are scripted before instanciatePersoDesc runs. The value in object 3F
        // F0 decides the protection: 02 32 gives a write-protected card, 02 40 a writable one.
        reader.answer("00 A4 04 00", "61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
        reader.answer("00 CB 3F FF 04 5C 02 3F F0",
                      writeProtected ? "53 02 02 32 90 00" : "53 02 02 40 90 00");
        Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00 01 00");
        module.setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
        module.setReader(&reader);
        module.instanciatePersoDesc();
        // Drops the commands of the setup itself, so that a test can take sent[0] as its own first
        // command and an empty list as proof that nothing was sent.
        reader.sent.clear();
    }
    // The module must let go of the reader before the fixture's members are destroyed.
    void TearDown() override { module.setReader(nullptr); }

    static Bytes* s_rsa;
    static Bytes* s_ec;
    CScriptedPivReader reader;
    PIVCardModule module;
};

Bytes* PIVCertificateTest::s_rsa = nullptr;
Bytes* PIVCertificateTest::s_ec = nullptr;

TEST_F(PIVCertificateTest, DataObjectForms)
{
    const Bytes& der = *s_rsa;
    // The usual end of a certificate object: CertInfo 71 with value 0, then an empty error
    // detection code FE.
    const Bytes tail = fromHex("71 01 00 FE 00");
    // Each row gives the bytes of an object and what setInfo must take from them. The first two
    // stay small to fit their length form: 100 bytes make 2 + 100 + 5 = 107, below 0x80, and 120
    // bytes make 127, which form 2 writes as 81 7F although one byte would do.
    const struct
    {
        const char* name;
        Bytes content;
        Bytes expected;
        // This follows the CertInfo byte, not the content: the row with a plain certificate and
        // CertInfo 01 reports 1 and still returns the certificate unchanged. In the padding row
        // the 71 01 01 lies behind zero bytes and is not reached, so it reports 0.
        unsigned short compressed;
        const char* container;
    } rows[] = {
        {"one-byte length", tlv({0x53}, cat({tlv({0x70}, Bytes(der.begin(), der.begin() + 100)), tail}), 1),
         Bytes(der.begin(), der.begin() + 100), 0, ""},
        {"81 length", tlv({0x53}, cat({tlv({0x70}, Bytes(der.begin(), der.begin() + 120)), tail}), 2),
         Bytes(der.begin(), der.begin() + 120), 0, ""},
        {"82 length", tlv({0x53}, cat({tlv({0x70}, der), tail}), 3), der, 0, ""},
        {"bare DER", der, der, 0, ""},
        {"DER inside", tlv({0x53}, cat({der, tail})), der, 0, ""},
        {"gzip", tlv({0x53}, cat({tlv({0x70}, gzip(der)), fromHex("71 01 01 FE 00")})), der, 1, ""},
        {"CertInfo 01, not compressed", tlv({0x53}, cat({tlv({0x70}, der), fromHex("71 01 01 FE 00")})), der,
         1, ""},
        {"MSCUID", tlv({0x53}, cat({tlv({0x70}, der), fromHex("71 01 00 72 03 41 42 43 FE 00")})), der, 0,
         "ABC"},
        {"other start", cat({fromHex("5C 03 5F C1 05"), der}), Bytes(), 0, ""},
        // Elements that run past the bytes read end the walk.
        {"cut certificate", cat({fromHex("53 82 01 00 70 82 01 00"), Bytes(der.begin(), der.begin() + 10)}),
         Bytes(), 0, ""},
        {"padding",
         tlv({0x53}, cat({tlv({0x70}, Bytes(der.begin(), der.begin() + 8)), fromHex("00 00 71 01 01")})),
         Bytes(der.begin(), der.begin() + 8), 0, ""},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A new object per row, so that no flag, name or value from the row before can make this
        // one pass.
        PIVCertificate certificate(&module);
        CBuffer content(const_cast<unsigned char*>(r.content.data()), static_cast<int>(r.content.size()));
        // Success is expected for the malformed rows too; a cut or unknown object shows only as an
        // empty value.
        EXPECT_EQ(certificate.setInfo(content), 0u);
        EXPECT_EQ(valueOf(certificate), r.expected);
        EXPECT_EQ(certificate.isCompressed(), r.compressed);
        EXPECT_EQ(std::string(static_cast<const char*>(certificate.getContainerName())), r.container);
    }
    // An empty buffer changes nothing.
    PIVCertificate certificate(&module);
    CBuffer content(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size()));
    certificate.setInfo(content);
    CBuffer empty(0);
    certificate.setInfo(empty);
    EXPECT_EQ(valueOf(certificate), der);
}

TEST_F(PIVCertificateTest, KeyAlgorithmAndIdentifier)
{
    // These three serve this test alone, so they are not made for the whole suite.
    const Bytes p384 = makeCertificate("EC", "P-384");
    const Bytes rsa1024 = makeCertificate("RSA", "1024");
    const Bytes rsa3072 = makeCertificate("RSA", "3072");
    const struct
    {
        const char* name;
        const Bytes* der;
        // The PIV algorithm identifier. It depends on key type and size together: RSA-3072 is
        // recognised as RSA but has no identifier here and gives 0xFF.
        unsigned int algorithm;
        bool ec;
        const char* curve;
    } rows[] = {
        {"P-256", s_ec, 0x11, true, "prime256v1"}, {"P-384", &p384, 0x14, true, "secp384r1"},
        {"RSA-2048", s_rsa, 0x07, false, ""},      {"RSA-1024", &rsa1024, 0x06, false, ""},
        {"RSA-3072", &rsa3072, 0xFF, false, ""},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        PIVCertificate certificate(&module);
        CBuffer content(const_cast<unsigned char*>(r.der->data()), static_cast<int>(r.der->size()));
        certificate.setInfo(content);
        EXPECT_EQ(certificate.getKeyAlgoId(), r.algorithm);
        EXPECT_EQ(certificate.isECC(), r.ec);
        EXPECT_EQ(certificate.isRSA(), !r.ec);
        // The curve name is OpenSSL's short name, so P-256 comes back as prime256v1. An RSA key
        // gives an empty name.
        EXPECT_EQ(std::string(static_cast<const char*>(certificate.getEcCurveName())), r.curve);
        CBuffer point(0);
        CBuffer derPoint(0);
        CBuffer params(0);
        certificate.getECPointRawEncoding(point);
        certificate.getECPointDerEncoding(derPoint);
        certificate.getECParams(params);
        if (r.ec)
        {
            // An assertion that stops the test, since the next line reads the first byte of the
            // point.
            ASSERT_GT(point.GetLength(), 0);
            EXPECT_EQ(point.GetLPBYTE()[0], 0x04);
            // The identifier is the SHA-1 of the raw point, starting with its 04 for uncompressed,
            // and not of the DER form. That form adds an OCTET STRING header, whose tag is also
            // 04: a 65-byte P-256 point becomes 04 41 04 and so on.
            EXPECT_EQ(idOf(certificate), sha1(bytesOf(point)));
            EXPECT_EQ(bytesOf(derPoint), tlv({0x04}, bytesOf(point)));
            // 06 is the DER tag of an object identifier: the parameters name the curve instead of
            // spelling it out.
            EXPECT_EQ(params.GetLPBYTE()[0], 0x06);
        }
        else
        {
            EXPECT_EQ(point.GetLength(), 0);
            EXPECT_EQ(derPoint.GetLength(), 0);
            EXPECT_EQ(params.GetLength(), 0);
            CBuffer modulus(0);
            certificate.getModulus(modulus);
            // For RSA the identifier is the SHA-1 of the modulus bytes just as getModulus returns
            // them.
            EXPECT_EQ(idOf(certificate), sha1(bytesOf(modulus)));
        }
    }
    // Not a certificate: no key, taken as RSA, algorithm unknown.
    PIVCertificate junk(&module);
    CBuffer content(fromHex("30 03 02 01 00").size());
    // Well-formed DER, a SEQUENCE holding the INTEGER 0, but no X.509 certificate.
    content.SetBuffer(CString("3003020100"), true);
    junk.setInfo(content);
    EXPECT_TRUE(junk.isRSA());
    EXPECT_FALSE(junk.isECC());
    EXPECT_EQ(junk.getKeyAlgoId(), 0xFFu);
}

TEST_F(PIVCertificateTest, WritingTheCertificateObject)
{
    bind(false);
    reader.answer("00 DB 3F FF", "90 00");
    Bytes certificate(1000);
    // Multiplying by 7 gives a pattern that repeats only after 256 bytes, so a shifted or dropped
    // block would show in the comparison. The content need not be a real certificate to be
    // written.
    for (size_t i = 0; i < certificate.size(); ++i)
        certificate[i] = static_cast<unsigned char>(i * 7);
    PIVCertificate object(&module);
    object.setValue(CBuffer(certificate.data(), static_cast<int>(certificate.size())));
    object.setEFID(0x5FC105);
    EXPECT_EQ(object.updateValue(), 0u);
    // The lengths from inside out: 70 holds 1000 bytes (03 E8) and takes 1004 with its header; 71
    // 01 00, 72 00 and FE 00 add 7, which makes 1011 (03 F3) for 53. With its 4-byte header and
    // the 5-byte tag list, the command data is 1020 bytes (03 FC).
    const Bytes body = cat(
        {fromHex("5C 03 5F C1 05 53 82 03 F3 70 82 03 E8"), certificate, fromHex("71 01 00 72 00 FE 00")});
    ASSERT_EQ(reader.count("00 DB 3F FF"), 1u);
    const Bytes& put = reader.sent[0];
    // Extended length: 00 then two bytes.
    EXPECT_EQ(Bytes(put.begin(), put.begin() + 7), cat({fromHex("00 DB 3F FF 00"), {0x03, 0xFC}}));
    EXPECT_EQ(Bytes(put.begin() + 7, put.end()), body);
    // The minidriver marker follows the write.
    EXPECT_EQ(reader.count("00 D6 82 00 06"), 1u);

    reader.sent.clear();
    object.setEFID(0x5FC10A);
    reader.answer("00 DB 3F FF", "6A 84");
    // The card's 6A 84, not enough memory, must reach the caller as SCARD_E_NO_MEMORY.
    EXPECT_EQ(object.removeObject(), static_cast<unsigned int>(SCARD_E_NO_MEMORY));
    ASSERT_GE(reader.sent.size(), 1u);
    // Emptying writes an object whose certificate element has length zero. The data is 5 + 2 + 7 =
    // 14 bytes (0E), so a short length is enough. Unlike a full write, it has no 72 element.
    EXPECT_EQ(reader.sent[0], fromHex("00 DB 3F FF 0E 5C 03 5F C1 0A 53 07 70 00 71 01 00 FE 00"));
    // The list was cleared above, so this one marker belongs to the removal: it is written even
    // though the card refused the object.
    EXPECT_EQ(reader.count("00 D6 82 00 06"), 1u);
}

TEST_F(PIVCertificateTest, WrittenObjectIsWhatTheCacheGivesBack)
{
    CacheTestScope scope;
    module.setCardCache(new CGlobalCache(scope.prefix()));
    module.setActivateSmartCardCache(1);
    bind(false);
    // The temporary buffer lives until the end of this statement, so its pointer is valid during
    // the call.
    module.setCPLC(CBuffer(42).GetLPBYTE(), 42);
    reader.answer("00 CB 3F FF 04 5C 02 3F F7", "53 00 90 00");
    ASSERT_EQ(module.initialize(1), 0u);
    reader.answer("00 CB 3F FF 03 5C 01 CF", "1A 2B 3C 4D 5E 6F 70 81 90 00");
    CK_TOKEN_INFO info;
    ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);
    reader.answer("00 DB 3F FF", "90 00");
    PIVCertificate object(&module);
    object.setValue(CBuffer(s_ec->data(), static_cast<int>(s_ec->size())));
    object.setEFID(0x5FC10A);
    ASSERT_EQ(object.updateValue(), 0u);
    reader.sent.clear();
    CBuffer cached(0);
    ASSERT_EQ(module.readDataObject(0x5FC10A, cached), 0u);
    // The read succeeded without a single command, so the bytes came from the copy kept by
    // updateValue.
    EXPECT_TRUE(reader.sent.empty());
    PIVCertificate reread(&module);
    reread.setInfo(cached);
    EXPECT_EQ(valueOf(reread), *s_ec);

    // Emptied: the copy goes, the card is asked again.
    ASSERT_EQ(object.removeObject(), 0u);
    reader.sent.clear();
    // The result is ignored; what counts is that the read now sends a command for the object.
    module.readDataObject(0x5FC10A, cached);
    EXPECT_EQ(reader.count("00 CB 3F FF 05 5C 03 5F C1 0A"), 1u);
}

TEST_F(PIVCertificateTest, FileIdentifierFromTheContainer)
{
    bind(false);
    // A two-byte container identifier selects the certificate object: 01 01 gives 5FC105 and 01 02
    // gives 5FC10B, while an unknown pair such as 12 34 gives 0. Any other length here leaves the
    // preset 0x777 alone, and the 0x999 passed in appears in no result.
    const struct
    {
        const char* id;
        unsigned int efid;
    } rows[] = {{"01 02", 0x5FC10B}, {"01 01", 0x5FC105}, {"12 34", 0}, {"9A", 0x777}, {"", 0x777}};
    for (const auto& r : rows)
    {
        PIVCertificate object(&module);
        object.setEFID(0x777);
        object.setID(CBuffer(CString(r.id)));
        object.initializeEFID(0x999);
        EXPECT_EQ(object.getEFID(), r.efid) << r.id;
    }
    PIVCertificate orphan(&module);
    orphan.setEFID(0);
    // Without a file identifier there is nowhere to write, so the update is refused before any
    // command is sent.
    EXPECT_EQ(orphan.updateValue(), static_cast<unsigned int>(CKR_FUNCTION_NOT_SUPPORTED));
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(PIVCertificateTest, WriteProtectedCardsAreNotWritten)
{
    bind(true);
    PIVCertificate object(&module);
    object.setValue(CBuffer(s_rsa->data(), static_cast<int>(s_rsa->size())));
    object.setEFID(0x5FC105);
    EXPECT_EQ(object.updateValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(object.createObjectValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(object.removeObject(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    // All three refusals come from the module itself; the card sees no command.
    EXPECT_TRUE(reader.sent.empty());

    // The copy keeps the flag and the name, not the parsed key.
    PIVCertificate source(&module);
    const Bytes content = tlv({0x53}, cat({tlv({0x70}, *s_ec), fromHex("71 01 01 72 02 41 42")}));
    CBuffer buffer(const_cast<unsigned char*>(content.data()), static_cast<int>(content.size()));
    source.setInfo(buffer);
    // The caller owns the clone.
    std::unique_ptr<CCardObject> copy(source.clone());
    PIVCertificate* twin = dynamic_cast<PIVCertificate*>(copy.get());
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->isCompressed(), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(twin->getContainerName())), "AB");
    // The source holds a P-256 certificate, which would give 0x11; 0xFF shows that the copy has
    // not parsed its value.
    EXPECT_EQ(twin->getKeyAlgoId(), 0xFFu);
    EXPECT_EQ(valueOf(*twin), *s_ec);
}

} // namespace
