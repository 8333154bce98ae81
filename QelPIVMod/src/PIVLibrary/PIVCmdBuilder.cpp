/*
 * Turns parameters and hexadecimal text into command APDUs for a PIV card. A builder that carries
 * data decodes its text into HexData, hands the count and bytes to a CAPDUCommand and labels the
 * result through named(). The class byte is read from GetDefaultClassId() while the command is
 * being built, so a caller that needs another class must set it first; GetUID is the exception.
 * Nothing is sent or checked here: padding, TLV encoding and transmission belong to the caller.
 */
#include "PIVLibrary/PIVCmdBuilder.h"

namespace
{

// ISO 7816 rules out FF as a class byte for cards, which is why PC/SC readers can claim it for
// commands they answer themselves.
const unsigned char CLA_READER = 0xFF;

} // namespace

// Class 00 is the plain interindustry class: no secure messaging, no chaining, logical channel 0.
PIVCmdBuilder::PIVCmdBuilder() : CISOCmdBuilder(0x00) {}

PIVCmdBuilder::~PIVCmdBuilder() {}

// The text is the complete data field. With class 00, P1 P2 = 3F FF and "5C035FC105" the command
// is 00 CB 3F FF 05 5C 03 5F C1 05, a request for the object with tag 5FC105.
CAPDUCommand PIVCmdBuilder::GetDataCommand(unsigned char p1, unsigned char p2, CString text)
{
    HexData data(text);
    // Empty text takes the header-only constructor, so no zero-length data field is passed on.
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0xCB, p1, p2), "GET DATA");
    return named(CAPDUCommand(GetDefaultClassId(), 0xCB, p1, p2, data.count(), data.bytes()), "GET DATA");
}

// The expected length is used only together with a data field; with empty text the command is the
// same header as in the overload without le.
CAPDUCommand PIVCmdBuilder::GetDataCommand(unsigned char p1, unsigned char p2, CString text,
                                           unsigned short le)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0xCB, p1, p2), "GET DATA");
    return named(CAPDUCommand(GetDefaultClassId(), 0xCB, p1, p2, data.count(), data.bytes(), le), "GET DATA");
}

CAPDUCommand PIVCmdBuilder::PutDataCommand(unsigned char p1, unsigned char p2, CString text)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0xDB, p1, p2), "PUT DATA");
    return named(CAPDUCommand(GetDefaultClassId(), 0xDB, p1, p2, data.count(), data.bytes()), "PUT DATA");
}

// P1 carries the algorithm identifier and P2 the key reference. This form states no expected
// length.
CAPDUCommand PIVCmdBuilder::GeneralAuthenticateCommand(unsigned char algorithm, unsigned char keyReference,
                                                       CString text)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x87, algorithm, keyReference),
                     "GENERAL AUTHENTICATE");
    return named(CAPDUCommand(GetDefaultClassId(), 0x87, algorithm, keyReference, data.count(), data.bytes()),
                 "GENERAL AUTHENTICATE");
}

CAPDUCommand PIVCmdBuilder::GeneralAuthenticateCommand(unsigned char algorithm, unsigned char keyReference,
                                                       CString text, unsigned short le)
{
    // A 2048-bit RSA signature shows the size problem: 256 bytes, plus 4 for the 82 header and 4
    // for the 7C header, make 264, while a short Le ends at 256.
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x87, algorithm, keyReference),
                     "GENERAL AUTHENTICATE");
    // Signatures and deciphered blocks of large keys do not fit a short Le.
    return named(CAPDUCommand(GetDefaultClassId(), 0x87, algorithm, keyReference, data.count(), data.bytes(),
                              le, true),
                 "GENERAL AUTHENTICATE");
}

CAPDUCommand PIVCmdBuilder::GenerateKeyPairCommand(unsigned char p1, unsigned char p2, CString text)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x47, p1, p2), "GENERATE KEYPAIR");
    // The size of the returned public key depends on the key type, so Le is given as 0, which ISO
    // 7816 reads as the maximum.
    return named(CAPDUCommand(GetDefaultClassId(), 0x47, p1, p2, data.count(), data.bytes(), 0u),
                 "GENERATE KEYPAIR");
}

// P1 is fixed at 00, which generates a new pair under the given reference. GetPublicKey uses the
// same instruction with P1 81, so P1 alone separates reading a key from replacing it.
CAPDUCommand PIVCmdBuilder::GenerateRSAKeyPair(unsigned char keyReference, CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x47, 0x00, keyReference, data.count(), data.bytes(), 0u),
                 "GENERATE KEY PAIR");
}

// The low bit of P1 81 asks for the existing public key; no key is generated and no template is
// sent.
CAPDUCommand PIVCmdBuilder::GetPublicKey(unsigned char keyReference)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x47, 0x81, keyReference, 0u, false), "GENERATE KEY PAIR");
}

// The text is the PIN already padded by the caller: 123456 padded to eight bytes is
// "313233343536FFFF". Without text the header-only VERIFY asks for the verification state and
// presents no PIN.
CAPDUCommand PIVCmdBuilder::VerifyPIN(unsigned char reference, CString text)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, reference), "VERIFY");
    return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, reference, data.count(), data.bytes()),
                 "VERIFY");
}

CAPDUCommand PIVCmdBuilder::VerifyBioCommand(bool, unsigned char reference, CString text)
{
    // Only the low five bits of the reference survive, so 0x81 becomes 01 and the bit that marks a
    // specific reference is dropped. The bool argument has no influence on this.
    const unsigned char p2 = static_cast<unsigned char>(reference & 0x1F);
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0x21, 0x00, p2), "VERIFY");
    return named(CAPDUCommand(GetDefaultClassId(), 0x21, 0x00, p2, data.count(), data.bytes()), "VERIFY");
}

// With P1 00 the data field holds the old reference data directly followed by the new. There is no
// header-only form, so text is expected.
CAPDUCommand PIVCmdBuilder::ChangeReferenceDataCommand(unsigned char p1, unsigned char reference,
                                                       CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x24, p1, reference, data.count(), data.bytes()),
                 "CHANGE REFERENCE DATA");
}

CAPDUCommand PIVCmdBuilder::ResetRetryCounterCommand(unsigned char p1, unsigned char reference, CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x2C, p1, reference, data.count(), data.bytes()),
                 "RESET RETRY COUNTER");
}

CAPDUCommand PIVCmdBuilder::SelectCommand(unsigned char p1, unsigned char p2, CString text, unsigned short le)
{
    HexData data(text);
    // Without a name to select, the command still carries le, unlike the header-only forms above.
    if (data.empty())
        return named(CAPDUCommand(GetDefaultClassId(), 0xA4, p1, p2, le, false), "SELECT FILE");
    return named(CAPDUCommand(GetDefaultClassId(), 0xA4, p1, p2, data.count(), data.bytes(), le),
                 "SELECT FILE");
}

CAPDUCommand PIVCmdBuilder::ManageSecurityEnvironment(unsigned char p1, unsigned char p2, CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x22, p1, p2, data.count(), data.bytes()),
                 "MANAGE SECURITY ENVIRONMENT");
}

CAPDUCommand PIVCmdBuilder::PerformSecurityOperation(unsigned char p1, unsigned char p2, CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x2A, p1, p2, data.count(), data.bytes()),
                 "PERFORM SECURITY OPERATION");
}

// GlobalPlatform defines this command with class 80, whereas the class used here is the builder's
// current default.
CAPDUCommand PIVCmdBuilder::InitializeUpdate(CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x50, 0x00, 0x00, data.count(), data.bytes()),
                 "INITIALIZE UPDATE");
}

CAPDUCommand PIVCmdBuilder::GiveRandom(CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x86, 0x00, 0x00, data.count(), data.bytes()),
                 "GIVE RANDOM");
}

CAPDUCommand PIVCmdBuilder::DeleteFile(unsigned char p1, unsigned char p2, CString text)
{
    // An object is deleted by writing it with the given body.
    HexData data(text);
    // This is the instruction of PutDataCommand. A body of "5C035FC1055300" names object 5FC105
    // and gives it an empty 53, which clears it.
    return named(CAPDUCommand(GetDefaultClassId(), 0xDB, p1, p2, data.count(), data.bytes()), "DELETE FILE");
}

CAPDUCommand PIVCmdBuilder::DeleteBSO(CString text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0xE4, 0x01, 0x6E, data.count(), data.bytes()),
                 "DELETE BSO");
}

CAPDUCommand PIVCmdBuilder::InvalidatePin(unsigned char reference)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x2E, 0x00, reference), "INVALIDATE PIN");
}

CAPDUCommand PIVCmdBuilder::GetFileList(unsigned short le)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x34, 0x00, 0x00, le, false), "GET FILE LIST");
}

CAPDUCommand PIVCmdBuilder::ResizeBinary(unsigned short size)
{
    // The size travels in P1 and P2, high byte first: 1000 is 0x03E8 and becomes 03 E8.
    return named(CAPDUCommand(GetDefaultClassId(), 0xD4, static_cast<unsigned char>(size >> 8),
                              static_cast<unsigned char>(size & 0xFF)),
                 "RESIZE BINARY");
}

CAPDUCommand PIVCmdBuilder::DeleteRecord(unsigned char record)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0x32, record, 0x04), "DELETE RECORD");
}

// The text argument is ignored; P1, P2 and the expected length are all that is encoded.
CAPDUCommand PIVCmdBuilder::ReadComponent(unsigned char p1, unsigned char p2, CString, unsigned short le)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xB4, p1, p2, le, false), "READ COMPONENT");
}

CAPDUCommand PIVCmdBuilder::UpdateComponent(unsigned char p1, unsigned char p2, unsigned short count)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xD8, p1, p2, count, false), "UPDATE COMPONENT");
}

// Le 0 leaves the length open, since contactless UIDs have 4, 7 or 10 bytes.
CAPDUCommand PIVCmdBuilder::GetUID()
{
    // The PC/SC reader's own command, whatever class the card speaks.
    return named(CAPDUCommand(CLA_READER, 0xCA, 0x00, 0x00, 0u, false), "GET UID");
}
