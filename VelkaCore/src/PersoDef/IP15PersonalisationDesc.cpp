/*
 * Gives PKCS#15 card profiles their common behaviour: loading the PIN policy, filling the logical
 * view, finding the directory file of an object class, and recording objects that are created or
 * removed. initialize drives the reading: the policy, then an emptied view, then the objects and,
 * in two modes, the containers. Several virtual methods here do nothing or answer that the
 * operation is not supported, so a derived profile must override them to have an effect. Directory
 * file identifiers are kept as hexadecimal text and become numbers only on request.
 */
#include "PersoDef/IP15PersonalisationDesc.h"

#include <stdlib.h>
#include <string.h>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15ObjectFactory.h"
#include "PersoDef/CP15_P11_Convertor.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CInstallPaths.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

// The mechanism table starts as null, so that setMechanisms and the destructor can apply delete[]
// to it whether or not a table was ever set.
IP15PersonalisationDesc::IP15PersonalisationDesc(ICardModuleBase* module)
    : IPersonalisationDesc(module), m_mechanisms(nullptr), m_mechanismCount(0), m_signPinId(0),
      m_isSignPin(0), m_qualifiedAdf(0), m_currentAdfType(0), m_cacheFileKnown(0), m_cacheFileEfid(0),
      m_efDirRead(0)
{
}

IP15PersonalisationDesc::~IP15PersonalisationDesc()
{
    delete[] m_mechanisms;
}

// The identifier is stored as hexadecimal text, hence base 16: "4401" gives 0x4401, which is
// 17409.
unsigned int IP15PersonalisationDesc::_getAODID()
{
    return static_cast<unsigned int>(strtoul(m_aodfEfid, nullptr, 16));
}

unsigned int IP15PersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    m_cardModule = module;
    if (module == nullptr)
    {
        m_initialized = 0;
        return SCARD_E_INVALID_TARGET;
    }
    // The result is not needed: a card without any policy is still read. A policy loaded earlier
    // is kept, so reading the card again does not reload it.
    readPinPolicy();
    m_logicalCardView->removeAllContainer();
    // Reading again starts from an empty view: every record would
    // otherwise be listed twice.
    m_logicalCardView->removeAllObject();
    m_logicalCardView->removeAllCredential();
    unsigned int status = listObjects(mode);
    // Only modes 0 and 2 go on to the containers. On any other mode, or when listing the objects
    // failed, m_initialized keeps the value it had.
    if (status != 0 || (mode != 0 && mode != 2))
        return status;
    status = listCspContainers(mode);
    m_initialized = 1;
    return status;
}

// Lists nothing and reports success, which lets initialize finish for a profile that has no
// containers to add.
unsigned int IP15PersonalisationDesc::listCspContainers(OBJINITIALIZE)
{
    return 0;
}

unsigned int IP15PersonalisationDesc::readContainerIndex(short)
{
    return 0;
}

unsigned int IP15PersonalisationDesc::readObjectsIndex()
{
    return 0;
}

bool IP15PersonalisationDesc::readPinPolicy()
{
    // The policy is loaded once. To have it read again, m_pinPolicy must be null first.
    if (m_pinPolicy != nullptr)
        return true;
    CPinPolicy* cardPolicy = nullptr;
    if (m_cardModule != nullptr)
    {
        // One byte more than a record, 25 for 24: a longer file then shows as a length other than
        // 24 and is refused, instead of being cut to a size that looks right.
        CharArray record(CPinPolicy::kCardRecordSize + 1);
        unsigned char* bytes = record.data();
        unsigned int length = static_cast<unsigned int>(record.size());
        if (m_cardModule->_selectAndReadBinaryFile(EF_PINPOLICY_EFID, &bytes, &length) == 0)
            cardPolicy = CPinPolicy::getInstance(record.data(), length);
    }
    // Read whether or not the card had a record, because the two sources are merged rather than
    // ranked.
    CPinPolicy* filePolicy =
        CPinPolicy::getInstance(CInstallPaths::getInstallFile(CInstallPaths::kP15PinPolicyFileName));
    // Both pointers are given up here and must not be used again; only the returned policy
    // remains.
    CPinPolicy* policy = CPinPolicy::combine(cardPolicy, filePolicy);
    if (policy == nullptr)
        return false;
    setPinPolicy(policy);
    // Comes after the merge, which does not carry a time-out over. The result may be ignored:
    // without the setting the policy keeps its inactive time-out.
    m_pinPolicy->readTimeout(CInstallPaths::getInstallFile(CInstallPaths::kMiddlewareConfFileName));
    return true;
}

bool IP15PersonalisationDesc::initDefaultWorkingLocation(QEL_DirRecord_s*, bool)
{
    return false;
}

bool IP15PersonalisationDesc::ddoLocation(const QEL_DirRecord_s& record, CString& location)
{
    // Cleared first, so a caller finds an empty location, not an old one, when the paths disagree
    // or neither is present. An empty location with a true result is therefore a normal answer
    // that callers must expect.
    location = CString();
    if (record.odfPathPresent)
    {
        // The paths are compared as text before anything is stored: 5015 for both gives 5015,
        // while 5015 and 5016 give false.
        CString odf = record.odfPath.GetString(0);
        if (record.ciaInfoPathPresent && record.ciaInfoPath.GetString(0) != odf)
            return false;
        location = odf;
    }
    else if (record.ciaInfoPathPresent)
    {
        location = record.ciaInfoPath.GetString(0);
    }
    return true;
}

bool IP15PersonalisationDesc::initQualifiedSignatureLocation(QEL_DirRecord_s*)
{
    return false;
}

unsigned int IP15PersonalisationDesc::_readAdditionalMainData()
{
    return 0;
}

unsigned int IP15PersonalisationDesc::specificStatusWordManagement(unsigned int status)
{
    return status;
}

short IP15PersonalisationDesc::contentMustBeSkipped(CString)
{
    return 0;
}

CString IP15PersonalisationDesc::getDefaultAdfName()
{
    return CString();
}

CString IP15PersonalisationDesc::getQualifiedAdfName()
{
    return CString();
}

CString IP15PersonalisationDesc::getAdfAid(unsigned int adfType)
{
    return adfType == ADF_QUALIFIED ? m_qualifiedAdfAid : m_defaultAdfAid;
}

void IP15PersonalisationDesc::setAdfQualifiedSelected(bool selected)
{
    m_adfQualifiedSelected = selected;
}

bool IP15PersonalisationDesc::isAdfQualifiedSelected()
{
    return m_adfQualifiedSelected;
}

CP15ObjectFactory* IP15PersonalisationDesc::getP15ObjectFactory()
{
    if (m_cardModule == nullptr)
        return nullptr;
    // The cast gives null when the module's factory is of another type, so callers must check for
    // null even with a module set.
    return dynamic_cast<CP15ObjectFactory*>(m_cardModule->getObjectFactory());
}

void IP15PersonalisationDesc::manageSpecificSerialNumber() {}

// The text is empty for an unlisted class and also while the directory's identifier has not been
// set. The authentication directory belongs to no class here; _getAODID gives that one.
CString IP15PersonalisationDesc::getP15ObjectFileEfid(unsigned long objectClass)
{
    switch (objectClass)
    {
    case CKO_DATA:
        return m_dodfEfid;
    case CKO_CERTIFICATE:
        return m_cdfEfid;
    case CKO_PUBLIC_KEY:
        return m_pukdfEfid;
    case CKO_PRIVATE_KEY:
        return m_prkdfEfid;
    case CKO_SECRET_KEY:
        return m_skdfEfid;
    default:
        return CString();
    }
}

unsigned int IP15PersonalisationDesc::getP15ObjectFileEfidAsDWORD(unsigned long objectClass)
{
    CString efid = getP15ObjectFileEfid(objectClass);
    // 0 stands for "no directory file", so callers must test for it before selecting a file.
    if (efid.GetLength() == 0)
        return 0;
    return static_cast<unsigned int>(strtoul(efid, nullptr, 16));
}

// Takes ownership of the table, which must come from new[] because it is released with delete[].
// It must not be the table already held, since that one is freed first. A null table forces the
// count to 0, so the count never promises entries that are not there.
void IP15PersonalisationDesc::setMechanisms(_MECHANISM_INFO* table, unsigned int count)
{
    delete[] m_mechanisms;
    m_mechanisms = table;
    m_mechanismCount = table != nullptr ? count : 0;
}

unsigned int IP15PersonalisationDesc::createObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    unsigned int status = object->createObject();
    // The directory is updated only after the card has accepted the object, so a failed creation
    // leaves no entry for something that does not exist.
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 1);
    return status;
}

unsigned int IP15PersonalisationDesc::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    unsigned int status = object->removeObject();
    // The object is used again after its removal from the card, so removeObject must not destroy
    // it. A failed removal keeps the directory entry.
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 0);
    return status;
}

unsigned int IP15PersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int,
                                                unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

void IP15PersonalisationDesc::fillFileObjectRules(AccessControlRuleWrapperList& rules, bool guarded)
{
    // Access modes of one bit: read, update, delete.
    struct Mode
    {
        unsigned char bits;
        unsigned char unused;
    };
    // Each mask is a bit string cut after its last set bit, with the count of unused bits beside
    // it. 0x80 uses 1 bit and leaves 7, 0x40 uses 2 and leaves 6, and 0x10 (0001 0000) uses 4 and
    // leaves 4.
    static const Mode kModes[] = {{0x80, 7}, {0x40, 6}, {0x10, 4}};
    static const unsigned int kAlways = 1;
    static const unsigned int kAuthId = 2;
    // Sets the count to 0, which the loop below relies on for its index, and which is what a
    // caller sees after the early return. The list must stay a plain structure for memset to be
    // valid.
    memset(&rules, 0, sizeof(rules));
    CP15AuthenticationPwdObject* pin = guarded ? getAuthenticationPwdObject(L"user") : nullptr;
    if (guarded && pin == nullptr)
        return;
    // Stays 0 for an unguarded object, whose condition kind refers to no PIN.
    const unsigned char authId = pin != nullptr ? pin->getAuthIdOctet() : 0;
    for (const Mode& mode : kModes)
    {
        // Adds one rule per mode, so the list ends with three and its array must have room for
        // them.
        AccessControlRuleWrapper& rule = rules.rules[rules.count++];
        rule.accessMode[0] = mode.bits;
        rule.accessModeLength = 1;
        rule.unusedBits = mode.unused;
        rule.condition.kind = guarded ? kAuthId : kAlways;
        rule.condition.authId = authId;
    }
}
