// Writing a PKCS#15 card's directory files: object directory content
// rebuilt from the view, the AODF and EF.CIAInfo rewritten, key containers
// kept as "CSP" data objects.
#include <string.h>
#include <time.h>

#include <vector>

#include "Codec/CAsn1Codec.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCardData.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CObjectDesc.h"
#include "Objects/CObjectFactory.h"
#include "P15Objects/CP15KeyContainer.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"

namespace
{

const unsigned char kCsp[] = {'C', 'S', 'P'};
// A BIT STRING counts its bits from the most significant one, so bit 4 of the first octet is 0x80
// >> 4 = 0x08.
const unsigned char kInitializedBit = 0x08; // PasswordFlags bit 4
const size_t kLabelSize = 32;
// updateAod and updateCiaInfo turn this status into 0 when a write gives it, so a card that
// protects these files does not fail the caller.
const unsigned int kSecurityStatus = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);

// The length is compared before the bytes, so memcmp stays inside the buffer and a longer name
// that merely starts with these three letters is no match.
bool isCsp(CCardData* data)
{
    CBuffer application(0);
    data->getApplicationName(application);
    return application.GetLength() == static_cast<int>(sizeof(kCsp)) &&
           memcmp(application.GetLPBYTE(), kCsp, sizeof(kCsp)) == 0;
}

// The name's characters without the terminating zero. Labels are set and looked up in this same
// form, which lets findContainerObject match a label given by updateObjectContainerList.
CBuffer nameBytes(const CString& name)
{
    return CBuffer(reinterpret_cast<const unsigned char*>(static_cast<const char*>(name)), name.GetLength());
}

// Header octets (tag and length) of a DER element.
size_t headerLength(const std::vector<unsigned char>& element)
{
    if (element.size() < 2)
        return element.size();
    // Below 0x80 the second octet is the length itself; otherwise its low seven bits count the
    // length octets that follow. 30 2A gives 2, 30 82 01 10 gives 2 + 2 = 4. The tag is taken to
    // be one octet.
    unsigned char first = element[1];
    return first < 0x80 ? 2 : 2 + static_cast<size_t>(first & 0x7F);
}

// Writes the current time as YYYYMMDDhhmmss, 14 characters, plus a Z when it is UTC.
// OCTET_STRING_fromBuf copies the text, so the local buffer may go out of scope.
void setTime(GeneralizedTime_t& time, bool utc)
{
    time_t now = ::time(nullptr);
    struct tm parts;
    if (utc)
        gmtime_r(&now, &parts);
    else
        localtime_r(&now, &parts);
    char text[32];
    size_t n = strftime(text, sizeof(text), utc ? "%Y%m%d%H%M%SZ" : "%Y%m%d%H%M%S", &parts);
    OCTET_STRING_fromBuf(&time, text, static_cast<int>(n));
}

} // namespace

// Appends to content the directory records of one object class as they stand after object is
// added, replaced or removed. An entry is recognised by its EFID: with entries A, B and C, adding
// a new B keeps its old place, removing B gives A, C, and adding D gives A, B, C, D. Content is
// not cleared first, and on ERROR_INVALID_DATA it keeps the records appended so far.
unsigned int IP15PersonalisationDesc::NewGetEFListContent(CBuffer& content, unsigned long objectClass,
                                                          CCryptoObject* object, short add)
{
    if (object == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    bool placed = false;
    std::vector<CCryptoObject*> objects;
    // getNextObject takes no argument, so the position of the walk lives in the view. Copying the
    // pointers first keeps the loop below independent of it while records are built.
    for (CCryptoObject* o = m_logicalCardView->getAllObject(); o != nullptr;
         o = m_logicalCardView->getNextObject())
        objects.push_back(o);
    // A record reaches content in one piece after GetP15Content succeeds, so a failing object
    // leaves no partial record behind.
    auto append = [&content](CCryptoObject* source) -> bool
    {
        CObjectDesc* descriptor = source->getObjectDesc();
        CBuffer record(0);
        if (descriptor == nullptr || descriptor->GetP15Content(record) != 0)
            return false;
        content += record;
        return true;
    };
    for (CCryptoObject* o : objects)
    {
        if (o->getObjectClass() != objectClass)
            continue;
        if (o->getEFID() == object->getEFID())
        {
            if (add)
            {
                // A session object has no place in a file on the card. It adds no record, and the
                // old entry with its EFID is left out as well.
                if (object->isToken())
                {
                    if (!append(object))
                        return ERROR_INVALID_DATA;
                    placed = true;
                }
            }
            else
            {
                VELKA_LOGGER->writeLogs(SEV_DEBUG, "skip object efid 0x%.04X", o->getEFID());
            }
            continue;
        }
        // The directory being rebuilt belongs to the ADF of object, so entries of another ADF are
        // left out rather than treated as errors.
        if (o->isToken() && o->getAdfType() == object->getAdfType() && !append(o))
            return ERROR_INVALID_DATA;
    }
    // No entry had this EFID, so the object is new and its record goes last.
    if (add && !placed && object->isToken() && !append(object))
        return ERROR_INVALID_DATA;
    return 0;
}

// Tries the AID first; if the card refuses it, the result is that of the way down from the root.
// The updates call this before they read or select a file by its identifier.
unsigned int IP15PersonalisationDesc::selectDefaultAdf()
{
    if (m_cardModule->_selectDF(m_defaultAdfAid) == 0)
        return 0;
    return goFromMFToDefaultDF();
}

// Writes encoding at the start of the file, followed by FF up to the length written. With
// skipHeader the outer tag and length are left out and the file holds the inner elements back to
// back. Take a 44-octet encoding with a 2-octet header, a 128-octet file and an image at least
// that large: 126 octets go out from image + 2, 42 of content and 84 of FF.
unsigned int IP15PersonalisationDesc::writeImage(unsigned int fileId,
                                                 const std::vector<unsigned char>& encoding, bool skipHeader)
{
    // The image the file is written from: the encoding, then FF.
    if (encoding.empty() || encoding.size() > kImageSize)
        return ERROR_SHARING_VIOLATION;
    std::vector<unsigned char> image(kImageSize, 0xFF);
    memcpy(image.data(), encoding.data(), encoding.size());

    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(fileId, size);
    if (status != 0)
        return status;
    // The need is measured with the header included, even when it is skipped later. A failed
    // resize returns before anything is written.
    if (size < encoding.size())
    {
        status = _resizeFile(fileId, static_cast<unsigned short>(encoding.size()));
        if (status != 0)
            return status;
        size = static_cast<unsigned int>(encoding.size());
    }
    size_t skip = skipHeader ? headerLength(encoding) : 0;
    // A file larger than the image takes the image only.
    size_t length = size > kImageSize ? kImageSize : size;
    // Guards the unsigned subtraction: for a file shorter than the header it would wrap round to a
    // huge length.
    length = length > skip ? length - skip : 0;
    unsigned char* data = image.data() + skip;
    return m_cardModule->_updateFile(fileId, 0, &data, static_cast<unsigned int>(length), 0, 0);
}

// Reads the AODF and, when markInitialized is set, sets the initialized flag on the password
// objects that lack it. With 0 it just checks that the file can be read and parsed. The file is
// written back only if a flag has changed, which spares the card a needless update.
unsigned int IP15PersonalisationDesc::updateAod(short markInitialized)
{
    unsigned int status = selectDefaultAdf();
    if (status != 0)
        return status;
    CharArray buffer;
    unsigned int length = 0;
    status = readDirectoryFile(_getAODID(), buffer, length);
    if (status != 0)
        return status;
    CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
    if (!CAsn1Codec::decodeFileContent(buffer.data(), recordsLength(buffer.data(), length), list))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.AOD content parsing");
        return ERROR_SHARING_VIOLATION;
    }
    if (markInitialized == 0)
        return 0;
    bool changed = false;
    for (int i = 0; i < list->list.count; ++i)
    {
        AuthenticationObjectChoice* element = list->list.array[i];
        // pwdFlags exists in the pwd alternative of the choice alone; reading it for another
        // alternative would interpret that one's memory as flags.
        if (element == nullptr || element->present != AuthenticationObjectChoice_PR_pwd)
            continue;
        BIT_STRING_t& flags = element->choice.pwd.typeAttributesPwd.pwdFlags;
        if (flags.buf != nullptr && flags.size > 0 && (flags.buf[0] & kInitializedBit))
            continue;
        if (flags.buf == nullptr || flags.size == 0)
        {
            // An absent or empty bit string gets one octet. It comes from realloc because the
            // decoded structure is released with free; on a null pointer realloc acts as malloc.
            uint8_t* grown = static_cast<uint8_t*>(realloc(flags.buf, 1));
            if (grown == nullptr)
                return ERROR_OUTOFMEMORY;
            flags.buf = grown;
            flags.buf[0] = 0;
            flags.size = 1;
            // Bits 0 to 4 are in use, which leaves 8 - 5 = 3 unused.
            flags.bits_unused = 3;
        }
        flags.buf[0] |= kInitializedBit;
        // A shorter string, say one with 6 unused bits that holds bits 0 and 1, would leave bit 4
        // in the unused part, where it does not count. A string that already reaches bit 4 keeps
        // its length.
        if (flags.size == 1 && flags.bits_unused > 3)
            flags.bits_unused = 3;
        changed = true;
    }
    if (!changed)
        return 0;
    std::vector<unsigned char> encoding;
    if (!CAsn1Codec::encode(list, encoding) || encoding.size() > kImageSize)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.Aod content serialization");
        return ERROR_SHARING_VIOLATION;
    }
    // The encoder puts a SEQUENCE OF header before the list. The file does not carry it, so it is
    // skipped.
    status = writeImage(_getAODID(), encoding, true);
    if (status == kSecurityStatus)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Aod file can not be updated.");
        status = 0;
    }
    return status;
}

// Reads EF.CIAInfo, replaces the label and the time of the last update where the file has them,
// and writes the whole structure back. A missing label is not added, and a last update of another
// kind is left as it is.
unsigned int IP15PersonalisationDesc::updateCiaInfo(CK_TOKEN_INFO* info)
{
    if (info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = selectDefaultAdf();
    if (status != 0)
        return status;
    CharArray buffer;
    unsigned int length = 0;
    status = readDirectoryFile(_getCIAInfoID(), buffer, length);
    if (status != 0)
        return status;
    CAsn1Value<CIAInfo_t> ciaInfo(asn_DEF_CIAInfo);
    if (!CAsn1Codec::decode(buffer.data(), length, ciaInfo))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.CiaInfo content parsing");
        return ERROR_SHARING_VIOLATION;
    }
    // A PKCS#11 label is 32 characters padded with blanks and has no terminating zero, so the
    // fixed size is passed instead of a string length.
    if (ciaInfo->label != nullptr)
        OCTET_STRING_fromBuf(ciaInfo->label, reinterpret_cast<const char*>(info->label), kLabelSize);
    if (ciaInfo->lastUpdate != nullptr && ciaInfo->lastUpdate->present == LastUpdate_PR_generalizedTime)
    {
        GeneralizedTime_t& time = ciaInfo->lastUpdate->choice.generalizedTime;
        // Keeps the notation found in the file: a time ending in Z stays UTC, another stays local.
        // An empty time becomes UTC.
        bool utc = time.buf == nullptr || time.size == 0 || time.buf[time.size - 1] == 'Z';
        setTime(time, utc);
    }
    std::vector<unsigned char> encoding;
    if (!CAsn1Codec::encode(ciaInfo, encoding) || encoding.size() > kImageSize)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Fails during EF.CiaInfo content serialization");
        return ERROR_SHARING_VIOLATION;
    }
    // CIAInfo is itself the SEQUENCE the file holds, so here the header is written too.
    status = writeImage(_getCIAInfoID(), encoding, false);
    if (status == kSecurityStatus)
    {
        VELKA_LOGGER->writeLogs(
            SEV_DEBUG, "CiaInfo file can not be updated. Error ignored for allowing initToken process");
        status = 0;
    }
    return status;
}

// Authenticates the administrator, then marks the PINs as initialized and writes the label. A
// length of 0 succeeds at once, with neither the card nor info touched.
unsigned int IP15PersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin,
                                                     unsigned int length)
{
    if (length == 0)
        return 0;
    if (m_cardModule == nullptr || info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // Must come before the updates, whose writes rely on the rights it gives.
    unsigned int status = m_cardModule->authenticatePin(L"admin", adminPin, length, nullptr);
    if (status != 0)
        return status;
    // The status returned is that of the label update alone; a failure with the AODF does not stop
    // it.
    updateAod(1);
    status = updateCiaInfo(info);
    info->flags |= CKF_USER_PIN_INITIALIZED;
    return status;
}

CKeyContainer* IP15PersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CP15KeyContainer(m_cardModule, index, keySize);
}

// A container and its data object are tied by name: the object has class CKO_DATA, the application
// name "CSP" and a label equal to the container's name. The first match is returned and still
// belongs to the view. The search restarts the view's walk, so do not call it from inside another
// walk.
CCardData* IP15PersonalisationDesc::findContainerObject(CKeyContainer* container)
{
    CBuffer name = nameBytes(container->getName());
    for (CCryptoObject* o = m_logicalCardView->getAllObject(); o != nullptr;
         o = m_logicalCardView->getNextObject())
    {
        if (o->getObjectClass() != CKO_DATA)
            continue;
        CCardData* data = dynamic_cast<CCardData*>(o);
        if (data == nullptr || !isCsp(data))
            continue;
        CBuffer label(0);
        data->getLabel(label);
        // A result of 1 means equal here, unlike the 0 of memcmp.
        if (label.Compare(name) == 1)
            return data;
    }
    return nullptr;
}

// With remove set, deletes the container and then its data object; otherwise rewrites the data
// object from the container's current value. A container without a data object is no error. The
// data object leaves the view only after its own removal succeeds, so a failure keeps it listed.
unsigned int IP15PersonalisationDesc::deleteContainer(CKeyContainer* container, short remove)
{
    CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container);
    if (p15 == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (remove)
    {
        unsigned int status = p15->removeObject();
        if (status != 0)
            return status;
    }
    CCardData* data = findContainerObject(container);
    if (data == nullptr)
        return 0;
    if (remove)
    {
        unsigned int status = data->removeObject();
        if (status == 0)
            m_logicalCardView->removeObject(data);
        return status;
    }
    CBuffer value(0);
    p15->getValue(value);
    data->setObjectValue(value);
    return data->updateValue();
}

// With add set, refreshes the container's data object or creates it when there is none, so a
// repeated call does not make a second object of the same name. Without add the object is removed,
// and a missing one counts as success.
unsigned int IP15PersonalisationDesc::updateObjectContainerList(CKeyContainer* container, short add, short)
{
    CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(container);
    if (p15 == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CCardData* data = findContainerObject(container);
    if (!add)
    {
        if (data == nullptr)
            return 0;
        unsigned int status = data->removeObject();
        if (status == 0)
            m_logicalCardView->removeObject(data);
        return status;
    }
    CBuffer value(0);
    p15->getValue(value);
    if (data != nullptr)
    {
        data->setObjectValue(value);
        return data->updateValue();
    }
    CObjectFactory* factory = m_cardModule != nullptr ? m_cardModule->getObjectFactory() : nullptr;
    CCardObject* made = factory != nullptr
                            ? factory->getInstance(m_cardModule, static_cast<unsigned int>(CKO_DATA))
                            : nullptr;
    // An object of another class gives null in the cast but still has to be freed, hence the
    // separate pointer; deleting null does nothing.
    data = dynamic_cast<CCardData*>(made);
    if (data == nullptr)
    {
        delete made;
        return ERROR_INVALID_DATA;
    }
    data->setToken(1);
    data->setLabel(nameBytes(container->getName()));
    data->setApplicationName(CBuffer(kCsp, sizeof(kCsp)));
    // The index gets an identifier of its own as long as it stays within the bits the base value
    // leaves clear.
    data->setEFID(FIRST_CONTAINER_EFID | container->getIndex());
    data->setObjectValue(value);
    data->setAdfType(static_cast<AdfType>(m_currentAdfType == ADF_QUALIFIED ? ADF_QUALIFIED : ADF_DEFAULT));
    if (m_currentAdfType == ADF_QUALIFIED)
        data->setQualified(1);
    // Creation comes before the view learns of the object, so a failed one is never listed. Until
    // addObject the object belongs to this method, which deletes it on failure.
    unsigned int status = data->createObject();
    if (status != 0)
    {
        delete data;
        return status;
    }
    m_logicalCardView->addObject(data);
    return 0;
}

// Reports success without a write, so updateObjectList does not fail for a private object in this
// layout.
unsigned int IP15PersonalisationDesc::updateObjectPrivateList(CCardObject*, short)
{
    return 0;
}

unsigned int IP15PersonalisationDesc::updateObjectPublicList(CCardObject*, short)
{
    return 0;
}

// Proposes the last ID octet for a new key or certificate: one above the highest last octet in the
// view. IDs ending in 03 and 07 give 8; with no usable ID the result is 1.
unsigned char IP15PersonalisationDesc::getNextIdIndex()
{
    unsigned int highest = 0;
    bool any = false;
    for (CCryptoObject* o = m_logicalCardView->getAllObject(); o != nullptr;
         o = m_logicalCardView->getNextObject())
    {
        unsigned long objectClass = o->getObjectClass();
        if (objectClass != CKO_CERTIFICATE && objectClass != CKO_PUBLIC_KEY && objectClass != CKO_PRIVATE_KEY)
            continue;
        CBuffer id(0);
        o->getID(id);
        // An empty ID has no last octet, and the index below would be -1.
        if (id.GetLength() == 0)
            continue;
        unsigned int last = id[id.GetLength() - 1];
        if (!any || last > highest)
            highest = last;
        any = true;
    }
    return static_cast<unsigned char>(any ? highest + 1 : 1);
}

// Refuses an object without CKA_KEY_TYPE or one whose ID is taken within its class. If a private
// key has ID 05, a second private key with 05 is refused but a public key with 05 passes, so the
// halves of a pair can share an ID. The object itself is skipped and may already be in the view.
bool IP15PersonalisationDesc::canCreateObject(CCryptoObject* object)
{
    if (object == nullptr || object->getAttribute(CKA_KEY_TYPE) == nullptr)
        return false;
    CBuffer id(0);
    object->getID(id);
    for (CCryptoObject* o = m_logicalCardView->getAllObject(); o != nullptr;
         o = m_logicalCardView->getNextObject())
    {
        if (o == object || o->getObjectClass() != object->getObjectClass())
            continue;
        CBuffer other(0);
        o->getID(other);
        if (other.Compare(id) == 1)
            return false;
    }
    return true;
}

// With this version writeImage stops with this status when the encoding is longer than the file,
// and the file keeps its content.
unsigned int IP15PersonalisationDesc::_resizeFile(unsigned int, unsigned short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IP15PersonalisationDesc::selectFile(unsigned int, CBuffer&)
{
    return ERROR_NOT_SUPPORTED;
}
