// The attribute records of objects kept beside their values: the bytes of
// each layout, the flag tables both ways, and records that end early.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CardModule/AttributeRecords/CCertificateRecord.h"
#include "CardModule/AttributeRecords/CDESKeyRecord.h"
#include "CardModule/AttributeRecords/CDataObjectRecord.h"
#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "CardModule/AttributeRecords/CRSAPrivateKeyRecord.h"
#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CDESKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"

namespace
{

using velkatest::fromHex;

std::string hexOf(const CBuffer& buffer)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < buffer.GetLength(); ++i)
    {
        if (i != 0)
            text += ' ';
        text += digits[buffer[i] >> 4];
        text += digits[buffer[i] & 0x0F];
    }
    return text;
}

CBuffer bytes(const std::string& hex)
{
    const std::vector<unsigned char> b = fromHex(hex);
    return CBuffer(b.data(), static_cast<int>(b.size()));
}

// The terminating zero is left out, so "AB" gives a two-byte field with the length 00 02.
CBuffer text(const char* value)
{
    return CBuffer(reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
}

// The label is copied by its length, since the buffer need not end in a zero byte.
std::string labelOf(CCryptoObject& object)
{
    CBuffer label(0);
    object.getLabel(label);
    return std::string(reinterpret_cast<const char*>(label.GetLPBYTE()),
                       static_cast<size_t>(label.GetLength()));
}

// Copies the digits as raw characters without any check, so the argument must supply at least
// sizeof(_CRYPTO_DATE) bytes, in the order year, month, day.
_CRYPTO_DATE date(const char* yyyymmdd)
{
    _CRYPTO_DATE d;
    std::memcpy(&d, yyyymmdd, sizeof(d));
    return d;
}

TEST(AttributeRecordsTest, DataObjectAndCertificateLayouts)
{
    CCardData data(nullptr);
    data.setModifiable(1);
    data.setLabel(text("AB"));
    data.setApplicationName(text("C"));
    data.setObjectID(bytes("06 01 2A"));
    CBuffer record;
    CDataObjectRecord::write(data, record);
    // The flag word comes first, then label, application name and object ID, each behind a
    // two-byte length with the high byte first: 00 02 41 42 is the label "AB".
    EXPECT_EQ(hexOf(record), "00 01 00 02 41 42 00 01 43 00 03 06 01 2A");
    data.setModifiable(0);
    // The buffer still holds the previous record, so write has to replace the content and not
    // append to it. The first five characters of the text are the flag word.
    CDataObjectRecord::write(data, record);
    EXPECT_EQ(hexOf(record).substr(0, 5), "00 00");

    CCardData back(nullptr);
    unsigned short pos = 0;
    // The two FF bytes lie behind the record. The read must stop before them, at 2 + 4 + 3 + 5 =
    // 14.
    ASSERT_TRUE(CDataObjectRecord::read(back, bytes("00 01 00 02 41 42 00 01 43 00 03 06 01 2A FF FF"), pos));
    EXPECT_EQ(pos, 14);
    EXPECT_TRUE(back.isModifiable());
    EXPECT_EQ(labelOf(back), "AB");
    CBuffer field(0);
    back.getObjectID(field);
    EXPECT_EQ(hexOf(field), "06 01 2A");

    CCertificate certificate(nullptr);
    certificate.setTrusted(1);
    certificate.setModifiable(1);
    certificate.setLabel(text("L"));
    certificate.setID(bytes("01 02"));
    certificate.setSubject(bytes("30 00"));
    certificate.setIssuer(bytes("30 01 00"));
    certificate.setSerialNumber(bytes("02 01 05"));
    CCertificateRecord::write(certificate, record);
    // 00 03 joins modifiable (0x0001) and trusted (0x0002). Label, ID, subject, issuer and serial
    // number follow in this order, each with its two-byte length.
    EXPECT_EQ(hexOf(record), "00 03 00 01 4C 00 02 01 02 00 02 30 00 00 03 30 01 00 00 03 02 01 05");
    CCertificate copy(nullptr);
    // read takes pos as its start and moves it to the end, so it must be set back before the next
    // record.
    pos = 0;
    ASSERT_TRUE(CCertificateRecord::read(copy, record, pos));
    EXPECT_TRUE(copy.isTrusted());
    copy.getSerialNumber(field);
    EXPECT_EQ(hexOf(field), "02 01 05");

    // A record cut in a field: what came before is set, the rest stays.
    CCertificate cut(nullptr);
    pos = 0;
    // The ID announces five bytes but only one follows, so the read fails there, after the flag
    // word 00 02 and the label have been applied.
    EXPECT_FALSE(CCertificateRecord::read(cut, bytes("00 02 00 01 4C 00 05 01"), pos));
    EXPECT_TRUE(cut.isTrusted());
    EXPECT_EQ(labelOf(cut), "L");
}

TEST(AttributeRecordsTest, EveryKeyFlagOfItsTableRoundTripsAndOthersReadAsNothing)
{
    const struct
    {
        const char* what;
        // The flag bits this key type's record can carry. A bit outside it has to come back as
        // zero.
        unsigned short table;
        // Leaves in the record the result of writing, reading into a fresh key and writing again,
        // so a flag lost in either direction shows in the first two bytes.
        std::function<void(CBuffer&, unsigned short)> writeWith;
    } keys[] = {
        {"DES key", 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0200 | 0x0400,
         [](CBuffer& record, unsigned short word)
         {
             CDESKey key(nullptr);
             CKeyRecordFlags::unpack(key, word, 0xFFFF);
             CDESKeyRecord::write(key, record);
             CDESKey back(nullptr);
             unsigned short pos = 0;
             CDESKeyRecord::read(back, record, pos);
             CDESKeyRecord::write(back, record);
         }},
        {"RSA private key", 0x0001 | 0x0004 | 0x0010 | 0x0020 | 0x0080 | 0x0400,
         [](CBuffer& record, unsigned short word)
         {
             CRSAPrivateKey key(nullptr);
             CKeyRecordFlags::unpack(key, word, 0xFFFF);
             CRSAPrivateKeyRecord::write(key, record);
             CRSAPrivateKey back(nullptr);
             unsigned short pos = 0;
             // No modulus was set on this key, so the key size passed is 0 and no modulus bytes
             // are expected in the record.
             CRSAPrivateKeyRecord::read(back, record, pos, 0);
             CRSAPrivateKeyRecord::write(back, record);
         }},
        {"RSA public key", 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0040 | 0x0100 | 0x0200,
         [](CBuffer& record, unsigned short word)
         {
             CRSAPublicKey key(nullptr);
             CKeyRecordFlags::unpack(key, word, 0xFFFF);
             // The trusted bit is set on the object directly. Of the three tables only this one
             // contains 0x0002.
             key.setTrusted((word & 0x0002) != 0 ? 1 : 0);
             CRSAPublicKeyRecord::write(key, record);
             CRSAPublicKey back(nullptr);
             unsigned short pos = 0;
             CRSAPublicKeyRecord::read(back, record, pos);
             CRSAPublicKeyRecord::write(back, record);
         }},
    };
    for (const auto& key : keys)
    {
        // Shifting 0x8000 once more leaves nothing in sixteen bits, so bit becomes 0 and the loop
        // ends after sixteen rounds.
        for (unsigned short bit = 1; bit != 0; bit = static_cast<unsigned short>(bit << 1))
        {
            CBuffer record;
            key.writeWith(record, bit);
            const unsigned short word = static_cast<unsigned short>(record[0] << 8 | record[1]);
            // For the DES key, 0x0004 must return as itself, while 0x0002 is not in its table and
            // must return as 0.
            EXPECT_EQ(word, (key.table & bit) != 0 ? bit : 0) << key.what << " bit " << bit;
        }
        CBuffer record;
        // All flags at once, to catch one that overwrites another, which the single-bit rounds
        // cannot show.
        key.writeWith(record, key.table);
        EXPECT_EQ(record[0] << 8 | record[1], key.table) << key.what;
    }
}

TEST(AttributeRecordsTest, KeyRecordLayouts)
{
    CDESKey des(nullptr);
    des.setLabel(text("K"));
    des.setID(bytes("07"));
    des.setStartDate(date("20260101"));
    des.setEndDate(date("20301231"));
    CKeyRecordFlags::unpack(des, 0x0008 | 0x0010, 0xFFFF);
    CBuffer record;
    CDESKeyRecord::write(des, record);
    // 0x0008 | 0x0010 gives 00 18. After label and ID the two dates follow as eight ASCII digits
    // each, without a length, so their size is fixed by the layout.
    EXPECT_EQ(hexOf(record), "00 18 00 01 4B 00 01 07 32 30 32 36 30 31 30 31 32 30 33 30 31 32 33 31");
    CDESKey back(nullptr);
    unsigned short pos = 0;
    ASSERT_TRUE(CDESKeyRecord::read(back, record, pos));
    const _CRYPTO_DATE end = back.getEndDate();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&end), sizeof(end)), "20301231");

    // The private key's modulus has no length: the key size says how long it is.
    CRSAPrivateKey key(nullptr);
    key.setModulus(bytes("C1 C2 C3 C4"));
    key.setPublicExponent(bytes("01 00 01"));
    key.setSubject(bytes("30 00"));
    CRSAPrivateKeyRecord::write(key, record);
    const std::string tail = " 00 02 30 00 C1 C2 C3 C4 03 01 00 01";
    // Only the end of the record is compared: the subject with a two-byte length, the bare
    // modulus, then the exponent behind a single length byte, 03.
    EXPECT_EQ(hexOf(record).substr(hexOf(record).size() - tail.size()), tail);
    CRSAPrivateKey parsed(nullptr);
    pos = 0;
    // The size is in bits: 32 stands for the four modulus bytes. Another value would shift the
    // place where the exponent's length is looked for.
    ASSERT_TRUE(CRSAPrivateKeyRecord::read(parsed, record, pos, 32));
    // The whole record is consumed, the exponent included.
    EXPECT_EQ(pos, record.GetLength());
    CBuffer field(0);
    parsed.getModulus(field);
    EXPECT_EQ(hexOf(field), "C1 C2 C3 C4");
    parsed.getPublicExponent(field);
    EXPECT_EQ(hexOf(field), "01 00 01");
}

} // namespace
