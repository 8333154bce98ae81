#include "PIVLibrary/PIVKeyImport.h"

#include "ICardModule.h"
#include "IReader.h"
#include "PIVLibrary/PIVCmdBuilder.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace PIVKeyImport
{

namespace
{
// GET RESPONSE with the command's own class.
const unsigned char COMMAND_CLASS = 0x60;
const unsigned char CLA_PLAIN = 0x00;
const unsigned char CLA_CHAINED = 0x10;
const size_t FIRST_CHAIN_PART = 30;

unsigned int putData(ICardModule& module, unsigned char cla, const unsigned char* data, size_t length,
                     CAPDUResponse& status)
{
    IReader* reader = module.getReader();
    PIVCmdBuilder* builder = dynamic_cast<PIVCmdBuilder*>(module.getApduBuilder());
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    CString text = PIVTlv::hexText(data, length);
    builder->SetDefaultClassId(cla);
    CAPDUCommand command = builder->PutDataCommand(0x3F, 0xFF, text);
    builder->SetDefaultClassId(CLA_PLAIN);
    PIVTlv::wipe(text);
    CAPDUResponse answer;
    const unsigned int sent =
        reader->transmitSecureAPDU(&module, command, answer, status, COMMAND_CLASS, 0, 0);
    // The command holds the key; CBuffer storage is wiped on release.
    command.Empty();
    return sent;
}

} // namespace

bool padded(const CBuffer& value, size_t size, PIVTlv::Bytes& out)
{
    const unsigned char* bytes = value.GetLPBYTE();
    size_t length = static_cast<size_t>(value.GetLength());
    while (length > 0 && bytes[0] == 0x00)
    {
        ++bytes;
        --length;
    }
    if (length == 0 || length > size)
        return false;
    out.assign(size - length, 0x00);
    out.insert(out.end(), bytes, bytes + length);
    return true;
}

PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length)
{
    PIVTlv::Bytes inner = PIVTlv::element(innerTag, value, length);
    PIVTlv::Bytes field{0x5C, 0x02, keyReference, algorithm};
    PIVTlv::appendElement(field, 0x53, inner.data(), inner.size());
    PIVTlv::wipe(inner);
    return field;
}

unsigned int sendImport(ICardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom)
{
    CAPDUResponse status;
    unsigned int sent = 0;
    if (chainFrom != 0 && field.size() >= chainFrom && field.size() > FIRST_CHAIN_PART)
    {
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

} // namespace PIVKeyImport
