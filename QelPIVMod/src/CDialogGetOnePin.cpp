/*
 * Asks for a PIN or pairing code by sending a command with a positional parameter list to the GUI,
 * then narrows the reply into a fixed byte buffer. doModal does the whole exchange and stores
 * value, length and PIN type for the getters. The buffer lives inside the object and is wiped on
 * destruction, so a pointer from GetPin must not outlive it.
 */
#include "CDialogGetOnePin.h"

#include <openssl/crypto.h>
#include <string.h>

#include <list>

#include "PIVCardModule.h"
#include "Toolbox/CSecureString.h"
#include "Toolbox/GuiCommand.h"
#include "Toolbox/tCallParam.h"

namespace
{

const unsigned int kTitlePin = 1007;
const unsigned int kTitlePairingCode = 9023;
const unsigned int kMessage = 9013;
const unsigned int kPinTypeLabel = 9019;
const unsigned int kPinLabel = 1000;
const unsigned int kPairingCodeLabel = 9022;
const unsigned int kCancelLabel = 0xFFFFFFFFu;
const unsigned int kTriesLabel = 0xFFFFFFFEu;
const PinPolicy kPinRequestPolicy = 22;
const PinPolicy kPairingRequestPolicy = 24;
const int kUnknownPinType = -1;
const int kPairingPinType = 3;

CString loadText(unsigned int id)
{
    CString text;
    text.LoadString(nullptr, id);
    return text;
}

} // namespace

CDialogGetOnePin::CDialogGetOnePin(void* handle, PIVCardModule* module)
    : m_handle(handle), m_module(module), m_pinLength(0), m_pinType(kUnknownPinType),
      m_policy(kPinRequestPolicy)
{
    // The 0xFF fill leaves no terminator until a value is stored, so readers must go by the
    // length, which starts at 0.
    memset(m_pin, 0xFF, sizeof(m_pin));
    memset(&m_description, 0, sizeof(m_description));
}

CDialogGetOnePin::CDialogGetOnePin(void* handle)
    : m_handle(handle), m_module(nullptr), m_pinLength(0), m_pinType(kPairingPinType),
      m_policy(kPairingRequestPolicy)
{
    memset(m_pin, 0xFF, sizeof(m_pin));
    memset(&m_description, 0, sizeof(m_description));
}

CDialogGetOnePin::~CDialogGetOnePin()
{
    // OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away.
    OPENSSL_cleanse(m_pin, sizeof(m_pin));
    m_pinLength = 0;
}

void CDialogGetOnePin::SetPin(unsigned char* pin, int length)
{
    if (length > kPinCapacity - 1)
        length = kPinCapacity - 1;
    // A negative length would put the terminator in front of the buffer.
    if (length < 0)
        length = 0;
    m_pinLength = length;
    if (length > 0 && pin != nullptr)
        memcpy(m_pin, pin, static_cast<size_t>(length));
    m_pin[length] = 0;
}

void CDialogGetOnePin::SetPinPolicy(PinPolicy policy, _PIN_DESCRIPTION& description)
{
    m_policy = policy;
    memcpy(&m_description, &description, sizeof(m_description));
}

int CDialogGetOnePin::doModal(void*, AUTH_TYPE type)
{
    const bool pairing = type == kPairingCode;
    m_title = loadText(pairing ? kTitlePairingCode : kTitlePin);
    CString message = loadText(kMessage);
    CString pinTypeLabel = loadText(kPinTypeLabel);
    CString valueLabel = loadText(pairing ? kPairingCodeLabel : kPinLabel);
    CString cancelLabel = loadText(kCancelLabel);
    CString triesLabel = loadText(kTriesLabel);

    // The order of the entries is the contract with the dialog: a PIN request sends eleven, a
    // pairing code request eight, without the PIN type label and the two closing flags.
    std::list<tCallParam> params;
    params.push_back(tCallParam::fromText(m_title.GetBuffer()));
    params.push_back(tCallParam::fromText(message.GetBuffer()));
    if (!pairing)
        params.push_back(tCallParam::fromText(pinTypeLabel.GetBuffer()));
    params.push_back(tCallParam::fromText(valueLabel.GetBuffer()));
    if (pairing || m_module == nullptr)
    {
        // -1 takes the place of the tries left, as there is no module to ask or the request is not
        // for a PIN.
        params.push_back(tCallParam::fromInteger(-1));
        params.push_back(tCallParam::fromInteger(pairing ? 8 : 6));
    }
    else
    {
        // The count belongs to the default PIN, even if the person then picks the other one.
        params.push_back(tCallParam::fromInteger(
            static_cast<int32_t>(m_module->getPinTryLeft(m_module->getDefaultPin()))));
        params.push_back(tCallParam::fromInteger(6));
    }
    params.push_back(tCallParam::fromInteger(8));
    params.push_back(tCallParam::fromText(cancelLabel.GetBuffer()));
    params.push_back(tCallParam::fromText(triesLabel.GetBuffer()));
    if (!pairing)
    {
        const bool global = m_module != nullptr && m_module->AcrAllowGlobalPIN();
        const bool globalDefault = m_module != nullptr && m_module->getDefaultPin() == 1;
        params.push_back(tCallParam::fromInteger(global ? 1 : 0));
        params.push_back(tCallParam::fromInteger(globalDefault ? 1 : 0));
    }

    std::list<CSecureString> results;
    // Stays -1 if no connection was handed back; only then is there no dialog to hide.
    int socket = -1;
    const char* command = pairing ? "GETPAIRINGCODEVALUE" : "GETPINCOMBOVALUE";
    const int result = ExecuteGuiCommand(command, params, results, true, &socket);
    // A reply that carried no value entered nothing.
    if (result != 0 || results.empty())
    {
        results.clear();
        if (socket != -1)
            HideGuiDialog(socket);
        return kNotEntered;
    }

    // The value is the last result; for a PIN, the choice of PIN type is the first.
    const CSecureString& value = results.back();
    int length = value.m_nLength;
    if (length > kPinCapacity - 1)
        length = kPinCapacity - 1;
    // Keeps the low byte of each wide character, so L'7' is stored as 0x37.
    for (int i = 0; i < length; ++i)
        m_pin[i] = static_cast<unsigned char>(value.m_pwszValue[i] & 0xFF);
    m_pin[length] = 0;
    m_pinLength = length;
    if (!pairing)
    {
        const CSecureString& index = results.front();
        // Only the exact text "1" means the global PIN; anything else selects the application PIN.
        m_pinType = index.m_nLength == 1 && index.m_pwszValue[0] == L'1' ? 1 : 0;
    }
    else
    {
        m_pinType = 0;
    }
    if (socket != -1)
        HideGuiDialog(socket);
    // Comes after the last use of value and index, which refer into this list.
    results.clear();
    return kEntered;
}
