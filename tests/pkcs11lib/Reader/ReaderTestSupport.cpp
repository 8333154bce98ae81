/*
 * Stands in for the card and for the PC/SC service, so that reader code runs without hardware. At
 * the upper level a scripted reader replaces the raw exchange: queued answers go out in order and
 * what was sent is kept for the test to inspect. At the lower level a table of fake SCard
 * functions works on one shared object, g_fake, from which they take queued results and in which
 * they count calls. A test installs the table first, which clears that object, then queues
 * results, runs the reader and uninstalls at the end.
 */
#include "ReaderTestSupport.h"

#include <cstdio>
#include <cstring>

// Characters that are not hex digits are skipped wherever they stand, so "6C 10" and "6C10" both
// give two bytes. A digit left without a partner at the end is dropped.
Bytes hex(const char* text)
{
    Bytes bytes;
    int nibbles = 0;
    unsigned char value = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        int digit = -1;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        if (digit < 0)
            continue;
        value = static_cast<unsigned char>((value << 4) | digit);
        if (++nibbles == 2)
        {
            bytes.push_back(value);
            nibbles = 0;
            value = 0;
        }
    }
    return bytes;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    // Room for a space, two digits and the terminating null, the longest piece written per byte.
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        std::snprintf(part, sizeof(part), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += part;
    }
    return text;
}

CScriptedReader::CScriptedReader(DWORD protocol) : CStubReader(protocol) {}

// With no card inserted the state stays as it was; only success moves it to READER_CONNECTED.
unsigned int CScriptedReader::powerOn()
{
    if (!m_cardInserted)
        return SCARD_E_NO_SMARTCARD;
    m_state = READER_CONNECTED;
    return 0;
}

unsigned int CScriptedReader::powerOff(DWORD)
{
    ++m_powerOffs;
    m_state = READER_OPENED;
    return 0;
}

// On entry *responseLength is the room the caller offers, and it is recorded before the answer
// overwrites it. A scripted failure returns with the response and its length untouched.
unsigned int CScriptedReader::transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                                           LPDWORD responseLength)
{
    m_sent.push_back({Bytes(command, command + commandLength), *responseLength});
    // Used when the queue is empty. Unless answerForever was called it holds no bytes, so the
    // exchange succeeds with length 0.
    Answer next{m_forever, 0};
    if (!m_answers.empty())
    {
        next = m_answers.front();
        m_answers.pop_front();
    }
    if (next.status != 0)
        return next.status;
    // A card answering more than asked is cut, as the service does.
    const DWORD length = next.bytes.size() < *responseLength ? next.bytes.size() : *responseLength;
    if (length > 0)
        memcpy(response, next.bytes.data(), length);
    *responseLength = length;
    return 0;
}

namespace
{

// Queued results are used up first in, first out; an empty queue means success. A test therefore
// scripts only the calls that are to fail, plus the successes that come before them.
LONG take(std::deque<LONG>& queue)
{
    if (queue.empty())
        return SCARD_S_SUCCESS;
    const LONG result = queue.front();
    queue.pop_front();
    return result;
}

FakePcsc g_fake;

// Handles count up from nextContext on success only, so the first is 0x1000 and the next 0x1001. A
// failure hands back 0 and uses up no handle.
LONG fakeEstablish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.establishCalls;
    const LONG result = take(f.establish);
    *context = result == SCARD_S_SUCCESS ? f.nextContext++ : 0;
    return result;
}

LONG fakeRelease(SCARDCONTEXT)
{
    ++FakePcsc::instance().releaseCalls;
    return SCARD_S_SUCCESS;
}

LONG fakeIsValid(SCARDCONTEXT)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.isValidCalls;
    return take(f.isValid);
}

// The handle comes from the call count, which includes failed calls: a failure followed by a
// success yields 0x2002.
LONG fakeConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.connectCalls;
    const LONG result = take(f.connect);
    if (result == SCARD_S_SUCCESS)
    {
        *card = 0x2000 + f.connectCalls;
        *protocol = f.protocol;
    }
    return result;
}

LONG fakeReconnect(SCARDHANDLE, DWORD, DWORD, DWORD disposition, LPDWORD protocol)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.reconnectCalls;
    // Recorded before the result is taken, so a failed reconnect shows its disposition too.
    f.reconnectDispositions.push_back(disposition);
    const LONG result = take(f.reconnect);
    if (result == SCARD_S_SUCCESS)
        *protocol = f.protocol;
    return result;
}

LONG fakeDisconnect(SCARDHANDLE, DWORD)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.disconnectCalls;
    return take(f.disconnect);
}

LONG fakeBegin(SCARDHANDLE)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.beginCalls;
    return take(f.begin);
}

LONG fakeEnd(SCARDHANDLE, DWORD)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.endCalls;
    return take(f.end);
}

LONG fakeStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol, LPBYTE atr, LPDWORD atrLength)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.statusCalls;
    const LONG result = take(f.status);
    if (result != SCARD_S_SUCCESS)
        return result;
    *state = SCARD_SPECIFIC;
    *protocol = f.protocol;
    // State and protocol are already written when a short ATR buffer is refused.
    if (*atrLength < f.atr.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    memcpy(atr, f.atr.data(), f.atr.size());
    *atrLength = f.atr.size();
    return SCARD_S_SUCCESS;
}

// Gives all readers asked about the same state and returns at once, whatever the timeout.
LONG fakeGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count)
{
    for (DWORD i = 0; i < count; ++i)
        states[i].dwEventState = FakePcsc::instance().eventState;
    return SCARD_S_SUCCESS;
}

LONG fakeTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE receive,
                  LPDWORD receiveLength)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.transmitCalls;
    const LONG result = take(f.transmit);
    if (result != SCARD_S_SUCCESS)
        return result;
    if (*receiveLength < f.transmitAnswer.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    // An empty vector may return a null data pointer, which memcpy must not be given.
    if (!f.transmitAnswer.empty())
        memcpy(receive, f.transmitAnswer.data(), f.transmitAnswer.size());
    *receiveLength = f.transmitAnswer.size();
    return SCARD_S_SUCCESS;
}

LONG fakeControl(SCARDHANDLE, DWORD code, LPCVOID, DWORD, LPVOID receive, DWORD receiveLength,
                 LPDWORD returned)
{
    FakePcsc& f = FakePcsc::instance();
    ++f.controlCalls;
    f.lastControlCode = code;
    const LONG result = take(f.control);
    if (result != SCARD_S_SUCCESS)
        return result;
    if (receiveLength < f.controlAnswer.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!f.controlAnswer.empty())
        memcpy(receive, f.controlAnswer.data(), f.controlAnswer.size());
    *returned = f.controlAnswer.size();
    return SCARD_S_SUCCESS;
}

LONG fakeGetAttrib(SCARDHANDLE, DWORD, LPBYTE, LPDWORD)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

const SCARD_IO_REQUEST kT0 = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1 = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

// The entries are matched by position, so their order has to follow the member order of CPcscApi.
const CPcscApi kFakeTable = {
    fakeEstablish,  fakeRelease, fakeIsValid,   fakeConnect, fakeReconnect,
    fakeDisconnect, fakeBegin,   fakeEnd,       fakeStatus,  fakeGetStatusChange,
    fakeTransmit,   fakeControl, fakeGetAttrib, &kT0,        &kT1,
    nullptr,        nullptr,
};

} // namespace

FakePcsc& FakePcsc::instance()
{
    return g_fake;
}

const CPcscApi& FakePcsc::table()
{
    return kFakeTable;
}

// Assigning a fresh object in place keeps references from instance() valid, but drops results
// queued before the call. Scripts must be set up after it.
FakePcsc& FakePcsc::install()
{
    g_fake = FakePcsc();
    CPcscApi::set(&kFakeTable);
    return g_fake;
}

// The counters in g_fake are left alone and can still be read afterwards.
void FakePcsc::uninstall()
{
    CPcscApi::set(nullptr);
}

int CCaptureLog::writeLog(unsigned int, const char* format, va_list args)
{
    // A formatted line longer than 4,095 characters is cut; the overload that takes finished text
    // has no such limit.
    char line[4096];
    std::vsnprintf(line, sizeof(line), format, args);
    text += m_header + line + "\n";
    return 1;
}

int CCaptureLog::writeLog(unsigned int, const char* line)
{
    text += m_header + line + "\n";
    return 1;
}
