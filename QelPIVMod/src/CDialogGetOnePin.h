#ifndef VELKA_CDIALOGGETONEPIN_H
#define VELKA_CDIALOGGETONEPIN_H

#include "PinDescription.h"
#include "Toolbox/CString.h"

class PIVCardModule;

// Which PIN a PIV login uses: 0 the card application PIN, 1 the global
// PIN, 2 whichever the card uses by default.
typedef int SPECIFIC_PIN_TYPE;
// What a PIN request asks for: 4 the pairing code, any other value a PIN.
typedef int AUTH_TYPE;
typedef unsigned long long PinPolicy;

// Asks the person for a PIV PIN (with the choice of application or global
// PIN) or for the pairing code, through the PIN dialog server; keeps the
// value for the caller and wipes it when it goes.
class CDialogGetOnePin
{
public:
    static constexpr AUTH_TYPE kPairingCode = 4;
    static constexpr int kEntered = 1;
    static constexpr int kNotEntered = 2;
    // A value and its terminator fill the PIN field.
    static constexpr int kPinCapacity = 128;

    CDialogGetOnePin(void* handle, PIVCardModule* module);
    explicit CDialogGetOnePin(void* handle);
    virtual ~CDialogGetOnePin();
    CDialogGetOnePin(const CDialogGetOnePin&) = delete;
    CDialogGetOnePin& operator=(const CDialogGetOnePin&) = delete;

    // 1 when a value was entered and stored, 2 otherwise (cancelled, no
    // server, any failure); the connection is closed either way.
    int doModal(void* parent, AUTH_TYPE type);

    const unsigned char* GetPin() const { return m_pin; }
    int GetPinLength() const { return m_pinLength; }
    SPECIFIC_PIN_TYPE GetPinType() const { return m_pinType; }
    void* getHandle() const { return m_handle; }
    void SetPinType(SPECIFIC_PIN_TYPE type) { m_pinType = type; }
    // At most 127 bytes are kept, followed by a 0 byte.
    void SetPin(unsigned char* pin, int length);
    void SetPinPolicy(PinPolicy policy, _PIN_DESCRIPTION& description);

private:
    void* m_handle;
    PIVCardModule* m_module;
    unsigned char m_pin[kPinCapacity];
    int m_pinLength;
    SPECIFIC_PIN_TYPE m_pinType;
    PinPolicy m_policy;
    _PIN_DESCRIPTION m_description;
    CString m_message;
    CString m_label;
    CString m_title;
};

#endif
