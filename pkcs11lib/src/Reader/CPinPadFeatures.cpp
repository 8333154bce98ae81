/*
 * Asks a reader for its list of pin-pad features and turns the answer into control codes, and
 * separately fills in the structure for a PIN entry on the keypad. The public queries that take a
 * card handle send a fresh feature request and search the returned bytes with findCCIDFeature(),
 * so nothing is cached between calls. The card must already be connected.
 */
#include "Reader/CPinPadFeatures.h"

#include <cstring>

#include "Reader/CPcscApi.h"

namespace
{

const unsigned int kEntrySize = 6;

} // namespace

unsigned int CPinPadFeatures::requestFeatures(SCARDHANDLE card, unsigned char* list, DWORD& length)
{
    // Cleared first, so a failed request leaves the caller with an empty list.
    length = 0;
    DWORD returned = 0;
    const LONG rv = CPcscApi::get().Control(card, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, list,
                                            kFeatureListSize, &returned);
    if (rv != SCARD_S_SUCCESS)
        return CPcscApi::code(rv);
    length = returned < kFeatureListSize ? returned : kFeatureListSize;
    return 0;
}

// Each entry is a tag, a length byte that is skipped, and a control code with its high byte first.
// For example, 06 04 42 33 00 12 gives 0x42330012 for tag 0x06. The first match wins.
unsigned int CPinPadFeatures::findCCIDFeature(unsigned char tag, const unsigned char* list,
                                              unsigned int length)
{
    if (list == nullptr)
        return 0;
    // A cut-off entry at the end is not read: with 14 bytes, only the entries at 0 and 6 are
    // looked at.
    for (unsigned int at = 0; at + kEntrySize <= length; at += kEntrySize)
    {
        if (list[at] != tag)
            continue;
        return (static_cast<unsigned int>(list[at + 2]) << 24) |
               (static_cast<unsigned int>(list[at + 3]) << 16) |
               (static_cast<unsigned int>(list[at + 4]) << 8) | list[at + 5];
    }
    return 0;
}

short CPinPadFeatures::isPinPadSupported(SCARDHANDLE card)
{
    unsigned char list[kFeatureListSize];
    DWORD length = 0;
    if (requestFeatures(card, list, length) != 0 || length == 0)
        return 0;
    if (findCCIDFeature(FEATURE_VERIFY_PIN_START, list, length) != 0)
        return 1;
    return findCCIDFeature(FEATURE_MODIFY_PIN_DIRECT, list, length) != 0 ? 1 : 0;
}

unsigned int CPinPadFeatures::getCCIDFeatures(_FEATURES* features, SCARDHANDLE card)
{
    if (features == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned char list[kFeatureListSize];
    DWORD length = 0;
    const unsigned int result = requestFeatures(card, list, length);
    if (result != 0)
        return result;
    const unsigned int size = static_cast<unsigned int>(length);
    features->verifyPinStart = findCCIDFeature(FEATURE_VERIFY_PIN_START, list, size);
    features->verifyPinFinish = findCCIDFeature(FEATURE_VERIFY_PIN_FINISH, list, size);
    features->verifyPinDirect = findCCIDFeature(FEATURE_VERIFY_PIN_DIRECT, list, size);
    features->modifyPinStart = findCCIDFeature(FEATURE_MODIFY_PIN_START, list, size);
    features->modifyPinFinish = findCCIDFeature(FEATURE_MODIFY_PIN_FINISH, list, size);
    features->modifyPinDirect = findCCIDFeature(FEATURE_MODIFY_PIN_DIRECT, list, size);
    features->abort = findCCIDFeature(FEATURE_ABORT, list, size);
    features->getKeyPressed = findCCIDFeature(FEATURE_GET_KEY_PRESSED, list, size);
    return 0;
}

unsigned int CPinPadFeatures::getCCIDFeature(unsigned char tag, SCARDHANDLE card)
{
    unsigned char list[kFeatureListSize];
    DWORD length = 0;
    const unsigned int result = requestFeatures(card, list, length);
    if (result != 0)
        return result;
    return findCCIDFeature(tag, list, static_cast<unsigned int>(length));
}

unsigned int CPinPadFeatures::createVerifyCommand(const unsigned char* apdu, unsigned int length,
                                                  unsigned char, unsigned char, _PIN_VERIFY_STRUCTURE* verify)
{
    if (verify == nullptr || (apdu == nullptr && length != 0))
        return SCARD_E_INVALID_PARAMETER;
    verify->bTimerOut = 0x1E;
    verify->bTimerOut2 = 0x1E;
    verify->bmFormatString = 0x82;
    verify->bmPINBlockString = 0x00;
    verify->bmPINLengthFormat = 0x00;
    // Minimum 4, maximum 8 digits.
    verify->wPINMaxExtraDigit = 0x0408;
    verify->bEntryValidationCondition = 0x02;
    verify->bNumberMessage = 0x01;
    verify->wLangId = 0;
    verify->bMsgIndex = 0x00;
    memset(verify->bTeoPrologue, 0, sizeof(verify->bTeoPrologue));
    // The length counts the APDU alone. A 13-byte APDU starts at offset 19 and makes the whole
    // structure 32 bytes, which is more than the type's own size covers, hence the caller's duty
    // to provide the room.
    verify->ulDataLength = length;
    if (length != 0)
        memcpy(reinterpret_cast<unsigned char*>(verify) + kVerifyHeaderSize, apdu, length);
    return 0;
}
