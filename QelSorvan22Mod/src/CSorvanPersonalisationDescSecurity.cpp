// The security officer's shared steps of the Sorvan layouts: a new
// administrator key and the wiped token.
#include <cstring>
#include <vector>

#include "CSorvanDESKey.h"
#include "CSorvanPersonalisationDesc.h"
#include "CSv22CmdBuilder.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kPinLengthRange = 0xA2;
const unsigned int kNoOffset = 0xFFFFFFFF;
// The slot number is added to a base: 0x1000 gives the files 1000 to 1018 for slots 0 to 24. The
// bases lie at least 0x100 apart, so their ranges do not overlap.
const unsigned int kSlots = 25;

// Value and attribute bases of each object kind, per object DF, in the
// order they are deleted.
const unsigned int kPublicRanges[] = {0x1000, 0x1100, 0x8100, 0x8000, 0x5000,
                                      0x5100, 0x2000, 0x2100, 0x7000, 0x7100};
const unsigned int kPrivateRanges[] = {0xA000, 0xA100, 0x3000, 0x3100, 0x6000,
                                       0x6100, 0x9000, 0x9100, 0x4000, 0x4100};

// Sends one command and folds both kinds of failure into one result: a transmission error is
// returned as it is, otherwise the analysed status word. The response data is dropped.
unsigned int send(ICardModuleBase* module, CAPDUCommand& command)
{
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = module->getReader()->transmitAPDU(command, data, status, 0x00, false, true);
    return result != 0 ? result : module->analyseSW(status);
}

} // namespace

unsigned int CSorvanPersonalisationDesc::changeAdministratorKey(unsigned char* key, unsigned int length)
{
    CSv22CmdBuilder* builder =
        m_cardModule != nullptr ? dynamic_cast<CSv22CmdBuilder*>(m_cardModule->getApduBuilder()) : nullptr;
    // A builder that is not null implies a card module, so the reader can be asked for without
    // another test.
    if (builder == nullptr || m_cardModule->getReader() == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Checked before the old key goes.
    if (key == nullptr || (length != 8 && length != 16 && length != 24))
        return kPinLengthRange;
    builder->SetDefaultClassId(0x00);
    m_cardModule->_deleteFile(EF_KEY_ADM_EFID);
    // Internal EF 0009, the key's length in bits, open attributes, SFI 9.
    unsigned char parameters[] = {0x62, 0x19, 0x82, 0x02, 0x11, 0x00, 0x83,
                                  0x02, 0x00, 0x09, 0x85, 0x02, 0x00, static_cast<unsigned char>(length * 8),
                                  0x86, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0xFF, 0x88, 0x01, 0x09};
    // The parameters are 27 bytes: two of header and the 25 that the length byte 0x19 counts. The
    // key length in bits fits its single byte, as the longest accepted key gives 24 * 8 = 192.
    CAPDUCommand create(0x00, 0xE0, 0x00, 0x00, sizeof(parameters), parameters);
    create.SetCmdName("CREATE FILE");
    unsigned int status = send(m_cardModule, create);
    if (status != 0)
        return status;
    CBuffer record(0);
    CSorvanDESKey::formatKeyRecord(key, length, record);
    builder->SetDefaultClassId(0x80);
    CAPDUCommand put =
        builder->PutKeyRecord(0x00, 0x48, record.GetLPBYTE(), static_cast<unsigned int>(record.GetLength()));
    // The record is wiped before the command is sent, so the command must hold its own copy of it.
    CUtils::SecureZeroMemory(record.GetLPBYTE(), static_cast<unsigned long>(record.GetLength()));
    status = send(m_cardModule, put);
    // The command carried the key.
    CUtils::SecureZeroMemory(put.GetLPBYTE(), static_cast<unsigned long>(put.GetLength()));
    // The status of the send is returned after the wipe, so a failed command is cleared as well.
    return status;
}

unsigned int CSorvanPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Record 1 is deleted until the card refuses, which relies on the later records moving down. A
    // list that cannot be selected is passed over.
    if (m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID) == 0)
        while (m_cardModule->_deleteRecord(1) == 0)
        {
        }
    for (unsigned int list : {EF_PRIVATE_OBJECT_LIST_EFID, EF_PUBLIC_OBJECT_LIST_EFID})
    {
        unsigned int size = 0;
        // The size comes from the card, so the zeros cover the whole list; an empty list has
        // nothing to overwrite.
        if (m_cardModule->_selectFile(list, size) != 0 || size == 0)
            continue;
        std::vector<unsigned char> zeros(size, 0x00);
        unsigned char* bytes = zeros.data();
        // The cache directory is the one readObjectsIndex reads the lists with, so both name the
        // same cached copy.
        m_cardModule->_updateFile(list, kNoOffset, &bytes, size, 1, LIST_CACHE_DIRECTORY);
    }
    if (m_cardModule->_selectDF(DF_PUBLIC_OBJECT_EFID) == 0)
    {
        // Each DF takes 25 * 10 = 250 deletions. Their results are ignored because a free slot has
        // no file to delete.
        for (unsigned int slot = 0; slot < kSlots; ++slot)
            for (unsigned int base : kPublicRanges)
                m_cardModule->_deleteFile(base + slot);
        m_cardModule->_selectParent();
    }
    // Unlike the public DF, which is skipped when it cannot be selected, a failure here is
    // returned to the caller.
    const unsigned int status = m_cardModule->_selectDF(DF_PRIVATE_OBJECT_EFID);
    if (status != 0)
        return status;
    for (unsigned int slot = 0; slot < kSlots; ++slot)
        for (unsigned int base : kPrivateRanges)
            m_cardModule->_deleteFile(base + slot);
    m_cardModule->_selectParent();
    return 0;
}
