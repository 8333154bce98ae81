// PIN blocks in the encoding each PIN object of the AODF asks for, and the
// lookups of PIN objects in the view. PIN bytes are copied only into
// buffers that are wiped when released, and never traced.
#include <ctype.h>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

// PasswordType values.
const unsigned char kBcd = 0;
const unsigned char kAsciiNumeric = 1;
const unsigned char kUtf8 = 2;
const unsigned char kHalfNibbleBcd = 3;
const unsigned char kIso9564 = 4;

const unsigned int kIsoBlockSize = 8;
const unsigned int kIsoMinDigits = 4;
// Twelve digits take six octets, which with the control octet makes seven and fits the block of
// eight.
const unsigned int kIsoMaxDigits = 12;
const unsigned char kIsoControl = 0x20;
const unsigned char kHalfNibbleBase = 0xC0;
const unsigned char kHighestUtf8Allowed = 0x7E;

// The mask keeps the result within one nibble, so a character that is not a digit cannot spill
// into its neighbour in packDigits. Checking for digits is left to validatePinValue and to the ISO
// 9564 case.
unsigned char digitOf(unsigned char c)
{
    return static_cast<unsigned char>((c - '0') & 0x0F);
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Two digits an octet from out[0], first digit high; an odd count ends
// with the low nibble of last.
void packDigits(const unsigned char* pin, unsigned int n, unsigned char* out, unsigned char last)
{
    // Writes (n + 1) / 2 octets, which out must hold. With n = 5, "12345" and last = 0xFF give 12
    // 34 5F; the test on i + 1 stops the odd digit from reading past the PIN.
    for (unsigned int i = 0; i < n; i += 2)
    {
        unsigned char high = static_cast<unsigned char>(digitOf(pin[i]) << 4);
        unsigned char low = i + 1 < n ? digitOf(pin[i + 1]) : static_cast<unsigned char>(last & 0x0F);
        out[i / 2] = static_cast<unsigned char>(high | low);
    }
}

// The block size a PIN of n characters takes without padding.
bool unpaddedSize(unsigned char type, unsigned int n, unsigned int& size)
{
    switch (type)
    {
    case kBcd:
        size = (n + 1) / 2;
        return true;
    case kAsciiNumeric:
    case kUtf8:
    case kHalfNibbleBcd:
        size = n;
        return true;
    case kIso9564:
        size = kIsoBlockSize;
        return true;
    default:
        return false;
    }
}

// The PIN's clear bytes, at most n of them.
void takePin(PinHolder* pin, unsigned int n, CharArray& bytes)
{
    if (pin != nullptr)
        pin->GetPin(bytes);
    // The caller's length is an upper limit: a longer PIN is cut to n and a shorter one stays as
    // it is. A null holder adds no bytes, so callers must work from bytes.size() rather than from
    // n.
    if (bytes.size() > n)
        bytes.resize(n);
}

} // namespace

// Sizes and fills the block, then has formatPinBlockAccordingToPwdType write the PIN over its
// start, so whatever the PIN does not cover keeps the pad character.
unsigned int IP15PersonalisationDesc::formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                                     CP15AuthenticationPwdObject* descriptor)
{
    if (descriptor == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (descriptor->needsPadding())
    {
        unsigned int stored = descriptor->getPinPaddedLength();
        // The larger of the two lengths wins, so a PIN longer than the padded length still has
        // room. With a padded length of 8 and a PIN of 4 ASCII digits, octets 4 to 7 stay padding.
        block.SetBuffer(static_cast<int>(stored > length ? stored : length), descriptor->getPadChar());
    }
    else
    {
        unsigned int size = 0;
        if (unpaddedSize(descriptor->getPwdType(), length, size))
            block.SetLength(static_cast<int>(size));
    }
    return formatPinBlockAccordingToPwdType(pin, length, block, descriptor);
}

unsigned int
IP15PersonalisationDesc::formatPinBlockAccordingToPwdType(PinHolder* pin, unsigned int length, CBuffer& block,
                                                          CP15AuthenticationPwdObject* descriptor)
{
    if (descriptor == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CharArray clear;
    takePin(pin, length, clear);
    unsigned int n = static_cast<unsigned int>(clear.size());
    unsigned char type = descriptor->getPwdType();
    unsigned int needed = 0;
    // The block was sized by formatPinBlock; a caller's smaller block is
    // grown rather than written past.
    if (type != kIso9564 && unpaddedSize(type, n, needed) && block.GetLength() < static_cast<int>(needed))
        block.SetLength(static_cast<int>(needed));
    // Taken after the possible SetLength, since resizing may move the buffer; the ISO 9564 case
    // fetches it again after SetBuffer for the same reason.
    unsigned char* out = block.GetLPBYTE();
    switch (type)
    {
    case kBcd:
        // With an odd number of digits the low nibble of the pad character closes the last octet,
        // so it matches the padding after it.
        if (n > 0)
            packDigits(clear.data(), n, out, descriptor->getPadChar());
        break;
    case kAsciiNumeric:
        for (unsigned int i = 0; i < n; ++i)
            out[i] = clear[i];
        break;
    case kUtf8:
    {
        // Case is kept when either the PIN object or the card module asks for it; otherwise the
        // PIN is presented in upper case.
        bool keepCase = descriptor->isCaseSenstive() ||
                        (m_cardModule != nullptr && m_cardModule->ignoreCaseSensitive() != 0);
        for (unsigned int i = 0; i < n; ++i)
            out[i] =
                keepCase ? clear[i] : static_cast<unsigned char>(stl_toupper(static_cast<char>(clear[i])));
        break;
    }
    case kHalfNibbleBcd:
        // The digit's ASCII code plus 0xC0 sets the high nibble to F: '5' is 0x35 and gives 0xF5.
        for (unsigned int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(clear[i] + kHalfNibbleBase);
        break;
    case kIso9564:
    {
        for (unsigned int i = 0; i < n; ++i)
            if (!isDigit(clear[i]))
                return static_cast<unsigned int>(SCARD_E_INVALID_VALUE);
        // Replaces any size and padding set by formatPinBlock, because this format fixes both. The
        // digits are checked first, so a PIN with another character leaves the block as it came.
        block.SetBuffer(static_cast<int>(kIsoBlockSize), 0xFF);
        if (n < kIsoMinDigits || n > kIsoMaxDigits)
            return static_cast<unsigned int>(SCARD_E_INVALID_VALUE);
        out = block.GetLPBYTE();
        // The control octet carries the digit count in its low nibble. "1234" gives 24 12 34 and
        // five octets of FF; "12345" gives 25 12 34 5F and four of FF.
        out[0] = static_cast<unsigned char>(kIsoControl + n);
        packDigits(clear.data(), n, out + 1, 0x0F);
        break;
    }
    default:
        break;
    }
    return 0;
}

// True means there is nothing to object to, which includes a missing descriptor, a missing PIN and
// a zero length. Length limits are not checked here. UTF-8 PINs may use codes up to 0x7E, so an
// octet of an accented letter such as 0xC3 is refused; the other types accept digits only.
bool IP15PersonalisationDesc::validatePinValue(CP15AuthenticationPwdObject* descriptor, PinHolder* pin,
                                               unsigned int length)
{
    if (descriptor == nullptr || pin == nullptr || length == 0)
        return true;
    CharArray clear;
    takePin(pin, length, clear);
    for (unsigned char c : clear)
    {
        bool allowed = descriptor->getPwdType() == kUtf8 ? c <= kHighestUtf8Allowed : isDigit(c);
        if (!allowed)
            return false;
    }
    return true;
}

// The cast to unsigned char is required: toupper is undefined for negative values other than EOF,
// and a plain char above 0x7F may be negative.
char IP15PersonalisationDesc::stl_toupper(char c)
{
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

// Returns the first PIN object with this authentication identifier, or null. The walk uses the
// view's own position, so the loop body must not start another credential walk. The result belongs
// to a credential in the view and must not be deleted by the caller.
CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(unsigned char authId)
{
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr)
        return nullptr;
    for (CCryptoObject* credential = view->getAllCredential(); credential != nullptr;
         credential = view->getNextCredential())
    {
        if (credential->getObjectClass() != CP15AuthenticationPwdObject::kCredentialClass)
            continue;
        CP15AuthenticationPwdObject* pin =
            dynamic_cast<CP15AuthenticationPwdObject*>(credential->getObjectDesc());
        if (pin != nullptr && pin->getAuthIdOctet() == authId)
            return pin;
    }
    return nullptr;
}

CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(const wchar_t* name)
{
    return getAuthenticationPwdObject(name, nullptr);
}

CP15AuthenticationPwdObject* IP15PersonalisationDesc::getAuthenticationPwdObject(const wchar_t* name,
                                                                                 CCryptoObject** object)
{
    // Cleared before any test, so the caller sees null here whenever no PIN is returned.
    if (object != nullptr)
        *object = nullptr;
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr || name == nullptr)
        return nullptr;
    for (CCryptoObject* credential = view->getAllCredential(); credential != nullptr;
         credential = view->getNextCredential())
    {
        if (credential->getObjectClass() != CP15AuthenticationPwdObject::kCredentialClass)
            continue;
        CP15AuthenticationPwdObject* pin =
            dynamic_cast<CP15AuthenticationPwdObject*>(credential->getObjectDesc());
        if (pin != nullptr && pin->isMatching(name))
        {
            if (object != nullptr)
                *object = credential;
            return pin;
        }
    }
    return nullptr;
}

// Key specification 2 alone selects the signature PIN; any other value, 0 included, falls back to
// the user PIN. The strings are names that getAuthenticationPwdObject looks up.
const wchar_t* IP15PersonalisationDesc::convertKeySpecToUserKind(unsigned int keySpec)
{
    return keySpec == 2 ? L"signature" : L"user";
}

// 0 means that no user PIN was found in the view, so the PIN objects must have been read before
// this is called.
unsigned int IP15PersonalisationDesc::getPINID()
{
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(L"user");
    return pin != nullptr ? pin->getEFID() : 0;
}

unsigned int IP15PersonalisationDesc::getPUKID()
{
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(L"admin");
    return pin != nullptr ? pin->getEFID() : 0;
}

// Looks for a dedicated signature PIN, then for the user PIN, and keeps the outcome in m_signPinId
// and m_isSignPin. matchContainerWithKeyAndCertificate copies both into the private keys, so this
// must run after the PINs are loaded and before that pass. With neither PIN both fields go to 0,
// which clears values left by an earlier card read.
unsigned int IP15PersonalisationDesc::GetPinSignatureId()
{
    if (CP15AuthenticationPwdObject* signature = getAuthenticationPwdObject(L"signature"))
    {
        m_isSignPin = 1;
        m_signPinId = static_cast<unsigned char>(signature->GetP15PinReference());
        return m_signPinId;
    }
    if (CP15AuthenticationPwdObject* user = getAuthenticationPwdObject(L"user"))
    {
        m_isSignPin = 0;
        m_signPinId = static_cast<unsigned char>(user->GetP15PinReference());
        return m_signPinId;
    }
    m_isSignPin = 0;
    m_signPinId = 0;
    return 0;
}

void IP15PersonalisationDesc::setPinAttribute(CP15AuthenticationPwdObject* pin, CK_TOKEN_INFO* info)
{
    if (pin == nullptr || info == nullptr)
        return;
    info->ulMinPinLen = pin->getMinLength();
    info->ulMaxPinLen = pin->getMaxLength();
}

void IP15PersonalisationDesc::setPinInitizialize(CK_TOKEN_INFO* info)
{
    // Or-ed in, so flags set earlier by the caller survive.
    if (info != nullptr)
        info->flags |= CKF_USER_PIN_INITIALIZED;
}
