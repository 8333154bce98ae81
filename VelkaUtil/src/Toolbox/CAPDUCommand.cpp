/*
 * Builds smart card command APDUs and reads their fields back from the raw bytes. The constructors
 * that take header bytes pass them to encode, which lays out header, Lc, data and Le, records
 * whether the long form was used and stores the result in the base buffer. Getters and setters
 * then derive each position from the current length and m_extended, so that flag must agree with
 * the bytes. A missing Lc or Le reads as NONE. m_case is set at construction or copied with the
 * object and does not follow later edits of the bytes.
 */
#include "Toolbox/CAPDUCommand.h"

#include <cstring>

// Starts as five zero bytes with case 0, which matches none of the four APDU cases, so CastToCase3
// refuses it.
CAPDUCommand::CAPDUCommand() : CBuffer(5), m_extended(false), m_case(0)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
}

CAPDUCommand::CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2)
    : CBuffer(0), m_extended(false), m_case(1)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
    // Case 1 carries a zero P3.
    encode(cla, ins, p1, p2, false, 0, nullptr, true, 0, false);
}

CAPDUCommand::CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                           unsigned int le, bool forceExtended)
    : CBuffer(0), m_extended(false), m_case(2)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
    // An le of 256 or more switches to the extended form here: 256 gives the tail 00 01 00, while
    // 255 stays a single FF.
    encode(cla, ins, p1, p2, false, 0, nullptr, true, le, forceExtended || le >= 256);
}

CAPDUCommand::CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                           unsigned int lc, unsigned char* data)
    : CBuffer(0), m_extended(false), m_case(3)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
    encode(cla, ins, p1, p2, true, lc, data, false, 0, lc >= 256);
}

CAPDUCommand::CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                           unsigned int lc, unsigned char* data, unsigned int le)
    : CBuffer(0), m_extended(false), m_case(4)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
    // Only lc selects the extended form. With a short lc, an le of 256 is cut to the byte 00,
    // which ISO 7816-4 reads as 256.
    encode(cla, ins, p1, p2, true, lc, data, true, le, lc >= 256);
}

CAPDUCommand::CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                           unsigned int lc, unsigned char* data, unsigned int le, bool forceExtended)
    : CBuffer(0), m_extended(false), m_case(4)
{
    memset(m_cmdName, 0, sizeof(m_cmdName));
    encode(cla, ins, p1, p2, true, lc, data, true, le, forceExtended || lc >= 256);
}

CAPDUCommand::CAPDUCommand(const CAPDUCommand& other)
    : CBuffer(other), m_extended(other.m_extended), m_case(other.m_case), m_secretAnswer(other.m_secretAnswer)
{
    memcpy(m_cmdName, other.m_cmdName, sizeof(m_cmdName));
}

CAPDUCommand::~CAPDUCommand() {}

CAPDUCommand& CAPDUCommand::operator=(const CAPDUCommand& other)
{
    CopyObject(other);
    return *this;
}

void CAPDUCommand::CopyObject(const CAPDUCommand& other)
{
    // The qualified base assignment at the end copies just the bytes; a plain assignment here
    // would call operator= and come straight back into this method.
    if (this == &other)
        return;
    m_extended = other.m_extended;
    m_case = other.m_case;
    m_secretAnswer = other.m_secretAnswer;
    m_secretData = other.m_secretData;
    memcpy(m_cmdName, other.m_cmdName, sizeof(m_cmdName));
    CBuffer::operator=(other);
}

void CAPDUCommand::encode(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                          bool withLc, unsigned int lc, const unsigned char* data, bool withLe,
                          unsigned int le, bool extended)
{
    // The extended Lc takes three bytes, 00 and a two-byte value. The extended Le takes two after
    // an Lc but three when alone. For lc 300 with Le the total is 4 + 3 + 300 + 2 = 309; in short
    // form lc 2 with Le gives 4 + 1 + 2 + 1 = 8.
    const unsigned int lcBytes = withLc ? (extended ? 3 : 1) : 0;
    const unsigned int leBytes = withLe ? (extended ? (withLc ? 2 : 3) : 1) : 0;
    const unsigned int total = 4 + lcBytes + (withLc ? lc : 0) + leBytes;

    CBuffer bytes(static_cast<int>(total));
    unsigned char* p = bytes.GetLPBYTE();
    p[0] = cla;
    p[1] = ins;
    p[2] = p1;
    p[3] = p2;
    unsigned int pos = 4;
    if (withLc)
    {
        if (extended)
        {
            // The leading 00 marks the long form; lc 300 becomes 00 01 2C.
            p[pos++] = 0;
            p[pos++] = static_cast<unsigned char>(lc >> 8);
        }
        p[pos++] = static_cast<unsigned char>(lc);
        // With lc above zero and null data the field keeps its length and stays zero, because the
        // buffer was allocated zeroed.
        if (lc > 0 && data != nullptr)
            memcpy(p + pos, data, lc);
        pos += lc;
    }
    if (withLe)
    {
        if (extended)
        {
            // A lone extended Le is announced by its own 00.
            if (!withLc)
                p[pos++] = 0;
            p[pos++] = static_cast<unsigned char>(le >> 8);
        }
        p[pos++] = static_cast<unsigned char>(le);
    }
    // The getters cannot tell the two forms apart from the bytes alone, so the choice is kept with
    // them.
    m_extended = extended;
    SetBuffer(bytes);
}

unsigned int CAPDUCommand::headerByte(int index) const
{
    // An empty command gives NONE, but one that is shorter than the index gives 0xFF from the
    // const operator[].
    if (GetLength() <= 0)
        return NONE;
    return (*this)[index];
}

unsigned int CAPDUCommand::GetCLA() const
{
    return headerByte(0);
}

unsigned int CAPDUCommand::GetINS() const
{
    return headerByte(1);
}

unsigned int CAPDUCommand::GetP1() const
{
    return headerByte(2);
}

unsigned int CAPDUCommand::GetP2() const
{
    return headerByte(3);
}

void CAPDUCommand::SetCLA(unsigned int cla)
{
    // NONE is ignored, so the result of GetCLA on an empty command can be passed in without being
    // cut to FF.
    if (cla == NONE || GetLength() <= 0)
        return;
    GetLPBYTE()[0] = static_cast<unsigned char>(cla);
}

unsigned int CAPDUCommand::GetLc() const
{
    const int length = GetLength();
    const unsigned char* p = GetLPBYTE();
    // Up to five bytes there is a header and at most one more byte, which GetLe treats as Le, so
    // no Lc is reported.
    if (length <= 5)
        return NONE;
    if (!m_extended)
        return p[4];
    // Seven extended bytes are the header, a 00 and a two-byte Le, again without Lc.
    if (length <= 7)
        return NONE;
    return (static_cast<unsigned int>(p[5]) << 8) | p[6];
}

// Rewrites the length field only; the data, the buffer size and m_case stay as they were. GetData
// and GetLe compare the new value with the bytes held.
void CAPDUCommand::SetLc(unsigned int lc)
{
    const int length = GetLength();
    unsigned char* p = GetLPBYTE();
    if (!m_extended)
    {
        if (length >= 5)
            p[4] = static_cast<unsigned char>(lc);
        return;
    }
    if (length >= 7)
    {
        p[4] = 0;
        p[5] = static_cast<unsigned char>(lc >> 8);
        p[6] = static_cast<unsigned char>(lc);
    }
}

unsigned int CAPDUCommand::dataOffset() const
{
    return m_extended ? 7 : 5;
}

unsigned char* CAPDUCommand::GetData() const
{
    const unsigned int lc = GetLc();
    if (lc == NONE)
        return nullptr;
    // An Lc rewritten beyond the bytes held must not lead readers past the end.
    if (static_cast<unsigned long long>(dataOffset()) + lc > static_cast<unsigned long long>(GetLength()))
        return nullptr;
    return GetLPBYTE() + dataOffset();
}

unsigned int CAPDUCommand::GetLe() const
{
    const int length = GetLength();
    const unsigned char* p = GetLPBYTE();
    if (length < 5)
        return NONE;
    // Byte 4 counts as Le when nothing follows it, so a case 1 command with its zero P3 reports 0,
    // not NONE.
    if (!m_extended && length == 5)
        return p[4];
    if (m_extended && length == 7)
        return (static_cast<unsigned int>(p[5]) << 8) | p[6];

    const unsigned int lc = GetLc();
    if (lc == NONE)
        return NONE;
    // Le sits right after the data. For 00 CB 00 00 02 5C 00 00, Lc is 2, so pos is 5 + 2 = 7 and
    // the eighth byte is Le. Without that byte, 7 + 1 exceeds the length 7 and the result is NONE.
    // The 64-bit sum cannot wrap.
    const unsigned long long pos = dataOffset() + static_cast<unsigned long long>(lc);
    const unsigned long long width = m_extended ? 2 : 1;
    if (pos + width > static_cast<unsigned long long>(length))
        return NONE;
    if (!m_extended)
        return p[pos];
    return (static_cast<unsigned int>(p[pos]) << 8) | p[pos + 1];
}

void CAPDUCommand::SetLe(unsigned char le)
{
    const int length = GetLength();
    unsigned char* p = GetLPBYTE();
    if (length <= 0)
        return;
    // Takes the end of the buffer to be Le, so the command must already have that field; otherwise
    // this overwrites data or header.
    p[length - 1] = le;
    if (m_extended && length >= 2)
        p[length - 2] = 0;
}

bool CAPDUCommand::IsExtented() const
{
    return m_extended;
}

int CAPDUCommand::GetCase() const
{
    return m_case;
}

void CAPDUCommand::SetCmdName(const char* name)
{
    if (name == nullptr)
        return;
    const size_t length = strnlen(name, sizeof(m_cmdName));
    // A name of 256 characters or more is dropped whole and the earlier name stays; 255 still
    // leaves room for the terminator.
    if (length >= sizeof(m_cmdName))
        return;
    memset(m_cmdName, 0, sizeof(m_cmdName));
    memcpy(m_cmdName, name, length);
}

const char* CAPDUCommand::GetCmdName() const
{
    return m_cmdName;
}

// Gives the same command without Le. On failure out is left untouched.
bool CAPDUCommand::CastToCase3(CAPDUCommand& out)
{
    if (m_case != 4)
        return false;
    const unsigned int lc = GetLc();
    unsigned char* data = GetData();
    if (lc == NONE || (lc > 0 && data == nullptr))
        return false;
    // The form is chosen anew from lc, so a command forced to extended with 16 data bytes comes
    // out short.
    CAPDUCommand case3(static_cast<unsigned char>(GetCLA()), static_cast<unsigned char>(GetINS()),
                       static_cast<unsigned char>(GetP1()), static_cast<unsigned char>(GetP2()), lc, data);
    case3.SetCmdName(m_cmdName);
    out = case3;
    return true;
}
