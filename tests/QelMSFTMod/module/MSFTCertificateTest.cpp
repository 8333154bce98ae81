// The minidriver card's certificates on a scripted reader: the data
// object's forms, the key kind and its data object, writing and removal;
// and the module's BER lengths.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTBerLength.h"
#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "module/MsftTestReader.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace msfttest;
using pivtest::Pkey;

// Checks how a certificate is taken from a card's data object and written back to one. Reading
// goes through setInfo, which unwraps and, where marked, unpacks the content and derives the key
// algorithm and identifier; writing goes through updateValue, which creates the object and then
// fills it. The private keys in the logical card view decide which data object is used, so a test
// must add them before the certificate first works out its tag. Other tests cover the cached
// copies, the BER length functions and the classes made by the profile and its containers.
Bytes zlibOf(const Bytes& in)
{
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    compress(out.data(), &n, in.data(), static_cast<uLong>(in.size()));
    out.resize(n);
    return out;
}

Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

Bytes valueOf(MSFTCertificate& certificate)
{
    CBuffer value(0);
    certificate.getValue(value);
    return bytesOf(value);
}

Bytes idOf(MSFTCertificate& certificate)
{
    CBuffer id(0);
    certificate.getID(id);
    return bytesOf(id);
}

// High byte first, as the long form 82 of a BER length wants it: 520 gives 02 08. Sizes above
// 65535 do not fit.
Bytes length2(size_t n)
{
    return Bytes{static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

class MSFTCertificateTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        ASSERT_EQ(bindProfile(), 0u);
        // Any command without a scripted answer succeeds with no data, so a test scripts only the
        // replies whose contents matter to it.
        reader.unscripted = [](const Bytes&) { return Bytes{0x90, 0x00}; };
    }
    // A private key with that CKA_ID in the view, deciphering or not.
    void addKey(unsigned char id, bool decrypt)
    {
        MSFTRSAPrivateKey* key = new MSFTRSAPrivateKey(&module);
        key->setID(CBuffer(&id, 1));
        key->setDecrypt(decrypt ? 1 : 0);
        module.getMSFTPersoDesc()->getLogicalCardView()->addObject(key);
    }
    void setValue(MSFTCertificate& certificate, const Bytes& der, unsigned char id)
    {
        certificate.setValue(CBuffer(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())));
        // The CKA_ID goes in before initializeEFID because it forms the last byte of the tag: ID
        // 05 gives FE0105.
        certificate.setID(CBuffer(&id, 1));
        certificate.initializeEFID(0);
    }
};

TEST_F(MSFTCertificateTest, DataObjectForms)
{
    // 02 04 is 516, the number of filler bytes, so header and contents make 520 bytes.
    Bytes bare = cat({fromHex("30 82 02 04"), Bytes(516, 0x5A)});
    ASSERT_EQ(bare.size(), 520u);
    Pkey key = pivtest::ecKey("P-256");
    const Bytes real = pivtest::selfSigned(key.get());
    const Bytes packed = zlibOf(real);
    const auto object = [](const Bytes& certificate, const char* info)
    {
        // Tag 70 holds the certificate and tag 71 the byte that tells whether it is packed. For
        // the first row the inner part is 4 + 520 + 3 = 527 bytes, so its length is written 02 0F.
        const Bytes inner = cat({fromHex("70 82"), length2(certificate.size()), certificate, fromHex(info)});
        return cat({fromHex("53 82"), length2(inner.size()), inner});
    };
    const Bytes notPacked = Bytes(40, 0x77);
    // Besides the plain and the packed object, three cases show the fallbacks. Contents marked as
    // packed that don't unpack are returned as they are, still reported as compressed. A bare
    // certificate without the wrapper is accepted, and content starting with 04 gives an empty
    // value, although setInfo returns 0 for it too.
    const struct
    {
        Bytes content;
        Bytes value;
        bool compressed;
    } rows[] = {
        {object(bare, "71 01 00"), bare, false},
        {object(packed, "71 01 01"), real, true},
        {object(notPacked, "71 01 01"), notPacked, true},
        {real, real, false},
        {cat({{0x04}, real}), Bytes(), false},
    };
    ASSERT_EQ(rows[0].content.size(), 4u + 527);
    EXPECT_EQ(Bytes(rows[0].content.begin(), rows[0].content.begin() + 8),
              fromHex("53 82 02 0F 70 82 02 08"));
    for (const auto& row : rows)
    {
        MSFTCertificate certificate(&module);
        CBuffer content(const_cast<unsigned char*>(row.content.data()), static_cast<int>(row.content.size()));
        ASSERT_EQ(certificate.setInfo(content), 0u);
        EXPECT_EQ(valueOf(certificate), row.value);
        EXPECT_EQ(certificate.isCompressed() != 0, row.compressed);
    }
}

TEST_F(MSFTCertificateTest, KeyAlgorithmAndIdentifierFromTheCertificate)
{
    Pkey p384 = pivtest::ecKey("P-384");
    Pkey rsa = pivtest::rsaKey(2048);
    const Bytes ecCertificate = pivtest::selfSigned(p384.get());
    const Bytes rsaCertificate = pivtest::selfSigned(rsa.get());
    MSFTCertificate ec(&module);
    CBuffer ecContent(const_cast<unsigned char*>(ecCertificate.data()),
                      static_cast<int>(ecCertificate.size()));
    ec.setInfo(ecContent);
    EXPECT_EQ(ec.getKeyAlgoId(), 0x14u);
    Bytes digest(20);
    const Bytes point = pivtest::ecPoint(p384.get());
    // With no identifier set, the certificate takes the SHA-1 digest of its public point, 20
    // bytes.
    SHA1(point.data(), point.size(), digest.data());
    EXPECT_EQ(idOf(ec), digest);

    MSFTCertificate plain(&module);
    const unsigned char id = 0x02;
    // An identifier set beforehand is kept; setInfo does not replace it with a digest.
    plain.setID(CBuffer(const_cast<unsigned char*>(&id), 1));
    CBuffer rsaContent(const_cast<unsigned char*>(rsaCertificate.data()),
                       static_cast<int>(rsaCertificate.size()));
    plain.setInfo(rsaContent);
    EXPECT_EQ(plain.getKeyAlgoId(), 0x07u);
    EXPECT_EQ(idOf(plain), Bytes{0x02});
}

TEST_F(MSFTCertificateTest, TheKeyKindNamesTheDataObject)
{
    Pkey rsa = pivtest::rsaKey(1024);
    const Bytes der = pivtest::selfSigned(rsa.get());
    const Bytes hex = cat({fromHex("53 82"), length2(der.size()), der});
    // Only a key that is present and can't decipher leads to the FE 02 object. A missing key is
    // treated like a deciphering one, FE 01.
    const struct
    {
        bool keyPresent;
        bool decrypt;
        const char* tag;
    } rows[] = {{true, false, "FE 02 03"}, {true, true, "FE 01 03"}, {false, false, "FE 01 03"}};
    for (const auto& row : rows)
    {
        MSFTCmdBuilder builder;
        reader.sent.clear();
        // The view is shared by the rows, so a key left from the row before would decide this
        // row's tag.
        module.getMSFTPersoDesc()->getLogicalCardView()->removeAllObject();
        if (row.keyPresent)
            addKey(0x03, row.decrypt);
        MSFTCertificate certificate(&module);
        setValue(certificate, der, 0x03);
        ASSERT_EQ(certificate.updateValue(), 0u) << row.tag;
        ASSERT_EQ(reader.sent.size(), 2u);
        const Bytes tag = fromHex(row.tag);
        // The nine data bytes are the three of the tag, two for the size and the four at the end.
        // This creation has to come first, before the contents are sent.
        EXPECT_EQ(reader.sent[0],
                  cat({fromHex("80 F0 00 01 09"), tag, length2(der.size() + 15), fromHex("FF 02 FF 02")}))
            << row.tag;
        const Bytes& put = reader.sent[1];
        EXPECT_EQ(Bytes(put.begin(), put.begin() + 4), fromHex("00 DB 3F FF"));
        // The data starts at byte 7: four header bytes and an extended length of three, needed
        // since the certificate is longer than 255 bytes.
        EXPECT_EQ(Bytes(put.begin() + 7, put.end()), cat({fromHex("5C 03"), tag, hex})) << row.tag;
    }

    // Fixed by the first look: a signature key made later does not move it.
    module.getMSFTPersoDesc()->getLogicalCardView()->removeAllObject();
    MSFTCertificate early(&module);
    setValue(early, der, 0x05);
    EXPECT_EQ(early.getEFID(), 0xFE0105u);
    addKey(0x05, false);
    EXPECT_EQ(early.getEFID(), 0xFE0105u);
    // The key is now found as a signature key, yet the tag above still says FE 01. Moving it would
    // part the certificate from the object it already uses.
    EXPECT_TRUE(early.isSignatureKey(CBuffer(fromHex("05").data(), 1)));

    // Not exactly one byte of CKA_ID: nothing is sent.
    reader.sent.clear();
    MSFTCertificate wide(&module);
    wide.setValue(CBuffer(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())));
    wide.setID(CBuffer(fromHex("00 03").data(), 2));
    EXPECT_EQ(wide.updateValue(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(MSFTCertificateTest, WritesAndRemovalsDropTheCachedCopy)
{
    CacheTestScope scope;
    useCardCache(scope);
    const char* const getData = "00 CB 3F FF 05 5C 03 FE 01 04";
    reader.answer(getData, "53 02 30 00 90 00");
    // Counts the GET DATA commands for this object in the reader's log. The scripted text lacks
    // the final Le byte, so 00 is added for the comparison.
    const auto reads = [&]()
    {
        size_t n = 0;
        for (const Bytes& apdu : reader.sent)
            if (apdu == cat({fromHex(getData), {0x00}}))
                ++n;
        return n;
    };
    CBuffer out;
    ASSERT_EQ(module.readDataObject(0xFE0104, out), 0u);
    ASSERT_EQ(module.readDataObject(0xFE0104, out), 0u);
    // The second read came from the cache, so only one command reached the card.
    EXPECT_EQ(reads(), 1u);

    MSFTCertificate certificate(&module);
    setValue(certificate, fromHex("30 03 02 01 01"), 0x04);
    ASSERT_EQ(certificate.updateValue(), 0u);
    ASSERT_EQ(module.readDataObject(0xFE0104, out), 0u);
    // The write dropped the cached copy, so this read had to go to the card again.
    EXPECT_EQ(reads(), 2u);

    // Removal: GET DATA makes it current, DELETE DATA deletes it.
    reader.sent.clear();
    ASSERT_EQ(module.readDataObject(0xFE0104, out), 0u);
    // The object is in the cache at this point, so the GET DATA seen during the removal is sent by
    // the removal itself and not answered from memory.
    EXPECT_TRUE(reader.sent.empty());
    reader.answer("00 EE", "90 00");
    ASSERT_EQ(certificate.removeObject(), 0u);
    ASSERT_EQ(reader.sent.size(), 2u);
    EXPECT_EQ(reader.sent[1][1], 0xEE);
    ASSERT_EQ(module.readDataObject(0xFE0104, out), 0u);
    // The log was cleared before, so the two are the removal's own GET DATA and the read after it,
    // which finds no cached copy any more.
    EXPECT_EQ(reads(), 2u);

    // A refused deletion is reported.
    reader.answer("00 EE", "6A 80");
    EXPECT_NE(certificate.removeObject(), 0u);
}

TEST(MSFTBerLength, SizesAndRefusals)
{
    // The columns are the size of the whole element, the size of its length field and the length
    // of its contents. 04 82 00 01 AA has 1 tag byte, 3 length bytes and 1 content byte, 5 in all.
    // An indefinite element adds two end bytes that are not part of the value: 1 + 1 + 3 + 2 = 7,
    // and with that one nested inside another, 1 + 1 + 7 + 2 = 11.
    const struct
    {
        const char* element;
        unsigned int total;
        unsigned int field;
        unsigned int value;
    } rows[] = {
        {"04 02 AA BB", 4, 1, 2},
        {"04 81 01 AA", 4, 2, 1},
        {"04 82 00 01 AA", 5, 3, 1},
        // Two-byte and three-byte tags.
        {"5F 2F 01 00", 4, 1, 1},
        {"7F 81 01 00", 4, 1, 0},
        // Indefinite: the contents up to the end-of-contents bytes.
        {"30 80 02 01 05 00 00", 7, 1, 3},
        {"30 80 30 80 02 01 05 00 00 00 00", 11, 1, 7},
    };
    for (const auto& row : rows)
    {
        const Bytes bytes = fromHex(row.element);
        const unsigned int available = static_cast<unsigned int>(bytes.size());
        EXPECT_EQ(Asn1Length(bytes.data(), available), row.total) << row.element;
        // ExtractLength starts behind the tag, so its size is worked out here. Five low bits all
        // set announce further tag bytes, and the top bit of the second byte announces a third: 5F
        // 2F is two bytes long, 7F 81 01 three.
        const unsigned int tag = (bytes[0] & 0x1F) != 0x1F ? 1 : (bytes[1] & 0x80) != 0 ? 3 : 2;
        unsigned int value = 0;
        short indefinite = 0;
        EXPECT_EQ(ExtractLength(bytes.data() + tag, available - tag, &value, &indefinite), row.field)
            << row.element;
        EXPECT_EQ(value, row.value) << row.element;
    }
    const char* refused[] = {
        // More than 25 bits of tag number, more than 32 bits of length.
        "1F FF FF FF FF 01 00",
        "04 85 00 00 00 00 01",
        // Past the bytes given: the value, the length field, the tag, no end.
        "04 05 AA",
        "04 82 01",
        "1F 81",
        "30 80 02 01 05",
        "",
    };
    for (const char* element : refused)
    {
        const Bytes bytes = fromHex(element);
        // An empty vector may give a null pointer, so the empty case passes the address of a real
        // byte with the length 0.
        const unsigned char none = 0;
        // A refusal is thrown as a plain unsigned int, so a handler for std::exception would not
        // catch it.
        EXPECT_THROW(
            Asn1Length(bytes.empty() ? &none : bytes.data(), static_cast<unsigned int>(bytes.size())),
            unsigned int)
            << element;
    }
}

} // namespace

namespace
{

TEST_F(MSFTCertificateTest, TheProfileAndItsContainersMakeTheModulesClasses)
{
    std::unique_ptr<CCertificate> certificate(module.getMSFTPersoDesc()->createCertificate());
    EXPECT_NE(dynamic_cast<MSFTCertificate*>(certificate.get()), nullptr);
    // Declared ahead of the keys it creates, so it is destroyed after them. The created objects
    // belong to the caller, hence the unique_ptrs.
    MSFTKeyContainer container(&module);
    std::unique_ptr<CRSAPrivateKey> rsa(container.createRSAPrivateKey());
    std::unique_ptr<CECCPrivateKey> ec(container.createECCPrivateKey());
    EXPECT_NE(dynamic_cast<MSFTRSAPrivateKey*>(rsa.get()), nullptr);
    EXPECT_NE(dynamic_cast<MSFTECCPrivateKey*>(ec.get()), nullptr);
}

} // namespace
