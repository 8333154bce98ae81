// The IAS-ECC module: reader binding, selection, PINs and token information.
#include "IASLibrary/CIASCardModule.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "BioApi/BioAPI.h"
#include "CReaderTransaction.h"
#include "CardModule/BerTlv.h"
#include "CardModule/UnreadableTokenLabel.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/CIASReaderAdapter.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/ObjectTypes.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Passed to the reader with each command here that expects data back; exchangeStatus uses the
// overload without it.
const unsigned char GET_RESPONSE_OWN_CLASS = 0x60;
// Size of the stack buffer for a new PIN, and the longest PIN changeAuthenticatorPin sends from
// the host itself.
const unsigned int PIN_BUFFER_SIZE = 64;
// These replace all the flags when the profile can't be read, so CKF_TOKEN_INITIALIZED is absent
// from such an answer.
const CK_FLAGS UNREADABLE_FLAGS = CKF_RNG | CKF_LOGIN_REQUIRED;
// The count-low, final-try and locked bits of the user PIN (0x070000) and of the SO PIN
// (0x700000): exactly the six that setPinStatusFlags can set, so clearing them before a refresh
// loses nothing else.
const CK_FLAGS PIN_STATUS_FLAGS = 0x770000;
// "PIN1 (" takes 6 of the 32 bytes of a PKCS#11 token label, which leaves 26 for the name.
const unsigned int LABEL_NAME_BYTES = 26;
const unsigned char DEFAULT_MAJOR = 1;
const unsigned char DEFAULT_MINOR = 0x15;
const unsigned int SERIAL_BYTES = 16;

// A null name matches nothing, so callers can pass a name on without testing it first.
bool isName(const wchar_t* name, const wchar_t* expected)
{
    return name != nullptr && std::wcscmp(name, expected) == 0;
}

// The PUK counts as a signature name too: changing it needs the same application selected as
// changing the signature PIN.
bool isSignatureName(const wchar_t* name)
{
    return isName(name, L"signature") || isName(name, L"signature_puk");
}

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

// PKCS#11 text fields are padded with blanks and have no terminating zero, so the whole field is
// blanked before the text, cut to the field size, is laid over it.
void blankFill(CK_UTF8CHAR* field, size_t size, const char* text, size_t length)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, length));
}

// Reads one byte as two decimal digits: 0x25 gives 2 * 10 + 5 = 25.
unsigned char bcd(unsigned char value)
{
    return static_cast<unsigned char>((value >> 4) * 10 + (value & 0x0F));
}

// Gives null for a null profile as well as for one of another type, so callers need a single test.
CIASPersonalisationDesc* iasProfile(IPersonalisationDesc* profile)
{
    return dynamic_cast<CIASPersonalisationDesc*>(profile);
}

} // namespace

CIASCardModule::CIASCardModule() : m_rawEfSn(0), m_secondTokenInfo(), m_bioSupported(0)
{
    std::memset(&m_secondTokenInfo, 0, sizeof(m_secondTokenInfo));
    // The card keeps a cache identifier of its own.
    m_cacheStorage.setModificationCheckAllowed(1);
}

// The adapter was created by setReader and belongs to this module. It is fetched first, then the
// base lets go of it, and only then is it deleted, so the base isn't left with a pointer to a
// freed reader.
CIASCardModule::~CIASCardModule()
{
    CIASReaderAdapter* adapter = getReaderAdapter();
    ICardModule::setReader(nullptr);
    delete adapter;
    wipe(m_rawEfSn);
}

const char* CIASCardModule::getDLLModuleName()
{
    return "QelIASMod";
}

const char* CIASCardModule::getCardName()
{
    return "IAS";
}

// Null when no reader is bound, or when the bound one is not an adapter; setReader tells these two
// cases apart by looking at m_reader.
CIASReaderAdapter* CIASCardModule::getReaderAdapter() const
{
    return dynamic_cast<CIASReaderAdapter*>(m_reader);
}

void CIASCardModule::setReader(IReader* reader)
{
    if (CIASReaderAdapter* adapter = getReaderAdapter())
    {
        // Binding the same reader again keeps the adapter and whatever session it holds. Without
        // this test, each repeated call would throw the adapter away and build a new one.
        if (adapter->getWrappedReader() == reader)
            return;
        // Unbind before delete, for the same reason as in the destructor.
        ICardModule::setReader(nullptr);
        delete adapter;
    }
    else if (m_reader != nullptr)
    {
        ICardModule::setReader(nullptr);
    }
    // A null reader is a plain unbind: the old adapter is gone by now and no new one is made.
    if (reader == nullptr)
        return;
    CIASReaderAdapter* adapter = new CIASReaderAdapter(reader);
    ICardModule::setReader(adapter);
    if (!m_smDisabled)
    {
        // m_aid is hexadecimal text, while the adapter takes the application identifier as bytes.
        // The vector lives only until the end of this block.
        std::vector<unsigned char> aid = CUtils::StringToHex(m_aid);
        adapter->setupSm(aid.data(), static_cast<unsigned int>(aid.size()));
    }
}

unsigned int CIASCardModule::instanciatePersoDesc()
{
    // The old profile is freed here, so a pointer to it, or to something it owns, must not be kept
    // across this call.
    delete m_persoDesc;
    m_persoDesc = new CIASPersonalisationDesc(this);
    m_bioSupported = 0;
    // Biometrics are initialised by reader name, so the reader has to be bound before the profile
    // is made. Support is asked for only after that.
    if (m_reader != nullptr)
        BioAPI::initializeBio(CString(m_reader->getName()));
    m_bioSupported = isBioSupported();
    return 0;
}

// Both factory getters return the same member object. It belongs to the module, so callers must
// not delete it.
CObjectFactory* CIASCardModule::getObjectFactory()
{
    return &m_objectFactory;
}

CP15ObjectFactory* CIASCardModule::getP15ObjectFactory()
{
    return &m_objectFactory;
}

// Callers share this builder with the module's own methods, which is why those set the class byte
// again before they build a command.
CISOCmdBuilder* CIASCardModule::getApduBuilder()
{
    return &m_iasBuilder;
}

// Transport errors come back unchanged, before the status word is looked at. Otherwise the status
// word is copied into the response, so the caller has data and status together, and its mapped
// value is returned.
unsigned int CIASCardModule::exchange(CAPDUCommand& command, CAPDUResponse& response)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(command, response, status, GET_RESPONSE_OWN_CLASS, false, false);
    if (result != 0)
        return result;
    response.SetStatus(status.GetStatus());
    return analyseSW(status);
}

// The counterpart of exchange for commands without response data, with the same order of checks:
// reader present, transport result, then status word.
unsigned int CIASCardModule::exchangeStatus(CAPDUCommand& command)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, status, false, false);
    if (result != 0)
        return result;
    return analyseSW(status);
}

// Selection.

unsigned int CIASCardModule::_selectApplication()
{
    return _selectDF(m_aid);
}

unsigned int CIASCardModule::_selectDF(CString aid)
{
    m_iasBuilder.SetDefaultClassId(0x00);
    // In ISO 7816-4 terms, P1 0x04 selects by DF name and P2 0x0C asks for no file control
    // information, so a status-only exchange is enough.
    CAPDUCommand command = m_iasBuilder.SelectFileNoResponse(0x04, 0x0C, aid);
    return exchangeStatus(command);
}

// Selects a file and keeps its control parameters. P2 0x04 asks for the FCP template, which the
// size lookup in the other overload needs.
unsigned int CIASCardModule::_selectFile(CString fid)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.SelectFile(0x01, 0x04, fid, 0);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(command, response, status, GET_RESPONSE_OWN_CLASS, false, false);
    if (result != 0)
        return result;
    // The raw status word is tested before it is mapped, because 6A86 starts a second attempt here
    // instead of being an error. The way back leads over the root and the default DF, then the
    // same file is selected once more; that last answer alone decides the result.
    if (status.GetStatus() == SW_6A86)
    {
        _selectRootFile();
        if (m_persoDesc != nullptr)
            m_persoDesc->goFromMFToDefaultDF();
        m_iasBuilder.SetDefaultClassId(0x00);
        CAPDUCommand again = m_iasBuilder.SelectFile(0x01, 0x04, fid, 0);
        // Both objects are emptied so that nothing of the first answer can be taken for part of
        // the second.
        response = CAPDUResponse();
        status = CAPDUResponse();
        result = m_reader->transmitAPDU(again, response, status, GET_RESPONSE_OWN_CLASS, false, false);
        if (result != 0)
            return result;
    }
    result = analyseSW(status);
    if (result == 0)
    {
        // The stored answer is replaced on success only; after a failed selection it still
        // describes the file selected before.
        m_lastResponse = response;
        m_lastResponse.SetStatus(status.GetStatus());
    }
    return result;
}

// The identifier becomes four hexadecimal digits, as in 0x2F00 to "2f00", and bits above the lower
// 16 are dropped. On failure size keeps the caller's value.
unsigned int CIASCardModule::_selectFile(unsigned int fid, unsigned int& size)
{
    CString text;
    text.Format("%04x", fid & 0xFFFF);
    unsigned int result = _selectFile(text);
    if (result == 0)
        size = getSizeOfCurrentFile();
    return result;
}

// 3F00 is the identifier ISO 7816-4 reserves for the master file. The command comes from the
// general builder, not from the IAS one.
unsigned int CIASCardModule::selectMF()
{
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.SelectFileNoResponse(0x00, 0x0C, CString("3F00"));
    return exchangeStatus(command);
}

// The pointer leads into a member buffer that the next call overwrites, so copy the text if it has
// to last. Without a profile the result is an empty string.
const char* CIASCardModule::getAdf()
{
    std::memset(m_appletAid, 0, sizeof(m_appletAid));
    if (IP15PersonalisationDesc* profile = getP15PersoDesc())
    {
        CString aid = profile->getAdfAid(profile->isAdfQualifiedSelected() ? ADF_QUALIFIED : ADF_DEFAULT);
        // strncpy adds no terminator when it fills its limit. The buffer was zeroed and one byte
        // is held back, so the text is terminated even when cut.
        std::strncpy(m_appletAid, static_cast<const char*>(aid), sizeof(m_appletAid) - 1);
    }
    return m_appletAid;
}

// PINs.

unsigned int CIASCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (m_persoDesc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return m_persoDesc->isPinVerified(name, tries);
}

// Changes a PIN in one of two ways: with both PINs given by the host, or typed at the reader.
// Either way the new PIN ends up in a local buffer, and after success authenticatePin is called
// with it, so the caller is logged in under the new value. On failure the login state is dropped.
unsigned int CIASCardModule::changeAuthenticatorPin(const wchar_t* name, PinHolder* oldPin,
                                                    unsigned int oldLength, PinHolder* newPin,
                                                    unsigned int newLength, unsigned int retries,
                                                    unsigned int flags, unsigned int* tries)
{
    (void)flags;
    m_iasBuilder.SetDefaultClassId(0x00);
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    CP15AuthenticationPwdObject* descriptor =
        profile != nullptr ? profile->getAuthenticationPwdObject(name) : nullptr;
    if (descriptor == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    setPinDescActive(descriptor);
    if (retries != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);

    // A local signature PIN belongs to the qualified application, so that one has to be selected
    // for the change and the default one restored afterwards.
    const bool qualified = descriptor->isLocal() && isSignatureName(name);
    // Holds the new PIN in clear from either path until authenticatePin has run; it is wiped at
    // the end.
    unsigned char typed[PIN_BUFFER_SIZE] = {0};
    unsigned int typedLength = 0;
    unsigned int result = 0;
    CAPDUResponse status;
    unsigned int readerTries = TRIES_UNKNOWN;
    bool viaReader = false;
    {
        // The inner block limits the transaction to the change itself: it ends before
        // authenticatePin is called. Status and counters are declared outside because they are
        // read after it.
        CReaderTransaction transaction(m_reader);
        if (unsigned int begun = transaction.begin(); begun != 0)
            return begun;
        if (qualified)
        {
            CString aid = profile->getAdfAid(ADF_QUALIFIED);
            if (aid.GetLength() > 0)
                _selectDF(aid);
        }
        // The host path needs both holders and both lengths from 1 to 64. Anything else, such as a
        // null old PIN, goes to the reader's own PIN entry.
        const bool given = oldPin != nullptr && newPin != nullptr && oldLength != 0 && newLength != 0 &&
                           oldLength <= PIN_BUFFER_SIZE && newLength <= PIN_BUFFER_SIZE;
        if (given)
        {
            CBuffer oldBlock(0);
            CBuffer newBlock(0);
            // Both PINs are brought into the form the descriptor prescribes. If the first fails,
            // the second isn't tried and nothing is sent.
            result = profile->formatPinBlock(oldPin, oldLength, oldBlock, descriptor);
            if (result == 0)
                result = profile->formatPinBlock(newPin, newLength, newBlock, descriptor);
            if (result == 0)
            {
                m_iasBuilder.SetDefaultClassId(0x00);
                // Only the low seven bits of the reference are passed, since locality is a
                // separate argument: reference 0x81 goes in as 0x01.
                CAPDUCommand command = m_iasBuilder.ChangeReferenceData(
                    descriptor->isLocal(),
                    static_cast<unsigned char>(descriptor->GetP15PinReference() & 0x7F), oldBlock.GetLPBYTE(),
                    static_cast<unsigned short>(oldBlock.GetLength()), newBlock.GetLPBYTE(),
                    static_cast<unsigned short>(newBlock.GetLength()));
                CAPDUResponse response;
                result = m_reader->transmitSecureAPDU(this, command, response, status, GET_RESPONSE_OWN_CLASS,
                                                      0, 0);
                // The command carries both PINs, so its bytes are cleared as soon as it has been
                // sent, whatever came of it.
                CUtils::SecureZeroMemory(command.GetLPBYTE(),
                                         static_cast<unsigned long>(command.GetLength()));
                if (result == 0)
                {
                    CharArray bytes;
                    newPin->GetPin(bytes);
                    // Cut to the buffer size, because the holder's own length is independent of
                    // newLength, which was tested above.
                    typedLength = static_cast<unsigned int>(std::min<size_t>(bytes.size(), PIN_BUFFER_SIZE));
                    if (typedLength != 0)
                        std::memcpy(typed, bytes.data(), typedLength);
                    result = analyseSW(status);
                }
            }
            // Reached after a formatting or transport failure too, so no PIN block outlives this
            // path.
            wipe(oldBlock);
            wipe(newBlock);
        }
        else
        {
            // An in-out value: the capacity of the buffer on the way in, the length of the typed
            // PIN on the way out.
            typedLength = PIN_BUFFER_SIZE;
            result = changeAuthenticatorWithSpecificReader(name, oldPin, oldLength, typed, &typedLength, 0, 0,
                                                           &readerTries);
            // The method called is virtual, so its length is capped here as well; PinHolder below
            // is given this many bytes of a 64-byte buffer.
            typedLength = std::min(typedLength, PIN_BUFFER_SIZE);
            viaReader = true;
        }
        // Done after a failed change too, and still within the transaction, so the qualified
        // application doesn't stay selected for the next command.
        if (qualified)
        {
            CString aid = profile->getAdfAid(ADF_DEFAULT);
            if (aid.GetLength() > 0)
                _selectDF(aid);
        }
    }
    // The reader path has already worked out its count from a status this method doesn't see; the
    // host path derives it from the status kept above.
    if (tries != nullptr)
        *tries = viaReader ? readerTries : triesFrom(result, status);
    if (result == 0)
    {
        PinHolder holder(typed, typedLength);
        result = authenticatePin(name, &holder, typedLength, tries);
    }
    else
    {
        // A change that failed leaves neither a PIN nor a fingerprint login standing, and the
        // administrator login goes only if it was the admin PIN. The early returns above, such as
        // an unknown name, don't touch these marks.
        m_authenticated = 0;
        m_bioAuthenticated = 0;
        if (isName(name, L"admin"))
            m_adminAuthenticated = 0;
    }
    CUtils::SecureZeroMemory(typed, sizeof(typed));
    return result;
}

// The old PIN parameters are unnamed because both PINs are typed at the reader. The method
// prepares two descriptions and a command template, leaves the dialogue to the reader module, and
// then maps the card's answer.
unsigned int CIASCardModule::changeAuthenticatorWithSpecificReader(const wchar_t* name, PinHolder*,
                                                                   unsigned int, unsigned char* newPin,
                                                                   unsigned int* newLength, unsigned int,
                                                                   unsigned int, unsigned int* tries)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    CP15AuthenticationPwdObject* descriptor =
        profile != nullptr ? profile->getAuthenticationPwdObject(name) : nullptr;
    if (descriptor == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    _PIN_DESCRIPTION oldRecord;
    _PIN_DESCRIPTION newRecord;
    fillPinDescription(oldRecord, descriptor);
    fillPinDescription(newRecord, descriptor);
    for (_PIN_DESCRIPTION* record : {&oldRecord, &newRecord})
    {
        // Zeroed first because wcsncpy writes no terminator for a name of 255 or more characters.
        std::memset(record->name, 0, sizeof(record->name));
        if (name != nullptr)
            std::wcsncpy(record->name, name, 255);
    }
    // The two records are otherwise filled alike; a maximum for the new PIN stands only in the
    // second.
    oldRecord.newPinMaxLength = 0;
    newRecord.newPinMaxLength = newRecord.maxLength;

    // The command is a template without any PIN digits. With a padded length of 8, both the old
    // and the new block are 8 pad characters; without padding, the minimum length sets their size.
    const unsigned int blockLength =
        descriptor->needsPadding() ? descriptor->getPinPaddedLength() : descriptor->getMinLength();
    std::vector<unsigned char> block(blockLength, descriptor->getPadChar());
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.ChangeReferenceData(
        descriptor->isLocal(), static_cast<unsigned char>(descriptor->GetP15PinReference() & 0x7F),
        block.data(), static_cast<unsigned short>(block.size()), block.data(),
        static_cast<unsigned short>(block.size()));

    // Called only for its counter, which goes into the old PIN's record before the reader module
    // gets it; the result doesn't matter here.
    isPinVerified(name, &oldRecord.triesLeft);

    _SPECIFICREADERMETHOD* methods = getSpecificReaderMethod();
    if (methods == nullptr || methods->changePIN == nullptr)
        return ERROR_NOT_SUPPORTED;
    // Remembered now because changePIN overwrites the length: with a capacity of 64, a reported 80
    // is cut back to 64.
    const unsigned int capacity = newLength != nullptr ? *newLength : 0;
    CAPDUResponse status;
    unsigned int result =
        methods->changePIN(&oldRecord, &newRecord, newPin, newLength, m_reader, &command, &status);
    // A reader module never gets to name more bytes than it was given.
    if (newLength != nullptr)
        *newLength = std::min(*newLength, capacity);
    // The card's status means something only if the module itself reported success; its own error
    // is passed on unchanged.
    if (result == 0)
        result = analyseSW(status);
    if (tries != nullptr)
        *tries = triesFrom(result, status);
    return result;
}

// Translates the name into the profile's number, 0 for the user PIN and 1 for the signature PIN.
// Every other name, null and the admin PIN included, is refused before the card is touched.
unsigned int CIASCardModule::unBlockPin(const wchar_t* name, PinHolder* unblockCode,
                                        unsigned int unblockLength, PinHolder* newPin, unsigned int newLength,
                                        unsigned int, unsigned int)
{
    unsigned int kind = 0;
    if (isName(name, L"user"))
        kind = 0;
    else if (isName(name, L"signature"))
        kind = 1;
    else
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_persoDesc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CReaderTransaction transaction(m_reader);
    if (unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    return m_persoDesc->unlockPin(unblockCode, unblockLength, newPin, newLength, kind);
}

// The profile does the work; this method adds the checks and holds the transaction until it
// returns.
unsigned int CIASCardModule::deauthenticate(const wchar_t* name, unsigned int)
{
    if (m_persoDesc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CReaderTransaction transaction(m_reader);
    if (unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    return m_persoDesc->devalidatePin(name);
}

// Reads a PIN's remaining tries from its security data object, without presenting a PIN.
unsigned int CIASCardModule::getPinTryCounter(unsigned int reference, unsigned int* tries)
{
    // A builder of its own, so the class byte set here doesn't reach the shared one.
    CIASCmdBuilder builder;
    builder.SetDefaultClassId(0x00);
    CString query;
    // Only the low four bits of the reference are used: 0x81 gives 4D 08 70 06 BF 81 01 02 A0 80.
    // The two-digit format keeps the lengths 08 and 06 right.
    query.Format("4D087006BF81%02X02A080", reference & 0x0F);
    CAPDUCommand command = builder.GetDataForSDO(CBuffer(query));
    CAPDUResponse response;
    unsigned int result = exchange(command, response);
    if (result != 0)
        return result;

    // Each step reads one header and moves offset past it, into the value. For 70 09 BF 81 01 05
    // A0 03 9B 01 03, offset goes 2, 6, 8; there tag 9B is found, its value lies at 10, and the
    // count is 3.
    const unsigned char* data = response.GetLPBYTE();
    const uint32_t total = static_cast<uint32_t>(std::max(response.GetLength(), 0));
    uint32_t tagBytes = 0;
    uint32_t valueLength = 0;
    uint32_t lengthBytes = 0;
    // 70 { BF 81 rr { A0 { ... 9B tries ... } } }
    uint32_t offset = 0;
    if (getTagLength(data, total, tagBytes, valueLength, lengthBytes) != 0x70)
        return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    offset += tagBytes + lengthBytes;
    // Any tag is accepted at this level, since its last byte changes with the reference; only a
    // header that can't be read is an error.
    if (getTagLength(data + offset, total - offset, tagBytes, valueLength, lengthBytes) == 0)
        return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    offset += tagBytes + lengthBytes;
    if (getTagLength(data + offset, total - offset, tagBytes, valueLength, lengthBytes) != 0xA0)
        return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    offset += tagBytes + lengthBytes;
    while (offset < total)
    {
        const uint32_t tag = getTagLength(data + offset, total - offset, tagBytes, valueLength, lengthBytes);
        if (tag == 0)
            break;
        const uint32_t value = offset + tagBytes + lengthBytes;
        // The caller gets the count even when it is zero, in which case the result is
        // SCARD_W_CHV_BLOCKED. An empty 9B is skipped like any other tag.
        if (tag == 0x9B && valueLength >= 1)
        {
            if (tries != nullptr)
                *tries = data[value];
            return data[value] != 0 ? 0 : static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
        }
        offset = value + valueLength;
    }
    // The template held no usable counter; tries has not been written.
    return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
}

// Version and token information.

unsigned int CIASCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    // Defaults come first: a failed query or an answer of another length keeps them, and the
    // method returns 0 in every case.
    major = DEFAULT_MAJOR;
    minor = DEFAULT_MINOR;
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.GetData(0xDF, 0x66, 256);
    CAPDUResponse response;
    if (exchange(command, response) != 0)
        return 0;
    const unsigned char* data = response.GetLPBYTE();
    if (response.GetLength() == 5)
    {
        // The short form stores the major version with 10 added, so a byte of 12 means 2; the
        // minor version is taken as it is.
        major = static_cast<unsigned char>(data[3] - 10);
        minor = data[4];
    }
    else if (response.GetLength() == 50)
    {
        // The long form holds both numbers in BCD, so 0x01 and 0x10 read as 1.10. Two zeros stand
        // for 2.0.
        major = bcd(data[4]);
        minor = bcd(data[5]);
        if (major == 0 && minor == 0)
        {
            major = 2;
            minor = 0;
        }
    }
    return 0;
}

// Clears the flag as well as setting it, because the token information is kept between calls while
// the reader's answer can change. Biometrics count only if they are both switched on and supported
// by the card.
void CIASCardModule::setProtectedPathFlag(CK_TOKEN_INFO& info)
{
    const bool protectedPath = (m_reader != nullptr && m_reader->useProtectedAuthenticationPath()) ||
                               (m_bioProtectedPath && m_bioSupported);
    if (protectedPath)
        info.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    else
        info.flags &= ~static_cast<CK_FLAGS>(CKF_PROTECTED_AUTHENTICATION_PATH);
}

void CIASCardModule::setPinStatusFlags(VirtualSlotMode mode, bool firstRead)
{
    // Mode 2 reports the signature PIN in the second record; the other modes report the user PIN
    // in the first.
    CK_TOKEN_INFO& info = mode == 2 ? m_secondTokenInfo : m_tokenInfo;
    unsigned int tries = TRIES_UNKNOWN;
    unsigned int status = isPinVerified(mode == 2 ? L"signature" : L"user", &tries);
    if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        info.flags |= CKF_USER_PIN_LOCKED;
    else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 1)
        info.flags |= CKF_USER_PIN_FINAL_TRY;
    else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 2)
        info.flags |= CKF_USER_PIN_COUNT_LOW;
    else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND) && firstRead)
        info.flags &= ~static_cast<CK_FLAGS>(CKF_TOKEN_INITIALIZED);

    // Reset so that the count of the first PIN can't be taken for the administrator's if this
    // query leaves it alone. With 1 try left the final-try flag is set, with 2 the low-count flag,
    // with 3 or more none.
    tries = TRIES_UNKNOWN;
    status = isPinVerified(L"admin", &tries);
    if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        info.flags |= CKF_SO_PIN_LOCKED;
    else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 1)
        info.flags |= CKF_SO_PIN_FINAL_TRY;
    else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 2)
        info.flags |= CKF_SO_PIN_COUNT_LOW;
}

void CIASCardModule::applyLabel(VirtualSlotMode mode, CK_TOKEN_INFO& info)
{
    CBuffer name(0);
    getFirstCertificate(mode, name);
    // Without a certificate name the label is just "PIN1" or "PIN2", blank-filled. Otherwise 6
    // bytes of prefix and at most 26 of the name fill the 32 exactly.
    std::string label = mode == 2 ? "PIN2" : "PIN1";
    if (name.GetLength() > 0)
    {
        label += " (";
        label.append(reinterpret_cast<const char*>(name.GetLPBYTE()),
                     std::min<size_t>(static_cast<size_t>(name.GetLength()), LABEL_NAME_BYTES));
    }
    blankFill(info.label, sizeof(info.label), label.data(), label.size());
}

// The first successful call reads everything and caches it; later calls refresh only the flags.
// The caller's structure is written at the very end, so an early error return leaves it untouched.
unsigned int CIASCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    unsigned int result = 0;
    if (!m_tokenInfoRead)
    {
        // The base gets a scratch structure for its output; what counts here is m_tokenInfo, which
        // is copied to the second slot as its starting point.
        CK_TOKEN_INFO scratch;
        std::memset(&scratch, 0, sizeof(scratch));
        result = ICardModule::getTokenInfo(&scratch, mode);
        m_secondTokenInfo = m_tokenInfo;
        if (result != 0)
            return result;
        {
            CReaderTransaction transaction(m_reader);
            unsigned int read = transaction.begin();
            CIASPersonalisationDesc* profile = iasProfile(m_persoDesc);
            // Each read runs only if the one before succeeded, and the qualified data is read for
            // the two slot modes only.
            if (read == 0)
                read = m_persoDesc != nullptr ? m_persoDesc->readTokenInfo(&m_tokenInfo)
                                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
            if (read == 0 && (mode == 1 || mode == 2))
                read = profile != nullptr ? profile->readTokenInfoQualified(&m_secondTokenInfo)
                                          : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
            setProtectedPathFlag(m_tokenInfo);
            setProtectedPathFlag(m_secondTokenInfo);
            if (read != 0)
            {
                // An unreadable profile isn't reported as an error: result stays 0 and the caller
                // sees a fixed label and reduced flags. Since m_tokenInfoRead stays 0, the next
                // call tries the whole read again.
                blankFill(m_tokenInfo.label, sizeof(m_tokenInfo.label), UNREADABLE_TOKEN_LABEL,
                          sizeof(UNREADABLE_TOKEN_LABEL) - 1);
                m_tokenInfo.flags = UNREADABLE_FLAGS;
                m_tokenInfoRead = 0;
            }
            else
            {
                setPinStatusFlags(mode, true);
                m_tokenInfoRead = 1;
            }
        }
    }
    else
    {
        CReaderTransaction transaction(m_reader);
        bool reset = false;
        if (unsigned int begun = transaction.begin(reset); begun != 0)
            return begun;
        // A card reset drops the verified PINs, so they are presented again before their status is
        // asked for below.
        if (reset)
            _reAuthenticate(true, mode);
        setProtectedPathFlag(m_tokenInfo);
        // Copied before the status bits are cleared from both. From 0x040405, a locked user PIN,
        // 0x000405 remains, and setPinStatusFlags then adds what holds now.
        m_secondTokenInfo.flags = m_tokenInfo.flags;
        m_tokenInfo.flags &= ~PIN_STATUS_FLAGS;
        m_secondTokenInfo.flags &= ~PIN_STATUS_FLAGS;
        setPinStatusFlags(mode, false);
    }

    if (mode == 1)
    {
        // Slot labels are built anew on each call because they depend on the certificates in the
        // card view. Mode 0 keeps the label read from the card.
        applyLabel(mode, m_tokenInfo);
        *info = m_tokenInfo;
    }
    else if (mode == 2)
    {
        applyLabel(mode, m_secondTokenInfo);
        *info = m_secondTokenInfo;
    }
    else
    {
        *info = m_tokenInfo;
    }
    return result;
}

// Takes the first certificate whose qualified mark fits the slot: qualified for mode 2, not
// qualified for mode 1. The name is emptied first, so every way out without a match gives an empty
// name.
void CIASCardModule::getFirstCertificate(VirtualSlotMode mode, CBuffer& name)
{
    name.Empty();
    if (mode != 1 && mode != 2)
        return;
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr)
        return;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
    {
        if (object->getObjectClass() != CKO_CERTIFICATE)
            continue;
        const bool qualified = object->isQualified() != 0;
        if (qualified != (mode == 2))
            continue;
        CCertificate* certificate = dynamic_cast<CCertificate*>(object);
        if (certificate == nullptr)
            continue;
        // Certificates are read on first use; the label needs the value now.
        if (!certificate->isRead())
            readObject(certificate);
        CBuffer value(0);
        if (CAttribute* attribute = certificate->getAttribute(CKA_VALUE))
            attribute->asBuffer(value);
        certificate->getCommonName(name, value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
        return;
    }
}

// Keeps both slots on the same serial number. The field is 16 bytes: longer input is cut, shorter
// input is followed by blanks, and null or zero length leaves only blanks.
void CIASCardModule::setSerialNumberInTokenInfo(unsigned char* serial, unsigned char length)
{
    const size_t count = serial != nullptr ? std::min<size_t>(length, SERIAL_BYTES) : 0;
    for (CK_TOKEN_INFO* info : {&m_tokenInfo, &m_secondTokenInfo})
    {
        std::memset(info->serialNumber, ' ', SERIAL_BYTES);
        if (count != 0)
            std::memcpy(info->serialNumber, serial, count);
    }
}

// The old content is wiped before it is replaced. With null content the length is ignored and the
// buffer becomes empty.
void CIASCardModule::setRawEfSNContent(unsigned char* content, unsigned int length)
{
    wipe(m_rawEfSn);
    m_rawEfSn.SetBuffer(content, content != nullptr ? static_cast<int>(length) : 0);
}

// Derives the serial number from the content stored by setRawEfSNContent, which must have been
// called before; with nothing stored, the token information stays as it is.
void CIASCardModule::manageSpecificSerialNumber()
{
    const int size = m_rawEfSn.GetLength();
    if (size <= 0)
        return;
    const unsigned char* content = m_rawEfSn.GetLPBYTE();
    if (content[0] != 0x5A)
    {
        // The value of the first TLV: never more than the content holds.
        if (size < 2)
            return;
        // The length byte is limited by what is really there: in a 10-byte content that declares
        // 32 bytes, only 8 are taken. The setter's limit of 16 is applied after that.
        const unsigned int available = static_cast<unsigned int>(size - 2);
        const unsigned int length = std::min<unsigned int>(content[1], available);
        setSerialNumberInTokenInfo(m_rawEfSn.GetLPBYTE() + 2,
                                   static_cast<unsigned char>(std::min<unsigned int>(length, SERIAL_BYTES)));
        return;
    }
    if (!m_specificSerialNumber)
        return;
    // Two header bytes and eight of the number are the least that will do; a shorter content
    // blanks the serial number.
    if (size < 10)
    {
        setSerialNumberInTokenInfo(nullptr, 0);
        return;
    }
    // The last 8 bytes become 16 hexadecimal digits, which fill the serial field exactly. With 12
    // bytes of content these are bytes 4 to 11.
    CString text = CUtils::HexToString(content + size - 8, 8, false);
    text.MakeUpper();
    setSerialNumberInTokenInfo(reinterpret_cast<unsigned char*>(text.GetBuffer()),
                               static_cast<unsigned char>(text.GetLength()));
}

// Fixed answers.

unsigned int CIASCardModule::getFileInfo(char*, char*, QEL_CARD_FILE_INFO*)
{
    return 0;
}

// This and the three builders after it give an empty string whatever the arguments, so a caller
// gets no creation parameter from them.
CString CIASCardModule::buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString();
}

CString CIASCardModule::buildCreateDFParameter(unsigned int, unsigned int, CString)
{
    return CString();
}

CString CIASCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int,
                                               QEL_CARD_FILE_ACCESS_CONDITION)
{
    return CString();
}

CString CIASCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString)
{
    return CString();
}

// Writes none of its outputs; protecting commands is the work of the reader adapter, not of the
// module.
void CIASCardModule::computeSecureMessagingEncMac(CBuffer*, CBuffer*, CBuffer*, CBuffer&, CBuffer&, CBuffer*)
{
}

// The answer stays 0 even after setReader has prepared a session in the adapter, because this
// module does no secure messaging of its own.
short CIASCardModule::isSMActivated()
{
    return 0;
}

unsigned int CIASCardModule::loadSMKeys()
{
    return 0;
}

unsigned char CIASCardModule::getMaxBinaryReadLength()
{
    return IAS_MAX_BINARY_READ_LENGTH;
}

unsigned int CIASCardModule::getPinMaxLength()
{
    return 127;
}

unsigned int CIASCardModule::getPinMinLength()
{
    return 4;
}

// All bits set is the value PKCS#11 defines as CK_UNAVAILABLE_INFORMATION: the size is unknown,
// not huge. The private memory gets the same answer.
unsigned long CIASCardModule::getTotalPublicMemory()
{
    return static_cast<unsigned long>(-1);
}

unsigned long CIASCardModule::getTotalPrivateMemory()
{
    return static_cast<unsigned long>(-1);
}

// In an ISO 7816-4 FCP template, tag 0x80 holds the number of data bytes in the file, and 0x62 is
// the template itself.
unsigned int CIASCardModule::getTagForLengthOfFile()
{
    return FCP_TAG_LENGTH;
}

unsigned int CIASCardModule::getFCPTag()
{
    return IAS_FCP_TAG;
}

// Goes with getAdf and the PIN change, which both choose between a default and a qualified
// application.
short CIASCardModule::supportMultipleADF()
{
    return 1;
}
