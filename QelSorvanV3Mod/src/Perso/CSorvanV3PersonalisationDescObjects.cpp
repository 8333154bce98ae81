// The write side of the Sorvan V3 profile: object directory files, key
// containers generated on the card or imported into its key store, and the
// card's cache identifier.
#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "Cryptoki/CryptokiTypes.h"
#include "ISorvanV3OnCardKey.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

// Carries changes to objects, key containers and the cache identifier onto the card.
// UpdateP15ObjectFileDesc builds the complete new content of a directory file first and then
// writes the file as a whole. The two container methods check the key pair, put the private key on
// the card, hand its public values to the public key object and finish with
// updateObjectContainerList, so a container is listed only after its key steps succeeded. The
// cache identifier methods enter the default DF and try the cache counter file before the
// application's own file.
const char* const CSorvanV3PersonalisationDesc::ACCESS_PRIVATE_EF = "0081008100810081";
const char* const CSorvanV3PersonalisationDesc::ACCESS_PUBLIC_EF = "0000000000000000";

namespace
{

// RESIZE carries the new size in two bytes.
const unsigned int kMaxFileSize = 0xFFFF;
// Import tries this many further key slots when the first is taken.
const int kImportRetries = 10;
// The cache identifier file is readable and writable by anyone.
const char* const kCacheFileAccess = "0000000000000000";

// The slot is the low byte of the file identifier, so 0x1203 and 0x3403 count as the same slot 03
// although the files differ.
bool sameSlot(CCardObject* first, CCardObject* second)
{
    return (first->getEFID() & 0xFF) == (second->getEFID() & 0xFF);
}

void copyAttribute(CCryptoObject* from, CCryptoObject* to, unsigned int type)
{
    // An attribute that is missing, invalid or empty is skipped, which leaves the target's own
    // value in place.
    CAttribute* attribute = from->getAttribute(type);
    if (attribute != nullptr && attribute->isValid() && attribute->getLength() > 0)
        to->getAttributes().setAttribute(*attribute);
}

void copyRsaPublicPart(CPrivateKey* privateKey, CPublicKey* publicKey)
{
    // The casts double as the type check: if either object is not RSA, nothing is copied.
    CRSAPrivateKey* from = dynamic_cast<CRSAPrivateKey*>(privateKey);
    CRSAPublicKey* to = dynamic_cast<CRSAPublicKey*>(publicKey);
    if (from == nullptr || to == nullptr)
        return;
    CBuffer modulus(0);
    CBuffer exponent(0);
    from->getModulus(modulus);
    from->getPublicExponent(exponent);
    // Each part is copied only when it has bytes, so an empty value does not replace one the
    // public key already has.
    if (modulus.GetLength() > 0)
        to->setModulus(modulus);
    if (exponent.GetLength() > 0)
        to->setPublicExponent(exponent);
}

CString hexOf(CBuffer& bytes)
{
    return CUtils::HexToString(bytes.GetLPBYTE(), static_cast<unsigned short>(bytes.GetLength()), false);
}

// The CKA_ID both keys of a generated RSA pair end with; false when the two
// given differ.
bool settleRsaId(CPrivateKey* privateKey, CPublicKey* publicKey, CBuffer& privateId, CBuffer& publicId)
{
    // With no identifier given, the private key supplies one and both objects receive it. The next
    // two cases copy the single given identifier to the other key.
    if (privateId.GetLength() == 0 && publicId.GetLength() == 0)
    {
        CBuffer id(0);
        privateKey->manageGetId(id);
        privateKey->setID(id);
        publicKey->setID(id);
        return true;
    }
    if (publicId.GetLength() == 0)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "only private cka_id given");
        publicKey->setID(privateId);
        return true;
    }
    if (privateId.GetLength() == 0)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "only public cka_id given");
        privateKey->setID(publicId);
        return true;
    }
    // Compare answers 1 for equal content here, unlike memcmp, and the lengths are compared first.
    if (privateId.GetLength() == publicId.GetLength() && privateId.Compare(publicId) == 1)
        return true;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "Bad cka_id compare");
    // The temporary string from hexOf lives until the end of the call, so the pointer passed to
    // the log stays valid long enough.
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "priv : %s", static_cast<const char*>(hexOf(privateId)));
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "pub : %s", static_cast<const char*>(hexOf(publicId)));
    return false;
}

} // namespace

// The object's class picks the directory file. Everything that can be refused without the card,
// such as an unknown class or oversized content, is settled before the first selection.
unsigned int CSorvanV3PersonalisationDesc::UpdateP15ObjectFileDesc(CCryptoObject* object, bool write)
{
    if (m_module == nullptr || object == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned long objectClass = object->getObjectClass();
    const CString directory = getP15ObjectFileEfid(objectClass);
    if (directory.GetLength() == 0)
        return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    CBuffer content(0);
    // The last argument says whether the object's entry is in the new content (1) or left out of
    // it (0). The result is the whole record list, not just the one entry.
    unsigned int status = NewGetEFListContent(content, objectClass, object, write ? 1 : 0);
    if (status != 0)
        return status;
    const unsigned int length = static_cast<unsigned int>(content.GetLength());
    // Bigger than RESIZE can say: refused before the card is touched.
    if (length > kMaxFileSize)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The directory file lies in the application, so its DF has to be current before the file is
    // selected.
    status = goFromMFToDefaultDF();
    if (status != 0)
        return status;
    const unsigned int fid = getP15ObjectFileEfidAsDWORD(objectClass);
    unsigned int size = 0;
    status = m_module->_selectFile(fid, size);
    if (status != 0)
        return status;
    // A directory file grows to its records and never shrinks.
    if (size < length)
    {
        // The cast loses nothing, since a length above 0xFFFF was refused earlier.
        status = m_module->_resizeFile(directory, static_cast<unsigned short>(length));
        if (status != 0)
            return status;
        // With 700 bytes of records and a 512-byte file, the file becomes 700 bytes and needs no
        // filler. With 300 bytes of records it stays at 512 and gets 212 bytes of FF, which also
        // overwrite what a removed entry left behind.
        size = length;
    }
    // Reached only when the file and the new content are both empty, so there is nothing to write.
    if (size == 0)
        return 0;
    // The records, then FF up to the end of the file and no further.
    std::vector<unsigned char> image(size, 0xFF);
    if (length > 0)
        std::memcpy(image.data(), content.GetLPBYTE(), length);
    unsigned char* bytes = image.data();
    return m_module->_updateFile(fid, 0, &bytes, size, 0, 0);
}

unsigned int CSorvanV3PersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short,
                                                                 CKeyPair* keyPair)
{
    if (container == nullptr || m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // A key pair passed in takes precedence over the keys the container holds.
    CPublicKey* publicKey = keyPair != nullptr ? keyPair->getPublicKey() : container->getPublicKey();
    CPrivateKey* privateKey = keyPair != nullptr ? keyPair->getPrivateKey() : container->getPrivateKey();
    if (publicKey == nullptr || privateKey == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int keyType = privateKey->getKeyType();
    const bool rsa = keyType == CKK_RSA;
    // Checked before any key is created: the size must be valid for the key type, and both halves
    // must agree in size and slot. A slot mismatch is answered with the same code as a bad size.
    if (!m_module->isKeySizeValid(publicKey->getSize(), rsa ? 1 : 0) ||
        publicKey->getSize() != privateKey->getSize() || !sameSlot(publicKey, privateKey))
        return static_cast<unsigned int>(NTE_BAD_LEN);

    if (rsa || keyType == CKK_EC)
    {
        if (ISorvanV3OnCardKey* onCard = dynamic_cast<ISorvanV3OnCardKey*>(privateKey))
        {
            // The key object has to exist before the pair can be generated into it. If creation
            // fails there is nothing to undo, but a failed generation removes the object again.
            unsigned int status = onCard->createKey();
            if (status != 0)
                return status;
            status = onCard->generate();
            if (status != 0)
            {
                privateKey->removeObject();
                return status;
            }
        }
    }

    CBuffer privateId(0);
    CBuffer publicId(0);
    // The identifiers are read before settleRsaId, which needs to see what each key had been given
    // in order to choose between copying, creating and refusing.
    privateKey->getID(privateId);
    publicKey->getID(publicId);
    privateKey->setGeneratedOnBoard(1);
    privateKey->setPrivate(1);
    publicKey->setPrivate(0);
    publicKey->setGeneratedOnBoard(1);

    if (rsa)
    {
        // The modulus and exponent come from the private key object, so they are copied only after
        // the generation has succeeded.
        copyRsaPublicPart(privateKey, publicKey);
        // Two different identifiers would leave the halves of one pair unmatched, so the private
        // key is removed and the call fails.
        if (!settleRsaId(privateKey, publicKey, privateId, publicId))
        {
            privateKey->removeObject();
            return static_cast<unsigned int>(NTE_BAD_DATA);
        }
    }
    else
    {
        // For other key types the public values are the curve point and its parameters.
        // Identifiers are not aligned in this branch.
        copyAttribute(privateKey, publicKey, CKA_EC_POINT);
        copyAttribute(privateKey, publicKey, CKA_EC_PARAMS);
    }

    unsigned int status = privateKey->updateAttrib();
    if (status != 0)
    {
        privateKey->removeObject();
        return status;
    }
    status = publicKey->updateAttrib();
    if (status != 0)
    {
        publicKey->removeObject();
        return status;
    }
    // The container list comes last, after both keys have stored their attributes, so an earlier
    // failure does not list the container.
    return updateObjectContainerList(container, 1, 0);
}

// The index passed in is ignored, because the slot comes from the card view's search for a free
// one.
unsigned int CSorvanV3PersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer* container,
                                                                    short)
{
    if (container == nullptr || m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The exchange pair is taken when there is one, and the signature pair only in its absence.
    CKeyPair* pair =
        container->getExchangeKey() != nullptr ? container->getExchangeKey() : container->getSignatureKey();
    // A container without a pair has nothing to import, and that counts as success.
    if (pair == nullptr)
        return 0;
    CPublicKey* publicKey = pair->getPublicKey();
    CPrivateKey* privateKey = pair->getPrivateKey();
    if (publicKey == nullptr || privateKey == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The flag is fixed at 1, the value createContainerKeyGen passes for RSA.
    if (!m_module->isKeySizeValid(publicKey->getSize(), 1) || publicKey->getSize() != privateKey->getSize())
        return static_cast<unsigned int>(NTE_BAD_LEN);
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);

    // Gives both keys file identifiers from the same index and reports whether they ended up in
    // the same slot. It has to run again for each new index, before the key value is written.
    auto place = [&](unsigned int index) -> bool
    {
        publicKey->initializeEFID(index);
        privateKey->initializeEFID(index);
        return sameSlot(publicKey, privateKey);
    };
    unsigned int index = view->getNewFreeRsaKeyPairIndex(container, 1);
    if (!place(index))
        return static_cast<unsigned int>(NTE_BAD_LEN);
    copyRsaPublicPart(privateKey, publicKey);

    // A slot the card already holds is not written over: the next free one
    // is tried, a bounded number of times.
    unsigned int status = privateKey->createObjectValue();
    // Only ERROR_FILE_EXISTS leads to another try. With ten retries after the first attempt, at
    // most eleven slots are tried.
    for (int retry = 0; status == ERROR_FILE_EXISTS && retry < kImportRetries; ++retry)
    {
        // The search resumes behind the slot just refused: if index 3 was taken, it starts at 4.
        index = view->getNewFreeRsaKeyPairIndex(container, index + 1);
        if (!place(index))
            return static_cast<unsigned int>(NTE_BAD_LEN);
        status = privateKey->createObjectValue();
    }
    // When the last retry also finds its slot taken, ERROR_FILE_EXISTS itself goes back to the
    // caller.
    if (status != 0)
        return status;

    publicKey->setGeneratedOnBoard(0);
    publicKey->setPrivate(0);
    privateKey->setGeneratedOnBoard(0);
    privateKey->setPrivate(1);
    status = privateKey->updateAttrib();
    if (status != 0)
        return status;
    return updateObjectContainerList(container, 1, 0);
}

unsigned int CSorvanV3PersonalisationDesc::readCacheID(unsigned char** cacheId)
{
    if (m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The caller supplies the memory: both the pointer and the buffer it points to must exist, as
    // the identifier is written into that buffer.
    if (cacheId == nullptr || *cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = goFromMFToDefaultDF();
    if (status != 0)
        return status;
    // A true answer means the cache counter file supplied the value, and the application's file is
    // then left alone.
    if (readCacheCF(cacheId))
        return 0;
    // The access conditions go along for the case where the file has to be made.
    CString access(kCacheFileAccess);
    return m_module->readCacheIdFile(*cacheId, access);
}

unsigned int CSorvanV3PersonalisationDesc::updateCacheID(unsigned char* cacheId)
{
    if (m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = goFromMFToDefaultDF();
    if (status != 0)
        return status;
    // The same order as in readCacheID, so an update goes to the file that the next read asks
    // first.
    if (updateCacheCF(cacheId))
        return 0;
    return m_module->updateCacheIdFile(cacheId);
}
