/*
 * Carries a new PIN or biometric template from a PKCS#11 credential object to the card. The
 * constructor prepares the attributes, the caller supplies the EFID and value, and updateValue()
 * picks the command from the credential type and sends it through the reader's secure
 * transmission. The value is secret, so updateValue() takes it out of the object before any step
 * that can fail; a retry needs the value set again. Creating and removing are refused as
 * write-protected, while the read methods report success without touching the card.
 */
#include "PIVLibrary/PIVCredential.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"
#include "IReader.h"
#include "Objects/CAttribute.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned char COMMAND_CLASS = 0x60;
// These three defaults apply when the object lacks the attribute, so a template without details
// goes out with type 8, sub-type 9 and impression 0.
const unsigned int DEFAULT_BIOMETRIC_TYPE = 8;
const unsigned int DEFAULT_BIOMETRIC_SUBTYPE = 9;
const unsigned int DEFAULT_IMPRESSION_TYPE = 0;

} // namespace

PIVCredential::PIVCredential(ICardModuleBase* module) : CCardData(module)
{
    addValidAttribute(CKA_CREDENTIAL_TYPE);
    addValidAttribute(CKA_BIOMETRIC_TYPE);
    addValidAttribute(CKA_BIOMETRIC_SUBTYPE);
    addValidAttribute(CKA_IMPRESSION_TYPE);
    m_attributes.setBool(CKA_TOKEN, 1);
    m_attributes.setInteger(CKA_CLASS, CKO_CREDENTIAL);
    // The object counts as a PIN until setCredentialType() or an attribute says otherwise, and
    // this choice selects the command in updateValue().
    m_attributes.setInteger(CKA_CREDENTIAL_TYPE, CREDENTIAL_PIN);
    // Three characters without a closing zero, so sizeof gives exactly the attribute's length.
    const unsigned char application[] = {'P', 'I', 'V'};
    m_attributes.setBuffer(CKA_APPLICATION, CBuffer(application, sizeof(application)));
}

PIVCredential::~PIVCredential()
{
    // An object dropped before updateValue() ran still holds its secret, so the value is emptied
    // here as well.
    CBuffer empty(0);
    setObjectValue(empty);
}

unsigned int PIVCredential::integerOr(unsigned int type, unsigned int fallback)
{
    CAttribute* attribute = getAttribute(type);
    return attribute != nullptr ? static_cast<unsigned int>(attribute->asInteger()) : fallback;
}

unsigned int PIVCredential::getCredentialType()
{
    return integerOr(CKA_CREDENTIAL_TYPE, CREDENTIAL_PIN);
}

unsigned int PIVCredential::getBiometricType()
{
    return integerOr(CKA_BIOMETRIC_TYPE, DEFAULT_BIOMETRIC_TYPE);
}

unsigned int PIVCredential::getBiometricSubType()
{
    return integerOr(CKA_BIOMETRIC_SUBTYPE, DEFAULT_BIOMETRIC_SUBTYPE);
}

unsigned int PIVCredential::getImpressionType()
{
    return integerOr(CKA_IMPRESSION_TYPE, DEFAULT_IMPRESSION_TYPE);
}

void PIVCredential::setCredentialType(unsigned int type)
{
    m_attributes.setInteger(CKA_CREDENTIAL_TYPE, type);
}

void PIVCredential::setEFID(unsigned int efid)
{
    m_efid = efid;
}

// The EFID is the key reference given to setEFID(), so there is no number to assign.
void PIVCredential::initializeEFID(unsigned int) {}

unsigned int PIVCredential::getTag()
{
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    // 0 stands for a module that is not a PIVCardModule.
    return module != nullptr ? module->getTagFromContainerID(static_cast<int>(getEFID())) : 0;
}

unsigned int PIVCredential::getValueSize()
{
    return getSize();
}

unsigned int PIVCredential::createObjectValue()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVCredential::createFileAttrib()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVCredential::removeObject()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVCredential::readObjectValue()
{
    return 0;
}

unsigned int PIVCredential::readFileAttrib()
{
    return 0;
}

unsigned int PIVCredential::updateAttrib()
{
    return 0;
}

void PIVCredential::setObjectAttribut(const CBuffer&) {}

void PIVCredential::getAttributeInfoField(CBuffer&) {}

unsigned int PIVCredential::updateValue()
{
    CBuffer value(0);
    // The value must be fetched before the object's own is emptied below.
    getObjectValue(value);
    // The PIN or template does not stay in the object, whatever the card says.
    CBuffer empty(0);
    setObjectValue(empty);

    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    IReader* reader = module != nullptr ? module->getReader() : nullptr;
    if (reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The static_cast is unchecked: the builder of a PIVCardModule has to be a PIVCmdBuilder.
    PIVCmdBuilder* builder = static_cast<PIVCmdBuilder*>(module->getApduBuilder());
    builder->SetDefaultClassId(0x00);
    const size_t length = static_cast<size_t>(value.GetLength());
    CString text;
    CAPDUCommand command;
    if (getCredentialType() != CREDENTIAL_PIN)
    {
        // The outer length is L+8 and must fit one byte: 247 + 8 = 255. The 8 counts three bytes
        // for 81 81 L and five for 95 03 and its values, so a template of 100 bytes gives lengths
        // 6C and 64.
        if (length > MAX_TEMPLATE)
            return SCARD_E_INVALID_PARAMETER;
        // 7F 2E 81 (L+8) { 81 81 L template, 95 03 type sub-type impression }
        PIVTlv::Bytes field{0x7F,
                            0x2E,
                            0x81,
                            static_cast<unsigned char>(length + 8),
                            0x81,
                            0x81,
                            static_cast<unsigned char>(length)};
        field.insert(field.end(), value.GetLPBYTE(), value.GetLPBYTE() + length);
        field.push_back(0x95);
        field.push_back(0x03);
        field.push_back(static_cast<unsigned char>(getBiometricType()));
        field.push_back(static_cast<unsigned char>(getBiometricSubType()));
        field.push_back(static_cast<unsigned char>(getImpressionType()));
        text = PIVTlv::hexText(field);
        // The raw copy is wiped as soon as its text form exists.
        PIVTlv::wipe(field);
        command = builder->PutDataCommand(0x3F, 0xFF, text);
    }
    else
    {
        // The PIN value is sent unchanged, so it must already hold the old and new PIN in the
        // card's padding. The reference is the low byte of the EFID: 0x50000080 gives 80.
        text = PIVTlv::hexText(value.GetLPBYTE(), length);
        command =
            builder->ChangeReferenceDataCommand(0x00, static_cast<unsigned char>(getEFID() & 0xFF), text);
    }
    PIVTlv::wipe(text);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = reader->transmitSecureAPDU(module, command, data, status, COMMAND_CLASS, 0, 0);
    // The command contains the secret too and is emptied before the result is looked at, so that a
    // failed transmission clears it as well.
    command.Empty();
    if (sent != 0)
        return sent;
    // The status word has a meaning only once transmission succeeded; a transport error is
    // returned as it came.
    return module->analyseSW(status);
}

CCardObject* PIVCredential::clone()
{
    // The caller owns the copy.
    PIVCredential* copy = new PIVCredential(m_cardModule);
    copy->copyObject(this);
    return copy;
}
