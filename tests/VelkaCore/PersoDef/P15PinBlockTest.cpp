/*
 * Checks how a PIN is laid out in its block and which characters each encoding lets through.
 * formatPinBlock and validatePinValue take the encoding from a password descriptor, which these
 * tests fill directly and do not decode from an entry. The block also depends on the descriptor's
 * pad character, stored length and flags, and on the card module's say on letter case. Both the
 * returned status and the resulting octets are compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "objects/CFakeCardModule.h"
#include "p15card/CP15TestObjects.h"

namespace
{

using velkatest::Bytes;

// Values of the descriptor's password type. 7 is none of the encodings and shows what happens to
// an unknown type.
const unsigned char kBcd = 0, kAscii = 1, kUtf8 = 2, kHalfNibble = 3, kIso = 4, kOther = 7;
const unsigned short kCase = CP15AuthenticationPwdObject::kCaseSensitive;
const unsigned short kPad = CP15AuthenticationPwdObject::kNeedsPadding;

// A PIN object of the given encoding.
class CPinDescriptor : public CP15AuthenticationPwdObject
{
public:
    CPinDescriptor(CCryptoObject* credential, unsigned char type, unsigned char pad, unsigned char stored,
                   unsigned short flags)
        : CP15AuthenticationPwdObject(credential)
    {
        // Sets the inherited members directly, so a row can combine values without an encoded
        // entry. What is not set here stays as the base constructor left it.
        m_pwdType = type;
        m_padChar = pad;
        m_storedLength = stored;
        m_flags = flags;
    }
};

struct CPin
{
    // The credential is declared before the descriptor, so it exists by the time its address is
    // passed on.
    CPin(unsigned char type, unsigned char pad, unsigned char stored, unsigned short flags)
        : credential(nullptr), descriptor(&credential, type, pad, stored, flags)
    {
    }
    CCryptoObject credential;
    CPinDescriptor descriptor;
};

class CCaseModule : public CFakeCardModule
{
public:
    short ignoreCaseSensitive() override { return ignore; }
    // Non-zero keeps a utf8 PIN's letters as typed, even when the descriptor lacks the
    // case-sensitive flag.
    short ignore = 0;
};

Bytes bytesOf(const CBuffer& buffer)
{
    // A null pointer becomes an empty vector, so the block of an empty PIN can be compared with
    // {}.
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? Bytes() : Bytes(p, p + buffer.GetLength());
}

TEST(P15PinBlock, EveryEncoding)
{
    struct Case
    {
        const char* pin;
        unsigned char type;
        unsigned char pad;
        // Counts only with kPad. "123" in bcd with 4 stored makes max(4, 3) = 4 octets, 12 30 and
        // two pads, while "1234" with 2 stored still gets 4 octets. The iso block is 8 octets
        // whatever is stored, as the row with 12 shows.
        unsigned char stored;
        unsigned short flags;
        short ignoreCase;
        // An iso PIN of 3 or 13 digits is refused, yet the block is still left as eight 0xFF
        // octets.
        unsigned int status;
        Bytes block;
    } cases[] = {
        // bcd: two digits an octet, an odd count ends with the pad's low nibble.
        {"1234", kBcd, 0xFF, 0, 0, 0, 0, {0x12, 0x34}},
        {"12345", kBcd, 0xFF, 0, 0, 0, 0, {0x12, 0x34, 0x5F}},
        {"7", kBcd, 0x00, 0, 0, 0, 0, {0x70}},
        {"", kBcd, 0xFF, 0, 0, 0, 0, {}},
        // iso9564-1: control 0x20 + n, digits, 0xF for odd n, FF after.
        {"1234", kIso, 0xFF, 0, 0, 0, 0, {0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"12345", kIso, 0xFF, 0, 0, 0, 0, {0x25, 0x12, 0x34, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"123456789012", kIso, 0xFF, 0, 0, 0, 0, {0x2C, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF}},
        {"123", kIso, 0xFF, 0, 0, 0, static_cast<unsigned int>(SCARD_E_INVALID_VALUE), Bytes(8, 0xFF)},
        {"1234567890123", kIso, 0xFF, 0, 0, 0, static_cast<unsigned int>(SCARD_E_INVALID_VALUE),
         Bytes(8, 0xFF)},
        // A letter is refused before the length is looked at.
        {"12a4", kIso, 0xFF, 0, 0, 0, static_cast<unsigned int>(SCARD_E_INVALID_VALUE), Bytes(8, 0x00)},
        // half-nibble bcd: 0xF0 + digit.
        {"0195", kHalfNibble, 0xFF, 0, 0, 0, 0, {0xF0, 0xF1, 0xF9, 0xF5}},
        // utf8: upper-cased unless case-sensitive or the module ignores case.
        {"abc", kUtf8, 0x00, 0, 0, 0, 0, {'A', 'B', 'C'}},
        {"abc", kUtf8, 0x00, 0, kCase, 0, 0, {'a', 'b', 'c'}},
        {"abc", kUtf8, 0x00, 0, 0, 1, 0, {'a', 'b', 'c'}},
        // Padded: max(stored length, n) pad characters under the PIN.
        {"1234", kAscii, 0xFF, 8, kPad, 0, 0, {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1234", kAscii, 0xFF, 2, kPad, 0, 0, {'1', '2', '3', '4'}},
        {"123", kBcd, 0x00, 4, kPad, 0, 0, {0x12, 0x30, 0x00, 0x00}},
        {"1234", kIso, 0x00, 12, kPad, 0, 0, {0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Other types leave the block alone.
        {"1234", kOther, 0xFF, 0, 0, 0, 0, {0xAA}},
    };
    for (const Case& c : cases)
    {
        CCaseModule module;
        module.ignore = c.ignoreCase;
        CP15TestProfile profile(&module);
        CPin descriptor(c.type, c.pad, c.stored, c.flags);
        PinHolder pin(c.pin);
        CBuffer block(0);
        // One octet of 0xAA marks a block that nothing has written to: the unknown type must hand
        // it back unchanged.
        block.SetBuffer(1, 0xAA);
        EXPECT_EQ(c.status, profile.formatPinBlock(&pin, static_cast<unsigned int>(std::string(c.pin).size()),
                                                   block, &descriptor.descriptor))
            << c.pin << " type " << int(c.type);
        if (c.type == kIso && c.pin == std::string("12a4"))
        {
            // formatPinBlock only sized it: the encoding wrote nothing.
            EXPECT_EQ(8, block.GetLength());
            // The marker is still in front, so no control octet was written. The zeros listed in
            // the row are not compared, as the loop moves on from here.
            EXPECT_EQ(0xAA, block[0]);
            continue;
        }
        EXPECT_EQ(c.block, bytesOf(block)) << c.pin << " type " << int(c.type);
    }
}

TEST(P15PinBlock, ValidatesCharactersForTheEncoding)
{
    struct Case
    {
        std::string pin;
        unsigned char type;
        // For utf8 this means printable ASCII: 0x7F and octets above it are refused. The digit
        // encodings refuse letters and spaces, and an empty PIN passes because it has no character
        // to refuse.
        bool valid;
    } cases[] = {
        {"Abc ~!9", kUtf8, true},     {std::string("ab\x7F", 3), kUtf8, false},
        {"ab\xC3\xA9", kUtf8, false}, {"123456", kBcd, true},
        {"12a4", kBcd, false},        {"", kBcd, true},
        {"12 4", kIso, false},        {"0987", kHalfNibble, true},
    };
    CP15TestProfile profile;
    for (const Case& c : cases)
    {
        CPin descriptor(c.type, 0xFF, 8, 0);
        // The length is passed along with the text, so the holder does not depend on finding a
        // terminator.
        PinHolder pin(c.pin.c_str(), static_cast<unsigned int>(c.pin.size()));
        EXPECT_EQ(c.valid, profile.validatePinValue(&descriptor.descriptor, &pin,
                                                    static_cast<unsigned int>(c.pin.size())))
            << c.pin;
    }
    PinHolder any("x");
    // Without a descriptor there is no encoding to check against, so a letter passes.
    EXPECT_TRUE(profile.validatePinValue(nullptr, &any, 1));
}

TEST(P15PinBlock, KeySpecificationNamesTheCredential)
{
    // 2 is the signature key specification; the other values tried, 1 and 3, both give the user
    // credential.
    EXPECT_EQ(std::wstring(L"signature"), IP15PersonalisationDesc::convertKeySpecToUserKind(2));
    EXPECT_EQ(std::wstring(L"user"), IP15PersonalisationDesc::convertKeySpecToUserKind(1));
    EXPECT_EQ(std::wstring(L"user"), IP15PersonalisationDesc::convertKeySpecToUserKind(3));
}

} // namespace
