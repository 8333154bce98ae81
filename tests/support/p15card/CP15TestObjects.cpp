/*
 * Builds the card objects and the personalisation profile that let PKCS#15 code run against the
 * in-memory card. The factory picks a model class by object class and, where given, type, and
 * wraps it in a template that ties it to a PKCS#15 descriptor it owns. Data objects go further:
 * they rewrite the DODF through the module's profile and keep their value in a card file. The
 * profile takes its application identifiers from EF.DIR records and passes file selection and
 * resizing to the memory card module when it has one.
 */
#include "p15card/CP15TestObjects.h"

#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAESKey.h"
#include "Objects/CAttributeCertificate.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CDESKey.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15AttributeCertificateObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15CardDataObject.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15GenericSecretKeyObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "Toolbox/CString.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"

namespace
{

// An object of the model's class that owns the descriptor of its kind.
template <typename Object, typename Descriptor> class COwning : public Object
{
public:
    // The Object base is complete before m_owned is initialised, so the descriptor receives a
    // pointer to a constructed model object.
    explicit COwning(ICardModuleBase* module) : Object(module), m_owned(new Descriptor(this))
    {
        this->setObjectDesc(m_owned);
    }
    ~COwning() override
    {
        // Object's destructor runs after this body, so the descriptor is detached first; otherwise
        // the base would still hold a pointer to deleted memory.
        this->setObjectDesc(nullptr);
        delete m_owned;
    }

private:
    Descriptor* m_owned;
};

// A data object whose value is the content of its card file.
class CTestCardData : public COwning<CCardData, CP15CardDataObject>
{
public:
    using COwning::COwning;
    // The directory entry comes first: a non-zero status from writeDirectory is returned at once
    // and no value file is written.
    unsigned int createObject() override
    {
        unsigned int status = writeDirectory(1);
        return status != 0 ? status : updateValue();
    }
    unsigned int updateValue() override
    {
        CMemoryCard::Node* application = defaultApplication();
        if (application == nullptr)
            return CMemoryCardModule::kNotFound;
        // module() needs no null check here, because defaultApplication() returns a node only when
        // the cast to CMemoryCardModule succeeded.
        if (module()->getCard()->areWritesDenied())
            return CMemoryCardModule::kSecurity;
        CBuffer value(0);
        getObjectValue(value);
        const unsigned char* bytes = value.GetLPBYTE();
        // A null buffer pointer is stored as an empty file, which avoids forming a byte range from
        // null.
        module()->getCard()->addFile(application, getEFID(), "object",
                                     bytes != nullptr ? CMemoryCard::Bytes(bytes, bytes + value.GetLength())
                                                      : CMemoryCard::Bytes());
        return 0;
    }
    // Rewrites the DODF without this object and drops the value file only if that succeeded, so a
    // refused write leaves the file in place.
    unsigned int removeObject() override
    {
        unsigned int status = writeDirectory(0);
        if (status == 0)
            module()->getCard()->removeChild(defaultApplication(), getEFID());
        return status;
    }
    unsigned int readObjectValue() override
    {
        // The buffer size goes in as the capacity, and length is then taken as the number of bytes
        // to keep. On a failed read the object's present value is left alone.
        std::vector<unsigned char> buffer(65535);
        unsigned char* bytes = buffer.data();
        unsigned int length = static_cast<unsigned int>(buffer.size());
        unsigned int status = m_cardModule->_readFile(getEFID(), &bytes, length, 0);
        if (status != 0)
            return status;
        setObjectValue(CBuffer(buffer.data(), static_cast<int>(length)));
        return 0;
    }

private:
    CMemoryCardModule* module() { return dynamic_cast<CMemoryCardModule*>(m_cardModule); }
    CMemoryCard::Node* defaultApplication()
    {
        CMemoryCardModule* memory = module();
        return memory != nullptr
                   ? memory->getCard()->findChild(memory->getCard()->getRoot(), CP15TestCard::kDefaultDF)
                   : nullptr;
    }
    // The DODF with this object put in or left out.
    unsigned int writeDirectory(short add)
    {
        // The DODF content is generated by the module's own profile, so a module whose descriptor
        // is not an IP15PersonalisationDesc gets kNotFound.
        IP15PersonalisationDesc* profile =
            dynamic_cast<IP15PersonalisationDesc*>(m_cardModule->getPersoDesc());
        CMemoryCard::Node* application = defaultApplication();
        if (profile == nullptr || application == nullptr)
            return CMemoryCardModule::kNotFound;
        if (module()->getCard()->areWritesDenied())
            return CMemoryCardModule::kSecurity;
        CBuffer content(0);
        // add is 1 when called from createObject and 0 from removeObject; the card's DODF is
        // replaced only after the content was generated without error.
        unsigned int status = profile->NewGetEFListContent(content, CKO_DATA, this, add);
        if (status != 0)
            return status;
        const unsigned char* bytes = content.GetLPBYTE();
        module()->getCard()->addFile(application, CP15TestCard::kDODF, "DODF",
                                     bytes != nullptr ? CMemoryCard::Bytes(bytes, bytes + content.GetLength())
                                                      : CMemoryCard::Bytes());
        return 0;
    }
};

class CTestCredential : public COwning<CCryptoObject, CP15AuthenticationPwdObject>
{
public:
    using COwning::COwning;
};

} // namespace

// refusedClass is tested before bareClass, so a class set in both yields null. A bareClass match
// yields a CCardData without an owned descriptor, whatever class was asked for. The factory keeps
// no pointer to the objects it creates.
CCardObject* CP15TestObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass)
{
    if (objectClass == refusedClass)
        return nullptr;
    if (objectClass == bareClass)
        return new CCardData(module);
    switch (objectClass)
    {
    case CKO_DATA:
        return new CTestCardData(module);
    case CP15AuthenticationPwdObject::kCredentialClass:
        return new CTestCredential(module);
    default:
        return nullptr;
    }
}

// Here type is a certificate type or a key type, depending on objectClass. Each case tests for one
// value and treats every other one as the alternative, so an unexpected type still produces an
// object, not null.
CCardObject* CP15TestObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass,
                                                unsigned int type)
{
    if (objectClass == refusedClass)
        return nullptr;
    if (objectClass == bareClass)
        return new CCardData(module);
    switch (objectClass)
    {
    case CKO_CERTIFICATE:
        // Type 0 is CKC_X_509.
        if (type == 0)
            return new COwning<CCertificate, CP15X509CertificateObject>(module);
        return new COwning<CAttributeCertificate, CP15AttributeCertificateObject>(module);
    case CKO_PUBLIC_KEY:
        if (type == CKK_RSA)
            return new COwning<CRSAPublicKey, CP15RSAPublicKeyObject>(module);
        return new COwning<CECCPublicKey, CP15ECPublicKeyObject>(module);
    case CKO_PRIVATE_KEY:
        if (type == CKK_RSA)
            return new COwning<CRSAPrivateKey, CP15RSAPrivateKeyObject>(module);
        return new COwning<CECCPrivateKey, CP15ECPrivateKeyObject>(module);
    case CKO_SECRET_KEY:
        if (type == CKK_AES)
            return new COwning<CAESKey, CP15GenericSecretKeyObject>(module);
        // Any type but CKK_AES ends here: CKK_DES3, for example, gives a CDESKey. Both branches
        // share the generic secret key descriptor.
        return new COwning<CDESKey, CP15GenericSecretKeyObject>(module);
    default:
        return nullptr;
    }
}

CP15TestProfile::CP15TestProfile(ICardModuleBase* module) : IP15PersonalisationDesc(module) {}

// This body runs before the base class destructor, while the view can still be reached; without a
// view there is nothing to empty.
CP15TestProfile::~CP15TestProfile()
{
    // Credentials and objects go with the view, before their descriptors.
    if (CLogicalCardView* view = getLogicalCardView())
    {
        view->removeAllContainer();
        view->removeAllCredential();
        view->removeAllObject();
    }
}

// A refusal leaves both identifiers as they were. The unnamed flag has no influence on the result.
bool CP15TestProfile::initDefaultWorkingLocation(QEL_DirRecord_s* record, bool)
{
    if (refuseDefault || record == nullptr || !record->aidPresent)
        return false;
    m_defaultAdfAid = record->aid.GetString();
    // A non-empty ciaInfoReference lets a test point the CIAInfo at another application; otherwise
    // it follows the default AID.
    m_ciaInfoAdfAid = ciaInfoReference.GetLength() != 0 ? ciaInfoReference : m_defaultAdfAid;
    return true;
}

// Unlike the default location, this does not consult refuseDefault. Both qualified identifiers
// receive the same AID, and m_qualifiedAdf is set only once they are filled.
bool CP15TestProfile::initQualifiedSignatureLocation(QEL_DirRecord_s* record)
{
    if (record == nullptr || !record->aidPresent)
        return false;
    m_qualifiedAdfAid = record->aid.GetString();
    m_qualifiedAdfAid2 = m_qualifiedAdfAid;
    m_qualifiedAdf = 1;
    return true;
}

// With a memory card module the call goes to the module, and its status is returned unchanged; any
// other module falls back to the base class.
unsigned int CP15TestProfile::_resizeFile(unsigned int fileId, unsigned short size)
{
    CMemoryCardModule* module = dynamic_cast<CMemoryCardModule*>(m_cardModule);
    return module != nullptr ? module->_resizeFile(fileId, size)
                             : IP15PersonalisationDesc::_resizeFile(fileId, size);
}

unsigned int CP15TestProfile::selectFile(unsigned int fileId, CBuffer& fcp)
{
    CMemoryCardModule* module = dynamic_cast<CMemoryCardModule*>(m_cardModule);
    return module != nullptr ? module->selectFile(fileId, fcp)
                             : IP15PersonalisationDesc::selectFile(fileId, fcp);
}
