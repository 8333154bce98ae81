// IAS-ECC wrap and unwrap, checked against an OpenSSL reference of the same
// 3DES-CBC and retail MAC.
#include "FakeReaderLayer.h"
#include "cards/ias/IasCardCrypto.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/SmCrypto.h"
#include "IASLibrary/CIasSmEncapsulationLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using iascard::Bytes;

namespace
{

// Checks the encapsulation layer in both directions: commands it wraps are compared byte for byte
// with referenceWrap, and answers built by cardAnswer are given to it to unwrap. Both sides share
// two fixed keys and a send sequence counter that moves on by one before a MAC is computed. The
// layer works on the fixture's own counter array, so a test sets the counter before a call and can
// read it back afterwards. A refused answer comes back as status 6988 without data.
const Bytes kEnc = iascard::fromHex("404142434445464748494A4B4C4D4E4F");
const Bytes kMac = iascard::fromHex("A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B7");

// Each writer returns the position after its last byte, so the final pointer gives the real
// length. Nc + 9 covers the longest form: 4 header bytes, 3 for an extended Lc and 2 for an
// extended Le.
Bytes serialize(const ICommandApdu& command)
{
    Bytes bytes(command.getNc() + 9);
    unsigned char* p = command.getNe(command.getCData(command.getHeader(bytes.data())));
    bytes.resize(static_cast<size_t>(p - bytes.data()));
    return bytes;
}

// The factor 7 is odd, so the values (01 08 0F ...) repeat only after 256 bytes, and swapped or
// repeated blocks show up in a comparison.
Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

// The data field a protected command must carry, from the reference primitives.
Bytes referenceWrap(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                    const Bytes& data, uint32_t ne, Bytes ssc)
{
    Bytes dos;
    if (!data.empty())
    {
        const Bytes c = iascard::tdesCbc(kEnc, iascard::pad(data), true);
        // An odd INS uses tag 85 with the cryptogram alone; an even one uses tag 87 with the
        // padding indicator 01 in front, which makes the object one byte longer.
        dos = (ins & 1) ? iascard::tlv(0x85, c) : iascard::tlv(0x87, iascard::cat({Bytes{0x01}, c}));
    }
    // The casts drop the high bits, which gives the codings of the maximum: 256 becomes 00 and
    // 65536 becomes 00 00. With ne 0 there is no Le object.
    if (ne != 0)
        dos = iascard::cat({dos, ne <= 256 ? Bytes{0x97, 0x01, static_cast<unsigned char>(ne)}
                                           : Bytes{0x97, 0x02, static_cast<unsigned char>(ne >> 8),
                                                   static_cast<unsigned char>(ne)}});
    // ssc was passed by value, so the MAC uses the next counter while the caller's copy stays as
    // it was.
    iascard::increment(ssc);
    const Bytes header{static_cast<unsigned char>(cla | 0x0C), ins, p1, p2};
    // The header is padded to a block of its own, such as 0C D6 01 02 80 00 00 00, and the data
    // objects are padded separately. With no objects nothing is added, because padding an empty
    // string would give one more block and another MAC.
    const Bytes mac = iascard::retailMac(
        kMac, iascard::cat({ssc, iascard::pad(header), dos.empty() ? Bytes() : iascard::pad(dos)}));
    return iascard::cat({dos, Bytes{0x8E, 0x08}, mac});
}

class IasWrapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::memcpy(m_enc, kEnc.data(), 16);
        std::memcpy(m_mac, kMac.data(), 16);
        std::memset(m_ssc, 0, 8);
        // Called once per test: later changes made through setSsc reach the layer without another
        // start.
        m_layer.startWrapping(m_enc, m_mac, m_ssc);
    }
    void setSsc(const Bytes& ssc) { std::memcpy(m_ssc, ssc.data(), 8); }
    Bytes ssc() const { return Bytes(m_ssc, m_ssc + 8); }

    // A protected answer as the card builds it, for the counter after the next increment.
    Bytes cardAnswer(const Bytes& plain, uint16_t sw99, bool pad = true) const
    {
        Bytes dos;
        if (!plain.empty())
        {
            // Without padding the plain text must already be a multiple of 8 bytes, as the cipher
            // takes whole blocks.
            Bytes padded = pad ? iascard::pad(plain) : plain;
            dos = iascard::tlv(0x87, iascard::cat({Bytes{0x01}, iascard::tdesCbc(kEnc, padded, true)}));
        }
        dos = iascard::cat({dos, Bytes{0x99, 0x02, static_cast<unsigned char>(sw99 >> 8),
                                       static_cast<unsigned char>(sw99)}});
        // Steps a copy and leaves the member alone, because unwrap has to make the same step
        // itself.
        Bytes next = ssc();
        iascard::increment(next);
        return iascard::cat(
            {dos, Bytes{0x8E, 0x08}, iascard::retailMac(kMac, iascard::cat({next, iascard::pad(dos)}))});
    }
    // sw is the status outside the protected data, passed apart from the 99 object so that a test
    // can make the two disagree.
    std::unique_ptr<IResponseApdu> unwrap(const Bytes& data, uint16_t sw)
    {
        CResponseApduBuffer response(data.data(), static_cast<uint32_t>(data.size()), sw);
        return std::unique_ptr<IResponseApdu>(m_layer.unwrap(response));
    }

    FakeReaderLayer m_below;
    CIasSmEncapsulationLayer m_layer{m_below};
    unsigned char m_enc[16];
    unsigned char m_mac[16];
    unsigned char m_ssc[8];
};

struct WrapCase
{
    const char* name;
    unsigned char cla, ins;
    size_t nc;
    uint32_t ne;
    const char* ssc;
    const char* prefix; // the start of the wrapped data field
    // 256 even where ne is 0, because a protected answer still brings its status and MAC objects.
    uint32_t wrappedNe;
    const char* sscAfter;
};

// The lengths follow from the padding: 16 bytes become 24, plus the indicator 25 (19); 15 become
// 16, plus 1 is 17 (11). 231 bytes become 232 + 1 = 233 (E9), and the field is 236 + 3 for Le + 10
// for the MAC = 249, which fits a short Lc. With 232 bytes it would be 257 and would not.
const WrapCase kWrapCases[] = {
    {"Nc16EvenIns", 0x00, 0xD6, 16, 0, "0000000000000001", "87 19 01", 256, "0000000000000002"},
    {"Nc16OddIns", 0x00, 0xD7, 16, 0, "0000000000000001", "85 18", 256, "0000000000000002"},
    {"Nc15OnePaddingByte", 0x00, 0xD6, 15, 0, "0000000000000001", "87 11 01", 256, "0000000000000002"},
    {"NoDataNoLeOnlyMac", 0x00, 0x44, 0, 0, "0000000000000001", "8E 08", 256, "0000000000000002"},
    {"Ne256", 0x00, 0xB0, 0, 256, "0000000000000001", "97 01 00 8E 08", 256, "0000000000000002"},
    {"Ne65536", 0x00, 0xB0, 0, 65536, "0000000000000001", "97 02 00 00 8E 08", 65536, "0000000000000002"},
    {"Chunk231FitsShort", 0x10, 0xD6, 231, 256, "00000000000000FF", "87 81 E9 01", 256, "0000000000000100"},
    {"SscWrapsToZero", 0x00, 0x20, 8, 0, "FFFFFFFFFFFFFFFF", "87 11 01", 256, "0000000000000000"},
};

TEST_F(IasWrapTest, WrapTable)
{
    for (const WrapCase& c : kWrapCases)
    {
        SCOPED_TRACE(c.name);
        setSsc(iascard::fromHex(c.ssc));
        const Bytes data = counting(c.nc);
        CCommandApduBuffer command(c.cla, c.ins, 0x01, 0x02, static_cast<uint32_t>(data.size()), data.data());
        command.setNe(c.ne);
        // Computed from the row's counter and not from m_ssc, which wrap changes.
        const Bytes expected = referenceWrap(c.cla, c.ins, 0x01, 0x02, data, c.ne, iascard::fromHex(c.ssc));
        std::unique_ptr<ICommandApdu> wrapped(m_layer.wrap(command));
        EXPECT_EQ(wrapped->getCla(), c.cla | 0x0C);
        EXPECT_EQ(wrapped->getIns(), c.ins);
        EXPECT_EQ(wrapped->getNe(), c.wrappedNe);
        Bytes field(wrapped->getNc());
        wrapped->getCData(field.data());
        EXPECT_EQ(hexText(field), hexText(expected));
        const Bytes prefix = hexBytes(c.prefix);
        ASSERT_GE(field.size(), prefix.size());
        // Compared with fixed text as well, so a mistake common to the layer and the reference
        // would still show. The prefix has to be written the way hexText prints it.
        EXPECT_EQ(hexText(Bytes(field.begin(), field.begin() + static_cast<long>(prefix.size()))), c.prefix);
        EXPECT_EQ(hexText(ssc()), hexText(iascard::fromHex(c.sscAfter)));
    }
}

TEST_F(IasWrapTest, SixteenBytesEndInAWholePaddingBlock)
{
    const Bytes data = counting(16);
    CCommandApduBuffer command(0x00, 0xD6, 0x00, 0x00, 16, data.data());
    std::unique_ptr<ICommandApdu> wrapped(m_layer.wrap(command));
    Bytes field(wrapped->getNc());
    wrapped->getCData(field.data());
    // Skips 87 19 01 and takes the 24 cipher bytes; the decryption leaves the padding in place to
    // be looked at.
    const Bytes plain = iascard::tdesCbc(kEnc, Bytes(field.begin() + 3, field.begin() + 27), false);
    EXPECT_EQ(hexText(Bytes(plain.begin() + 16, plain.end())), "80 00 00 00 00 00 00 00");
    // CLA 0C, and a short command: Lc then Le 00.
    const Bytes bytes = serialize(*wrapped);
    // Lc 25 is 37: 27 bytes of cryptogram object and 10 of MAC object.
    EXPECT_EQ(hexText(Bytes(bytes.begin(), bytes.begin() + 5)), "0C D6 00 00 25");
    EXPECT_EQ(bytes.back(), 0x00);
}

TEST_F(IasWrapTest, DesAgreesWithOpenSsl)
{
    // Neither function pads, so the lengths are multiples of 8; 232 is a full 231-byte part after
    // padding.
    for (size_t n : {8u, 16u, 64u, 232u})
    {
        const Bytes data = counting(n);
        Bytes out(n);
        SmCrypto::tdesCbc(kEnc.data(), data.data(), n, out.data(), true);
        EXPECT_EQ(out, iascard::tdesCbc(kEnc, data, true)) << n;
        Bytes back(n);
        SmCrypto::tdesCbc(kEnc.data(), out.data(), n, back.data(), false);
        EXPECT_EQ(back, data);
        unsigned char mac[8];
        SmCrypto::retailMac(kMac.data(), data.data(), n, mac);
        EXPECT_EQ(Bytes(mac, mac + 8), iascard::retailMac(kMac, data)) << n;
    }
}

struct UnwrapCase
{
    const char* name;
    Bytes data;
    uint16_t sw;
    uint16_t expectSw;
    Bytes expectData;
};

TEST_F(IasWrapTest, UnwrapTable)
{
    const Bytes plain = counting(20);
    Bytes badMac = cardAnswer(plain, 0x9000);
    badMac.back() ^= 0x01;
    // 20 bytes padded with 00 only: no 80 marker.
    Bytes noMarker = plain;
    // The last data byte is 19 * 7 + 1 = 134 (86), so going back over the zeros meets 86 and not
    // 80. The MAC is computed over this cryptogram and is right, so the padding is what gets the
    // answer refused.
    noMarker.resize(24, 0x00);
    Bytes trailing = cardAnswer({}, 0x9000);
    trailing.push_back(0x00);
    // EmptyCryptogram has the indicator but no cipher block, LengthPastEnd announces 256 bytes
    // where 14 follow, NoPaddingIndicator starts with 02 instead of 01, and TooShort has no MAC
    // object. StatusObjectDisagrees has a right MAC over 6A82 while the outer status is 9000.
    const UnwrapCase cases[] = {
        {"StatusOnly", cardAnswer({}, 0x9000), 0x9000, 0x9000, {}},
        {"WarningStatus", cardAnswer({}, 0x6282), 0x6282, 0x6282, {}},
        {"Data", cardAnswer(plain, 0x9000), 0x9000, 0x9000, plain},
        {"StatusObjectDisagrees", cardAnswer({}, 0x6A82), 0x9000, 0x6988, {}},
        {"WrongMac", badMac, 0x9000, 0x6988, {}},
        {"BadPadding", cardAnswer(noMarker, 0x9000, false), 0x9000, 0x6988, {}},
        {"TrailingByte", trailing, 0x9000, 0x6988, {}},
        {"EmptyCryptogram",
         hexBytes("87 01 01 99 02 90 00 8E 08 00 00 00 00 00 00 00 00"),
         0x9000,
         0x6988,
         {}},
        {"LengthPastEnd",
         hexBytes("87 82 01 00 01 99 02 90 00 8E 08 00 00 00 00 00 00 00"),
         0x9000,
         0x6988,
         {}},
        {"NoPaddingIndicator",
         hexBytes("87 09 02 00 00 00 00 00 00 00 00 99 02 90 00 8E 08 00 00 00 00 00 00 00 00"),
         0x9000,
         0x6988,
         {}},
        {"TooShort", hexBytes("99 02 90 00"), 0x9000, 0x6988, {}},
    };
    for (const UnwrapCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The answers were built at counter 0, so their MACs use 1; without the reset the step
        // made for one row would spoil the next.
        setSsc(Bytes(8, 0x00));
        std::unique_ptr<IResponseApdu> r = unwrap(c.data, c.sw);
        EXPECT_EQ(r->getSw(), c.expectSw);
        EXPECT_EQ(Bytes(r->getRDataPtr(), r->getRDataPtr() + r->getNa()), c.expectData);
    }
}

} // namespace
