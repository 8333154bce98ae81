// The PIV module's token information, data-object reads through the card
// cache, the discovery objects, token cleaning, and the file-system
// operations a PIV card does not have.
#include "PIVCardModule.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CardModule/BerTlv.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKey.h"
#include "PIVLibrary/PIVDiscovery.h"
#include "PIVPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"

namespace
{

// These tags double as cache keys: readDataObject passes the same number to readCachedObject and
// writes it into the GET DATA request.
const unsigned int TAG_CHUID = 0x5FC102;
const unsigned int TAG_KEY_HISTORY = 0x5FC10C;
const unsigned int TAG_CF = 0xCF;
const unsigned int TAG_DATA_DISCOVERY = 0x3FF6;
const unsigned int TAG_KEY_DISCOVERY = 0x3FF7;
// Tags looked for inside the CHUID's body by readCHUID, unlike the object tags above, which are
// requested from the card.
const unsigned int CHUID_GUID = 0x34;
const unsigned int CHUID_EXPIRY_MARK = 0x31;
// Eight bytes give sixteen hexadecimal digits, exactly the width of the serialNumber field in
// CK_TOKEN_INFO.
const unsigned int SERIAL_BYTES = 8;
const unsigned char GET_RESPONSE_CLASS = 0x00;
// The card cache keeps objects of up to this size; reads are sized for it.
const unsigned int CACHED_OBJECT_MAX = 8192;
// Size of the intermediate buffer in _readFile; a virtual file that reports more than this is
// refused as unexpected.
const unsigned int VIRTUAL_FILE_MAX = 4096;
const unsigned char FILE_ACCESS_UNKNOWN = 255;
const unsigned int FCI_ACCESS_UNKNOWN = 0xFFFFFFFF;

const unsigned long TOKEN_FLAGS =
    CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
// Every flag that applyTokenFlags derives from the PIN states. A flag set there but left out here
// would stay on once raised.
const unsigned long PIN_STATE_FLAGS = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                      CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;

// The user PIN a cleaned token gets when the settings name none: eight
// ASCII digits as hexadecimal text.
const char kDefaultUserPin[] = "3930373539363034";

const wchar_t USER_PIN[] = L"user";
const wchar_t ADMIN_PIN[] = L"admin";

// Fills a fixed-width PKCS #11 text field, which is padded with blanks and has no terminating
// zero. A six-character text in the 32-byte manufacturerID leaves 26 blanks; a text longer than
// the field is cut.
void fillText(unsigned char* field, size_t size, const char* text)
{
    memset(field, ' ', size);
    const size_t length = strlen(text);
    memcpy(field, text, length < size ? length : size);
}

CString hexText(const unsigned char* bytes, size_t length)
{
    return CUtils::HexToString(bytes, static_cast<unsigned int>(length), false);
}

} // namespace

// Without a PIV profile this hands out a default model, built on first use and shared by all
// modules, so callers need no null check.
const PIVDataModel& PIVCardModule::getDataModel()
{
    static const PIVDataModel model;
    PIVPersonalisationDesc* profile = getPIVProfile();
    return profile != nullptr ? profile->getDataModel() : model;
}

// The cast gives null both when no profile is set and when the profile is of another kind, so
// callers have one case to handle.
PIVPersonalisationDesc* PIVCardModule::getPIVProfile()
{
    return dynamic_cast<PIVPersonalisationDesc*>(m_persoDesc);
}

// Expects at least SERIAL_BYTES readable bytes. The field is filled with '0' characters first, so
// a shorter text would leave zeros rather than digits of an earlier serial number.
void PIVCardModule::setSerialNumber(const unsigned char* bytes)
{
    const CString text = hexText(bytes, SERIAL_BYTES);
    memset(m_tokenInfo.serialNumber, '0', sizeof(m_tokenInfo.serialNumber));
    memcpy(m_tokenInfo.serialNumber, static_cast<const char*>(text),
           static_cast<size_t>(text.GetLength()) < sizeof(m_tokenInfo.serialNumber)
               ? static_cast<size_t>(text.GetLength())
               : sizeof(m_tokenInfo.serialNumber));
}

// Recomputes the flags that can change while the token stays in use. It queries both PINs through
// isPinVerified, which is why getTokenInfo calls it inside its transaction, on later calls too.
void PIVCardModule::applyTokenFlags()
{
    const bool pinPad = m_reader != nullptr && m_reader->useProtectedAuthenticationPath() != 0;
    // The biometric half of the rule joins once the biometric PIN checks do.
    if (pinPad)
        m_tokenInfo.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    else
        m_tokenInfo.flags &= ~static_cast<CK_FLAGS>(CKF_PROTECTED_AUTHENTICATION_PATH);
    // The loop below can only add flags, so the old PIN states have to go first; otherwise a PIN
    // that was unblocked would still be shown as locked.
    m_tokenInfo.flags &= ~static_cast<CK_FLAGS>(PIN_STATE_FLAGS);
    const struct
    {
        const wchar_t* name;
        unsigned long locked;
        unsigned long finalTry;
        unsigned long countLow;
    } pins[] = {{USER_PIN, CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_COUNT_LOW},
                {ADMIN_PIN, CKF_SO_PIN_LOCKED, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_COUNT_LOW}};
    // A PIN gets at most one flag. With a wrong-PIN state, 1 try left gives the final-try flag, 2
    // give the count-low flag and 3 or more give none. tries starts at 0, so a count that
    // isPinVerified does not fill in also ends as count-low.
    for (const auto& pin : pins)
    {
        unsigned int tries = 0;
        const unsigned int state = isPinVerified(pin.name, &tries);
        if (state == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            m_tokenInfo.flags |= pin.locked;
        else if (state == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 1)
            m_tokenInfo.flags |= pin.finalTry;
        else if (state == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && (tries == 0 || tries == 2))
            m_tokenInfo.flags |= pin.countLow;
    }
}

// The first successful call builds m_tokenInfo; later calls reuse its label, PIN lengths and
// serial number and refresh only the flags. The caller gets a copy of the member, and on an error
// return m_tokenInfoRead stays unset, so the next call builds everything again.
unsigned int PIVCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    const bool first = !m_tokenInfoRead;
    // The base class goes first so that the PIV values set below replace whatever it put into the
    // same fields.
    if (first)
        ICardModule::getTokenInfo(info, mode);
    // The transaction keeps other applications from getting between the PIN queries and the serial
    // number reads. There is no return between here and endTransaction, and a new one would have
    // to end the transaction itself.
    unsigned int status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    if (first)
    {
        m_tokenInfo.flags = TOKEN_FLAGS;
        if (isNPIVP())
            m_tokenInfo.flags |= CKF_WRITE_PROTECTED;
        // The NPIVP test comes first, so a card that answers to both tests is labelled NPIVP; CIV
        // is what remains when neither holds.
        const char* label = "PIV (CIV Profile)";
        if (isNPIVP())
            label = "PIV (NPIVP Profile)";
        else if (isSPE())
            label = "PIV (SPE Profile)";
        fillText(m_tokenInfo.label, sizeof(m_tokenInfo.label), label);
        fillText(m_tokenInfo.manufacturerID, sizeof(m_tokenInfo.manufacturerID), "VORMAX");
        m_tokenInfo.ulMaxPinLen = getPinMaxLength();
        m_tokenInfo.ulMinPinLen = getPinMinLength();
    }
    applyTokenFlags();
    // The status is not passed on: a card with neither identifier still gets its token
    // information, with the serial number left as it was.
    if (first)
        readCardUID();
    m_reader->endTransaction();
    *info = m_tokenInfo;
    m_tokenInfoRead = 1;
    return 0;
}

// Nothing is written in either case: an NPIVP card refuses, while the other profiles accept the
// call and ignore its arguments.
unsigned int PIVCardModule::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    return isNPIVP() ? SCARD_E_UNSUPPORTED_FEATURE : 0;
}

// Looks in the cache under id and sends onMiss to the card only when nothing usable is there. On
// failure out is emptied, so callers do not see bytes of an earlier read. A cache hit needs no
// reader, which is why the reader is checked after the lookup.
unsigned int PIVCardModule::readCachedObject(unsigned int id, const CAPDUCommand& onMiss, CBuffer& out)
{
    // Sized for the largest object the cache keeps, so a hit is never cut.
    std::vector<unsigned char> cached(CACHED_OBJECT_MAX);
    unsigned int cachedLength = CACHED_OBJECT_MAX;
    unsigned char* cachedBuffer = cached.data();
    // A hit with length 0, or with a length beyond the buffer, is treated as a miss and the object
    // is read from the card.
    if (readFileinStorage(id, &cachedBuffer, cachedLength) && cachedLength != 0 &&
        cachedLength <= CACHED_OBJECT_MAX)
    {
        out.SetBuffer(cached.data(), static_cast<int>(cachedLength));
        return 0;
    }
    if (m_reader == nullptr)
    {
        out.Empty();
        return SCARD_E_NO_SMARTCARD;
    }
    CAPDUCommand command = onMiss;
    CAPDUResponse data;
    CAPDUResponse status;
    // Two levels can fail: the exchange with the reader, and the card's own status words, which
    // are examined only if the exchange worked.
    unsigned int result = m_reader->transmitAPDU(command, data, status, GET_RESPONSE_CLASS, false, false);
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
    {
        out.Empty();
        return result;
    }
    out.SetBuffer(data.GetLPBYTE(), data.GetLength());
    // An empty answer is still a success but is not stored, since the lookup above would take a
    // zero length for a miss anyway.
    if (data.GetLength() > 0)
        writeFileinStorage(id, data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()));
    return 0;
}

// Builds the tag list of a PIV GET DATA request: 5C, the number of tag bytes, then the tag.
// 0x5FC102 has six digits and becomes 5C035FC102; 0xCF becomes 5C01CF.
unsigned int PIVCardModule::readDataObject(unsigned int tag, CBuffer& out)
{
    CString tagText;
    tagText.Format("%X", tag);
    // Two digits make a byte, so an odd count would leave half a byte and a wrong length; a tag
    // 0x7 is written as 07.
    if (tagText.GetLength() % 2 != 0)
        tagText = CString("0") + tagText;
    CString list;
    // The length is printed in decimal, which matches the hexadecimal form here because a 32-bit
    // tag has at most four bytes.
    list.Format("5C%02d%s", tagText.GetLength() / 2, static_cast<const char*>(tagText));
    m_apduBuilder.SetDefaultClassId(0x00);
    return readCachedObject(tag, m_apduBuilder.GetDataCommand(0x3F, 0xFF, list, 0), out);
}

// Only the low byte of id reaches the READ BINARY command, while the whole id is the cache key.
// Two ids with the same low byte therefore ask for the same file but are cached apart.
unsigned int PIVCardModule::readFileObject(unsigned int id, CBuffer& out)
{
    m_apduBuilder.SetDefaultClassId(0x00);
    return readCachedObject(id, m_apduBuilder.ReadBinary(static_cast<unsigned char>(id & 0xFF), 0x00, 0),
                            out);
}

// Tries two sources for the serial number and takes the second only if the first fails: CHUID
// before CF on an NPIVP card, CF before CHUID on others. Whichever succeeds has stored its value
// through setSerialNumber; the status returned is that of the last attempt.
unsigned int PIVCardModule::readCardUID()
{
    unsigned int status = 0;
    if (isNPIVP())
    {
        status = readCHUID();
        if (status != 0)
            status = readTagCf();
    }
    else
    {
        status = readTagCf();
        if (status != 0)
            status = readCHUID();
    }
    return status;
}

// Takes the last eight bytes of the object without parsing it; from a 10-byte object these are
// bytes 2 to 9. A failed read and a short object give the same status, so readCardUID simply moves
// on.
unsigned int PIVCardModule::readTagCf()
{
    CBuffer object(0);
    if (readDataObject(TAG_CF, object) != 0 || object.GetLength() < static_cast<int>(SERIAL_BYTES))
        return SCARD_E_FILE_NOT_FOUND;
    setSerialNumber(object.GetLPBYTE() + object.GetLength() - SERIAL_BYTES);
    return 0;
}

// Takes the serial number from the last eight bytes of the GUID, so a 16-byte GUID supplies bytes
// 8 to 15. If the expiry mark is present it has to be the four bytes 99 99 99 99; a CHUID without
// the mark is accepted.
unsigned int PIVCardModule::readCHUID()
{
    CBuffer object(0);
    unsigned int status = readDataObject(TAG_CHUID, object);
    if (status == 0 && object.GetLength() < 4)
        return SCARD_E_FILE_NOT_FOUND;
    std::vector<unsigned char> guid;
    if (status != 0)
    {
        status = SCARD_E_FILE_NOT_FOUND;
    }
    else
    {
        const unsigned char* data = object.GetLPBYTE();
        size_t at = 0;
        size_t body = 0;
        bool markOk = true;
        // objectBody supplies the offset and length of the content to walk. If it fails, guid
        // stays empty and the size test below turns that into a not-found status.
        if (PIVDiscovery::objectBody(data, static_cast<size_t>(object.GetLength()), at, body))
        {
            const size_t end = at + body;
            while (at < end)
            {
                uint32_t tagBytes = 0;
                uint32_t valueLength = 0;
                uint32_t lengthBytes = 0;
                // The remaining length is passed so that parsing is limited to the object's body;
                // tag 0 ends the walk and keeps what was found so far.
                const uint32_t tag = getTagLength(data + at, static_cast<uint32_t>(end - at), tagBytes,
                                                  valueLength, lengthBytes);
                if (tag == 0)
                    break;
                const unsigned char* value = data + at + tagBytes + lengthBytes;
                if (tag == CHUID_GUID)
                    guid.assign(value, value + valueLength);
                else if (tag == CHUID_EXPIRY_MARK)
                    markOk = hexText(value, valueLength).CompareNoCase("99999999") == 0;
                // Steps over the whole element: with one tag byte, one length byte and a 16-byte
                // value, at moves on by 18.
                at += tagBytes + lengthBytes + valueLength;
            }
        }
        // The comparison is strict, so a GUID of exactly eight bytes is refused as well as a
        // missing one.
        if (!markOk || guid.size() <= SERIAL_BYTES)
            status = SCARD_E_FILE_NOT_FOUND;
        else
            setSerialNumber(guid.data() + guid.size() - SERIAL_BYTES);
    }
    VELKA_LOGGER->writeLogs(SEV_INFO, "<=== readCHUID (dwStatus: 0x%08X GUID %s)\r\n", status,
                            static_cast<const char*>(hexText(guid.data(), guid.size())));
    return status;
}

// Refills the profile's own list in place, so the key containers found are visible to whoever uses
// the profile afterwards. The parser's status is returned as it is.
unsigned int PIVCardModule::readKeyContainerDiscovery()
{
    PIVPersonalisationDesc* profile = getPIVProfile();
    if (profile == nullptr)
        return SCARD_E_UNEXPECTED;
    std::vector<KeyContainerInfo>& list = profile->getKeyContainerInfos();
    // Cleared before the read, so that a failed read leaves an empty list rather than the
    // containers of an earlier one.
    list.clear();
    CBuffer object(0);
    const unsigned int status = readDataObject(TAG_KEY_DISCOVERY, object);
    if (status != 0)
        return status;
    return PIVDiscovery::parseKeyContainers(object.GetLPBYTE(), static_cast<size_t>(object.GetLength()),
                                            list);
}

// Works as readKeyContainerDiscovery does, for the data containers: the profile's list is emptied
// first and then filled by the parser.
unsigned int PIVCardModule::readContainerDiscovery()
{
    PIVPersonalisationDesc* profile = getPIVProfile();
    if (profile == nullptr)
        return SCARD_E_UNEXPECTED;
    std::vector<DataContainerInfo>& list = profile->getDataContainerInfos();
    list.clear();
    CBuffer object(0);
    const unsigned int status = readDataObject(TAG_DATA_DISCOVERY, object);
    if (status != 0)
        return status;
    return PIVDiscovery::parseDataContainers(object.GetLPBYTE(), static_cast<size_t>(object.GetLength()),
                                             list);
}

// The caller should set the counts and url beforehand, because a return value of 0 does not mean
// they were written.
unsigned int PIVCardModule::readKeyHistoryObject(int& onCardCertificates, int& offCardCertificates,
                                                 CString& url)
{
    CBuffer object(0);
    const unsigned int status = readDataObject(TAG_KEY_HISTORY, object);
    if (status != 0)
        return status;
    // Three bytes or fewer are taken as a history without entries: success, with all three outputs
    // untouched.
    if (object.GetLength() <= 3)
        return 0;
    std::string text;
    PIVDiscovery::parseKeyHistory(object.GetLPBYTE(), static_cast<size_t>(object.GetLength()),
                                  onCardCertificates, offCardCertificates, text);
    // A history without a URL keeps the one the caller passed in.
    if (!text.empty())
        url = CString(text.c_str());
    return 0;
}

unsigned int PIVCardModule::getTagFromContainerID(int containerId)
{
    return getDataModel().getTagFromContainerID(containerId);
}

unsigned int PIVCardModule::getTagFromKeyContainerID(int containerId)
{
    return getDataModel().getTagFromKeyContainerID(containerId);
}

// Finds the card's key reference for a key, from the most direct evidence to the least: a one-byte
// ID is the reference itself, a two-byte ID names a container, then the label is compared, and
// last an empty container is taken. The last two steps also change the key's ID. 0 means that no
// reference was found.
unsigned char PIVCardModule::findKeyID(CKey* key)
{
    if (key == nullptr)
        return 0;
    CBuffer id(0);
    key->getID(id);
    if (id.GetLength() == 1)
        return id.GetLPBYTE()[0];
    const PIVDataModel& model = getDataModel();
    // The ID is read high byte first, so 01 02 means container 0x0102. An ID that matches no
    // container is no error; the search goes on with the label.
    if (id.GetLength() == 2)
    {
        const KeyContainerDescription* description =
            model.getKeyContainerDescriptionWithContainerID((id.GetLPBYTE()[0] << 8) | id.GetLPBYTE()[1]);
        if (description != nullptr)
            return description->getKeyReference();
    }
    CBuffer label(0);
    key->getLabel(label);
    if (label.GetLength() > 0)
    {
        const std::string text(reinterpret_cast<const char*>(label.GetLPBYTE()),
                               static_cast<size_t>(label.GetLength()));
        // UTF-8 text never has more characters than bytes, so one wide character per byte plus one
        // is enough room; resize then cuts the string to the converted length.
        std::wstring wide(text.size() + 1, L'\0');
        wide.resize(utf8_to_wchar(text.data(), text.size(), &wide[0], wide.size(), 0));
        const KeyContainerDescription* description =
            model.getKeyContainerDescriptionWithPrivateKeyLabel(wide);
        if (description != nullptr)
        {
            // Gives the key the ID of the container its label matched, so key and container agree
            // from here on.
            key->setID(generate_CKA_ID(description->getContainerId()));
            return description->getKeyReference();
        }
    }
    PIVPersonalisationDesc* profile = getPIVProfile();
    if (profile == nullptr)
        return 0;
    CBuffer free(2);
    const unsigned char reference = profile->findEmptyKeyContainer(free);
    // The ID is replaced only if a container was found; with none left, the key keeps its ID and
    // the caller gets 0.
    if (reference != 0)
        key->setID(free);
    return reference;
}

// Overwrites the start of a card file with six new random bytes. This is best effort: 0 is
// returned even without a reader or when the card refuses the write.
unsigned int PIVCardModule::removeCacheMinidriver()
{
    if (m_reader == nullptr)
        return 0;
    // Seeded once per process, because seeding again within the same second would restart the
    // sequence and produce the same marker.
    static bool seeded = false;
    if (!seeded)
    {
        srand(static_cast<unsigned int>(time(nullptr)));
        seeded = true;
    }
    unsigned char marker[6];
    for (unsigned char& b : marker)
        b = static_cast<unsigned char>(rand() & 0xFF);
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.UpdateBinary(0x82, 0x00, hexText(marker, sizeof(marker)));
    CAPDUResponse data;
    CAPDUResponse status;
    m_reader->transmitAPDU(command, data, status, GET_RESPONSE_CLASS, false, false);
    return 0;
}

void PIVCardModule::refreshMSCache() {}

bool PIVCardModule::cleanWinscardCache()
{
    return false;
}

// Answers 1 only for a writable token with the administrator authenticated; the object itself
// plays no part, and a write-protected token is settled without asking for the administrator
// state.
short PIVCardModule::useSpecificCreationCondition(CCryptoObject*)
{
    return !isWriteProtected() && isAuthenticateAdmin() ? 1 : 0;
}

// The order matters: the new PIN is decoded and checked before the card is involved, then the
// administrator is authenticated, the user PIN is reset, and the profile is cleaned last. A
// malformed PIN setting thus fails with the card unchanged.
unsigned int PIVCardModule::cleanToken(PinHolder* adminPin, unsigned int length)
{
    if (isNPIVP())
        return SCARD_E_UNSUPPORTED_FEATURE;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // The new user PIN, as hexadecimal text; every copy is wiped.
    CString text = VelkaSettings.getValue(VelkaKeys::PinDefaultValue);
    if (text.GetLength() == 0)
        text = kDefaultUserPin;
    // Two digits make one byte, so "31323334" becomes the four bytes 31 32 33 34. The division
    // would drop the last digit of an odd-length text, hence the separate parity test.
    CharArray pin(static_cast<size_t>(text.GetLength() / 2));
    bool wellFormed = text.GetLength() % 2 == 0;
    // The first character that is not a hexadecimal digit clears wellFormed, which ends the loop
    // and leads to the parameter error below.
    for (size_t i = 0; wellFormed && i < pin.size(); ++i)
    {
        const int high = cvthex(text.GetBuffer()[2 * i]);
        const int low = cvthex(text.GetBuffer()[2 * i + 1]);
        wellFormed = high >= 0 && low >= 0;
        pin[i] = static_cast<unsigned char>(wellFormed ? (high << 4) | low : 0);
    }
    // Done ahead of the format check, so the early return for a malformed PIN passes through it
    // too.
    CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
    if (!wellFormed || pin.empty())
        return SCARD_E_INVALID_PARAMETER;

    unsigned int status = authenticatePin(ADMIN_PIN, adminPin, length, nullptr);
    if (status != 0)
        return status;
    m_apduBuilder.SetDefaultClassId(0x00);
    // The reference 0x80 is the application PIN. Only the new PIN is sent, with no unblocking
    // code, so the administrator authentication above has to come first.
    CAPDUCommand command =
        m_apduBuilder.ResetRetryCounter(0x02, 0x80, static_cast<unsigned short>(pin.size()), pin.data());
    CAPDUResponse data;
    CAPDUResponse answer;
    status = m_reader->transmitSecureAPDU(this, command, data, answer, GET_RESPONSE_CLASS, 0, 0);
    if (status == 0)
        status = analyseSW(answer);
    if (status != 0)
        return status;
    // Reached only once the card has accepted the new PIN; a failed reset leaves the profile's
    // objects alone.
    if (m_persoDesc != nullptr)
        m_persoDesc->cleanToken(adminPin, length);
    return 0;
}

// Reports success without filling the structure, so a caller cannot take 0 as a sign that it holds
// data.
unsigned int PIVCardModule::getFileInfo(char*, char*, QEL_CARD_FILE_INFO*)
{
    return 0;
}

// Selecting a file fails while selecting a directory below succeeds without doing anything; the
// output argument is not written.
unsigned int PIVCardModule::_selectFile(unsigned int, unsigned int&)
{
    return SCARD_E_FILE_NOT_FOUND;
}

unsigned int PIVCardModule::_selectDF(CString)
{
    return 0;
}

unsigned int PIVCardModule::getSizeFromFCI(CBuffer&)
{
    return 0;
}

unsigned int PIVCardModule::getAccFromFCI(CBuffer&)
{
    return FCI_ACCESS_UNKNOWN;
}

unsigned char PIVCardModule::getFileAcc(unsigned int)
{
    return FILE_ACCESS_UNKNOWN;
}

// This and the other access conversions give an empty string for every condition, so no access
// bytes reach the create-parameter builders.
CString PIVCardModule::_convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION)
{
    return CString();
}

CString PIVCardModule::_convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString();
}

CString PIVCardModule::_convertGenericAcToSpecificAc(unsigned int)
{
    return CString();
}

CString PIVCardModule::buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString();
}

CString PIVCardModule::buildCreateDFParameter(unsigned int, unsigned int, CString)
{
    return CString();
}

// Converts the access condition to text and hands over to the overload below, so both forms end in
// the same result.
CString PIVCardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                              QEL_CARD_FILE_ACCESS_CONDITION access)
{
    return buildCreateEFParameter(type, fid, size, _convertGenericFileAcToSpecificAc(access));
}

CString PIVCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString)
{
    return CString();
}

// Serves files whose content the profile generates. On entry *length is the room in *buffer, on
// success the bytes copied; after the parameter check, every failure leaves it 0.
unsigned int PIVCardModule::_readFile(const char* directory, char* file, unsigned char** buffer,
                                      unsigned int* length, short virtualFlag)
{
    if (length == nullptr || buffer == nullptr || *buffer == nullptr || file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int capacity = *length;
    *length = 0;
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr || m_persoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int lookup = 0;
    // lookup receives the reason when no file is found and is returned to the caller as it is.
    CFile* found = findViewFile(view, directory, file, lookup);
    if (found == nullptr)
        return lookup;
    if (found->isVirtualFile() || virtualFlag)
    {
        // The content goes into a local buffer first, so the caller's buffer is untouched unless
        // all of it fits: 300 bytes for a capacity of 256 give the insufficient-buffer status.
        std::vector<unsigned char> content(VIRTUAL_FILE_MAX);
        unsigned int read = VIRTUAL_FILE_MAX;
        const unsigned int status = m_persoDesc->readVirtualFile(found, content.data(), &read);
        if (status != 0)
            return status;
        if (read > VIRTUAL_FILE_MAX)
            return SCARD_E_UNEXPECTED;
        if (read > capacity)
            return SCARD_E_INSUFFICIENT_BUFFER;
        memcpy(*buffer, content.data(), read);
        *length = read;
        return 0;
    }
    // A file that is not virtual has no content to read here, so it is reported as not found
    // although the view lists it.
    m_persoDesc->goFromDefaultDFToKSPDF();
    return SCARD_E_FILE_NOT_FOUND;
}
