/*
 * Gives the PACS object its own transport while keeping the rest of PIVCardData. Reading and
 * writing address an elementary file by the short identifier taken from the EFID, so the EFID must
 * be set first. The value travels as it is, without the 53 header and tag list of the base class.
 */
#include "PIVLibrary/PIVCardDataFile.h"

#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{
const unsigned char COMMAND_CLASS = 0x60;
const unsigned char SHORT_FILE = 0x80;
} // namespace

PIVCardDataFile::PIVCardDataFile(ICardModuleBase* module) : PIVCardData(module)
{
    m_attributes.setBool(CKA_TOKEN, 1);
    // The base constructor has already stored PIV here; this replaces it.
    const unsigned char application[] = {'P', 'A', 'C', 'S'};
    m_attributes.setBuffer(CKA_APPLICATION, CBuffer(application, sizeof(application)));
}

PIVCardDataFile::~PIVCardDataFile() {}

void PIVCardDataFile::setEFID(unsigned int efid)
{
    m_efid = efid;
}

unsigned int PIVCardDataFile::getTag()
{
    return PIVCardData::getTag();
}

unsigned char PIVCardDataFile::getShortFileParameter()
{
    // The set top bit tells the card that P1 carries a short file identifier and not an offset:
    // EFID 0x05 gives 0x85.
    return static_cast<unsigned char>((getEFID() & 0x7F) | SHORT_FILE);
}

unsigned int PIVCardDataFile::readObjectValue()
{
    PIVCardModule* module = getPivModule();
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CBuffer value(0);
    const unsigned int result = module->readFileObject(getShortFileParameter(), value);
    if (result == 0)
        setObjectValue(value);
    return result;
}

unsigned int PIVCardDataFile::updateValue()
{
    CBuffer value(0);
    getObjectValue(value);
    PIVCardModule* module = getPivModule();
    IReader* reader = module != nullptr ? module->getReader() : nullptr;
    if (reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    CISOCmdBuilder* builder = module->getApduBuilder();
    builder->SetDefaultClassId(0x00);
    // The second argument is the offset, so the write starts at the file's first byte.
    CAPDUCommand command =
        builder->UpdateBinary(getShortFileParameter(), 0x00,
                              PIVTlv::hexText(value.GetLPBYTE(), static_cast<size_t>(value.GetLength())));
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = reader->transmitSecureAPDU(module, command, data, status, COMMAND_CLASS, 0, 0);
    if (sent != 0)
        return sent;
    return module->analyseSW(status);
}

CCardObject* PIVCardDataFile::clone()
{
    // Made as this class, as the base clone would return a plain PIVCardData.
    PIVCardDataFile* copy = new PIVCardDataFile(m_cardModule);
    copy->copyObject(this);
    return copy;
}
