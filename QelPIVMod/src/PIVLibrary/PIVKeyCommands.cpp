/*
 * Builds the card commands for deleting a key and reading its public part, sends them through the
 * module's reader and turns the status word into a result. A key write starts with beginKeyWrite,
 * which yields the reference the later commands need. Reading takes two calls: readPublicTemplate
 * fetches the answer, and publicComponent picks one element out of it.
 */
#include "PIVLibrary/PIVKeyCommands.h"

#include <algorithm>

#include "CardModule/BerTlv.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace PIVKeyCommands
{

namespace
{
const unsigned char COMMAND_CLASS = 0x60;
const unsigned char CLA_PLAIN = 0x00;
const unsigned int TAG_PUBLIC_KEY = 0x7F49;

// The cast is unchecked: the module's builder must be a PIVCmdBuilder.
PIVCmdBuilder& builderOf(PIVCardModule& module)
{
    return *static_cast<PIVCmdBuilder*>(module.getApduBuilder());
}

} // namespace

unsigned int deleteKey(PIVCardModule& module, unsigned char keyReference)
{
    IReader* reader = module.getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // For key 9A the data is 5C 02 9A 02 53 00, where 53 00 is an empty object.
    const unsigned char data[] = {0x5C, 0x02, keyReference, 0x02, 0x53, 0x00};
    PIVCmdBuilder& builder = builderOf(module);
    builder.SetDefaultClassId(CLA_PLAIN);
    CAPDUCommand command = builder.PutDataCommand(0x3F, 0xFF, PIVTlv::hexText(data, sizeof(data)));
    CAPDUResponse status;
    const unsigned int sent = reader->transmitAPDU(command, status, false, true);
    if (sent != 0)
        return sent;
    return module.analyseSW(status);
}

unsigned int readPublicTemplate(PIVCardModule& module, unsigned char keyReference, CBuffer& answer)
{
    IReader* reader = module.getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    PIVCmdBuilder& builder = builderOf(module);
    builder.SetDefaultClassId(CLA_PLAIN);
    CAPDUCommand command = builder.GetPublicKey(keyReference);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = reader->transmitSecureAPDU(&module, command, data, status, COMMAND_CLASS, 0, 0);
    // A transport failure returns before the status word is looked at; answer is written only when
    // both are good.
    if (sent != 0)
        return sent;
    const unsigned int result = module.analyseSW(status);
    if (result != 0)
        return result;
    answer.SetBuffer(data.GetLPBYTE(), data.GetLength());
    return 0;
}

bool publicComponent(const CBuffer& answer, unsigned int tag, CBuffer& value)
{
    // Will point into answer, so the bytes are copied out through SetBuffer. When nothing is
    // found, value is left alone.
    const unsigned char* found = nullptr;
    uint32_t length = 0;
    if (!PIVTlv::findValue(TAG_PUBLIC_KEY, tag, answer.GetLPBYTE(), static_cast<uint32_t>(answer.GetLength()),
                           found, length))
        return false;
    value.SetBuffer(const_cast<unsigned char*>(found), static_cast<int>(length));
    return true;
}

void enableSecureMessaging(PIVCardModule& module)
{
    // The settings that switch secure messaging off hold for key writes too.
    if (module.isSmDisabled())
        return;
    COpacityReaderAdapter* adapter = dynamic_cast<COpacityReaderAdapter*>(module.getReader());
    // With another kind of reader, or none, the cast gives null and nothing is switched.
    if (adapter != nullptr)
        adapter->enableSm();
}

unsigned int beginKeyWrite(PIVCardModule* module, CKey* key, unsigned char& reference)
{
    reference = 0;
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Tested before secure messaging is touched, so a refused write leaves the reader's state as
    // it was.
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    enableSecureMessaging(*module);
    reference = module->findKeyID(key);
    return reference != 0 ? 0 : static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
}

} // namespace PIVKeyCommands
