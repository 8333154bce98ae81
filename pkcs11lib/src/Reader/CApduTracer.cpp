/*
 * Turns APDUs and their answers into trace lines, holding back the bodies it classes as secret. A
 * command becomes a header summary, a full dump, or its first five bytes when full dumps are on
 * but the body is secret; an answer becomes a dump or its length and status word. An answer does
 * not tell which command produced it, so the caller asks hasSecretAnswer about the command and
 * passes the result to traceResponse. No state is kept between calls.
 */
#include "Reader/CApduTracer.h"

#include <cstdio>

#include "Toolbox/CLogger.h"

namespace
{

const unsigned int kInsVerify = 0x20;
const unsigned int kInsChangeReferenceData = 0x24;
const unsigned int kInsResetRetryCounter = 0x2C;
const unsigned int kInsPutData = 0xDB;
// An administrator's cryptogram and a key record: header only, whatever the card.
const unsigned int kInsExternalAuthenticate = 0x82;
const unsigned int kInsPutKey = 0xD8;
// The maker's PUT DATA, which writes key components and PIN objects.
const unsigned int kInsPutDataProprietary = 0xDA;
const unsigned int kInsGeneralAuthenticate = 0x87;
const unsigned int kInsSecurityOperation = 0x2A;
const unsigned int kP1DecipherOutput = 0x80;
const unsigned char kTagList = 0x5C;
const unsigned char kTagTemplate = 0x7C;
const unsigned char kTagResponse = 0x82;

// A GENERAL AUTHENTICATE template that carries a response (82 with data):
// an authentication value, such as the administrator's.
bool carriesResponse(LPCBYTE data, DWORD length)
{
    if (length < 2 || data[0] != kTagTemplate)
        return false;
    // The first inner tag follows the template's length field: offset 2 for a one-byte length, 3
    // after 81 and 4 after 82.
    DWORD at = 2;
    if (data[1] == 0x81)
        at = 3;
    else if (data[1] == 0x82)
        at = 4;
    // Steps from one tag to the next. 7C 0A 82 08 ... finds tag 82 with 8 bytes and returns true;
    // 7C 02 82 00 only asks for a response, so the offset moves to 4 and the walk ends with false.
    // A length that runs past the buffer also ends the walk.
    while (at + 2 <= length)
    {
        const unsigned char tag = data[at];
        DWORD valueLength = data[at + 1];
        DWORD header = 2;
        if (valueLength == 0x81 && at + 3 <= length)
        {
            valueLength = data[at + 2];
            header = 3;
        }
        else if (valueLength == 0x82 && at + 4 <= length)
        {
            valueLength = (static_cast<DWORD>(data[at + 2]) << 8) | data[at + 3];
            header = 4;
        }
        if (tag == kTagResponse && valueLength != 0)
            return true;
        at += header + valueLength;
    }
    return false;
}

// The format must take exactly one unsigned int. The longest text used here, " (4294967295
// bytes)", has 19 characters and fits the 32-byte part; snprintf would cut anything longer.
void append(std::string& text, const char* format, unsigned int value)
{
    char part[32];
    std::snprintf(part, sizeof(part), format, value);
    text += part;
}

} // namespace

bool CApduTracer::isPinCommand(unsigned int ins)
{
    return ins == kInsVerify || ins == kInsChangeReferenceData || ins == kInsResetRetryCounter;
}

bool CApduTracer::isSecretCommand(LPCBYTE command, DWORD length)
{
    // Fewer than six bytes cannot hold a header, a length and a data byte, so there is no body to
    // hide.
    if (command == nullptr || length < 6)
        return false;
    if (isPinCommand(command[1]) || command[1] == kInsExternalAuthenticate || command[1] == kInsPutKey ||
        command[1] == kInsPutDataProprietary)
        return true;
    if (command[1] == kInsGeneralAuthenticate)
    {
        // A zero fifth byte with more than seven bytes means extended coding: Lc is in bytes 5 and
        // 6 and the data starts at 7. Otherwise Lc is byte 4 and the data starts at 5.
        const DWORD data = (command[4] == 0 && length > 7) ? 7 : 5;
        return length > data && carriesResponse(command + data, length - data);
    }
    if (command[1] != kInsPutData || command[2] != 0x3F || command[3] != 0xFF)
        return false;
    // Only a data object named by its tag list is shown: key imports
    // (5C 02 KR AI), security data objects and the pieces of a chained
    // write, whose bytes cannot be told from key components, are not.
    const DWORD data = (command[4] == 0 && length > 7) ? 7 : 5;
    // Anything that cannot be recognised as a tag list counts as secret. The length test also
    // keeps the read of command[data + 2] below in range.
    if (length < data + 3 || command[data] != kTagList)
        return true;
    // 5C 03 5F C1 02 and 5C 01 7E are shown. With two bytes, 7F 49 is shown because the low five
    // bits of 7F are all set, while 5C 02 B6 ... is hidden because B6 & 1F is 16.
    const unsigned char listLength = command[data + 1];
    if (listLength == 0x01 || listLength == 0x03)
        return false;
    // A two-byte list whose first byte opens no two-byte tag names a key.
    return !(listLength == 0x02 && (command[data + 2] & 0x1F) == 0x1F);
}

bool CApduTracer::hasSecretAnswer(LPCBYTE command, DWORD length)
{
    if (command == nullptr || length < 4)
        return false;
    // The whole GENERAL AUTHENTICATE instruction counts, whatever its template holds. For
    // instruction 2A, P1 decides: 2A 80 86 is secret, 2A 9E 9A is not.
    return command[1] == kInsGeneralAuthenticate ||
           (command[1] == kInsSecurityOperation && command[2] == kP1DecipherOutput);
}

std::string CApduTracer::describeCommand(LPCBYTE command, DWORD length)
{
    std::string text;
    if (command == nullptr || length < 4)
    {
        append(text, "%u bytes", static_cast<unsigned int>(length));
        return text;
    }
    for (int i = 0; i < 4; ++i)
        append(text, i == 0 ? "%.2X" : " %.2X", command[i]);

    // The lengths as ISO 7816-4 codes them, short and extended.
    bool known = true;
    unsigned int lc = 0;
    unsigned int le = 0;
    bool hasLc = false;
    bool hasLe = false;
    // With five bytes the last one is Le, and 0 stands for 256.
    if (length == 5)
    {
        hasLe = true;
        le = command[4] == 0 ? 256 : command[4];
    }
    else if (length > 5 && command[4] != 0)
    {
        hasLc = true;
        lc = command[4];
        // One byte beyond header, Lc and data is Le. 00 A4 04 00 07, seven data bytes and 00 make
        // 13 = 6 + 7 bytes, giving "Lc=7 Le=256".
        if (length == 6 + lc)
        {
            hasLe = true;
            le = command[length - 1] == 0 ? 256 : command[length - 1];
        }
        else if (length != 5 + lc)
        {
            known = false;
        }
    }
    else if (length == 7)
    {
        // Seven bytes with a zero fifth byte carry no data, just a two-byte Le in which 00 00
        // means 65536.
        hasLe = true;
        le = (static_cast<unsigned int>(command[5]) << 8) | command[6];
        if (le == 0)
            le = 65536;
    }
    else if (length > 7)
    {
        hasLc = true;
        lc = (static_cast<unsigned int>(command[5]) << 8) | command[6];
        if (length == 9 + lc)
        {
            hasLe = true;
            le = (static_cast<unsigned int>(command[length - 2]) << 8) | command[length - 1];
            if (le == 0)
                le = 65536;
        }
        else if (length != 7 + lc)
        {
            known = false;
        }
    }
    else if (length != 4)
    {
        // Reached by six bytes whose fifth is zero, which fits neither coding. Four bytes are a
        // bare header and stay known.
        known = false;
    }
    if (!known)
    {
        append(text, " (%u bytes)", static_cast<unsigned int>(length));
        return text;
    }
    if (hasLc)
        append(text, " Lc=%u", lc);
    if (hasLe)
        append(text, " Le=%u", le);
    return text;
}

void CApduTracer::traceCommand(LPCBYTE command, DWORD length, bool fullDump)
{
    CLogger* logger = VELKA_LOGGER;
    if (!fullDump)
    {
        logger->writeLogs(SEV_DEBUG, "APDU : %s", describeCommand(command, length).c_str());
        return;
    }
    // A true result implies a non-null command of at least six bytes, so the five bytes read below
    // exist.
    if (isSecretCommand(command, length))
    {
        logger->writeLogs(SEV_DEBUG, "APDU : %.2X %.2X %.2X %.2X %.2X ...", command[0], command[1],
                          command[2], command[3], command[4]);
        return;
    }
    logger->writeHeadedBufferLogs(SEV_DEBUG, "APDU :", const_cast<LPBYTE>(command),
                                  static_cast<unsigned int>(length));
}

void CApduTracer::traceResponse(LPCBYTE response, DWORD length, bool fullDump, bool secretAnswer)
{
    CLogger* logger = VELKA_LOGGER;
    if (fullDump && !secretAnswer)
    {
        logger->writeHeadedBufferLogs(SEV_DEBUG, "Return : ", const_cast<LPBYTE>(response),
                                      static_cast<unsigned int>(length));
        return;
    }
    if (response == nullptr || length < 2)
    {
        logger->writeLogs(SEV_DEBUG, "Return : %u bytes", static_cast<unsigned int>(length));
        return;
    }
    // The status word is the last two bytes, so length must be the count received, not the buffer
    // size: 256 data bytes and 90 00 give "258 bytes, SW 9000".
    logger->writeLogs(SEV_DEBUG, "Return : %u bytes, SW %.2X%.2X", static_cast<unsigned int>(length),
                      response[length - 2], response[length - 1]);
}
