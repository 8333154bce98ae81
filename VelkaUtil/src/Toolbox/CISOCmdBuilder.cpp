/*
 * Assembles smart card commands from the class byte, a fixed instruction byte and mostly
 * caller-supplied P1 and P2. Builders that take text convert it through HexData, which owns the
 * bytes for the length of the call and wipes them on the way out; named then labels the result.
 * The class byte is the only state the builders share, so SetDefaultClassId has to be called
 * before the commands it should affect. The commands are returned to the caller, and nothing is
 * sent from here.
 */
#include "Toolbox/CISOCmdBuilder.h"

#include "Toolbox/CUtils.h"

CISOCmdBuilder::HexData::HexData(const CString& text) : m_count(0)
{
    // The conversion stands in the body for a reason: m_bytes is declared before m_count, so in
    // the initializer list it would run first and m_count(0) would then erase the length it had
    // stored.
    m_bytes = CUtils::StringToLPBYTE(text, m_count);
}

CISOCmdBuilder::HexData::~HexData()
{
    if (m_bytes != nullptr)
    {
        // The wipe needs the length and has to come before the release; afterwards the memory no
        // longer belongs to this object.
        CUtils::SecureZeroMemory(m_bytes, m_count);
        delete[] m_bytes;
    }
}

// Works on its own copy of the command, so a builder can label a temporary and return it in one
// expression.
CAPDUCommand CISOCmdBuilder::named(CAPDUCommand command, const char* name)
{
    command.SetCmdName(name);
    return command;
}

CISOCmdBuilder::CISOCmdBuilder(unsigned char defaultClass) : m_defaultClass(defaultClass) {}

CISOCmdBuilder::~CISOCmdBuilder() {}

void CISOCmdBuilder::SetDefaultClassId(unsigned char cla)
{
    m_defaultClass = cla;
}

unsigned char CISOCmdBuilder::GetDefaultClassId() const
{
    return m_defaultClass;
}

CAPDUCommand CISOCmdBuilder::Verify(bool specific, unsigned char reference, const CString& pin)
{
    // Bit 0x80 marks a specific reference and only the low five bits of the number are kept:
    // specific with 0x25 gives 0x85.
    const unsigned char p2 = static_cast<unsigned char>((reference & 0x1F) | (specific ? 0x80 : 0x00));
    HexData data(pin);
    // Without data, ISO 7816-4 lets VERIFY ask for the verification state instead of presenting a
    // PIN.
    if (data.empty())
        return named(CAPDUCommand(m_defaultClass, 0x20, 0x00, p2), "VERIFY");
    // The returned command is complete before data is destroyed, so the bytes are still there
    // while the constructor reads them. The same order holds in every builder that uses HexData.
    return named(CAPDUCommand(m_defaultClass, 0x20, 0x00, p2, data.count(), data.bytes()), "VERIFY");
}

CAPDUCommand CISOCmdBuilder::Verify(bool specific, unsigned char reference, unsigned char* pin,
                                    unsigned short length)
{
    // Unlike the text form, this one keeps all bits of reference: specific with 0x25 gives 0xA5.
    const unsigned char p2 = static_cast<unsigned char>(reference | (specific ? 0x80 : 0x00));
    if (pin == nullptr || length == 0)
        return named(CAPDUCommand(m_defaultClass, 0x20, 0x00, p2), "VERIFY");
    return named(CAPDUCommand(m_defaultClass, 0x20, 0x00, p2, length, pin), "VERIFY");
}

CAPDUCommand CISOCmdBuilder::ChangeReferenceData(unsigned char p1, unsigned char p2, const CString& text)
{
    // There is no header-only branch as in Verify: a text without bytes goes to the data
    // constructor with a count of 0.
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0x24, p1, p2, data.count(), data.bytes()),
                 "CHANGE REFERENCE DATA");
}

CAPDUCommand CISOCmdBuilder::ExternalAuthenticate(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    // A text without bytes selects the constructor that takes the four header bytes alone.
    if (data.empty())
        return named(CAPDUCommand(m_defaultClass, 0x82, p1, p2), "EXTERNAL AUTHENTICATE");
    return named(CAPDUCommand(m_defaultClass, 0x82, p1, p2, data.count(), data.bytes()),
                 "EXTERNAL AUTHENTICATE");
}

CAPDUCommand CISOCmdBuilder::InternalAuthenticate(unsigned char p1, unsigned char p2, const CString& text,
                                                  unsigned short le)
{
    HexData data(text);
    // Carries data and an expected length together, since the card answers the challenge it is
    // sent.
    return named(CAPDUCommand(m_defaultClass, 0x88, p1, p2, data.count(), data.bytes(), le),
                 "INTERNAL AUTHENTICATE");
}

CAPDUCommand CISOCmdBuilder::PutData(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xDA, p1, p2, data.count(), data.bytes()), "PUT DATA");
}

CAPDUCommand CISOCmdBuilder::GetData(unsigned char p1, unsigned char p2, unsigned short le)
{
    // The bool at the end selects the constructor without command data. The number before it is
    // the expected response length, whereas in the pointer form the same position holds the data
    // length.
    return named(CAPDUCommand(m_defaultClass, 0xCA, p1, p2, le, false), "GET DATA");
}

CAPDUCommand CISOCmdBuilder::UpdateRecord(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xDC, p1, p2, data.count(), data.bytes()), "UPDATE RECORD");
}

CAPDUCommand CISOCmdBuilder::AppendRecord(unsigned char p2, const CString& text)
{
    HexData data(text);
    // P1 is fixed at 0; the caller controls only P2.
    return named(CAPDUCommand(m_defaultClass, 0xE2, 0x00, p2, data.count(), data.bytes()), "APPEND RECORD");
}

CAPDUCommand CISOCmdBuilder::ReadRecord(unsigned char p1, unsigned char p2, unsigned short le)
{
    return named(CAPDUCommand(m_defaultClass, 0xB2, p1, p2, le, false), "READ RECORD");
}

CAPDUCommand CISOCmdBuilder::DeleteRecord(unsigned char p1, unsigned char p2)
{
    // No response data is expected, so 0 stands where the read commands pass le.
    return named(CAPDUCommand(m_defaultClass, 0x32, p1, p2, 0u, false), "DELETE RECORD");
}

CAPDUCommand CISOCmdBuilder::UpdateBinary(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xD6, p1, p2, data.count(), data.bytes()), "UPDATE BINARY");
}

CAPDUCommand CISOCmdBuilder::ReadBinary(unsigned char p1, unsigned char p2, unsigned short le)
{
    return named(CAPDUCommand(m_defaultClass, 0xB0, p1, p2, le, false), "READ BINARY");
}

CAPDUCommand CISOCmdBuilder::CreateFile(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xE0, p1, p2, data.count(), data.bytes()), "CREATE FILE");
}

CAPDUCommand CISOCmdBuilder::DeleteFile(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xE4, p1, p2, data.count(), data.bytes()), "DELETE FILE");
}

CAPDUCommand CISOCmdBuilder::GetChallenge(unsigned short le)
{
    return named(CAPDUCommand(m_defaultClass, 0x84, 0x00, 0x00, le, false), "GET CHALLENGE");
}

CAPDUCommand CISOCmdBuilder::GetResponse(unsigned short le)
{
    // With T=0 a card announces waiting data by status 61xx, and this command fetches it: after 61
    // 10, le would be 16.
    return named(CAPDUCommand(m_defaultClass, 0xC0, 0x00, 0x00, le, false), "GET RESPONSE");
}

CAPDUCommand CISOCmdBuilder::SelectFile(unsigned char p1, unsigned char p2, unsigned int fid,
                                        unsigned short le)
{
    // A fid of 0 means that no file identifier is sent, and P1 and P2 alone describe the
    // selection.
    if (fid == 0)
        return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2, le, false), "SELECT FILE");
    CString text;
    // Four digits with leading zeros always make two bytes up to 0xFFFF: 0x2F becomes "002F", then
    // 00 2F. A larger fid would print more digits and stop being a two-byte identifier.
    text.Format("%04X", fid);
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2, data.count(), data.bytes(), le), "SELECT FILE");
}

CAPDUCommand CISOCmdBuilder::SelectFile(unsigned char p1, unsigned char p2, const CString& text,
                                        unsigned short le)
{
    HexData data(text);
    // le is kept in both branches; a caller that wants no response length uses
    // SelectFileNoResponse.
    if (data.empty())
        return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2, le, false), "SELECT FILE");
    return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2, data.count(), data.bytes(), le), "SELECT FILE");
}

CAPDUCommand CISOCmdBuilder::SelectFileNoResponse(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    if (data.empty())
        return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2), "SELECT FILE");
    return named(CAPDUCommand(m_defaultClass, 0xA4, p1, p2, data.count(), data.bytes()), "SELECT FILE");
}

CAPDUCommand CISOCmdBuilder::ResetRetryCounter(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0x2C, p1, p2, data.count(), data.bytes()),
                 "RESET RETRY COUNTER");
}

CAPDUCommand CISOCmdBuilder::GenerateRSAKeyPair(const CString& text)
{
    HexData data(text);
    // P1 and P2 are fixed at 0, so whatever describes the key must be in the text.
    return named(CAPDUCommand(m_defaultClass, 0x46, 0x00, 0x00, data.count(), data.bytes()),
                 "GENERATE RSA KEY PAIR");
}

CAPDUCommand CISOCmdBuilder::ReadComponent(unsigned char p1, unsigned char p2, unsigned short le)
{
    return named(CAPDUCommand(m_defaultClass, 0xB4, p1, p2, le, false), "READ COMPONENT");
}

CAPDUCommand CISOCmdBuilder::PutKey(unsigned char p1, unsigned char p2, const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0xD8, p1, p2, data.count(), data.bytes()), "PUT KEY");
}

// Both ResizeBinary forms ignore their arguments and return a default-constructed command without
// a name. A card module that can resize has to override them.
CAPDUCommand CISOCmdBuilder::ResizeBinary(unsigned short)
{
    return CAPDUCommand();
}

CAPDUCommand CISOCmdBuilder::ResizeBinary(unsigned short, unsigned short)
{
    return CAPDUCommand();
}

CAPDUCommand CISOCmdBuilder::ManageSecurityEnvironment(unsigned char p1, unsigned char p2,
                                                       const CString& text)
{
    HexData data(text);
    return named(CAPDUCommand(m_defaultClass, 0x22, p1, p2, data.count(), data.bytes()),
                 "MANAGE SECURITY ENVIRONNEMENT");
}

CAPDUCommand CISOCmdBuilder::ResetRetryCounter(unsigned char p1, unsigned char p2, unsigned short length,
                                               unsigned char* data)
{
    // Raw bytes bypass HexData, so wiping them stays with the caller. data is not looked at when
    // length is 0; otherwise it must point to length bytes.
    if (length == 0)
        return named(CAPDUCommand(m_defaultClass, 0x2C, p1, p2), "RESET RETRY COUNTER");
    return named(CAPDUCommand(m_defaultClass, 0x2C, p1, p2, length, data), "RESET RETRY COUNTER");
}

CAPDUCommand CISOCmdBuilder::ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned short length,
                                                 unsigned char* data)
{
    // Passes length and data on as they are, even when length is 0.
    return named(CAPDUCommand(m_defaultClass, 0x24, p1, p2, length, data), "CHANGE REFERENCE DATA");
}
