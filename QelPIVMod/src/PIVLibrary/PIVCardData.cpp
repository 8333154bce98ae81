/*
 * Reads and writes a PIV data object through the card module. The EFID is the starting point:
 * getTag turns it into the object's tag, which readObjectValue passes to the module and
 * updateValue puts into the PUT DATA field. A read strips the header with valueOfAnswer before
 * storing the value; a write rebuilds it with buildPutData and sends it through putData. The EFID
 * must therefore be set before either.
 */
#include "PIVLibrary/PIVCardData.h"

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
const unsigned int TAG_DISCOVERY = 0x7E;

} // namespace

PIVCardData::PIVCardData(ICardModuleBase* module) : CCardData(module)
{
    m_attributes.setBool(CKA_TOKEN, 1);
    // Three characters without a closing zero, since sizeof counts just the listed ones.
    const unsigned char application[] = {'P', 'I', 'V'};
    m_attributes.setBuffer(CKA_APPLICATION, CBuffer(application, sizeof(application)));
}

PIVCardData::~PIVCardData() {}

PIVCardModule* PIVCardData::getPivModule()
{
    // Null when the module is absent or of another class, so callers test the result before use.
    return dynamic_cast<PIVCardModule*>(m_cardModule);
}

void PIVCardData::setEFID(unsigned int efid)
{
    m_efid = efid;
}

void PIVCardData::initializeEFID(unsigned int) {}

unsigned int PIVCardData::getTag()
{
    PIVCardModule* module = getPivModule();
    return module != nullptr ? module->getTagFromContainerID(static_cast<int>(getEFID())) : 0;
}

unsigned int PIVCardData::getValueSize()
{
    CBuffer value(0);
    getObjectValue(value);
    return static_cast<unsigned int>(value.GetLength());
}

unsigned int PIVCardData::createObjectValue()
{
    // No new data object can be created on the card.
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVCardData::createFileAttrib()
{
    return 0;
}

unsigned int PIVCardData::readFileAttrib()
{
    return 0;
}

unsigned int PIVCardData::updateAttrib()
{
    return 0;
}

void PIVCardData::setObjectAttribut(const CBuffer&) {}

void PIVCardData::getAttributeInfoField(CBuffer&) {}

unsigned int PIVCardData::removeObject()
{
    PIVCardModule* module = getPivModule();
    if (module != nullptr && module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    return 0;
}

void PIVCardData::valueOfAnswer(const CBuffer& answer, CBuffer& value)
{
    unsigned char* data = answer.GetLPBYTE();
    const int length = answer.GetLength();
    int header = 0;
    // The length byte tells the header's size: 53 20 takes 2 bytes, 53 81 C8 takes 3 and 53 82 01
    // F4 takes 4. The length itself is not compared with the answer; the value runs to its end.
    if (length > 2 && data[0] == 0x53)
        header = data[1] < 0x81 ? 2 : data[1] == 0x81 ? 3 : 4;
    else if (length > 2 && data[0] == TAG_DISCOVERY)
        header = 2;
    // A header that fills or exceeds the answer gives an empty value instead of a negative length.
    if (header >= length)
        header = length;
    value.SetBuffer(data + header, length - header);
}

unsigned int PIVCardData::readObjectValue()
{
    PIVCardModule* module = getPivModule();
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CBuffer answer(0);
    const unsigned int result = module->readDataObject(getTag(), answer);
    if (result != 0)
        return result;
    CBuffer value(0);
    valueOfAnswer(answer, value);
    // Reached only after a successful read, so a failed one leaves the stored value as it was.
    setObjectValue(value);
    return 0;
}

void PIVCardData::buildPutData(unsigned int tag, const CBuffer& value, CBuffer& field)
{
    PIVTlv::Bytes bytes;
    const unsigned char* data = value.GetLPBYTE();
    const size_t length = static_cast<size_t>(value.GetLength());
    // The 7E object is sent as its own element; other objects get a 5C tag list in front of the 53
    // element.
    if (tag == TAG_DISCOVERY)
    {
        PIVTlv::appendElement(bytes, TAG_DISCOVERY, data, length);
    }
    else
    {
        PIVTlv::Bytes tagBytes;
        // Takes the low byte first and inserts at the front, giving big-endian bytes without
        // leading zeros: 0x3FF6 becomes 3F F6, and the list 5C 02 3F F6.
        for (unsigned int rest = tag; rest != 0; rest >>= 8)
            tagBytes.insert(tagBytes.begin(), static_cast<unsigned char>(rest & 0xFF));
        PIVTlv::appendElement(bytes, 0x5C, tagBytes.data(), tagBytes.size());
        if (tag == 0x3FF1 || tag == 0x3FF2)
        {
            // These two objects are only ever reset.
            const unsigned char reset = 0x00;
            PIVTlv::appendElement(bytes, 0x53, &reset, 1);
        }
        else
        {
            PIVTlv::appendElement(bytes, 0x53, data, length);
        }
    }
    field.SetBuffer(bytes);
    PIVTlv::wipe(bytes);
}

unsigned int PIVCardData::putData(const CBuffer& field)
{
    PIVCardModule* module = getPivModule();
    IReader* reader = module != nullptr ? module->getReader() : nullptr;
    if (reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CISOCmdBuilder* builder = module->getApduBuilder();
    builder->SetDefaultClassId(0x00);
    CAPDUCommand command = static_cast<PIVCmdBuilder*>(builder)->PutDataCommand(
        0x3F, 0xFF, PIVTlv::hexText(field.GetLPBYTE(), static_cast<size_t>(field.GetLength())));
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = reader->transmitSecureAPDU(module, command, data, status, COMMAND_CLASS, 0, 0);
    if (sent != 0)
        return sent;
    // The card's status is judged only once transmission succeeded; a transport error is returned
    // unchanged.
    return module->analyseSW(status);
}

unsigned int PIVCardData::updateValue()
{
    CBuffer value(0);
    getObjectValue(value);
    PIVCardModule* module = getPivModule();
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    CBuffer field(0);
    buildPutData(getTag(), value, field);
    return putData(field);
}

CCardObject* PIVCardData::clone()
{
    // The caller owns the copy, which is built on the same module.
    PIVCardData* copy = new PIVCardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}
