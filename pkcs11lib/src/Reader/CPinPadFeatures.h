#ifndef VELKA_CPINPADFEATURES_H
#define VELKA_CPINPADFEATURES_H

#include <stdint.h>

#include <reader.h>
#include <winscard.h>

// The control codes of a pin-pad reader's features, 0 for one it does not list.
struct _FEATURES
{
    uint32_t verifyPinStart;
    uint32_t verifyPinFinish;
    uint32_t verifyPinDirect;
    uint32_t modifyPinStart;
    uint32_t modifyPinFinish;
    uint32_t modifyPinDirect;
    uint32_t abort;
    uint32_t getKeyPressed;
};

// The verify-PIN structure of PC/SC part 10, as pcsc-lite lays it out.
typedef PIN_VERIFY_STRUCTURE _PIN_VERIFY_STRUCTURE;

// What a reader with its own keypad offers, asked through the PC/SC part 10
// feature request on a connected card handle.
class CPinPadFeatures
{
public:
    // Bytes of the structure before the APDU.
    static constexpr unsigned int kVerifyHeaderSize = 19;
    static constexpr DWORD kFeatureListSize = 255;

    static short isPinPadSupported(SCARDHANDLE card);
    static unsigned int getCCIDFeatures(_FEATURES* features, SCARDHANDLE card);
    // The tag's control code, 0 when not listed, or the control call's error.
    static unsigned int getCCIDFeature(unsigned char tag, SCARDHANDLE card);
    static unsigned int findCCIDFeature(unsigned char tag, const unsigned char* list, unsigned int length);
    // The structure must have room for kVerifyHeaderSize bytes plus the APDU.
    static unsigned int createVerifyCommand(const unsigned char* apdu, unsigned int length,
                                            unsigned char unused1, unsigned char unused2,
                                            _PIN_VERIFY_STRUCTURE* verify);

private:
    // The feature list; the answer's length in `length`.
    static unsigned int requestFeatures(SCARDHANDLE card, unsigned char* list, DWORD& length);
};

#endif
