/*
 * Assembles the card commands of the IAS-ECC layer and returns them unsent. Each builder fixes the
 * instruction and P1/P2, attaches the data and, where an answer is expected, an Le, then passes
 * the command through named() with its trace label. Text arguments go through HexData first, while
 * byte arguments are used as given. Commands that can span several pieces get their class byte
 * from chained(), so the caller does the splitting and says which piece is the last. PUT DATA, GET
 * DATA, DELETE FILE and RESIZE carry no path to an application or file, so the caller must have
 * selected the right one beforehand.
 */
#include "IASLibrary/CIASCmdBuilder.h"

#include <vector>

#include "IASLibrary/CSecurityPolicyTemplate.h"
#include "Toolbox/CUtils.h"

namespace
{

// Bit 0x10 of the class byte announces that more pieces follow: with class 00, a command in three
// pieces goes out as 10, 10, 00.
unsigned char chained(unsigned char cla, bool last)
{
    return last ? cla : static_cast<unsigned char>(cla | 0x10);
}

// A short command encodes an expected length of 256 as the Le byte 00, which asks for whatever the
// card has, up to 256 bytes.
const unsigned int LE_256 = 256;

} // namespace

CIASCmdBuilder::CIASCmdBuilder() : CISOCmdBuilder(0x00) {}

CIASCmdBuilder::~CIASCmdBuilder() {}

CAPDUCommand CIASCmdBuilder::MSE_SET(CSecurityPolicyTemplate& crt)
{
    HexData data(crt.GetContent());
    return named(
        CAPDUCommand(GetDefaultClassId(), 0x22, crt.GetP1(), crt.GetP2(), data.count(), data.bytes()),
        "MSE_SET");
}

CAPDUCommand CIASCmdBuilder::MseSet(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x22, p1, p2, data.count(), data.bytes()), "MSE_SET");
}

CAPDUCommand CIASCmdBuilder::ExternalAuthenticate(unsigned char p1, unsigned char p2, const CString& text,
                                                  unsigned short le)
{
    HexData data(text);
    // With no data the command is built from its header alone, so le is ignored on this path.
    if (data.count() == 0)
        return named(CAPDUCommand(GetDefaultClassId(), 0x82, p1, p2), "EXTERNAL AUTHENTICATE");
    return named(CAPDUCommand(GetDefaultClassId(), 0x82, p1, p2, data.count(), data.bytes(), le),
                 "EXTERNAL AUTHENTICATE");
}

CAPDUCommand CIASCmdBuilder::PerformInternalAuthClienServerForAuth(unsigned char p1, unsigned char p2,
                                                                   const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(GetDefaultClassId(), 0x88, p1, p2, data.count(), data.bytes(), LE_256),
                 "AUTH CLIENT SERVER FOR AUTH");
}

CAPDUCommand CIASCmdBuilder::PSOComputeDigitalSignature(const unsigned char* data, unsigned short length)
{
    // P1 9E asks for a digital signature and P2 9A says that the data field holds the input to be
    // signed. The const_cast only satisfies the constructor's parameter type.
    return named(
        CAPDUCommand(GetDefaultClassId(), 0x2A, 0x9E, 0x9A, length, const_cast<unsigned char*>(data), LE_256),
        "PSO Compute Dignital Signature");
}

CAPDUCommand CIASCmdBuilder::PSODecipher(bool last, const unsigned char* data, unsigned short length)
{
    return named(CAPDUCommand(chained(GetDefaultClassId(), last), 0x2A, 0x80, 0x86, length,
                              const_cast<unsigned char*>(data), LE_256),
                 "PSO Decipher");
}

CAPDUCommand CIASCmdBuilder::ChangeReferenceData(bool local, unsigned char reference, const CString& oldBlock,
                                                 const CString& newBlock)
{
    HexData oldData(oldBlock);
    HexData newData(newBlock);
    return ChangeReferenceData(local, reference, oldData.bytes(),
                               static_cast<unsigned short>(oldData.count()), newData.bytes(),
                               static_cast<unsigned short>(newData.count()));
}

CAPDUCommand CIASCmdBuilder::ChangeReferenceData(bool local, unsigned char reference,
                                                 const unsigned char* oldBlock, unsigned short oldLength,
                                                 const unsigned char* newBlock, unsigned short newLength)
{
    // The two blocks are simply joined, old before new, with no separator, so the card must know
    // their lengths. A null block is left out whatever its length says.
    std::vector<unsigned char> data;
    // Reserving the full size keeps the inserts from reallocating, which would leave PIN bytes
    // behind in freed memory that the wipe below cannot reach.
    data.reserve(static_cast<size_t>(oldLength) + newLength);
    if (oldBlock != nullptr)
        data.insert(data.end(), oldBlock, oldBlock + oldLength);
    if (newBlock != nullptr)
        data.insert(data.end(), newBlock, newBlock + newLength);
    // The high bit marks a reference local to the current application: local reference 05 becomes
    // 85, global 05 stays 05.
    const unsigned char p2 = static_cast<unsigned char>(reference | (local ? 0x80 : 0x00));
    CAPDUCommand command = named(CAPDUCommand(GetDefaultClassId(), 0x24, 0x00, p2,
                                              static_cast<unsigned int>(data.size()), data.data()),
                                 "CHANGE REFERENCE DATA");
    // The wipe must come after the command has been built from these bytes. An empty vector is
    // skipped because its data() may be null.
    if (!data.empty())
        CUtils::SecureZeroMemory(data.data(), data.size());
    return command;
}

CAPDUCommand CIASCmdBuilder::GetDataForSDO(const CBuffer& query)
{
    // P1-P2 3FFF stands for the current DF, so the SDO is looked up in the application selected at
    // that moment.
    return named(CAPDUCommand(GetDefaultClassId(), 0xCB, 0x3F, 0xFF,
                              static_cast<unsigned int>(query.GetLength()), query.GetLPBYTE(), LE_256),
                 "GET DATA FOR SDO");
}

CAPDUCommand CIASCmdBuilder::PutDataForSDO(const CBuffer& data, bool last)
{
    return named(CAPDUCommand(chained(GetDefaultClassId(), last), 0xDB, 0x3F, 0xFF,
                              static_cast<unsigned int>(data.GetLength()), data.GetLPBYTE()),
                 "PUT DATA");
}

CAPDUCommand CIASCmdBuilder::CreateFile(unsigned int size, unsigned int fileId,
                                        const CString& securityAttributes)
{
    const unsigned int n = static_cast<unsigned int>(securityAttributes.GetLength()) / 2;
    CString inner;
    // The attributes appear twice, under 8C and 9C, each with its length n. For "43000000" n is 4,
    // A1 gets 2 * 4 + 4 = 12 (0C), and the whole inner part is 27 bytes, giving 62 1B. Every
    // length is one byte, which BER reads as a plain length only up to 7F. Size and identifier
    // keep their low 16 bits.
    inner.Format("8002%04x8201018302%04x8800A1%02x8C%02x%s9C%02x%s", size & 0xFFFF, fileId & 0xFFFF,
                 (2 * n + 4) & 0xFF, n & 0xFF, static_cast<const char*>(securityAttributes), n & 0xFF,
                 static_cast<const char*>(securityAttributes));
    CString fcp;
    fcp.Format("62%02x%s", (inner.GetLength() / 2) & 0xFF, static_cast<const char*>(inner));
    HexData data(fcp);
    return named(CAPDUCommand(GetDefaultClassId(), 0xE0, 0x00, 0x00, data.count(), data.bytes()),
                 "CREATE FILE");
}

CAPDUCommand CIASCmdBuilder::DeleteFile(unsigned int)
{
    return named(CAPDUCommand(GetDefaultClassId(), 0xE4, 0x00, 0x00), "DELETE FILE");
}

CAPDUCommand CIASCmdBuilder::ResizeBinary(unsigned short size)
{
    // The size goes out high byte first: 0x0123 becomes 01 23.
    unsigned char data[2] = {static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    return named(CAPDUCommand(0x00, 0x01, 0x00, 0x00, 2, data), "RESIZE CURRENT FILE");
}

CAPDUCommand CIASCmdBuilder::GenerateKeyPair(unsigned char sdoClass, unsigned char reference)
{
    // The template 70 holds just the three-byte SDO tag: class 92 with reference 03 gives 70 03 BF
    // 92 03.
    unsigned char data[5] = {0x70, 0x03, 0xBF, sdoClass, reference};
    return named(CAPDUCommand(GetDefaultClassId(), 0x47, 0x00, 0x00, 5, data, LE_256),
                 "RSA KEY PAIR GENERATION");
}
