// The administrator's DES key of the Sorvan layouts: EF 0009 made anew and
// the key put into it.
#include "CSorvanPersonalisationDesc.h"

#include <stdio.h>

#include "CSorvanDESKey.h"
#include "CSv22CmdBuilder.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"

// Hex text of the file parameters, 27 bytes once filled in. The second byte, 19, counts the 25
// bytes after it, and 0009 is the EF's identifier. The placeholder takes the key length in bits as
// one byte: 8, 16 and 24 bytes give 40, 80 and C0.
const char* const CSorvanPersonalisationDesc::EF_KEY_ADM_FCP_FORMAT =
    "62198202110083020009850200%02X860800000000000000FF880109";

unsigned int CSorvanPersonalisationDesc::changeAdministratorKey(unsigned char* key, unsigned int length)
{
    // Checked before the old key file goes: a refused length must leave it.
    if (key == nullptr || (length != 8 && length != 16 && length != 24))
        return CKR_PIN_LEN_RANGE;
    CSv22CmdBuilder* builder =
        m_cardModule != nullptr ? dynamic_cast<CSv22CmdBuilder*>(m_cardModule->getApduBuilder()) : nullptr;
    IReader* reader = m_cardModule != nullptr ? m_cardModule->getReader() : nullptr;
    // Both are needed to make the new file, so their absence is found before the old one is
    // deleted.
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);
    m_cardModule->_deleteFile(EF_KEY_ADM_EFID);

    // The filled text has 54 characters and its terminator, so it fits.
    char fcp[64];
    snprintf(fcp, sizeof(fcp), EF_KEY_ADM_FCP_FORMAT, length * 8);
    builder->SetDefaultClassId(0x00);
    CAPDUCommand create = builder->CreateFile(0x00, 0x00, CString(fcp));
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(create, data, status, 0x00, false, true);
    // The status word counts only when the transmission itself worked; otherwise the transmission
    // error is returned.
    if (result == 0)
        result = m_cardModule->analyseSW(status);
    if (result != 0)
        return result;

    CBuffer record(0);
    CSorvanDESKey::buildKeyRecord(key, length, record);
    // The key record goes out with class 80, the file creation with 00, so the class is set before
    // each command is built.
    builder->SetDefaultClassId(0x80);
    CAPDUCommand put =
        builder->PutKeyRecord(0x00, 0x48, record.GetLPBYTE(), static_cast<unsigned int>(record.GetLength()));
    CAPDUResponse putData;
    CAPDUResponse putStatus;
    result = reader->transmitAPDU(put, putData, putStatus, 0x80, false, true);
    return result != 0 ? result : m_cardModule->analyseSW(putStatus);
}
