/*
 * Turns an attribute template or a short card record into a new card object, using the creation
 * methods a derived class supplies. Both template overloads end in instanciateObject, which leaves
 * session templates to the base class and runs the others through build and then initialize. The
 * record overload needs no template: the kind byte picks the class, and the identifiers, privacy
 * and size are set directly. Null tells the caller that the input named no supported object.
 */
#include "CardModule/CKeySlotObjectFactory.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CTemplate.h"
#include "Toolbox/CLogger.h"

namespace
{

const unsigned int kAttributeEfidOffset = 0x100;

// value stays untouched when the attribute is absent, so callers test the result before using it.
bool integerOf(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = static_cast<unsigned long>(attribute->asInteger());
    return true;
}

void line(const char* text)
{
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s", text);
}

} // namespace

// Only the pointer is kept, so the name must outlive the factory, as a string literal does.
CKeySlotObjectFactory::CKeySlotObjectFactory(const char* name) : m_name(name) {}

CKeySlotObjectFactory::~CKeySlotObjectFactory() {}

// The text is used as a format string with m_name as its one argument, so pass constant text only,
// never card or template data.
void CKeySlotObjectFactory::trace(const char* format) const
{
    VELKA_LOGGER->writeLogs(SEV_INFO, format, m_name);
}

CCardObject* CKeySlotObjectFactory::getInstance(CTemplate& values, ICardModuleBase* module)
{
    trace("BEGIN and END: %s::getInstance2 \r\n");
    return instanciateObject(values, module);
}

CCardObject* CKeySlotObjectFactory::getInstance(CryptokiTemplate& values, ICardModuleBase* module)
{
    trace("BEGIN: %s::getInstance1 \r\n");
    // This local is gone when the call returns, so an object's initialize must not keep pointers
    // to it.
    CTemplate copy(values.pTemplate, static_cast<int>(values.ulCount));
    trace("END: %s::getInstance1 \r\n");
    return instanciateObject(copy, module);
}

// Null makes build fail for an object class it does not know, until a module overrides this.
CCryptoObject* CKeySlotObjectFactory::newOtherObject(unsigned long, ICardModuleBase*)
{
    return nullptr;
}

// Picks the class only; the attributes are copied later by initialize. A missing class or type
// attribute and an unsupported value both give null.
CCryptoObject* CKeySlotObjectFactory::build(CTemplate& values, ICardModuleBase* module)
{
    unsigned long objectClass = 0;
    if (!integerOf(values, CKA_CLASS, objectClass))
        return nullptr;
    unsigned long type = 0;
    switch (objectClass)
    {
    case CKO_CERTIFICATE:
        line("CKO_CERTIFICATE initialize \r\n");
        if (!integerOf(values, CKA_CERTIFICATE_TYPE, type) || type != CKC_X_509)
            return nullptr;
        line("CKC_X_509 initialize \r\n");
        return newCertificate(module);
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    {
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        // Both key classes share this case because the key type is read the same way; the class
        // only chooses within each pair.
        const bool isPrivate = objectClass == CKO_PRIVATE_KEY;
        line(isPrivate ? "CKO_PRIVATE_KEY initialize \r\n" : "CKO_PUBLIC_KEY initialize \r\n");
        if (type == CKK_EC)
        {
            line("ECC initialize \r\n");
            return isPrivate ? newECCPrivateKey(module) : newECCPublicKey(module);
        }
        if (type == CKK_RSA)
        {
            line("CKC_X_509 initialize \r\n");
            return isPrivate ? newRSAPrivateKey(module) : newRSAPublicKey(module);
        }
        return nullptr;
    }
    default:
        return newOtherObject(objectClass, module);
    }
}

CCardObject* CKeySlotObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    trace("BEGIN: %s::instanciateObject \r\n");
    CAttribute* token = values.getAttribute(CKA_TOKEN);
    // Only an explicit false goes to the software classes. A template without CKA_TOKEN is treated
    // as a token object.
    if (token != nullptr && !token->asBool())
    {
        trace("%s:: soft token only! \r\n");
        return CObjectFactory::instanciateObject(values, module);
    }
    CCryptoObject* object = build(values, module);
    if (object == nullptr)
        return nullptr;
    object->initialize(values);
    trace("END: %s::instanciateObject \r\n");
    return object;
}

CCardObject* CKeySlotObjectFactory::getInstance(ICardModuleBase* module, unsigned char* data,
                                                short privateFlag)
{
    // No length comes with the record, so the caller must supply at least four bytes.
    if (data == nullptr)
        return nullptr;
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s::getInstance  %02X \r\n", m_name, data[0]);
    CCryptoObject* object = nullptr;
    switch (data[0])
    {
    case RECORD_RSA_PUBLIC:
        object = newRSAPublicKey(module);
        break;
    case RECORD_EC_PUBLIC:
        object = newECCPublicKey(module);
        break;
    case RECORD_RSA_PRIVATE:
        object = newRSAPrivateKey(module);
        break;
    case RECORD_EC_PRIVATE:
        object = newECCPrivateKey(module);
        break;
    default:
        return nullptr;
    }
    // Kind 0x30 with identifier 0x02 gives 0x30 * 256 + 2 = 0x3002, and the attribute EFID becomes
    // 0x3102.
    const unsigned int efid = data[0] * 256u + data[1];
    object->setEFID(efid);
    object->setAttributeEFID(efid + kAttributeEfidOffset);
    object->setPrivate(privateFlag == 0 ? 1 : 0);
    // The size is big-endian: bytes 0x01 0x26 give 294.
    object->setSize(data[2] * 256u + data[3]);
    trace("END: %s::getInstance3 \r\n");
    return object;
}
