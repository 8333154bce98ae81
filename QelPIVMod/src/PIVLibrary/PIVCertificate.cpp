/*
 * Writes and empties a certificate's data object on the card and keeps the module's stored copies
 * in step. initializeEFID turns the two-byte CKA_ID into the object's tag, and updateValue and
 * removeObject build their PUT DATA field from it. Both check write protection before sending and
 * drop the minidriver cache once the card has answered.
 */
#include "PIVLibrary/PIVCertificate.h"

#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCmdBuilder.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"

namespace
{

const unsigned char GET_RESPONSE_CLASS = 0x00;

CString hexText(const unsigned char* bytes, size_t length)
{
    return CUtils::HexToString(bytes, static_cast<unsigned int>(length), false);
}

} // namespace

PIVCertificate::PIVCertificate(ICardModuleBase* module) : PIVCertificateBody(module) {}

PIVCertificate::~PIVCertificate() {}

void PIVCertificate::initializeEFID(unsigned int)
{
    CBuffer id(0);
    readBuffer(CKA_ID, id);
    // An identifier of another length, such as the 20-byte digest extractInformation sets for an
    // EC key, leaves m_efid unchanged.
    if (id.GetLength() != 2)
        return;
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    // Big-endian: 01 02 gives container 0x0102, which is 258.
    const int container = (id.GetLPBYTE()[0] << 8) | id.GetLPBYTE()[1];
    m_efid = module != nullptr ? module->getTagFromKeyContainerID(container) : 0;
}

CCardObject* PIVCertificate::clone()
{
    PIVCertificate* copy = new PIVCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int PIVCertificate::updateValue()
{
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    if (m_efid == 0 || module == nullptr)
        return CKR_FUNCTION_NOT_SUPPORTED;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    CBuffer value(0);
    getValue(value);
    const unsigned int n = static_cast<unsigned int>(value.GetLength());
    if (n > MAX_WRITTEN_CERTIFICATE)
        return CKR_DEVICE_MEMORY;
    PIVCmdBuilder* builder = dynamic_cast<PIVCmdBuilder*>(module->getApduBuilder());
    IReader* reader = module->getReader();
    if (builder == nullptr || reader == nullptr)
        return CKR_DEVICE_REMOVED;

    const unsigned int tag = m_efid & 0xFFFFFF;
    // The template length n + 11 covers the certificate, its header 70 82 with two length bytes
    // (4) and the closing 71 01 00 72 00 FE 00 (7). For n = 1000 it is 1011, written 03F3. At the
    // limit of 65515 the whole field, with 9 more bytes in front, is 65535 bytes.
    CString body;
    body.Format("5C03%06X5382%04X7082%04X%s%s", tag, n + 11, n,
                static_cast<const char*>(hexText(value.GetLPBYTE(), n)), "7101007200FE00");
    builder->SetDefaultClassId(0x00);
    CAPDUCommand command = builder->PutDataCommand(0x3F, 0xFF, body);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = reader->transmitSecureAPDU(module, command, data, status, GET_RESPONSE_CLASS, 0, 0);
    if (result != 0)
        return result;
    result = module->analyseSW(status);
    if (result == 0)
    {
        // The object as GET DATA gives it back: from the tag 53 on.
        CBuffer written(body);
        // Skips 5C 03 and the three tag bytes.
        const int listLength = 5;
        module->writeFileinStorage(tag, written.GetLPBYTE() + listLength,
                                   static_cast<unsigned int>(written.GetLength() - listLength));
    }
    module->removeCacheMinidriver();
    return result;
}

unsigned int PIVCertificate::removeObject()
{
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    if (module == nullptr)
        return CKR_FUNCTION_NOT_SUPPORTED;
    PIVCmdBuilder* builder = dynamic_cast<PIVCmdBuilder*>(module->getApduBuilder());
    IReader* reader = module->getReader();
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    if (builder == nullptr || reader == nullptr)
        return CKR_DEVICE_REMOVED;
    const unsigned int tag = m_efid & 0xFFFFFF;
    CString body;
    // The 7 bytes inside 53 are an empty certificate 70 00, then 71 01 00 and FE 00.
    body.Format("5C03%06X53077000710100FE00", tag);
    builder->SetDefaultClassId(0x00);
    CAPDUCommand command = builder->PutDataCommand(0x3F, 0xFF, body);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(command, data, status, GET_RESPONSE_CLASS, false, false);
    if (result != 0)
        return result;
    result = module->analyseSW(status);
    // Dropped even when the card refused the command, unlike updateValue, which stores its copy
    // only on success.
    module->deleteFileinStorage(tag);
    module->removeCacheMinidriver();
    return result;
}
