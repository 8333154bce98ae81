#include "PIVLibrary/PIVObjectFactory.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"
#include "Objects/CAttribute.h"
#include "Objects/CTemplate.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVCredential.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "Toolbox/CLogger.h"

namespace
{

const unsigned char RECORD_RSA_PUBLIC = 0x10;
const unsigned char RECORD_EC_PUBLIC = 0x20;
const unsigned char RECORD_RSA_PRIVATE = 0x30;
const unsigned char RECORD_EC_PRIVATE = 0x40;
const unsigned int ATTRIBUTE_EFID_OFFSET = 0x100;

void trace(const char* line)
{
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s", line);
}

bool integerOf(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = static_cast<unsigned long>(attribute->asInteger());
    return true;
}

} // namespace

PIVObjectFactory::PIVObjectFactory() {}

PIVObjectFactory::~PIVObjectFactory() {}

CCardObject* PIVObjectFactory::getInstance(CTemplate& values, ICardModuleBase* module)
{
    return instanciateObject(values, module);
}

CCardObject* PIVObjectFactory::getInstance(CryptokiTemplate& values, ICardModuleBase* module)
{
    CTemplate copy(values.pTemplate, static_cast<int>(values.ulCount));
    return instanciateObject(copy, module);
}

CCardObject* PIVObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    CAttribute* token = values.getAttribute(CKA_TOKEN);
    if (token != nullptr && !token->asBool())
    {
        trace("PIVObjectFactory:: soft token only! \r\n");
        return CObjectFactory::instanciateObject(values, module);
    }
    unsigned long objectClass = 0;
    if (!integerOf(values, CKA_CLASS, objectClass))
        return nullptr;
    unsigned long type = 0;
    CCryptoObject* object = nullptr;
    switch (objectClass)
    {
    case CKO_CERTIFICATE:
        trace("CKO_CERTIFICATE initialize \r\n");
        if (integerOf(values, CKA_CERTIFICATE_TYPE, type) && type == CKC_X_509)
        {
            trace("CKC_X_509 initialize \r\n");
            object = new PIVCertificate(module);
        }
        break;
    case CKO_PUBLIC_KEY:
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        trace("CKO_PUBLIC_KEY initialize \r\n");
        if (type == CKK_EC)
        {
            trace("ECC initialize \r\n");
            object = new PIVECCPublicKey(module);
        }
        else if (type == CKK_RSA)
        {
            trace("CKC_X_509 initialize \r\n");
            object = new PIVRSAPublicKey(module);
        }
        break;
    case CKO_PRIVATE_KEY:
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        trace("CKO_PRIVATE_KEY initialize \r\n");
        if (type == CKK_EC)
        {
            trace("ECC initialize \r\n");
            object = static_cast<CECCPrivateKey*>(new PIVECCPrivateKey(module));
        }
        else if (type == CKK_RSA)
        {
            trace("CKC_X_509 initialize \r\n");
            object = static_cast<CRSAPrivateKey*>(new PIVRSAPrivateKey(module));
        }
        break;
    case CKO_CREDENTIAL:
        trace("CKO_CREDENTIAL initialize \r\n");
        object = new PIVCredential(nullptr);
        break;
    default:
        break;
    }
    if (object == nullptr)
        return nullptr;
    object->initialize(values);
    trace("END: PIVObjectFactory::instanciateObject \r\n");
    return object;
}

CCardObject* PIVObjectFactory::getInstance(ICardModuleBase* module, unsigned char* data, short privateFlag)
{
    if (data == nullptr)
        return nullptr;
    VELKA_LOGGER->writeLogs(SEV_INFO, "PIVObjectFactory::getInstance  %02X \r\n", data[0]);
    CCryptoObject* object = nullptr;
    switch (data[0])
    {
    case RECORD_RSA_PUBLIC:
        trace(" new PIVRSAPublicKey(cardModule) \r\n");
        object = new PIVRSAPublicKey(module);
        break;
    case RECORD_EC_PUBLIC:
        trace(" new PIVECCPublicKey(cardModule) \r\n");
        object = new PIVECCPublicKey(module);
        break;
    case RECORD_RSA_PRIVATE:
        trace(" new PIVRSAPrivateKey(cardModule) \r\n");
        object = static_cast<CRSAPrivateKey*>(new PIVRSAPrivateKey(module));
        break;
    case RECORD_EC_PRIVATE:
        trace(" new PIVECCPrivateKey(cardModule) \r\n");
        object = static_cast<CECCPrivateKey*>(new PIVECCPrivateKey(module));
        break;
    default:
        return nullptr;
    }
    const unsigned int efid = data[0] * 256u + data[1];
    object->setEFID(efid);
    object->setAttributeEFID(efid + ATTRIBUTE_EFID_OFFSET);
    object->setPrivate(privateFlag == 0 ? 1 : 0);
    object->setSize(data[2] * 256u + data[3]);
    return object;
}
