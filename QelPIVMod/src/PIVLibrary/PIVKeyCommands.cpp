#include "PIVLibrary/PIVKeyCommands.h"

#include <algorithm>

#include "CardModule/BerTlv.h"
#include "CardModule/COpacityReaderAdapter.h"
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
const unsigned char CLA_CHAINED = 0x10;
const size_t FIRST_CHAIN_PART = 30;
const unsigned int TAG_PUBLIC_KEY = 0x7F49;

PIVCmdBuilder& builderOf(PIVCardModule& module)
{
    return *static_cast<PIVCmdBuilder*>(module.getApduBuilder());
}

unsigned int putData(PIVCardModule& module, unsigned char cla, const unsigned char* data, size_t length,
                     CAPDUResponse& status)
{
    IReader* reader = module.getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CString text = PIVTlv::hexText(data, length);
    PIVCmdBuilder& builder = builderOf(module);
    builder.SetDefaultClassId(cla);
    CAPDUCommand command = builder.PutDataCommand(0x3F, 0xFF, text);
    builder.SetDefaultClassId(CLA_PLAIN);
    PIVTlv::wipe(text);
    CAPDUResponse answer;
    const unsigned int sent =
        reader->transmitSecureAPDU(&module, command, answer, status, COMMAND_CLASS, 0, 0);
    // The command holds the key; CBuffer storage is wiped on release.
    command.Empty();
    return sent;
}

} // namespace

PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length)
{
    PIVTlv::Bytes inner = PIVTlv::element(innerTag, value, length);
    PIVTlv::Bytes field{0x5C, 0x02, keyReference, algorithm};
    PIVTlv::appendElement(field, 0x53, inner.data(), inner.size());
    PIVTlv::wipe(inner);
    return field;
}

unsigned int sendImport(PIVCardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom)
{
    CAPDUResponse status;
    unsigned int sent = 0;
    if (chainFrom != 0 && field.size() >= chainFrom)
    {
        // The first part's status is not examined; a transmission error ends the import.
        CAPDUResponse first;
        sent = putData(module, CLA_CHAINED, field.data(), FIRST_CHAIN_PART, first);
        if (sent == 0)
            sent = putData(module, CLA_PLAIN, field.data() + FIRST_CHAIN_PART,
                           field.size() - FIRST_CHAIN_PART, status);
    }
    else
    {
        sent = putData(module, CLA_PLAIN, field.data(), field.size(), status);
    }
    PIVTlv::wipe(field);
    if (sent != 0 || !checkStatus)
        return sent;
    return module.analyseSW(status);
}

unsigned int deleteKey(PIVCardModule& module, unsigned char keyReference)
{
    IReader* reader = module.getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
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
    if (adapter != nullptr)
        adapter->enableSm();
}

} // namespace PIVKeyCommands
