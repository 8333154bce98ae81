/*
 * Chooses and creates the Sorvan V3 object for a class and type. The getInstance overloads start
 * from plain numbers, while newTokenObject reads the type from a template's attributes. Both rely
 * on newCardObject for the card's own classes, but treat DES keys themselves because only
 * getInstance fixes their size. A null result means that there is no object for the request, so
 * callers must test for it. Objects are made with new and the factory keeps no pointer to them.
 */
#include "CSorvanV3ObjectFactory.h"

#include "CSorvanV3AESKey.h"
#include "CSorvanV3AttributeCertificate.h"
#include "CSorvanV3AuthenticationObjectPwd.h"
#include "CSorvanV3CardData.h"
#include "CSorvanV3Certificate.h"
#include "CSorvanV3DESKey.h"
#include "CSorvanV3ECPrivateKey.h"
#include "CSorvanV3ECPublicKey.h"
#include "CSorvanV3RSAPrivateKey.h"
#include "CSorvanV3RSAPublicKey.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "Objects/CTemplate.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"

const char* const CSorvanV3ObjectFactory::RSA_PUBLIC_LABEL = "SorvanV3 rsa Public key";
const char* const CSorvanV3ObjectFactory::RSA_PRIVATE_LABEL = "SorvanV3 rsa Private key";
const char* const CSorvanV3ObjectFactory::EC_PUBLIC_LABEL = "SorvanV3 ecc Public key";
const char* const CSorvanV3ObjectFactory::EC_PRIVATE_LABEL = "SorvanV3 ecc Private key";

namespace
{

// The card's objects by class and kind, as its directories describe them.
CCryptoObject* newCardObject(ICardModuleBase* module, unsigned long objectClass, unsigned long type)
{
    switch (objectClass)
    {
    case CKO_DATA:
        return new CSorvanV3CardData(module);
    case CKO_CERTIFICATE:
        if (type == CKC_X_509_ATTR_CERT)
            return new CSorvanV3AttributeCertificate(module);
        // Any type other than an attribute certificate ends up here, so a caller that must refuse
        // unknown types checks before calling, as newTokenObject does.
        return new CSorvanV3Certificate(module);
    case CKO_PUBLIC_KEY:
        if (type == CKK_EC)
            return new CSorvanV3ECPublicKey(module);
        if (type == CKK_RSA)
            return new CSorvanV3RSAPublicKey(module);
        return nullptr;
    case CKO_PRIVATE_KEY:
        // The cast names the base through which the new key becomes a CCryptoObject; the RSA
        // private key below does the same with its own base.
        if (type == CKK_EC)
            return static_cast<CECCPrivateKey*>(new CSorvanV3ECPrivateKey(module));
        if (type == CKK_RSA)
            return static_cast<CRSAPrivateKey*>(new CSorvanV3RSAPrivateKey(module));
        return nullptr;
    case CKO_SECRET_KEY:
        if (type == CKK_AES)
            return new CSorvanV3AESKey(module);
        return nullptr;
    // This class value comes from the PKCS#15 credential object and stands beside the Cryptoki
    // ones in the same switch, so it must stay distinct from them.
    case CP15AuthenticationPwdObject::kCredentialClass:
        return new CSorvanV3AuthenticationObjectPwd(module);
    default:
        return nullptr;
    }
}

} // namespace

CSorvanV3ObjectFactory::CSorvanV3ObjectFactory() {}

CSorvanV3ObjectFactory::~CSorvanV3ObjectFactory() {}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase*, unsigned char*, short)
{
    return nullptr;
}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass)
{
    // CKC_X_509 and CKK_RSA are both 0 in Cryptoki, so this one default yields an X.509
    // certificate for the certificate class and RSA keys for the key classes. A secret key asked
    // for this way gives null, as 0 is not CKK_AES.
    return newCardObject(module, objectClass, CKC_X_509);
}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass,
                                                 unsigned int type)
{
    // A DES key read by its type has the type's size; one from a template
    // takes its size from the template's value.
    const unsigned int desBits = type == CKK_DES ? 64 : type == CKK_DES2 ? 128 : type == CKK_DES3 ? 192 : 0;
    // The class is tested as well, because the same number would mean something else as a
    // certificate type. CKK_DES2, for instance, gives 128 bits only for a secret key.
    if (objectClass == CKO_SECRET_KEY && desBits != 0)
    {
        CSorvanV3DESKey* key = new CSorvanV3DESKey(module);
        key->setSize(desBits);
        return key;
    }
    return newCardObject(module, objectClass, type);
}

CCardObject* CSorvanV3ObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    // The labels are matched by position, so their order must follow the fields of KeyLabels.
    // Being static, the set outlives the call.
    static const KeyLabels labels = {RSA_PUBLIC_LABEL, RSA_PRIVATE_LABEL, EC_PUBLIC_LABEL, EC_PRIVATE_LABEL};
    return instanciateTokenObject(values, module, labels);
}

CCryptoObject* CSorvanV3ObjectFactory::newTokenObject(ICardModuleBase* module, unsigned long objectClass,
                                                      CTemplate& values)
{
    unsigned long type = 0;
    switch (objectClass)
    {
    case CKO_DATA:
        return new CSorvanV3CardData(module);
    case CKO_CERTIFICATE:
        // A template must state its certificate type. The check against the two known types is
        // needed here because newCardObject would make an ordinary certificate of any other.
        if (!integerOf(values, CKA_CERTIFICATE_TYPE, type) ||
            (type != CKC_X_509 && type != CKC_X_509_ATTR_CERT))
            return nullptr;
        return newCardObject(module, objectClass, type);
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
        // A missing key type is refused explicitly; otherwise type would keep its initial 0, which
        // is CKK_RSA, and an RSA key would be made.
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        return newCardObject(module, objectClass, type);
    case CKO_SECRET_KEY:
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        // The card has no such keys: they live in software.
        if (type == CKK_RC2)
            return new CRC2Key(module);
        if (type == CKK_RC4)
            return new CRC4Key(module);
        if (type == CKK_DES || type == CKK_DES2 || type == CKK_DES3)
            return new CSorvanV3DESKey(module);
        // Of the remaining secret key types only AES gives an object; the others give null.
        return newCardObject(module, objectClass, type);
    default:
        return nullptr;
    }
}
