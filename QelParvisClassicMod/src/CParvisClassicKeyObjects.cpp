/*
 * Writes and deletes key BSOs through the card module's commands. put sends the creation data in
 * one link or two, with sendLink doing the transmission, wiping and status analysis for each.
 * remove leaves the deletion to the module and turns a missing BSO into success.
 */
#include "CParvisClassicKeyObjects.h"

#include "CParvisClassicCardModule.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned char kIns = 0xDA;
const unsigned char kP1 = 0x01;
const unsigned char kP2 = 0x6E;
const unsigned char kChained = 0x10;

unsigned int sendLink(CParvisClassicCardModule* card, unsigned char cla, const unsigned char* data,
                      unsigned int length, bool keepSession, unsigned short* lastSw)
{
    CAPDUCommand command(cla, kIns, kP1, kP2, length, const_cast<unsigned char*>(data));
    command.SetSecretData(true);
    CAPDUResponse answer, status;
    const unsigned int result = card->transmitSecured(command, answer, status, false, keepSession);
    // The command holds its own copy of the key data, which the caller cannot wipe.
    if (command.GetLength() > 0)
        CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    // A failed transmission brought no status word, so 0 is reported instead.
    if (lastSw != nullptr)
        *lastSw = result == 0 ? static_cast<unsigned short>(status.GetStatus()) : 0;
    return result != 0 ? result : card->analyseSW(status);
}

} // namespace

unsigned int CParvisClassicKeyObjects::put(ICardModuleBase* module, const CBuffer& data, unsigned int split,
                                           unsigned short* lastSw)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(module);
    // Without the card's commands nothing is written: no success is claimed.
    if (card == nullptr || card->getApduBuilder() == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int length = data.GetLength() > 0 ? static_cast<unsigned int>(data.GetLength()) : 0;
    // A split at or past the end would leave the second link empty, so the data goes in one
    // command.
    if (split == 0 || split >= length)
        return sendLink(card, 0x00, data.GetLPBYTE(), length, false, lastSw);
    const unsigned int status = sendLink(card, kChained, data.GetLPBYTE(), split, false, lastSw);
    if (status != 0)
        return status;
    // For 300 bytes split at 200, this link carries the last 100. It is sent only after the first
    // was accepted, and it keeps the session that link opened.
    return sendLink(card, 0x00, data.GetLPBYTE() + split, length - split, true, lastSw);
}

unsigned int CParvisClassicKeyObjects::remove(ICardModuleBase* module, unsigned int bso)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(module);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CString reference;
    // The reference is always four hexadecimal digits, such as 2011.
    reference.Format("%04X", bso & 0xFFFF);
    const unsigned int status = card->_deleteBSO(reference);
    return status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND) ? 0 : status;
}
