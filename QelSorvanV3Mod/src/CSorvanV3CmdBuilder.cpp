/*
 * Turns typed arguments into the applet's APDUs; it builds commands but sends none. Text arguments
 * are converted through HexData, and the signing, deciphering and chaining methods share small
 * helpers for the security environment and the class byte. The caller keeps the order: initSign
 * before the signature command, initdecipher before the decipher command.
 */
#include "CSorvanV3CmdBuilder.h"

#include <vector>

#include "Toolbox/CUtils.h"

namespace
{

const unsigned char kChainingBit = 0x10;

} // namespace

CSorvanV3CmdBuilder::CSorvanV3CmdBuilder() : CISOCmdBuilder(0x00) {}

CSorvanV3CmdBuilder::~CSorvanV3CmdBuilder() {}

unsigned char CSorvanV3CmdBuilder::chained(bool last) const
{
    const unsigned char cla = GetDefaultClassId();
    // With default class 0x00, a piece that more will follow gets 0x10 and the final or sole piece
    // gets 0x00.
    return last ? cla : static_cast<unsigned char>(cla | kChainingBit);
}

CAPDUCommand CSorvanV3CmdBuilder::Verify(bool, unsigned char reference, unsigned char* data,
                                         unsigned short length)
{
    // Only the top bit is dropped, so reference 0x81 is sent as 0x01. The bool argument has no
    // effect.
    const unsigned char p2 = static_cast<unsigned char>(reference & 0x7F);
    // With no PIN bytes the command goes out without a data field, which in ISO 7816-4 asks for
    // the verification state instead of presenting a PIN.
    if (data == nullptr || length == 0)
        return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, p2), "VERIFY");
    return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, p2, length, data), "VERIFY");
}

CAPDUCommand CSorvanV3CmdBuilder::Verify(bool, unsigned char reference, CString& data)
{
    // This mask is narrower than the byte form's: reference 0x25 becomes 0x05 here but stays 0x25
    // there.
    const unsigned char p2 = static_cast<unsigned char>(reference & 0x1F);
    HexData bytes(data);
    if (bytes.count() == 0)
        return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, p2), "VERIFY");
    return named(CAPDUCommand(GetDefaultClassId(), 0x20, 0x00, p2, bytes.count(), bytes.bytes()), "VERIFY");
}

CAPDUCommand CSorvanV3CmdBuilder::ManageSecurityEnvironment(unsigned char p1, unsigned char p2,
                                                            const CString& data)
{
    HexData bytes(data);
    return named(CAPDUCommand(GetDefaultClassId(), 0x22, p1, p2, bytes.count(), bytes.bytes()), "MSE_SET");
}

CAPDUCommand CSorvanV3CmdBuilder::InitToken(unsigned char cla)
{
    // The data field is 3F00, the ISO identifier of the master file. The class comes from the
    // caller, not from the default.
    unsigned char mf[] = {0x3F, 0x00};
    return named(CAPDUCommand(cla, 0xE4, 0x00, 0x05, sizeof(mf), mf), "INIT TOKEN");
}

CAPDUCommand CSorvanV3CmdBuilder::ChangeReferenceData(unsigned char reference, const CString& oldPin,
                                                      const CString& newPin)
{
    HexData oldBytes(oldPin);
    HexData newBytes(newPin);
    // Both converted blocks must outlive this call, because the byte form reads them through plain
    // pointers.
    return ChangeReferenceData(reference, oldBytes.bytes(), static_cast<unsigned short>(oldBytes.count()),
                               newBytes.bytes(), static_cast<unsigned short>(newBytes.count()));
}

CAPDUCommand CSorvanV3CmdBuilder::ChangeReferenceData(unsigned char reference, const unsigned char* oldBlock,
                                                      unsigned short oldLength, const unsigned char* newBlock,
                                                      unsigned short newLength)
{
    // The old block comes first and the new one follows with no separator or length between them.
    // Two 8-byte blocks give 16 bytes of data, with the new PIN starting at byte 8. A null block
    // is left out, so a null old block sends the new one alone.
    std::vector<unsigned char> data;
    if (oldBlock != nullptr)
        data.insert(data.end(), oldBlock, oldBlock + oldLength);
    if (newBlock != nullptr)
        data.insert(data.end(), newBlock, newBlock + newLength);
    // The reference goes into P2 unmasked, unlike in VERIFY, so a local bit set by the caller
    // reaches the card.
    CAPDUCommand command = named(CAPDUCommand(GetDefaultClassId(), 0x24, 0x00, reference,
                                              static_cast<unsigned int>(data.size()), data.data()),
                                 "CHANGE REFERENCE DATA");
    // The wipe must follow the building of the command, since the constructor reads the PINs from
    // this buffer.
    CUtils::SecureZeroMemory(data.data(), static_cast<unsigned long>(data.size()));
    return command;
}

CAPDUCommand CSorvanV3CmdBuilder::ResetVerificationFlag(unsigned char reference)
{
    return named(CAPDUCommand(0x80, 0x2E, 0x40, reference), "RESET VERIFICAATION FLAG");
}

CAPDUCommand CSorvanV3CmdBuilder::resizeBinary(unsigned short fid, unsigned short size)
{
    // A template 62 holds one element, tag 80, with the size in two bytes, high byte first. Size
    // 300 is 0x012C and gives 62 04 80 02 01 2C. The file identifier travels in P1 and P2, so
    // 0x3405 becomes 34 and 05.
    unsigned char data[] = {0x62,
                            0x04,
                            0x80,
                            0x02,
                            static_cast<unsigned char>(size >> 8),
                            static_cast<unsigned char>(size & 0xFF)};
    return named(CAPDUCommand(0x00, 0xDB, static_cast<unsigned char>(fid >> 8),
                              static_cast<unsigned char>(fid & 0xFF), sizeof(data), data),
                 "RESIZE CURRENT FILE");
}

CAPDUCommand CSorvanV3CmdBuilder::PutKey(const CBuffer& data, bool last)
{
    CBuffer copy(data);
    // The last flag changes nothing but the class byte; splitting the key data and sending the
    // pieces in order is up to the caller.
    CAPDUCommand command = named(CAPDUCommand(chained(last), 0xDB, 0x3F, 0xFF,
                                              static_cast<unsigned int>(copy.GetLength()), copy.GetLPBYTE()),
                                 "PUT KEY");
    CUtils::SecureZeroMemory(copy.GetLPBYTE(), static_cast<unsigned long>(copy.GetLength()));
    return command;
}

CAPDUCommand CSorvanV3CmdBuilder::GenerateAsymmetricKeyPair(const CString& data)
{
    HexData bytes(data);
    return named(CAPDUCommand(GetDefaultClassId(), 0x47, 0x00, 0x00, bytes.count(), bytes.bytes(), 0),
                 "GENERATE ASYMMETRIC KEY");
}

CAPDUCommand CSorvanV3CmdBuilder::PSO(unsigned char p1, unsigned char p2, const unsigned char* data,
                                      unsigned short length, bool last)
{
    return named(CAPDUCommand(chained(last), 0x2A, p1, p2, length, const_cast<unsigned char*>(data), 0),
                 "PSO ");
}

CAPDUCommand CSorvanV3CmdBuilder::securityEnvironment(unsigned char p2, unsigned char keyReference,
                                                      unsigned char algorithm)
{
    // Two one-byte elements, the algorithm under tag 80 and then the key under tag 83, the reverse
    // of the parameter order. Key 0x03 with algorithm 0x02 gives 80 01 02 83 01 03.
    unsigned char data[] = {0x80, 0x01, algorithm, 0x83, 0x01, keyReference};
    return named(CAPDUCommand(GetDefaultClassId(), 0x22, 0x41, p2, sizeof(data), data), "MSE_SET");
}

CAPDUCommand CSorvanV3CmdBuilder::initSign(unsigned char keyReference, unsigned char algorithm)
{
    // B6 is the ISO 7816 template for digital signatures, so this selection applies to signing and
    // not to deciphering.
    return securityEnvironment(0xB6, keyReference, algorithm);
}

CAPDUCommand CSorvanV3CmdBuilder::PSOComputeDigitalSignature(const unsigned char* data, unsigned short length)
{
    // The signature input always goes as a single unchained command.
    return PSO(0x9E, 0x9A, data, length, true);
}

CAPDUCommand CSorvanV3CmdBuilder::initdecipher(unsigned char keyReference, unsigned char algorithm)
{
    // B8 selects the confidentiality template, which the decipher command then uses.
    return securityEnvironment(0xB8, keyReference, algorithm);
}

CAPDUCommand CSorvanV3CmdBuilder::PSOComputeDecipher(const unsigned char* data, unsigned short length,
                                                     bool last)
{
    // Tag 86 stands for a padding indicator followed by the cryptogram. The indicator is not added
    // here, so the caller's data must already hold it. A 256-byte cryptogram then makes 257 bytes,
    // which can go as 255 with last false and 2 with last true.
    return PSO(0x80, 0x86, data, length, last);
}

CAPDUCommand CSorvanV3CmdBuilder::InitializeUpdate(const CString& hostChallenge)
{
    // The challenge is given as hexadecimal text, so 16 digits become 8 data bytes.
    HexData bytes(hostChallenge);
    return named(CAPDUCommand(GetDefaultClassId(), 0x50, 0x00, 0x00, bytes.count(), bytes.bytes()),
                 "INITIALIZE UPDATE");
}
