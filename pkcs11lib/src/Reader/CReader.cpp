/*
 * Carries APDUs to a card on top of transmitData(), and keeps the reader's name, ATR, versions and
 * connection state. Both transmitAPDU() forms fit the command to the card's protocol and split off
 * the status word; the one with a response buffer also follows GET RESPONSE chains and repeats a
 * command sent with a wrong Le. The secure forms prepare a session through the card module and
 * then use that same path. The protocol must be known before an exchange, and m_sessionBuffer
 * carries the session's bytes from opening to wrapping.
 */
#include "Reader/CReader.h"

#include <cstring>
#include <vector>

#include "ICardModuleBase.h"
#include "Reader/CApduTracer.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CUtils.h"

namespace
{

// Marks the reader's exchange as answering a secret, or as carrying one,
// while one command and its GET RESPONSE chain go out.
class SecretAnswerScope
{
public:
    // A nested scope can only raise the flag, not clear it: an ordinary command sent inside a
    // secret exchange stays marked. The destructor puts back the value found here, on early
    // returns too.
    SecretAnswerScope(bool& flag, bool secret) : m_flag(flag), m_previous(flag) { m_flag = m_flag || secret; }
    ~SecretAnswerScope() { m_flag = m_previous; }
    SecretAnswerScope(const SecretAnswerScope&) = delete;
    SecretAnswerScope& operator=(const SecretAnswerScope&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

const unsigned char kInsGetResponse = 0xC0;
const unsigned char kSw1MoreData = 0x61;
const unsigned char kSw1WrongLe = 0x6C;
const unsigned char kClassOfCommand = 0x60;
const unsigned char kSecureMessagingClass = 0x0C;
const unsigned int kStatusReceiveSize = 4096;
const unsigned int kDecryptOutputSize = 4096;

// True for an unprotected PIN command that really has a data field. A case 3 command with Lc 0, or
// a bare header that only asks for the retry state, holds no PIN and needs no overwriting
// afterwards.
bool isPinCarrying(const CAPDUCommand& command, bool isProtected)
{
    if (isProtected || command.GetLength() < 5 || !CApduTracer::isPinCommand(command.GetINS()))
        return false;
    const unsigned int lc = command.GetLc();
    return command.GetCase() == 3 && lc != CAPDUCommand::NONE && lc != 0;
}

// Moves the last two bytes from the data into the status: 01 02 90 00 leaves 01 02 and gives
// status 0x9000. With fewer than two bytes the status becomes empty and the data stays as it is.
void takeStatusWord(CBuffer& gathered, CAPDUResponse& status)
{
    const int length = gathered.GetLength();
    if (length < 2)
    {
        status.SetLength(0);
        return;
    }
    unsigned char sw[2] = {gathered[length - 2], gathered[length - 1]};
    status.SetBuffer(sw, 2);
    status.SetStatus((static_cast<unsigned long>(sw[0]) << 8) | sw[1]);
    gathered.SetLength(length - 2);
}

} // namespace

// The protocol starts at a value that equals neither T=0 nor T=1, so no protocol-specific handling
// applies until a real one is stored. The reference count starts at 1, which is the creator's own
// reference.
CReader::CReader()
    : m_pManufacturer(nullptr), m_hardwareVersionMajor(0), m_hardwareVersionMinor(0),
      m_firmwareVersionMajor(0), m_firmwareVersionMinor(0), m_state(READER_CLOSED),
      m_cardProtocol(0xFFFFFFFF), m_atrLength(0), m_readerInfoCollected(0), m_shareMode(SCARD_SHARE_SHARED),
      m_lastStatus(0), m_slotIndex(0), m_transactionCount(0), m_protectedAuthenticationPath(0),
      m_contactless(0), m_sessionBuffer(8), m_refCount(1)
{
    memset(m_szName, 0, sizeof(m_szName));
    memset(m_atr, 0, sizeof(m_atr));
}

CReader::~CReader()
{
    delete[] m_pManufacturer;
    m_pManufacturer = nullptr;
}

long CReader::AddRef()
{
    return ++m_refCount;
}

long CReader::Release()
{
    // The count is kept in a local because the member is gone once the object deletes itself.
    const long count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

// Sends a SELECT whose data field is lc zero bytes, the same length as the PIN command's data, so
// that a buffer holding the last command is overwritten across the whole span of the PIN.
void CReader::overwritePinBuffer(unsigned int lc)
{
    std::vector<unsigned char> zeros(lc, 0);
    CAPDUCommand select(0x00, 0xA4, 0x02, 0x00, lc, zeros.data());
    unsigned char answer[256];
    DWORD answerLength = sizeof(answer);
    // Its outcome does not change the PIN command's.
    transmitData(select.GetLPBYTE(), static_cast<DWORD>(select.GetLength()), answer, &answerLength);
}

// Appends the remaining parts of an answer to what the caller has gathered, one GET RESPONSE per
// round, until a status other than 61xx arrives. That final status word is left at the end of the
// data for takeStatusWord(). A capacity of 0 sets no caller limit; kMaxChainBytes and
// kMaxChainRounds still stop a card that never ends its chain.
unsigned int CReader::getResponseChain(const CAPDUCommand& command, unsigned char getResponseClass,
                                       unsigned int le, CBuffer& gathered, unsigned int capacity)
{
    // The value 0x60 is a marker for reusing the command's own class; another value is sent as the
    // class itself.
    const unsigned char cla =
        getResponseClass == kClassOfCommand ? static_cast<unsigned char>(command.GetCLA()) : getResponseClass;
    for (unsigned int round = 0; round < kMaxChainRounds; ++round)
    {
        unsigned char getResponse[5] = {cla, kInsGetResponse, 0x00, 0x00, static_cast<unsigned char>(le)};
        unsigned char answer[260];
        // An Le of 0 asks for 256 bytes, so at most 258 are expected with the status word, which
        // fits the 260-byte buffer.
        DWORD answerLength = (le == 0 ? 256 : le) + 2;
        const unsigned int result = transmitData(getResponse, sizeof(getResponse), answer, &answerLength);
        if (result != 0)
            return result;
        if (answerLength > sizeof(answer))
            answerLength = sizeof(answer);
        // A part without a status word cannot end or carry on the chain.
        if (answerLength < 2)
        {
            CUtils::SecureZeroMemory(answer, sizeof(answer));
            return SCARD_E_UNEXPECTED;
        }
        const bool more = answer[answerLength - 2] == kSw1MoreData;
        // An intermediate 61xx is dropped, since it would otherwise end up in the middle of the
        // data.
        const unsigned int adding = more ? answerLength - 2 : answerLength;
        // The limit is tested before appending. With a capacity of 258 and 256 bytes gathered, a
        // last part of 2 bytes plus its status word makes 260 and is refused.
        const unsigned long long total = static_cast<unsigned long long>(gathered.GetLength()) + adding;
        // The status word of the last answer travels with the data.
        if ((capacity != 0 && total > capacity) || total > kMaxChainBytes + 2)
        {
            CUtils::SecureZeroMemory(answer, sizeof(answer));
            return SCARD_E_UNEXPECTED;
        }
        if (adding > 0)
            gathered += CBuffer(answer, static_cast<int>(adding));
        // Read before the buffer is wiped, as the next round needs it.
        const unsigned int nextLe = answer[answerLength - 1];
        CUtils::SecureZeroMemory(answer, sizeof(answer));
        if (!more)
            return 0;
        le = nextLe;
    }
    return SCARD_E_UNEXPECTED;
}

// The length of the response on entry is the receive capacity, and it must leave room for the
// status word. On return the response holds data only and the status holds the two status bytes.
unsigned int CReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                                   unsigned char getResponseClass, bool isProtected, bool overwrite)
{
    SecretAnswerScope secret(m_secretAnswerExchange, command.HasSecretAnswer());
    SecretAnswerScope secretData(m_secretDataExchange, command.HasSecretData());
    const bool pinCarrying = isPinCarrying(command, isProtected);
    const bool t0 = m_cardProtocol == SCARD_PROTOCOL_T0;
    const bool t1 = m_cardProtocol == SCARD_PROTOCOL_T1;
    DWORD sendLength = command.GetLength() > 0 ? static_cast<DWORD>(command.GetLength()) : 0;
    if (t0)
    {
        // T=0 cannot send data and Le in one command, so a case 4 command goes out without its
        // last byte: 00 A4 04 00 02 3F 00 00 is sent as 7 bytes. The card then announces its
        // answer with 61xx.
        if (command.GetCase() == 4)
            sendLength -= 1;
        else if (command.GetCase() == 1 && sendLength == 5)
            sendLength = 4;
    }

    const unsigned int capacity =
        response.GetLength() > 0 ? static_cast<unsigned int>(response.GetLength()) : 0;
    DWORD received = capacity;
    unsigned int result = transmitData(command.GetLPBYTE(), sendLength, response.GetLPBYTE(), &received);
    // Done before the result is looked at, so the PIN is overwritten after a failed exchange as
    // well. The answer goes to a buffer of its own and leaves the response untouched.
    if (pinCarrying && overwrite)
        overwritePinBuffer(command.GetLc());
    if (result != 0)
        return result;
    if (received > capacity)
        received = capacity;

    CBuffer gathered(response.GetLPBYTE(), static_cast<int>(received));
    // Under T=1 the 61xx may follow a first part of data, which is kept while only the status word
    // is cut off. Under T=0 it comes alone, so the chain starts with nothing gathered.
    if (t1 && received >= 2 && gathered[received - 2] == kSw1MoreData)
    {
        const unsigned int le = gathered[received - 1];
        gathered.SetLength(static_cast<int>(received - 2));
        result = getResponseChain(command, getResponseClass, le, gathered, capacity);
    }
    else if (t0 && received == 2 && gathered[0] == kSw1MoreData)
    {
        const unsigned int le = gathered[1];
        gathered.Empty();
        result = getResponseChain(command, getResponseClass, le, gathered, capacity);
    }
    else if (t0 && received == 2 && gathered[0] == kSw1WrongLe && gathered[1] != 0)
    {
        // The card names the right length in the second byte: 6C 10 sets Le to 16 and repeats the
        // command with room for 18 bytes, or the capacity if smaller. The caller's command keeps
        // the new Le. The command is repeated once only, and 6C 00 is passed on as a status.
        const unsigned int le = gathered[1];
        command.SetLe(static_cast<unsigned char>(le));
        DWORD resendCapacity = le + 2 < capacity ? le + 2 : capacity;
        result = transmitData(command.GetLPBYTE(), sendLength, response.GetLPBYTE(), &resendCapacity);
        if (resendCapacity > capacity)
            resendCapacity = capacity;
        if (result == 0)
            gathered.SetBuffer(response.GetLPBYTE(), static_cast<int>(resendCapacity));
        else
            gathered.Empty();
    }

    takeStatusWord(gathered, status);
    response.SetBuffer(gathered);
    return result;
}

// For callers that want the status word alone. Data in the answer is discarded and a 61xx is
// returned as it stands, without fetching the rest. When the transmission fails, the status is
// left as the caller passed it.
unsigned int CReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                                   bool overwrite)
{
    SecretAnswerScope secret(m_secretAnswerExchange, command.HasSecretAnswer());
    SecretAnswerScope secretData(m_secretDataExchange, command.HasSecretData());
    const bool pinCarrying = isPinCarrying(command, isProtected);
    const bool t0 = m_cardProtocol == SCARD_PROTOCOL_T0;
    LPCBYTE send = command.GetLPBYTE();
    DWORD sendLength = command.GetLength() > 0 ? static_cast<DWORD>(command.GetLength()) : 0;
    unsigned char header[5] = {0, 0, 0, 0, 0};
    // A bare header is padded to five bytes for T=0: 00 44 00 00 goes out as 00 44 00 00 00. The
    // copy is needed because the command's own buffer holds only four.
    if (t0 && sendLength == 4)
    {
        memcpy(header, send, 4);
        send = header;
        sendLength = sizeof(header);
    }
    else if (t0 && command.GetCase() == 4)
    {
        sendLength -= 1;
    }

    std::vector<unsigned char> answer(kStatusReceiveSize);
    DWORD received = kStatusReceiveSize;
    const unsigned int result = transmitData(send, sendLength, answer.data(), &received);
    if (pinCarrying && overwrite)
        overwritePinBuffer(command.GetLc());
    if (result == 0)
    {
        if (received > kStatusReceiveSize)
            received = kStatusReceiveSize;
        // An answer shorter than two bytes leaves this empty, which makes takeStatusWord() empty
        // the status too.
        CBuffer gathered(0);
        if (received >= 2)
            gathered.SetBuffer(answer.data() + received - 2, 2);
        takeStatusWord(gathered, status);
    }
    // The whole buffer is wiped, because the discarded data may have been confidential.
    CUtils::SecureZeroMemory(answer.data(), answer.size());
    return result;
}

// The buffer is brought back to 8 bytes each time, since it is shared by successive sessions. The
// module receives it here, and transmitSecureAPDU() later passes it on for the encryption and MAC.
unsigned int CReader::openSecureSession(ICardModuleBase* module)
{
    m_sessionBuffer.SetLength(8);
    return module->_initializeSecureSession(m_sessionBuffer);
}

// Replaces the response's contents with the decrypted data. The output buffer starts at 4096 bytes
// to give the module room to write.
void CReader::decryptResponse(ICardModuleBase* module, CAPDUResponse& response)
{
    CBuffer key(0);
    module->getSMEncKey(key);
    CBuffer plain(static_cast<int>(kDecryptOutputSize));
    module->decryptMessagingEnc(key, response, plain);
    response.SetBuffer(plain);
}

// Wraps a plain command for secure messaging, sends it and, if asked, decrypts the answer. Without
// a module, or with secure messaging inactive, the command goes out unwrapped. A nonzero
// sessionOpen means the caller has already opened the session, so the present m_sessionBuffer is
// used.
unsigned int CReader::transmitSecureAPDU(ICardModuleBase* module, CAPDUCommand& command,
                                         CAPDUResponse& response, CAPDUResponse& status,
                                         unsigned char getResponseClass, short decrypt, short sessionOpen)
{
    if (module == nullptr)
        return transmitAPDU(command, response, status, getResponseClass, false, true);
    // Here the module decides whether a PIN command is followed by the overwriting SELECT; with no
    // module at all it always is.
    if (!module->isSMActivated())
        return transmitAPDU(command, response, status, getResponseClass, false, module->cleanWinscardCache());

    // Secure messaging is shown in the class byte: 0x00 becomes 0x0C and 0x80 becomes 0x8C.
    const unsigned char cla = static_cast<unsigned char>(command.GetCLA() + kSecureMessagingClass);
    const unsigned char ins = static_cast<unsigned char>(command.GetINS());
    const unsigned char p1 = static_cast<unsigned char>(command.GetP1());
    const unsigned char p2 = static_cast<unsigned char>(command.GetP2());
    unsigned char headerBytes[4] = {cla, ins, p1, p2};
    CBuffer header(headerBytes, 4);
    // The data field only: a case 4 command's Le is no data to protect.
    CBuffer body(0);
    if (command.GetLength() >= 6)
    {
        const int available = command.GetLength() - 5;
        // For 00 A4 04 00 02 3F 00 00, three bytes follow the header but Lc is 2, so the body is
        // 3F 00. An Lc of 0 or beyond the available bytes falls back to everything after the fifth
        // byte.
        const int lc = command.GetCase() == 4 ? static_cast<int>(command.GetLPBYTE()[4]) : available;
        body.SetBuffer(command.GetLPBYTE() + 5, lc > 0 && lc <= available ? lc : available);
    }

    if (sessionOpen == 0)
    {
        const unsigned int opened = openSecureSession(module);
        if (opened != 0)
            return opened;
    }
    CBuffer encKey(0);
    CBuffer macKey(0);
    module->getSMEncKey(encKey);
    module->getSMMacKey(macKey);
    CBuffer output(0);
    module->computeSecureMessagingEncMac(&m_sessionBuffer, &body, &header, encKey, macKey, &output);
    // The module may give the wrapped command a class of its own.
    const unsigned char wrappedCla = header.GetLength() >= 1 ? header[0] : cla;

    const unsigned short outputLength = static_cast<unsigned short>(output.GetLength());
    // Le is carried over for case 4 only, so that the card still knows an answer is expected.
    CAPDUCommand wrapped =
        command.GetCase() == 4
            ? CISOCmdBuilder::Create(wrappedCla, ins, p1, p2, outputLength, output.GetLPBYTE(),
                                     static_cast<unsigned short>(command.GetLe()))
            : CISOCmdBuilder::Create(wrappedCla, ins, p1, p2, outputLength, output.GetLPBYTE());

    // Marked as protected, so an encrypted PIN command is not followed by the overwriting SELECT.
    const unsigned int result = transmitAPDU(wrapped, response, status, getResponseClass, true, false);
    // The session is closed whether or not the transmission succeeded.
    module->_closeSecureSession();
    // Only a 9000 answer is decrypted; after another status the response is returned as received.
    if (decrypt != 0 && result == 0 && status.GetStatus() == SW_9000)
        decryptResponse(module, response);
    return result;
}

// Differs from transmitSecureAPDU() in that the command is sent exactly as given, with no
// encryption, MAC or class change here, and the session stays open afterwards. Closing it is left
// to the caller.
unsigned int CReader::transmitSecureAPDU2(ICardModuleBase* module, CAPDUCommand& command,
                                          CAPDUResponse& response, CAPDUResponse& status,
                                          unsigned char getResponseClass, short decrypt, short sessionOpen)
{
    if (module == nullptr)
        return transmitAPDU(command, response, status, getResponseClass, false, true);
    if (!module->isSMActivated())
        return transmitAPDU(command, response, status, getResponseClass, false, module->cleanWinscardCache());

    if (sessionOpen == 0)
    {
        const unsigned int opened = openSecureSession(module);
        if (opened != 0)
            return opened;
    }
    const unsigned int result = transmitAPDU(command, response, status, getResponseClass, true, false);
    if (decrypt != 0 && result == 0 && status.GetStatus() == SW_9000)
        decryptResponse(module, response);
    return result;
}

short CReader::useProtectedAuthenticationPath()
{
    return m_protectedAuthenticationPath;
}

void CReader::setProtectedAuthenticationPath(short enabled)
{
    m_protectedAuthenticationPath = enabled;
}

// The base class holds no context to check and reports success; a reader that has one overrides
// this.
unsigned int CReader::isValidContext()
{
    return 0;
}

// Copies at most the size of the caller's array and zeroes the rest. The length returned is that
// of the copied part.
unsigned int CReader::getATR(T_ATR& atr)
{
    memset(atr.bAtr, 0, sizeof(atr.bAtr));
    const unsigned int length = m_atrLength <= sizeof(atr.bAtr) ? m_atrLength : sizeof(atr.bAtr);
    memcpy(atr.bAtr, m_atr, length);
    atr.dwAtrLen = length;
    return length;
}

const char* CReader::getName()
{
    return m_szName;
}

void CReader::setName(const char* name)
{
    memset(m_szName, 0, sizeof(m_szName));
    // Longer names are cut at 255 bytes, and a null name leaves the name empty.
    if (name != nullptr)
        memcpy(m_szName, name, strnlen(name, 255));
}

unsigned int CReader::getSlotIndex()
{
    return m_slotIndex;
}

void CReader::setSlotIndex(unsigned int index)
{
    m_slotIndex = index;
}

// Reports the remembered state only; the card itself is not asked.
bool CReader::isConnect()
{
    return m_state == READER_CONNECTED;
}

unsigned int CReader::identifyCardModule()
{
    if (m_state == READER_CLOSED && open(SCARD_SHARE_SHARED) != 0)
        return 0;
    if (!isConnect())
        powerOn();
    if (isConnect())
    {
        T_ATR atr;
        getATR(atr);
    }
    return 0;
}

short CReader::isReaderInfoCollected()
{
    return m_readerInfoCollected;
}

// Keeps a private copy and frees the old one first, so pointers from getReaderManufacturer() end
// here and must not be passed back in as the argument.
void CReader::setManufacturer(const char* manufacturer)
{
    delete[] m_pManufacturer;
    m_pManufacturer = nullptr;
    if (manufacturer == nullptr)
        return;
    const size_t length = strlen(manufacturer);
    m_pManufacturer = new char[length + 1];
    memcpy(m_pManufacturer, manufacturer, length + 1);
}

// Fills in the reader's details once and brings the card back to unpowered if it was so on entry.
// A reader opened here stays open. With no card present the result is still 0 but nothing is
// marked as collected, so a later call tries again; isReaderInfoCollected() tells the two apart.
unsigned int CReader::collectReaderInfo()
{
    if (m_readerInfoCollected)
        return 0;
    if (m_state == READER_CLOSED)
    {
        const unsigned int opened = open(SCARD_SHARE_SHARED);
        if (opened != 0)
            return opened;
    }
    bool powerOffAtEnd = false;
    if (!isConnect())
    {
        if (isCardInserted())
        {
            const unsigned int powered = powerOn();
            if (powered != 0)
                return powered;
        }
        powerOffAtEnd = true;
    }
    if (isConnect())
    {
        if (m_pManufacturer == nullptr)
            setManufacturer("Unknown Manufacturer");
        m_hardwareVersionMajor = 1;
        m_firmwareVersionMinor = 0;
        m_readerInfoCollected = 1;
    }
    if (powerOffAtEnd)
        powerOff(SCARD_LEAVE_CARD);
    return 0;
}

unsigned char CReader::getHardwareVersionMajor()
{
    return m_hardwareVersionMajor;
}

unsigned char CReader::getHardwareVersionMinor()
{
    return m_hardwareVersionMinor;
}

unsigned char CReader::getFirmwareVersionMajor()
{
    return m_firmwareVersionMajor;
}

unsigned char CReader::getFirmwareVersionMinor()
{
    return m_firmwareVersionMinor;
}

// Null until a manufacturer has been set. The text belongs to the reader.
const char* CReader::getReaderManufacturer()
{
    return m_pManufacturer;
}

DWORD CReader::getCardProtocol()
{
    return m_cardProtocol;
}

// Copies what is known at the moment without collecting it first. An unset manufacturer gives an
// empty text, and a long one is cut at 255 bytes.
void CReader::getReaderInfo(READERINFO& info)
{
    memset(info.szManufacturer, 0, sizeof(info.szManufacturer));
    info.bHardwareVersionMajor = m_hardwareVersionMajor;
    info.bHardwareVersionMinor = m_hardwareVersionMinor;
    info.bFirmwareVersionMajor = m_firmwareVersionMajor;
    info.bFirmwareVersionMinor = m_firmwareVersionMinor;
    if (m_pManufacturer != nullptr)
        memcpy(info.szManufacturer, m_pManufacturer, strnlen(m_pManufacturer, 255));
}

short CReader::isContactLess()
{
    return m_contactless;
}

void CReader::setContactLess(short contactless)
{
    m_contactless = contactless;
}
