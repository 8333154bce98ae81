// Reading a PKCS#15 card into the logical card view: EF.DIR, EF.OD, the
// object directory files and the pass that ties keys, certificates and
// key containers together.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Codec/CAsn1Codec.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "P15Objects/CP15AttributeCertificateObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15CardDataObject.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15GenericSecretKeyObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "P15Objects/CP15ObjectFactory.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "P15Objects/CP15Utils.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CertificatesList.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/ODContent.h"
#include "asn1/PrivateKeysList.h"
#include "asn1/PublicKeysList.h"
#include "asn1/SecretKeysList.h"

namespace
{

const char* const kWarningSubject = "smart card analysing";
const char* const kWarningText = "Smart card not yet usable. Please reinit it";
const unsigned int kCspNameLength = 3;
// Index value of a container that has not been given a place yet; storeOpaqueDO replaces it.
const unsigned int kUnassignedContainerIndex = 255;
const unsigned int kDefaultContainerFlags = 3;
const unsigned int kMaxKeySpec = 8;

// Splits the key specifications between a container's two slots: 1 and 6 to 8 go to the exchange
// slot. Callers filter out 0 and anything above kMaxKeySpec first, so 2 to 5 are what remains for
// the signature slot.
bool isExchangeSpec(unsigned int keySpec)
{
    return keySpec == 1 || (keySpec >= 6 && keySpec <= 8);
}

// The objects of the view, so that adding to the view while walking it
// cannot move the walk.
std::vector<CCryptoObject*> snapshotObjects(CLogicalCardView* view)
{
    std::vector<CCryptoObject*> objects;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
        objects.push_back(object);
    return objects;
}

// Copied for the same reason as the objects: matchContainerWithKeyAndCertificate adds containers
// while it works through the list. The pointers still belong to the view.
std::vector<CKeyContainer*> snapshotContainers(CLogicalCardView* view)
{
    std::vector<CKeyContainer*> containers;
    for (CKeyContainer* container = view->getAllContainer(); container != nullptr;
         container = view->getNextContainer())
        containers.push_back(container);
    return containers;
}

// Identifiers travel as hexadecimal text: "A012" gives 0xA012. Empty text or text that does not
// start with a hexadecimal digit gives 0.
unsigned int hexValue(const CString& text)
{
    return static_cast<unsigned int>(strtoul(text, nullptr, 16));
}

} // namespace

// The records of a directory file end where its padding starts: files are
// written from an FF-filled image, and cards pad with 00 as well.
unsigned int IP15PersonalisationDesc::recordsLength(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr)
        return 0;
    size_t at = 0;
    // Steps from record to record, so a 00 or FF counts as padding only where a tag would stand,
    // not inside a record. For 30 03 01 01 FF FF FF the first record takes 5 octets and the walk
    // stops at offset 5.
    while (at < length)
    {
        if (bytes[at] == 0x00 || bytes[at] == 0xFF)
            return static_cast<unsigned int>(at);
        size_t element = 0;
        // Broken framing returns the full length, so the decoder gets to see the bad bytes instead
        // of a file that was silently shortened. The test for a zero element keeps the loop from
        // standing still.
        if (!CAsn1Codec::checkFraming(bytes + at, length - at, element) || element == 0)
            return length;
        at += element;
    }
    return length;
}

namespace
{

// The padding must be cut off first, as the decoder would otherwise take it for further records.
template <typename T>
bool decodeDirectory(const unsigned char* bytes, unsigned int length, CAsn1Value<T>& value)
{
    return CAsn1Codec::decodeFileContent(bytes, IP15PersonalisationDesc::recordsLength(bytes, length), value);
}

// Decodes a directory file's records and stores each through store; a
// file that does not decode is refused as a whole, the first failing record
// ends the walk.
template <typename List, typename Store>
unsigned int storeDirectory(const unsigned char* bytes, unsigned int length, asn_TYPE_descriptor_t& type,
                            const char* kind, Store store)
{
    CAsn1Value<List> list(type);
    if (!decodeDirectory(bytes, length, list))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during %s object parsing", kind);
        return ERROR_SHARING_VIOLATION;
    }
    for (int i = 0; i < list->list.count; ++i)
    {
        if (list->list.array[i] == nullptr)
            continue;
        // Records stored before the failing one stay in the view; nothing is rolled back.
        const unsigned int status = store(*list->list.array[i]);
        if (status != 0)
            return status;
    }
    return 0;
}

} // namespace

// A first refusal may only mean that the card application is no longer selected, so it is selected
// again and the ADF tried once more. The result of _selectApplication is not examined because the
// second _selectDF decides.
unsigned int IP15PersonalisationDesc::reselectAdf(const CString& reference)
{
    unsigned int status = m_cardModule->_selectDF(reference);
    if (status == 0)
        return 0;
    m_cardModule->_selectApplication();
    return m_cardModule->_selectDF(reference);
}

// Loads the card into the view: EF.DIR to find the applications, then the object directories of
// the default ADF, then those of the qualified signature ADF if there is one. m_currentAdfType and
// m_currentAdfAid tell the methods below which of the two is being read, so they must change
// together with the selection.
unsigned int IP15PersonalisationDesc::listObjects(OBJINITIALIZE)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_TARGET);
    unsigned int status = _readAndParseAndAnalyzeEFDir(true);
    // One more attempt after selecting the application again. It repeats the reading as well as
    // the analysis, since the first attempt may have failed before any record was parsed.
    if (status != 0)
    {
        m_cardModule->_selectApplication();
        status = _readAndParseAndAnalyzeEFDir(true);
        if (status != 0)
            return status;
    }
    status = reselectAdf(m_defaultAdfAid);
    if (status != 0)
        return status;
    // Needs the default ADF selected, as it looks for its description file in the current DF.
    initializeCacheFileManagement();
    m_cardModule->_getCacheID();

    // Set before reading, because addToView stamps the type on each object and _readObjects uses
    // the AID if it has to select the ADF again.
    m_currentAdfType = ADF_DEFAULT;
    m_currentAdfAid = m_defaultAdfAid;
    status = _readObjects();
    if (!m_qualifiedAdf)
        return status;

    m_currentAdfType = ADF_QUALIFIED;
    m_currentAdfAid = m_qualifiedAdfAid;
    status = reselectAdf(m_qualifiedAdfAid);
    if (status != 0)
    {
        m_currentAdfType = ADF_DEFAULT;
        m_currentAdfAid = m_defaultAdfAid;
        return status;
    }
    _readObjects();
    // Back to the default ADF, in the fields and on the card, so that later calls do not work in
    // the signature application by accident.
    m_currentAdfType = ADF_DEFAULT;
    m_currentAdfAid = m_defaultAdfAid;
    return reselectAdf(m_defaultAdfAid);
}

// Fills m_dirRecords from EF.DIR. The buffer has a fixed size, and the length reported by the card
// module is capped to it before parsing.
unsigned int IP15PersonalisationDesc::_readAndParseEFDir()
{
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(_getEFDirID(), size);
    if (status != 0)
        return status;
    CharArray buffer(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kDirectoryBufferSize;
    status = m_cardModule->_readBinary(&bytes, &length);
    if (status != 0)
        return status;
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    return parseEFDir(buffer.data(), length);
}

// Reports success whatever the content; a file without usable records shows up later, when
// initMainAdf finds no record for the default ADF.
unsigned int IP15PersonalisationDesc::parseEFDir(unsigned char* bytes, unsigned int length)
{
    m_dirRecords.InitFormP15ListOutofTLV(bytes, length);
    return 0;
}

// The default ADF is mandatory: without its record the card cannot be read and the result is
// false.
bool IP15PersonalisationDesc::initMainAdf()
{
    QEL_DirRecord_s* record = m_dirRecords.getDirRec(getDefaultAdfName(), true);
    if (record == nullptr)
        return false;
    return initDefaultWorkingLocation(record, false);
}

// The qualified signature ADF is optional, so a missing record counts as success; false can only
// come from a record that is there but cannot be used.
bool IP15PersonalisationDesc::initQualifiedSignatureAdf()
{
    QEL_DirRecord_s* record = m_dirRecords.getDirRec(getQualifiedAdfName(), false);
    if (record == nullptr)
        return true;
    return initQualifiedSignatureLocation(record);
}

// With read false the records parsed earlier are analysed again without reading EF.DIR.
unsigned int IP15PersonalisationDesc::_readAndParseAndAnalyzeEFDir(bool read)
{
    if (read)
    {
        unsigned int status = _readAndParseEFDir();
        if (status != 0)
            return status;
    }
    // Set before the analysis, so it records that the directory was obtained, not that its ADFs
    // were accepted.
    m_efDirRead = 1;
    if (!initMainAdf())
        return static_cast<unsigned int>(SCARD_F_UNKNOWN_ERROR);
    if (!initQualifiedSignatureAdf())
        return static_cast<unsigned int>(SCARD_F_UNKNOWN_ERROR);
    return 0;
}

// Reads EF.OD of the selected ADF and hands it on to parseEFOD. The ADF named by m_currentAdfAid
// must already be selected.
unsigned int IP15PersonalisationDesc::_readObjects()
{
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(_getEFODId(), size);
    if (status != 0)
        return status;
    CharArray buffer(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kDirectoryBufferSize;
    status = m_cardModule->_readBinary(&bytes, &length);
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
    {
        // The card lost the application's selection: select it again, once.
        status = reselectAdf(m_currentAdfAid);
        if (status != 0)
            return status;
        status = m_cardModule->_selectFile(_getEFODId(), size);
        if (status != 0)
            return status;
        // Both were passed by pointer to the first read and may have been changed by it, so they
        // are set up again.
        bytes = buffer.data();
        length = kDirectoryBufferSize;
        status = m_cardModule->_readBinary(&bytes, &length);
    }
    if (status != 0)
        return status;
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    return parseEFOD(buffer.data(), length);
}

unsigned int IP15PersonalisationDesc::parseEFOD(unsigned char* bytes, unsigned int length)
{
    CAsn1Value<ODContent_t> content(asn_DEF_ODContent);
    if (!decodeDirectory(bytes, length, content))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.OD content parsing");
        return ERROR_SHARING_VIOLATION;
    }
    return parseAndStoreEFODContent(content.get());
}

// Works through EF.OD and loads each directory file it points to, then ties the objects together.
// A failing directory does not stop the loop. For a PIN directory the error is returned at the
// end; for the other kinds a warning is logged and the rest of the card stays usable.
unsigned int IP15PersonalisationDesc::parseAndStoreEFODContent(ODContent* content)
{
    if (content == nullptr)
        return 0;
    unsigned int aodfStatus = 0;
    for (int i = 0; i < content->list.count; ++i)
    {
        CIOChoice* entry = content->list.array[i];
        if (entry == nullptr)
            continue;
        unsigned int status = 0;
        bool aodf = false;
        CIOChoice::CIOChoice_u& choice = entry->choice;
        switch (entry->present)
        {
        case CIOChoice_PR_privateKeys:
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "PrKD file");
            // Only entries that refer to a file by path are followed, here and in the cases below.
            // Objects placed directly in EF.OD are passed over with status 0.
            if (choice.privateKeys.present == PrivateKeyPathOrObjects_PR_path)
                status = parseAndStorePrivateKeyPathOrObjects(&choice.privateKeys.choice.path);
            break;
        case CIOChoice_PR_publicKeys:
        case CIOChoice_PR_trustedPublicKeys:
        {
            // Trusted keys have the same structure as ordinary ones and go through the same
            // reader; only the log text tells them apart.
            P15PublicKeys_t& keys =
                entry->present == CIOChoice_PR_publicKeys ? choice.publicKeys : choice.trustedPublicKeys;
            VELKA_LOGGER->writeLogs(
                SEV_DEBUG, entry->present == CIOChoice_PR_publicKeys ? "PuKD file" : "trusted PuKD file");
            if (keys.present == PublicKeyPathOrObjects_PR_path)
                status = parseAndStorePublicKeyPathOrObjects(&keys.choice.path);
            break;
        }
        case CIOChoice_PR_secretKeys:
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "SKD file");
            if (choice.secretKeys.present == SecretKeyPathOrObjects_PR_path)
                status = parseAndStoreSecretKeyPathOrObjects(&choice.secretKeys.choice.path);
            break;
        case CIOChoice_PR_certificates:
        case CIOChoice_PR_trustedCertificates:
        case CIOChoice_PR_usefulCertificates:
        {
            P15Certificates_t& certificates =
                entry->present == CIOChoice_PR_certificates          ? choice.certificates
                : entry->present == CIOChoice_PR_trustedCertificates ? choice.trustedCertificates
                                                                     : choice.usefulCertificates;
            VELKA_LOGGER->writeLogs(SEV_DEBUG, entry->present == CIOChoice_PR_certificates ? "CD file"
                                               : entry->present == CIOChoice_PR_trustedCertificates
                                                   ? "trusted CD file"
                                                   : "useful CD file");
            if (certificates.present == CertificatePathOrObjects_PR_path)
                status = parseAndStoreCertificatePathOrObjects(&certificates.choice.path);
            break;
        }
        case CIOChoice_PR_dataContainerObjects:
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "DCOD file");
            if (choice.dataContainerObjects.present == DataContainerObjectPathOrObjects_PR_path)
                status =
                    parseAndStoreDataContainerObjectPathOrObjects(&choice.dataContainerObjects.choice.path);
            break;
        case CIOChoice_PR_authObjects:
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "AOD file");
            // Set before the read so that the status check after the switch can tell a PIN failure
            // from the others.
            aodf = true;
            if (choice.authObjects.present == AuthenticationObjectPathOrObjects_PR_path)
                status = parseAndStoreAuthenticationObjectPathOrObjects(&choice.authObjects.choice.path);
            break;
        default:
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "obj %d = PR_NOTHING", i);
            break;
        }
        if (status == 0)
            continue;
        if (aodf)
            aodfStatus = status;
        else
            VELKA_LOGGER->writeLogs(SEV_WARNING, "%s : %s", kWarningSubject, kWarningText);
    }
    // Without the PIN objects the signature PIN cannot be determined, so the passes below are
    // skipped.
    if (aodfStatus != 0)
        return aodfStatus;
    // The order matters. Matching copies the signature PIN found here into the private keys, and
    // the last pass looks for RSA public keys that still have no modulus once matching is done.
    // All three work on the whole view, so when a second ADF is read they also cover the objects
    // of the first.
    GetPinSignatureId();
    matchContainerWithKeyAndCertificate();
    setP11PubExpoAndModulusForLonelyPublicKey();
    return 0;
}

// The file identifier is the last two octets of the path: 3F 00 A0 12 gives "A012". The directory
// is cleared but not filled, and a path under two octets leaves both strings empty.
void IP15PersonalisationDesc::extractPathAndEfid(CBuffer& path, CString& directory, CString& efid)
{
    directory.Empty();
    efid.Empty();
    int length = path.GetLength();
    const unsigned char* bytes = path.GetLPBYTE();
    if (bytes == nullptr || length < 2)
        return;
    efid.Format("%04X", (static_cast<unsigned int>(bytes[length - 2]) << 8) | bytes[length - 1]);
}

// The file is addressed by identifier and application number in one call to the card module, not
// through the current selection. defaultApplication forces application 0 whatever ADF is being
// read.
unsigned int IP15PersonalisationDesc::readObjectFile(const CString& efid, bool defaultApplication,
                                                     CharArray& bytes)
{
    bytes.resize(kObjectFileBufferSize);
    unsigned char* buffer = bytes.data();
    unsigned int length = kObjectFileBufferSize;
    unsigned int application = defaultApplication ? 0 : m_currentAdfType - 1;
    unsigned int status = m_cardModule->_readFile(hexValue(efid), &buffer, length, application);
    if (status != 0)
        return status;
    // Shrunk to what was read, so callers can take bytes.size() as the content length; the
    // comparison stops a larger reported length from growing the array.
    bytes.resize(length < kObjectFileBufferSize ? length : kObjectFileBufferSize);
    return 0;
}

// Three outcomes: an error status; status 0 with read false, when the path holds no file
// identifier; status 0 with read true, when bytes holds the content.
unsigned int IP15PersonalisationDesc::readPathFile(Path* path, bool aodf, CString& stored, CharArray& bytes,
                                                   bool& read)
{
    read = false;
    CString directory;
    CString efid;
    CP15Utils::parseP15PathStruct(path, directory, efid);
    if (efid.GetLength() == 0)
        return 0;
    unsigned int status = readObjectFile(efid, aodf, bytes);
    if (status != 0)
        return status;
    // The identifier is remembered for files of the default ADF and for the PIN directory, so
    // reading the qualified ADF does not overwrite the identifiers kept for the default one.
    if (aodf || m_currentAdfType == ADF_DEFAULT)
        stored = efid;
    read = true;
    return 0;
}

// Declares locals and returns on every path, so it must be the whole body of the method that uses
// it. A path without a file ends in status 0, which makes an absent directory the same as an empty
// one.
#define VELKA_READ_DIRECTORY(path, aodf, stored, reader)                                                     \
    CharArray bytes;                                                                                         \
    bool read = false;                                                                                       \
    unsigned int status = readPathFile(path, aodf, stored, bytes, read);                                     \
    if (status != 0 || !read)                                                                                \
        return status;                                                                                       \
    return reader(bytes.data(), static_cast<unsigned int>(bytes.size()))

unsigned int IP15PersonalisationDesc::parseAndStoreCertificatePathOrObjects(Path* path)
{
    VELKA_READ_DIRECTORY(path, false, m_cdfEfid, parseAndStoreCertificateChoice);
}

unsigned int IP15PersonalisationDesc::parseAndStorePublicKeyPathOrObjects(Path* path)
{
    VELKA_READ_DIRECTORY(path, false, m_pukdfEfid, parseAndStorePublicKeyChoice);
}

unsigned int IP15PersonalisationDesc::parseAndStorePrivateKeyPathOrObjects(Path* path)
{
    VELKA_READ_DIRECTORY(path, false, m_prkdfEfid, parseAndStorePrivateKeyChoice);
}

unsigned int IP15PersonalisationDesc::parseAndStoreSecretKeyPathOrObjects(Path* path)
{
    VELKA_READ_DIRECTORY(path, false, m_skdfEfid, parseAndStoreSecretKeyChoice);
}

unsigned int IP15PersonalisationDesc::parseAndStoreDataContainerObjectPathOrObjects(Path* path)
{
    VELKA_READ_DIRECTORY(path, false, m_dodfEfid, parseAndStoreDataContainerObjectChoice);
}

unsigned int IP15PersonalisationDesc::parseAndStoreAuthenticationObjectPathOrObjects(Path* path)
{
    // PINs live in the default application, whichever is being read.
    VELKA_READ_DIRECTORY(path, true, m_aodfEfid, parseAndStoreAuthenticationObjectChoice);
}

#undef VELKA_READ_DIRECTORY

// Stores X.509 and attribute certificates in the view, each through its own method. The lambda's
// result steers storeDirectory: a nonzero value ends the walk.
unsigned int IP15PersonalisationDesc::parseAndStoreCertificateChoice(unsigned char* bytes,
                                                                     unsigned int length)
{
    return storeDirectory<CertificatesList_t>(
        bytes, length, asn_DEF_CertificatesList, "certificateChoice",
        [this](CertificateChoice& element) -> unsigned int
        {
            if (element.present == CertificateChoice_PR_x509Certificate)
                return storeX509Certificate(&element.choice.x509Certificate);
            if (element.present == CertificateChoice_PR_x509AttributeCertificate)
                return storeAttributeCertificate(&element.choice.x509AttributeCertificate);
            // Other kinds of certificate are skipped with 0, since an error here would also lose
            // the records that follow.
            return 0;
        });
}

unsigned int IP15PersonalisationDesc::parseAndStorePublicKeyChoice(unsigned char* bytes, unsigned int length)
{
    return storeDirectory<PublicKeysList_t>(bytes, length, asn_DEF_PublicKeysList, "PublicKeyChoice",
                                            [this](PublicKeyChoice& element) -> unsigned int
                                            {
                                                if (element.present == PublicKeyChoice_PR_publicRSAKey)
                                                    return storeRSAPublicKey(&element.choice.publicRSAKey);
                                                if (element.present == PublicKeyChoice_PR_publicECKey)
                                                    return storeECPublicKey(&element.choice.publicECKey);
                                                // A key that is neither RSA nor EC is skipped, not
                                                // refused.
                                                return 0;
                                            });
}

unsigned int IP15PersonalisationDesc::parseAndStorePrivateKeyChoice(unsigned char* bytes, unsigned int length)
{
    return storeDirectory<PrivateKeysList_t>(bytes, length, asn_DEF_PrivateKeysList, "PrivateKeyChoice",
                                             [this](PrivateKeyChoice& element) -> unsigned int
                                             {
                                                 if (element.present == PrivateKeyChoice_PR_privateRSAKey)
                                                     return storeRSAPrivateKey(&element.choice.privateRSAKey);
                                                 if (element.present == PrivateKeyChoice_PR_privateECKey)
                                                     return storeECPrivateKey(&element.choice.privateECKey);
                                                 return 0;
                                             });
}

unsigned int IP15PersonalisationDesc::parseAndStoreSecretKeyChoice(unsigned char* bytes, unsigned int length)
{
    return storeDirectory<SecretKeysList_t>(bytes, length, asn_DEF_SecretKeysList, "SecretKeyChoice",
                                            [this](SecretKeyChoice& element) -> unsigned int
                                            {
                                                // Secret keys of a specific algorithm are passed
                                                // over; the generic form is the one with a
                                                // descriptor here.
                                                if (element.present != SecretKeyChoice_PR_genericSecretKey)
                                                    return 0;
                                                return storeGenericSecretKey(
                                                    &element.choice.genericSecretKey);
                                            });
}

unsigned int IP15PersonalisationDesc::parseAndStoreDataContainerObjectChoice(unsigned char* bytes,
                                                                             unsigned int length)
{
    return storeDirectory<DataContainerObjectsList_t>(
        bytes, length, asn_DEF_DataContainerObjectsList, "DataContainerObjectChoice",
        [this](DataContainerObjectChoice& element) -> unsigned int
        {
            // Data objects in other forms than the opaque one are ignored without an error.
            if (element.present != DataContainerObjectChoice_PR_opaqueDO)
                return 0;
            return storeOpaqueDO(&element.choice.opaqueDO);
        });
}

unsigned int IP15PersonalisationDesc::parseAndStoreAuthenticationObjectChoice(unsigned char* bytes,
                                                                              unsigned int length)
{
    return storeDirectory<AuthenticationObjectsList_t>(
        bytes, length, asn_DEF_AuthenticationObjectsList, "AuthenticationObjectChoice",
        [this](AuthenticationObjectChoice& element) -> unsigned int
        {
            // Authentication objects other than passwords are skipped with 0, so a PIN listed
            // after one of them is still loaded.
            if (element.present != AuthenticationObjectChoice_PR_pwd)
                return 0;
            return parseAndStoreAuthenticationObjectPwd(&element.choice.pwd);
        });
}

// withSubtype picks the factory call with or without a subtype. The flag is needed because 0 is a
// real subtype: CKC_X_509 and CKK_RSA are both 0 in PKCS#11. Null means no factory or no suitable
// object; otherwise the caller owns the result.
CCryptoObject* IP15PersonalisationDesc::newObject(unsigned int objectClass, unsigned int subtype,
                                                  bool withSubtype)
{
    CObjectFactory* factory = m_cardModule != nullptr ? m_cardModule->getObjectFactory() : nullptr;
    if (factory == nullptr)
        return nullptr;
    CCardObject* made = withSubtype ? factory->getInstance(m_cardModule, objectClass, subtype)
                                    : factory->getInstance(m_cardModule, objectClass);
    CCryptoObject* object = dynamic_cast<CCryptoObject*>(made);
    // The factory may have made a card object of another kind; it is released here because no
    // caller gets to see it.
    if (object == nullptr)
        delete made;
    return object;
}

// Marks the object as a token object of the ADF being read and places it in the view. PINs go to
// the credential list, which getAuthenticationPwdObject searches; everything else goes to the
// object list. The object must not be null and should already be filled.
void IP15PersonalisationDesc::addToView(CCryptoObject* object, bool credential)
{
    object->setToken(1);
    object->setAdfType(static_cast<AdfType>(m_currentAdfType));
    if (credential)
        m_logicalCardView->addCredential(object);
    else
        m_logicalCardView->addObject(object);
}

namespace
{

// Makes the object, fills it through its descriptor from the record and
// adds it; the object is dropped when any step fails.
template <typename Descriptor, typename Record>
unsigned int storeRecord(CCryptoObject* object, Record* record, bool credential,
                         IP15PersonalisationDesc* profile,
                         void (IP15PersonalisationDesc::*add)(CCryptoObject*, bool))
{
    // storeRecord owns the object from here on, so callers can pass the result of newObject
    // straight in, null included.
    if (object == nullptr)
        return ERROR_INVALID_DATA;
    Descriptor* descriptor = dynamic_cast<Descriptor*>(object->getObjectDesc());
    if (descriptor == nullptr)
    {
        delete object;
        return ERROR_INVALID_DATA;
    }
    // Filled before it is added, so a half-initialised object does not reach the view.
    unsigned int status = descriptor->InitFromP15ToP11(record);
    if (status != 0)
    {
        delete object;
        return status;
    }
    (profile->*add)(object, credential);
    return 0;
}

} // namespace

// Subtype 0 is CKC_X_509, the certificate type that matchContainerWithKeyAndCertificate later
// accepts for a container.
unsigned int IP15PersonalisationDesc::storeX509Certificate(CertificateObjectX509* record)
{
    return storeRecord<CP15X509CertificateObject>(newObject(CKO_CERTIFICATE, 0, true), record, false, this,
                                                  &IP15PersonalisationDesc::addToView);
}

// Subtype 1 is CKC_X_509_ATTR_CERT. These certificates enter the view like the others but are not
// put into key containers.
unsigned int IP15PersonalisationDesc::storeAttributeCertificate(CertificateObjectX509Attribute* record)
{
    return storeRecord<CP15AttributeCertificateObject>(newObject(CKO_CERTIFICATE, 1, true), record, false,
                                                       this, &IP15PersonalisationDesc::addToView);
}

unsigned int IP15PersonalisationDesc::storeRSAPublicKey(PublicKeyObjectRSA* record)
{
    return storeRecord<CP15RSAPublicKeyObject>(newObject(CKO_PUBLIC_KEY, CKK_RSA, true), record, false, this,
                                               &IP15PersonalisationDesc::addToView);
}

unsigned int IP15PersonalisationDesc::storeECPublicKey(PublicKeyObjectEC* record)
{
    return storeRecord<CP15ECPublicKeyObject>(newObject(CKO_PUBLIC_KEY, CKK_EC, true), record, false, this,
                                              &IP15PersonalisationDesc::addToView);
}

unsigned int IP15PersonalisationDesc::storeRSAPrivateKey(PrivateKeyObjectRSA* record)
{
    return storeRecord<CP15RSAPrivateKeyObject>(newObject(CKO_PRIVATE_KEY, CKK_RSA, true), record, false,
                                                this, &IP15PersonalisationDesc::addToView);
}

unsigned int IP15PersonalisationDesc::storeECPrivateKey(PrivateKeyObjectEC* record)
{
    return storeRecord<CP15ECPrivateKeyObject>(newObject(CKO_PRIVATE_KEY, CKK_EC, true), record, false, this,
                                               &IP15PersonalisationDesc::addToView);
}

// Unlike the other records, this one is made by the PKCS#15 factory from the record itself rather
// than from a class and subtype. A missing factory leaves object null, which storeRecord turns
// into ERROR_INVALID_DATA.
unsigned int IP15PersonalisationDesc::storeGenericSecretKey(GenericSecretKey* record)
{
    CP15ObjectFactory* factory = getP15ObjectFactory();
    CCryptoObject* object = nullptr;
    if (factory != nullptr)
    {
        CCardObject* made = factory->getInstance(m_cardModule, record);
        object = dynamic_cast<CCryptoObject*>(made);
        if (object == nullptr)
            delete made;
    }
    return storeRecord<CP15GenericSecretKeyObject>(object, record, false, this,
                                                   &IP15PersonalisationDesc::addToView);
}

// The true argument sends the PIN to the credential list instead of the object list.
unsigned int IP15PersonalisationDesc::parseAndStoreAuthenticationObjectPwd(AuthenticationObjectPwd* record)
{
    return storeRecord<CP15AuthenticationPwdObject>(
        newObject(CP15AuthenticationPwdObject::kCredentialClass, 0, false), record, true, this,
        &IP15PersonalisationDesc::addToView);
}

// Stores a data object and, when its application name is "CSP", also builds a key container from
// its value. The data object stays in the view in both cases. Containers made here are found by
// the matching pass that follows once all directories are read.
unsigned int IP15PersonalisationDesc::storeOpaqueDO(DataContainerObjectDO* record)
{
    CCryptoObject* object = newObject(CKO_DATA, 0, false);
    unsigned int status =
        storeRecord<CP15CardDataObject>(object, record, false, this, &IP15PersonalisationDesc::addToView);
    // On failure storeRecord has already deleted the object, so the pointer must not be used after
    // this return.
    if (status != 0)
        return status;
    CCardData* data = dynamic_cast<CCardData*>(object);
    if (data == nullptr)
        return 0;
    CBuffer application(0);
    data->getApplicationName(application);
    // The length is compared first because the name carries no terminating zero: it keeps memcmp
    // inside the buffer and rejects longer names such as "CSP2".
    if (application.GetLength() != static_cast<int>(kCspNameLength) ||
        memcmp(application.GetLPBYTE(), "CSP", kCspNameLength) != 0)
        return 0;

    // A key-container record kept as a data object.
    status = data->readObject();
    // This error ends the walk through the data object directory, although the data object itself
    // is already in the view.
    if (status != 0)
        return status;
    // Counted before the new container is added, so it equals the next index in sequence: with two
    // containers present the new one is offered index 2.
    unsigned int count = static_cast<unsigned int>(m_logicalCardView->countContainer());
    CKeyContainer* container = createContainer(count, data->getSize());
    if (container == nullptr)
        return 0;
    CBuffer label(0);
    data->getLabel(label);
    const unsigned char* labelBytes = label.GetLPBYTE();
    // The label is not zero-terminated, so its length is passed along; a missing label gives an
    // empty name, which the matching pass later replaces with a unique one.
    container->setName(labelBytes != nullptr
                           ? CString(reinterpret_cast<const char*>(labelBytes), label.GetLength())
                           : CString());
    CBuffer value(0);
    data->getObjectValue(value);
    if (CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container))
        p15->setValue(value);
    // Checked after setValue, so that an index which is already assigned is kept. The first
    // container of the view also receives the default flags.
    if (container->getIndex() == kUnassignedContainerIndex)
    {
        container->setIndex(count);
        if (count == 0)
            container->setFlags(kDefaultContainerFlags);
    }
    // Read before the container is handed over. Looking the index up afterwards shows whether the
    // view took this container; if another one or none is found there, it still belongs to this
    // method and is deleted.
    unsigned int index = container->getIndex();
    m_logicalCardView->addKeyContainer(container);
    if (m_logicalCardView->getContainer(index) != container)
        delete container;
    return 0;
}

// Three passes: give each private key without a container a new one, attach certificates and keys
// to the containers that carry their ID, then name the containers that have no name. It can run
// again after a second ADF is read, because keys that already match a container get no new one.
void IP15PersonalisationDesc::matchContainerWithKeyAndCertificate()
{
    CLogicalCardView* view = m_logicalCardView;
    // Each private key gets at most one new container, and only when its
    // key specification names a slot: the walk always ends.
    for (CCryptoObject* object : snapshotObjects(view))
    {
        if (object->getObjectClass() != CKO_PRIVATE_KEY)
            continue;
        CKey* key = dynamic_cast<CKey*>(object);
        if (key == nullptr)
            continue;
        CBuffer id(0);
        object->getID(id);
        bool matched = false;
        // The list is taken anew for each key, so a container created for an earlier key can also
        // match a later key with the same ID.
        for (CKeyContainer* container : snapshotContainers(view))
        {
            CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container);
            if (p15 != nullptr && p15->isMachingWithOneOfKeyIds(id) != 0)
            {
                matched = true;
                break;
            }
        }
        unsigned int keySpec = key->getKeySpec();
        // A specification outside 1 to 8 names no slot, so such a key stays without a container.
        if (!matched && keySpec != 0 && keySpec <= kMaxKeySpec)
        {
            CKeyContainer* container = createContainer(view->getFreeIndex(), key->getSize());
            if (container != nullptr)
            {
                if (CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container))
                    p15->setID(keySpec, id);
                // Left empty on purpose: the last pass gives a unique name to containers whose
                // name is empty.
                container->setName("");
                unsigned int index = container->getIndex();
                view->addKeyContainer(container);
                // Same check as in storeOpaqueDO: a container the view did not take is released
                // here.
                if (view->getContainer(index) != container)
                    delete container;
            }
        }
        // Applied to each private key, whether or not it has a container. The values come from
        // GetPinSignatureId, which must have run before.
        key->setSignPinId(m_signPinId);
        key->setIsProtectBySignPin(m_isSignPin);
    }

    // Taken again so that the containers created above are included.
    std::vector<CKeyContainer*> containers = snapshotContainers(view);
    for (CKeyContainer* container : containers)
    {
        CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container);
        // Containers of another type, or with nothing in them, have no key ID to compare with.
        if (p15 == nullptr || p15->isEmpty())
            continue;
        for (CCryptoObject* object : snapshotObjects(view))
        {
            CBuffer id(0);
            object->getID(id);
            // The return value is both the answer and the slot: 0 means no match, otherwise it is
            // the key specification of the matching ID. A result of 1 leads to the exchange slot
            // and 2 to the signature slot.
            unsigned int keySpec = p15->isMachingWithOneOfKeyIds(id);
            if (keySpec == 0 || keySpec > kMaxKeySpec)
                continue;
            bool exchange = isExchangeSpec(keySpec);
            switch (object->getObjectClass())
            {
            case CKO_CERTIFICATE:
            {
                CAttribute* type = object->getAttribute(CKA_CERTIFICATE_TYPE);
                CCertificate* certificate = dynamic_cast<CCertificate*>(object);
                // Attribute certificates share the class CKO_CERTIFICATE, so the type attribute
                // decides. The break leaves the switch, and the walk goes on with the next object.
                if (certificate == nullptr || type == nullptr || type->asInteger() != CKC_X_509)
                    break;
                if (exchange)
                    p15->assignExchangeCertificate(certificate);
                else
                    p15->assignSignatureCertificate(certificate);
                break;
            }
            case CKO_PUBLIC_KEY:
                if (CPublicKey* key = dynamic_cast<CPublicKey*>(object))
                {
                    if (exchange)
                        p15->assignExchangePublicKey(key);
                    else
                        p15->assignSignaturePublicKey(key);
                }
                break;
            case CKO_PRIVATE_KEY:
                if (CPrivateKey* key = dynamic_cast<CPrivateKey*>(object))
                {
                    if (exchange)
                        p15->assignExchangePrivateKey(key);
                    else
                        p15->assignSignaturePrivateKey(key);
                }
                break;
            default:
                break;
            }
        }
        // Run after the inner loop, when the certificate and keys found for this container have
        // been attached.
        p15->updateKeyValues();
    }
    for (CKeyContainer* container : snapshotContainers(view))
    {
        CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container);
        // Names read from the card are kept; a unique one is set where the name is empty, as for
        // the containers created in the first pass.
        if (p15 != nullptr && p15->getName().GetLength() == 0)
            p15->setUniqueContainerName();
    }
}

// Completes RSA public keys whose modulus is still empty after matching. Elliptic curve keys have
// no modulus and are left out by the key type test.
void IP15PersonalisationDesc::setP11PubExpoAndModulusForLonelyPublicKey()
{
    for (CCryptoObject* object : snapshotObjects(m_logicalCardView))
    {
        if (object->getObjectClass() != CKO_PUBLIC_KEY)
            continue;
        CAttribute* type = object->getAttribute(CKA_KEY_TYPE);
        CPublicKey* key = dynamic_cast<CPublicKey*>(object);
        if (key == nullptr || type == nullptr || type->asInteger() != CKK_RSA)
            continue;
        CBuffer modulus(0);
        key->getModulus(modulus);
        // A modulus that is already there spares reading the public components again.
        if (modulus.GetLength() != 0)
            continue;
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "lonely rsa public key");
        key->readPublicComponent(false);
    }
}

// length is the buffer's capacity on entry and is passed on to the read, which may update it. The
// card module is used unchecked, so one must be set.
unsigned int IP15PersonalisationDesc::selectAndReadFile(CString path, unsigned char** buffer,
                                                        unsigned int* length)
{
    if (buffer == nullptr || length == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = m_cardModule->_selectFile(path);
    if (status != 0)
        return status;
    // Never more than the caller's buffer holds.
    unsigned int size = m_cardModule->getSizeOfCurrentFile();
    // The size is that of the file just selected, so this must follow the selection. With a
    // capacity of 256, a file of 100 octets lowers the request to 100, while a file of 1000 leaves
    // it at 256 and only the start is asked for.
    if (size < *length)
        *length = size;
    return m_cardModule->_readBinary(buffer, length);
}
