/*
 * Checks how a PIN entry becomes a password descriptor and how the credential made from it reports
 * the same facts. Each test adjusts a PwdEntry, and Pin encodes and decodes it, loads the
 * descriptor and then asks it for the credential. The sixteen flag bits decide the role, the
 * purpose and the names a PIN answers to, while the other fields give its reference, lengths and
 * padding. Fields of an unexpected size fall back to fixed values and do not make the read fail.
 */
#include "P15TestSupport.h"

#include <memory>

#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/ICredential.h"
#include "asn1/AuthenticationObjectPwd.h"

namespace
{

struct Pin
{
    explicit Pin(const PwdEntry& entry) : object(nullptr), descriptor(&object)
    {
        CAsn1Value<AuthenticationObjectPwd_t> value =
            decoded<AuthenticationObjectPwd_t>(asn_DEF_AuthenticationObjectPwd, entry.encode());
        // The status is kept, not asserted, because a constructor cannot use a fatal assertion;
        // the tests check it themselves.
        status = descriptor.InitFromP15ToP11(value.get());
        // Asked for after the entry is read, so that the credential reflects its values. The
        // pointer takes ownership.
        credential.reset(descriptor.asCredential());
    }
    // Members are destroyed from the last to the first: credential, descriptor, then the object
    // the descriptor points to.
    CCryptoObject object;
    CP15AuthenticationPwdObject descriptor;
    unsigned int status;
    std::unique_ptr<ICredential> credential;
};

PwdEntry withFlags(unsigned short flags)
{
    PwdEntry entry;
    // No unused bits, high octet first: 0x4100 becomes {0x00, 0x41, 0x00}.
    entry.flags = {0x00, static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags)};
    return entry;
}

} // namespace

// Bit 0x4000 moves a PIN from the plain roles to the applicatif ones: 0x0100 alone is admin, while
// 0x4100 is applicatif admin and no longer admin. Bits 0x0040 and 0x0020 change the purpose and
// leave the role as it was.
TEST(PasswordDescriptor, RolesFromTheFlags)
{
    struct Case
    {
        unsigned short flags;
        // Not the same as the name the PIN matches: 0x4100 is called "user" but matches
        // "signature_puk".
        const char* credentialName;
        SECRET_PURPOSE purpose;
        const wchar_t* matches;
        bool user, admin, applicatifUser, applicatifAdmin;
    } cases[] = {
        {0x0800, "user", AuthenticationPin, L"user", true, false, false, false},
        {0x0200, "admin", UnblockOnlyPin, L"puk", false, true, false, false},
        {0x0100, "admin", AdministratorPin, L"admin", false, true, false, false},
        {0x4000, "signature", AuthenticationPin, L"signature", false, false, true, false},
        {0x4100, "user", AdministratorPin, L"signature_puk", false, false, false, true},
        {0x4040, "signature", DigitalSignaturePin, L"signature", false, false, true, false},
        {0x0020, "user", EncryptionPin, L"user", true, false, false, false},
    };
    // "User" checks that matching respects case, and "other" must match nothing.
    const wchar_t* names[] = {L"user", L"admin", L"puk", L"signature", L"signature_puk", L"User", L"other"};
    for (const Case& c : cases)
    {
        Pin pin(withFlags(c.flags));
        ASSERT_EQ(0u, pin.status);
        EXPECT_EQ(c.flags, pin.descriptor.getFlags());
        EXPECT_EQ(c.user, pin.descriptor.isUser()) << std::hex << c.flags;
        EXPECT_EQ(c.admin, pin.descriptor.isAdmin()) << std::hex << c.flags;
        EXPECT_EQ(c.applicatifUser, pin.descriptor.isApplicatifUser()) << std::hex << c.flags;
        EXPECT_EQ(c.applicatifAdmin, pin.descriptor.isApplicatifAdmin()) << std::hex << c.flags;
        EXPECT_EQ(c.purpose, pin.descriptor.getSecretPurpose()) << std::hex << c.flags;
        EXPECT_STREQ(c.credentialName, pin.credential->getName()) << std::hex << c.flags;
        EXPECT_EQ(c.purpose, pin.credential->getPurpose());
        for (const wchar_t* name : names)
        {
            // An admin PIN answers to both "admin" and "puk", whichever of them its row lists. The
            // wstring makes this a comparison of text and not of pointers.
            bool expected = std::wstring(name) == c.matches ||
                            (c.admin && (std::wstring(name) == L"admin" || std::wstring(name) == L"puk"));
            EXPECT_EQ(expected, pin.descriptor.isMatching(name)) << std::hex << c.flags;
        }
    }
}

TEST(PasswordDescriptor, CredentialFromTheEntry)
{
    // 0x0400 is the needs-padding bit, 0x0800 the one that gave the user role above.
    PwdEntry entry = withFlags(0x0C00);
    entry.authId = {0x03};
    entry.maxLength = {0x0C};
    entry.padChar = {0x00};
    entry.pinReference = 0x82;
    entry.label = "Code PIN";
    Pin pin(entry);
    ASSERT_EQ(0u, pin.status);
    EXPECT_EQ(16u, pin.object.getObjectClass());
    EXPECT_EQ(0x3500u, pin.descriptor.getObjectKind());
    EXPECT_EQ(0x82u, pin.descriptor.GetP15PinReference());
    EXPECT_EQ(12, pin.descriptor.getMaxLength());
    EXPECT_EQ(0x00, pin.descriptor.getPadChar());
    EXPECT_TRUE(pin.descriptor.needsPadding());

    ICredential& credential = *pin.credential;
    EXPECT_EQ(3u, credential.getID());
    EXPECT_EQ(0x82u, credential.getScID());
    EXPECT_EQ(AlphaNumericPinType, credential.getType());
    EXPECT_STREQ("Code PIN", credential.getExtentedName());
    // The credential that may change this PIN is the PIN itself, authId 3. The permission below is
    // the same fact as a bit mask, 1 << 3 = 8.
    EXPECT_EQ(3u, credential.getChangeCredential());
    EXPECT_EQ(8u, credential.getInfo().dwChangePermission);
    EXPECT_EQ(0x0C00u, credential.getFlags());
    // The maximum length, 0x0C, wins over the stored length of 8.
    EXPECT_EQ(12, credential.getLength());
    EXPECT_EQ(0x00, credential.getPadChar());
    EXPECT_TRUE(credential.needsPadding());
}

TEST(PasswordDescriptor, OddMembersFallBack)
{
    PwdEntry entry = withFlags(0x0800);
    entry.maxLength = {0x00, 0xFF}; // two octets: maximum unchanged
    entry.padChar = {0x00, 0x00};   // two octets: 0xFF
    entry.authId = {0x01, 0x02};    // two octets: no authId octet
    entry.storedLength = 6;
    Pin pin(entry);
    ASSERT_EQ(0u, pin.status);
    EXPECT_EQ(0, pin.descriptor.getMaxLength());
    // With no usable maximum the descriptor keeps 0, and the credential's length comes from the
    // stored length instead.
    EXPECT_EQ(6, pin.credential->getLength());
    EXPECT_EQ(0xFF, pin.descriptor.getPadChar());
    EXPECT_EQ(0, pin.descriptor.getAuthIdOctet());
    EXPECT_EQ(0u, pin.credential->getID());
    EXPECT_EQ(0u, pin.credential->getChangeCredential());

    PwdEntry threeOctets;
    // Three flag octets do not fit the sixteen-bit value and are dropped, giving 0.
    threeOctets.flags = {0x00, 0x08, 0x00, 0x00};
    Pin flagless(threeOctets);
    EXPECT_EQ(0, flagless.descriptor.getFlags());

    PwdEntry oneOctet;
    // A single flag octet fills the high half, so bit positions stay the same as with two: 0x42
    // reads as 0x4200.
    oneOctet.flags = {0x01, 0x42};
    Pin local(oneOctet);
    EXPECT_EQ(0x4200, local.descriptor.getFlags());
}

// Type 0 packs two digits into an octet and rounds up: 4 digits take 2 octets and 7 take 4. The
// other types keep the length as it is.
TEST(PasswordDescriptor, LengthsInOctets)
{
    struct Case
    {
        unsigned char type;
        unsigned int minBytes;
        unsigned int maxBytes;
    } cases[] = {{0, 2, 4}, {1, 4, 7}, {2, 4, 7}, {3, 4, 7}, {4, 4, 7}};
    for (const Case& c : cases)
    {
        PwdEntry entry;
        entry.type = c.type;
        entry.minLength = 4;
        entry.maxLength = {0x07};
        Pin pin(entry);
        EXPECT_EQ(c.type, pin.descriptor.getPwdType());
        EXPECT_EQ(c.minBytes, pin.descriptor.getMinLengthInByte()) << int(c.type);
        EXPECT_EQ(c.maxBytes, pin.descriptor.getMaxLengthInByte()) << int(c.type);
    }
}

TEST(PasswordDescriptor, CloneIsACredentialDescriptorWithTheSameState)
{
    PwdEntry entry = withFlags(0x4100);
    entry.authId = {0x05};
    Pin pin(entry);
    std::unique_ptr<CObjectDesc> copy(pin.descriptor.clone());
    // A null result would mean the clone had lost its derived type.
    CP15AuthenticationPwdObject* clone = dynamic_cast<CP15AuthenticationPwdObject*>(copy.get());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(0x4100, clone->getFlags());
    EXPECT_EQ(0x05, clone->getAuthIdOctet());
    EXPECT_EQ(pin.descriptor.GetP15PinReference(), clone->GetP15PinReference());
    EXPECT_EQ(16u, pin.object.getObjectClass());
    // A null entry is refused even by a descriptor that has already read a good one.
    EXPECT_EQ(CP15CryptoObject::kFailure, pin.descriptor.InitFromP15ToP11(nullptr));
}
