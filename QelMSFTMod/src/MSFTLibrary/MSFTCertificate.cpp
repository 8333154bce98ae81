/*
 * Stores a certificate in a container on the card and removes it again, keeping the card's file
 * directory and the module's stored objects in step. The one-byte ID ties everything together: it
 * gives the tag, the directory name and the directory entry, and it finds the matching private
 * key. Whether that key can decrypt decides between an exchange and a signature certificate, and
 * with it the tag. Writing lists the file first, then creates the container, then sends the value;
 * removal clears the directory entry last, after the card has deleted the object.
 */
#include "MSFTLibrary/MSFTCertificate.h"

#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "MSFTLibrary/VfsPath.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

#include <cstdio>

namespace
{
// The container's size over the certificate's length.
const unsigned int kContainerOverhead = 15;
// The container size is passed as an unsigned short. With the overhead of 15 the longest
// certificate is 65520 bytes.
const unsigned int kLargestContainer = 0xFFFF;
// 5C 03 tag 53 82 L: what PUT DATA adds to the certificate.
const unsigned int kObjectOverhead = 11;
// The file-directory entry of container i's certificate.
const unsigned char kFirstCertificateEntry = 0x30;
// The card's list of data containers, which CREATE CONTAINER and DELETE DATA change.
const unsigned int kDataContainersObject = 0x3FF6;
} // namespace

MSFTCertificate::MSFTCertificate(ICardModuleBase* module) : PIVCertificateBody(module), m_kind(KIND_UNKNOWN)
{
}

MSFTCertificate::~MSFTCertificate() {}

// Null when there is no card module or it is of another class, so callers must test the result.
MSFTCardModule* MSFTCertificate::module() const
{
    return dynamic_cast<MSFTCardModule*>(m_cardModule);
}

MSFTPersonalisationDesc* MSFTCertificate::profile() const
{
    MSFTCardModule* card = module();
    return card != nullptr ? card->getMSFTPersoDesc() : nullptr;
}

// The argument is ignored: the EFID is the profile's tag base plus the first ID byte. Without an
// ID or a profile the EFID stays as it was.
void MSFTCertificate::initializeEFID(unsigned int)
{
    CBuffer id(0);
    getID(id);
    MSFTPersonalisationDesc* layout = profile();
    if (id.GetLength() != 0 && layout != nullptr)
        m_efid = id.GetLPBYTE()[0] + layout->getTagBase();
}

// A signature key is one that cannot decrypt. If no key with this ID is found the answer is false,
// so the certificate counts as an exchange certificate.
bool MSFTCertificate::isSignatureKey(const CBuffer& id)
{
    MSFTPersonalisationDesc* layout = profile();
    CCryptoObject* key = layout != nullptr ? layout->findPrivateKey(id) : nullptr;
    return key != nullptr && !key->canDecrypt();
}

// m_efid keeps the exchange tag, and the signature offset is added only to the returned value, so
// repeated calls do not add it twice. While there is no ID the kind stays open and the plain
// m_efid is returned.
unsigned int MSFTCertificate::getEFID()
{
    if (m_kind == KIND_UNKNOWN)
    {
        CBuffer id(0);
        getID(id);
        // Decided once: a key made later does not move the certificate.
        if (id.GetLength() != 0)
            m_kind = isSignatureKey(id) ? KIND_SIGNATURE : KIND_EXCHANGE;
    }
    return m_kind == KIND_SIGNATURE ? m_efid + kSignatureOffset : m_efid;
}

void MSFTCertificate::copyObject(CCardObject* source)
{
    PIVCertificateBody::copyObject(source);
}

// The copy is allocated with new and passes to the caller.
CCardObject* MSFTCertificate::clone()
{
    MSFTCertificate* copy = new MSFTCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int MSFTCertificate::updateValue()
{
    CBuffer id(0);
    getID(id);
    MSFTCardModule* card = module();
    // Exactly one ID byte is required, since the name below is made from that byte alone.
    if (id.GetLength() != 1 || card == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CBuffer value(0);
    getValue(value);
    const unsigned int length = static_cast<unsigned int>(value.GetLength());
    if (length == 0 || length > kLargestContainer - kContainerOverhead)
        return SCARD_E_INVALID_PARAMETER;
    IReader* reader = card->getReader();
    MSFTPersonalisationDesc* layout = profile();
    if (reader == nullptr || layout == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // Listed in the file directory first; its answer is not examined.
    char name[8];
    // ID 4 gives kxc04, or ksc04 for a signature key: five characters and the terminator, which
    // fit the 8 bytes.
    std::snprintf(name, sizeof(name), isSignatureKey(id) ? "ksc%02X" : "kxc%02X", id.GetLPBYTE()[0]);
    layout->createNewFile(VfsPath("mscp", name), length + kObjectOverhead);
    // Cut to 24 bits, because the commands carry the tag as three bytes.
    const unsigned int tag = getEFID() & 0xFFFFFF;
    MSFTCmdBuilder& builder = card->getBuilder();
    builder.SetDefaultClassId(0x80);
    CAPDUCommand create = builder.CreateContainer(
        tag, static_cast<unsigned short>(length + kContainerOverhead), 0xFF, 0x02, 0xFF, 0x02);
    builder.SetDefaultClassId(0x00);
    CAPDUResponse response;
    CAPDUResponse status;
    // Only a failed exchange stops the write. The card's status for this command is not analysed,
    // so a refusal does not end the update here.
    unsigned int result = reader->transmitAPDU(create, response, status, 0x60, false, true);
    // Comes before the test of the result, so the list is read afresh even if the exchange broke
    // off.
    card->deleteFileinStorage(kDataContainersObject);
    if (result != 0)
        return result;
    CString body;
    // The length is written as two bytes after 82: a certificate of 1000 bytes gives 538203E8 and
    // then its content.
    body.Format("5C03%06X5382%04X%s", tag, length,
                static_cast<const char*>(CUtils::HexToString(value.GetLPBYTE(), length, false)));
    CAPDUCommand write = builder.PutDataCommand(0x3F, 0xFF, body);
    result = reader->transmitSecureAPDU(card, write, response, status, 0x60, 0, 0);
    // Whatever the card did, the next read of the tag asks it.
    card->deleteFileinStorage(tag);
    if (result != 0)
        return result;
    // The exchange worked, so the card's verdict on the PUT DATA is now the result of the whole
    // update.
    return card->analyseSW(status);
}

// Reads the object to make it current, then has the card delete the current object. The stored
// copies are dropped even when that fails.
unsigned int MSFTCertificate::removeObject()
{
    MSFTCardModule* card = module();
    if (card == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int tag = getEFID() & 0xFFFFFF;
    MSFTCmdBuilder& builder = card->getBuilder();
    builder.SetDefaultClassId(0x00);
    // GET DATA makes the object current; with Le, so that its answer fits.
    CString list;
    list.Format("5C03%06X", tag);
    const unsigned int result = card->deleteCurrentObject(builder.GetDataCommand(0x3F, 0xFF, list, 0));
    card->deleteFileinStorage(tag);
    card->deleteFileinStorage(kDataContainersObject);
    // A certificate the card kept stays listed.
    if (result != 0)
        return result;
    CBuffer id(0);
    getID(id);
    MSFTPersonalisationDesc* layout = profile();
    // The directory entry is counted from 0x30: ID 4 is entry 0x34. A missing ID or profile skips
    // this step, and the removal still succeeds.
    if (id.GetLength() != 0 && layout != nullptr)
        layout->removeFileEntry(static_cast<unsigned char>(kFirstCertificateEntry + id.GetLPBYTE()[0]));
    return 0;
}
