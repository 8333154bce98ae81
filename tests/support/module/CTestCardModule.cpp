/*
 * Drives a test smart card with APDUs on behalf of the card module contract. PIN commands go
 * through sendPinCommand and commands with answer data through exchange; both turn the status word
 * into a return code with analyseSW. A successful user PIN check leaves a copy of the PIN in the
 * module, which _reAuthenticate presents again after a reset and logout clears. The first use of
 * the logical card view after initialisation fills it from the card's slots or, for a card without
 * them, through loadKeyPair. Mechanism queries are answered from a constant table without asking
 * the card.
 */
#include "module/CTestCardModule.h"

#include <string.h>

#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardLayout.h"
#include "module/CTestRsaKey.h"

namespace
{

const unsigned char kUserPin = 0x80;
const unsigned char kAdminPin = 0x81;
const unsigned char kVersionMajor = 1;
const unsigned char kVersionMinor = 0;
// Size of the buffers loadKeyPair reads into; the modulus of a 2048-bit key takes 256 bytes.
const unsigned int kLongestAnswer = 1024;

// What the test card does itself.
struct Mechanism
{
    unsigned long type;
    unsigned long minKeySize;
    unsigned long maxKeySize;
    unsigned long flags;
};
// The list query and the details query both read this table, so a new row shows up in both. RSA
// sizes are in bits (1024 to 2048), AES sizes in bytes (16 to 32), and the digests, which take no
// key, have 0.
const Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_DECRYPT},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    // What the provider computes itself on the card's session objects.
    {CKM_RSA_X_509, 1024, 4096, CKF_ENCRYPT | CKF_VERIFY},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
    {CKM_AES_KEY_GEN, 16, 32, CKF_GENERATE},
    {CKM_AES_ECB, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC_PAD, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_KEY_GEN, 192, 192, CKF_GENERATE},
    {CKM_DES3_ECB, 192, 192, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_CBC, 192, 192, CKF_ENCRYPT | CKF_DECRYPT},
};

// The clear bytes of one or two PINs, wiped when the command is built.
class CPinBytes
{
public:
    // Adds at most length bytes, fewer when the PIN is shorter: length 8 on a 6-byte PIN adds 6. A
    // null PIN or a zero length adds nothing.
    void append(PinHolder* pin, unsigned int length)
    {
        if (pin == nullptr || length == 0)
            return;
        CharArray clear;
        pin->GetPin(clear);
        if (length > clear.size())
            length = static_cast<unsigned int>(clear.size());
        m_bytes.insert(m_bytes.end(), clear.begin(), clear.begin() + length);
    }
    CharArray& bytes() { return m_bytes; }

private:
    CharArray m_bytes;
};

} // namespace

const char* const CTestCardModule::kModuleName = "QelTestMod";
const char* const CTestCardModule::kCardName = "Velka Test Card";

CTestCardModule::CTestCardModule() {}

CTestCardModule::~CTestCardModule() {}

const char* CTestCardModule::getDLLModuleName()
{
    return kModuleName;
}

const char* CTestCardModule::getCardName()
{
    return kCardName;
}

// Installs the layout only when none is set, so a repeated call keeps the one in use. The layout
// is given this module because it passes its writes back to it.
unsigned int CTestCardModule::instanciatePersoDesc()
{
    if (getPersoDesc() == nullptr)
        setPersoDesc(new CTestCardLayout(this));
    return 0;
}

CObjectFactory* CTestCardModule::getObjectFactory()
{
    return &m_factory;
}

// The comparison is case-sensitive, and "puk" is a second name for the admin PIN. Null gives 0
// like an unknown name; callers turn 0 into SCARD_E_INVALID_PARAMETER before anything is sent.
unsigned char CTestCardModule::pinReference(const wchar_t* name)
{
    if (name == nullptr)
        return 0;
    if (wcscmp(name, L"user") == 0)
        return kUserPin;
    if (wcscmp(name, L"admin") == 0 || wcscmp(name, L"puk") == 0)
        return kAdminPin;
    return 0;
}

unsigned int CTestCardModule::sendPinCommand(CAPDUCommand& command, unsigned int* tries)
{
    if (getReader() == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CAPDUResponse status;
    unsigned int result = getReader()->transmitAPDU(command, status, true, true);
    // The command carries the clear PIN, so its bytes are wiped before the result is looked at,
    // and thus after a failed transmission too. The caller cannot send the same command object
    // again.
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    if (result != 0)
        return result;
    // The low half of SW2 is the number of tries left: 63 C2 sets *tries to 2. With any other
    // status word *tries keeps the value the caller gave it.
    if (tries != nullptr && status.GetSW1() == 0x63 && (status.GetSW2() & 0xF0) == 0xC0)
        *tries = status.GetSW2() & 0x0F;
    return analyseSW(status);
}

unsigned int CTestCardModule::authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                              unsigned int* tries)
{
    const unsigned char reference = pinReference(name);
    if (reference == 0)
        return SCARD_E_INVALID_PARAMETER;
    CPinBytes value;
    value.append(pin, pinLength);
    // A VERIFY without data only asks for the PIN's state, as isPinVerified does. Sent from here,
    // it could report success for a PIN that was never presented.
    if (value.bytes().empty())
        return SCARD_E_INVALID_PARAMETER;
    CAPDUCommand verify(0x00, 0x20, 0x00, reference, static_cast<unsigned int>(value.bytes().size()),
                        value.bytes().data());
    unsigned int status = sendPinCommand(verify, tries);
    if (status != 0)
        return status;
    if (reference == kUserPin)
    {
        // Reached only after the card accepted the PIN, so a refused one is not kept for
        // _reAuthenticate. The admin PIN is not kept at all.
        setAuthenticated(1);
        m_userPin = *pin;
        m_userPinLength = pinLength;
    }
    else
        setAuthenticatedAdmin(1);
    return 0;
}

unsigned int CTestCardModule::getChallenge(PinHolder*, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestCardModule::authenticateChallenge(PinHolder*, unsigned int, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

// Both PINs travel in one data field, old one first, with no separator or padding: a 4-byte and a
// 6-byte PIN make 10 bytes. The card itself has to know where the old PIN ends.
unsigned int CTestCardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                  unsigned int oldLength, PinHolder* newPin,
                                                  unsigned int newLength, unsigned int, unsigned int,
                                                  unsigned int* tries)
{
    const unsigned char reference = pinReference(name);
    if (reference == 0)
        return SCARD_E_INVALID_PARAMETER;
    CPinBytes value;
    value.append(oldPin, oldLength);
    value.append(newPin, newLength);
    CAPDUCommand change(0x00, 0x24, 0x00, reference, static_cast<unsigned int>(value.bytes().size()),
                        value.bytes().data());
    return sendPinCommand(change, tries);
}

// Builds its data like changeAuthenticator, with the unblocking PIN first. The name selects the
// PIN being reset, not the one that unblocks it, and the tries left are not reported.
unsigned int CTestCardModule::unblockPin(const wchar_t* name, PinHolder* unblockPin,
                                         unsigned int unblockLength, PinHolder* newPin,
                                         unsigned int newLength, unsigned int, unsigned int)
{
    const unsigned char reference = pinReference(name);
    if (reference == 0)
        return SCARD_E_INVALID_PARAMETER;
    CPinBytes value;
    value.append(unblockPin, unblockLength);
    value.append(newPin, newLength);
    CAPDUCommand reset(0x00, 0x2C, 0x00, reference, static_cast<unsigned int>(value.bytes().size()),
                       value.bytes().data());
    return sendPinCommand(reset, nullptr);
}

unsigned int CTestCardModule::getFileInfo(char*, char*, QEL_CARD_FILE_INFO*)
{
    return ERROR_NOT_SUPPORTED;
}

// The step of 1024 bits leaves two sizes to choose from, 1024 and 2048. The answer is the same for
// each key specification.
unsigned int CTestCardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    if (sizes == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    sizes->dwMinimumBitlen = 1024;
    sizes->dwDefaultBitlen = 2048;
    sizes->dwMaximumBitlen = 2048;
    sizes->dwIncrementalBitlen = 1024;
    return 0;
}

// VERIFY without data presents no PIN, so by ISO 7816-4 asking does not use up a try. The card
// answers 9000 when the PIN is already verified, otherwise typically 63Cx, which also fills tries.
unsigned int CTestCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    const unsigned char reference = pinReference(name);
    if (reference == 0)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUCommand verify(0x00, 0x20, 0x00, reference);
    return sendPinCommand(verify, tries);
}

CString CTestCardModule::buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString();
}

CString CTestCardModule::buildCreateDFParameter(unsigned int, unsigned int, CString)
{
    return CString();
}

CString CTestCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int,
                                                QEL_CARD_FILE_ACCESS_CONDITION)
{
    return CString();
}

CString CTestCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString)
{
    return CString();
}

unsigned int CTestCardModule::_selectApplication()
{
    if (getReader() == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    builder->SetDefaultClassId(0x00);
    // 0x04 is the ISO 7816-4 selection by DF name, which is why the AID is the data of the
    // command.
    CAPDUCommand select = builder->SelectFile(0x04, 0x00, getAid(), 0);
    CAPDUResponse status;
    unsigned int result = getReader()->transmitAPDU(select, status, false, true);
    return result != 0 ? result : analyseSW(status);
}

// The size is set before failing, so that a caller does not go on with a stale value.
unsigned int CTestCardModule::_selectFile(unsigned int, unsigned int& size)
{
    size = 0;
    return SCARD_E_FILE_NOT_FOUND;
}

// On entry *length is the room in out, on return the size of the answer. An answer that is too
// long is not copied, but its size is still given: 300 bytes for a room of 256 return
// SCARD_E_INSUFFICIENT_BUFFER with *length 300. When the transmission or the status word reports
// an error, out and *length stay as they were.
unsigned int CTestCardModule::exchange(CAPDUCommand& command, unsigned char* out, unsigned int* length)
{
    if (getReader() == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CAPDUResponse response;
    // Room for all the answer may hold, GET RESPONSE rounds included.
    if (*length + 2 > static_cast<unsigned int>(response.GetLength()))
        response.SetLength(static_cast<int>(*length + 2));
    CAPDUResponse status;
    unsigned int result = getReader()->transmitAPDU(command, response, status, 0x60, false, true);
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
        return result;
    const unsigned int size = static_cast<unsigned int>(response.GetLength());
    if (size > *length)
        result = SCARD_E_INSUFFICIENT_BUFFER;
    else if (size != 0)
        memcpy(out, response.GetLPBYTE(), size);
    *length = size;
    // The answer may be deciphered data, so this local copy is wiped once out has it, and also
    // when it did not fit.
    CUtils::SecureZeroMemory(response.GetLPBYTE(), static_cast<unsigned long>(response.GetLength()));
    return result;
}

// The block hooks hand the output buffer itself in the pointer argument.
unsigned int CTestCardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                    unsigned int* outputLength)
{
    // 2A 9E 9A is the ISO 7816-8 operation that computes a digital signature. The command names no
    // key, so on a card with slots selectKey has to come first; the same holds for _rsadecipher.
    CAPDUCommand sign(0x00, 0x2A, 0x9E, 0x9A, length, data, 0);
    return exchange(sign, reinterpret_cast<unsigned char*>(output), outputLength);
}

unsigned int CTestCardModule::_rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                           unsigned int* outputLength)
{
    CAPDUCommand decipher(0x00, 0x2A, 0x80, 0x86, length, data, 0);
    return exchange(decipher, reinterpret_cast<unsigned char*>(output), outputLength);
}

CLogicalCardView* CTestCardModule::getLogicalCardView()
{
    CLogicalCardView* view = ICardModule::getLogicalCardView();
    if (view != nullptr && !m_keyPairLooked && isInitialized())
    {
        // Set before the card is asked, so that a failed attempt is not repeated by the next call.
        m_keyPairLooked = true;
        if (getReader() != nullptr && getReader()->beginTransaction() == 0)
        {
            const bool slots = loadSlots(view);
            // Ended before loadKeyPair runs, because that opens a transaction of its own.
            getReader()->endTransaction();
            if (!slots)
                loadKeyPair(view);
        }
    }
    return view;
}

// Adds a private and a public key object together or nothing at all: when the modulus or the
// exponent cannot be read, the view is left as it was.
void CTestCardModule::loadKeyPair(CLogicalCardView* view)
{
    if (getReader() == nullptr || getReader()->beginTransaction() != 0)
        return;
    unsigned char modulus[kLongestAnswer];
    unsigned char exponent[kLongestAnswer];
    unsigned int modulusLength = sizeof(modulus);
    unsigned int exponentLength = sizeof(exponent);
    CAPDUCommand getModulus(0x80, 0xCA, 0x01, 0x81, 0, false);
    CAPDUCommand getExponent(0x80, 0xCA, 0x01, 0x82, 0, false);
    // The chain stops at the first failure, so a card without a modulus is not asked for the
    // exponent. An empty answer counts as no key.
    const bool found = exchange(getModulus, modulus, &modulusLength) == 0 && modulusLength != 0 &&
                       exchange(getExponent, exponent, &exponentLength) == 0 && exponentLength != 0;
    getReader()->endTransaction();
    if (!found)
        return;

    // Both objects carry this ID, which is how PKCS #11 applications match a private key with its
    // public key.
    const unsigned char id = 0x01;
    CBuffer n(modulus, static_cast<int>(modulusLength));
    CBuffer e(exponent, static_cast<int>(exponentLength));
    CTestRsaKey* key = new CTestRsaKey(this);
    key->setToken(1);
    key->setPrivate(1);
    key->setSign(1);
    key->setDecrypt(1);
    // The object gets only the public numbers; the private exponent stays on the card, where
    // signing and deciphering take place.
    key->setSensitive(1);
    key->setExtractable(0);
    key->setID(CBuffer(&id, 1));
    key->setLabel(CBuffer(reinterpret_cast<const unsigned char*>("Test key"), 8));
    key->setModulus(n);
    key->setPublicExponent(e);
    // The length of the answer gives the key size: 256 bytes make 2048 bits.
    key->setModulusLength(modulusLength * 8);
    key->setSize(modulusLength * 8);
    key->setRead(1);
    view->addObject(key);

    CRSAPublicKey* publicKey = new CRSAPublicKey(this);
    publicKey->setToken(1);
    // By PKCS #11 an object that is not private can be seen before login, unlike the key above.
    publicKey->setPrivate(0);
    publicKey->setVerify(1);
    publicKey->setEncrypt(1);
    publicKey->setID(CBuffer(&id, 1));
    publicKey->setLabel(CBuffer(reinterpret_cast<const unsigned char*>("Test key"), 8));
    publicKey->setModulus(n);
    publicKey->setPublicExponent(e);
    publicKey->setModulusLength(modulusLength * 8);
    publicKey->setSize(modulusLength * 8);
    publicKey->setRead(1);
    view->addObject(publicKey);
}

// Clearing the kept PIN stops a later card reset from logging the user in again, as
// _reAuthenticate does nothing when the length is 0.
unsigned int CTestCardModule::logout()
{
    m_userPin.Clear();
    m_userPinLength = 0;
    return ICardModule::logout();
}

// A result of 0 without a kept PIN means there was nothing to do, not that the user is verified.
unsigned int CTestCardModule::_reAuthenticate(bool afterReset, VirtualSlotMode)
{
    // After a reset the card has forgotten the PIN; present it again.
    if (!afterReset || m_userPinLength == 0)
        return 0;
    // A copy is passed because authenticatePin assigns its argument to m_userPin on success.
    PinHolder pin(m_userPin);
    return authenticatePin(L"user", &pin, m_userPinLength, nullptr);
}

unsigned int CTestCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    major = kVersionMajor;
    minor = kVersionMinor;
    return 0;
}

// Serves the usual two calls: null mechanisms yields just the count, then a second call fills the
// list. The table has 13 rows, so a list with room for 10 gets no entries, *count becomes 13 and
// the result is ERROR_OUTOFMEMORY.
unsigned int CTestCardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    if (count == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int entries = sizeof(kMechanisms) / sizeof(kMechanisms[0]);
    if (mechanisms != nullptr && *count < entries)
    {
        *count = entries;
        return ERROR_OUTOFMEMORY;
    }
    *count = entries;
    for (unsigned int i = 0; mechanisms != nullptr && i < entries; ++i)
        mechanisms[i] = kMechanisms[i].type;
    return 0;
}

// Leaves *info untouched when the mechanism is not in the table.
unsigned int CTestCardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    for (const Mechanism& entry : kMechanisms)
    {
        if (entry.type != mechanism)
            continue;
        info->ulMinKeySize = entry.minKeySize;
        info->ulMaxKeySize = entry.maxKeySize;
        info->flags = entry.flags;
        return 0;
    }
    return CKR_MECHANISM_INVALID;
}

unsigned int CTestCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    const unsigned int status = ICardModule::getTokenInfo(info, mode);
    // The flag is set only once a transaction is open, so a busy or absent card is asked again at
    // the next call. The base's status plays no part here.
    if (!m_pinStateRead && getReader() != nullptr && getReader()->beginTransaction() == 0)
    {
        m_pinStateRead = true;
        unsigned char state = 0;
        unsigned int length = sizeof(state);
        CAPDUCommand getState(0x80, 0xCA, 0x01, 0x83, 0, false);
        // Only a one-byte answer of 01 counts. An error, an empty answer or a longer one, which
        // exchange refuses, means no change is due.
        m_pinMustChange = exchange(getState, &state, &length) == 0 && length == 1 && state == 1;
        getReader()->endTransaction();
    }
    if (status == 0 && info != nullptr)
    {
        // These are added to the flags the base has set, and only if the base succeeded.
        info->flags |= CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
        if (m_pinMustChange)
            info->flags |= CKF_USER_PIN_TO_BE_CHANGED;
    }
    return status;
}
