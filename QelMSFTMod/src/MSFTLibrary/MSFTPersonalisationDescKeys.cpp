// The profile's changes to the card's key set: key-pair generation, key
// import into a new container, container deletion and emptying the card's
// key slots and data-object containers.
#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "CardModule/BerTlv.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTPrivateKey.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

#include <string>

namespace
{

const unsigned int kKeyContainersObject = 0x3FF7;
const unsigned int kDataContainersObject = 0x3FF6;
const unsigned int kKeyRecord = 12;
const unsigned int kDataRecord = 9;
const unsigned int kBadLayout = 0xFFFFFFFF;
const char kDefaultExponent[] = "010001";

std::string hexByte(unsigned int value)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(value >> 4) & 0x0F], digits[value & 0x0F]};
}

// 53 L, 53 81 L or 53 82 L L.
unsigned int headerLength(const CBuffer& object)
{
    // A result larger than the object makes the caller's length check fail, so a short object is
    // refused there.
    if (object.GetLength() < 2)
        return 2;
    const unsigned char second = object.GetLPBYTE()[1];
    return second == 0x81 ? 3 : second == 0x82 ? 4 : 2;
}

// One command, one response, the answer not examined; the transport status.
unsigned int sendPlain(IReader* reader, CAPDUCommand command)
{
    CAPDUResponse response;
    CAPDUResponse status;
    return reader->transmitAPDU(command, response, status, 0, false, true);
}

// An empty buffer means that the answer did not carry that element.
struct GeneratedKey
{
    CBuffer point;
    CBuffer modulus;
    CBuffer exponent;
};

// The 7F 49 template of a generation answer: its length field and every
// element must lie inside the answer.
bool readGenerated(const unsigned char* data, uint32_t length, GeneratedKey& out)
{
    if (length < 3 || data[0] != 0x7F || data[1] != 0x49)
        return false;
    uint32_t at = 2;
    uint32_t body = 0;
    if (data[at] < 0x80)
    {
        body = data[at];
        at += 1;
    }
    else if (data[at] == 0x81 && length >= 4)
    {
        body = data[at + 1];
        at += 2;
    }
    else if (data[at] == 0x82 && length >= 5)
    {
        body = (static_cast<uint32_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
    }
    else
    {
        return false;
    }
    // Comparing with what is left avoids an overflow in at + body. For 7F 49 82 01 09, at is 5 and
    // body 265, so the answer needs at least 270 bytes; 265 is 260 for a 2048-bit modulus element
    // and 5 for a three-byte exponent.
    if (body > length - at)
        return false;
    const uint32_t end = at + body;
    while (at < end)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        // The window ends at end, not at length, so an element is measured against the template
        // and not against bytes after it.
        const uint32_t tag = getTagLength(data + at, end - at, tagBytes, valueLength, lengthBytes);
        if (tag == 0)
            return false;
        const unsigned char* value = data + at + tagBytes + lengthBytes;
        const CBuffer copy(value, static_cast<int>(valueLength));
        if (tag == 0x86)
            out.point = copy;
        else if (tag == 0x81)
            out.modulus = copy;
        else if (tag == 0x82)
            out.exponent = copy;
        at += tagBytes + lengthBytes + valueLength;
    }
    return true;
}

} // namespace

// Drops the cached copies of the two lists so that the next read asks the card. Call it after a
// change to key slots or data containers; a stale list would describe them as they were.
void MSFTPersonalisationDesc::keySetChanged()
{
    m_module->deleteFileinStorage(kKeyContainersObject);
    m_module->deleteFileinStorage(kDataContainersObject);
}

// Generates a key pair in the next free container. The slot is created, the card generates the
// pair, the public values are copied into both key objects, and only then are the container map
// and the mkci file updated, so a failed generation leaves no record in them.
unsigned int MSFTPersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short,
                                                            CKeyPair* keyPair)
{
    IReader* reader = m_module->getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    readCMapFile();
    readMkciFile();
    CPrivateKey* privateKey = nullptr;
    CPublicKey* publicKey = nullptr;
    if (keyPair != nullptr)
    {
        privateKey = keyPair->getPrivateKey();
        publicKey = keyPair->getPublicKey();
    }
    else if (container != nullptr)
    {
        privateKey = container->getPrivateKey();
        publicKey = container->getPublicKey();
    }
    MSFTPrivateKey* cardKey = dynamic_cast<MSFTPrivateKey*>(privateKey);
    if (cardKey == nullptr || publicKey == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const bool ec = privateKey->getKeyType() == CKK_EC;
    const unsigned char algorithm = static_cast<unsigned char>(cardKey->getIdentifier() & 0xFF);
    std::string crt;
    if (ec)
    {
        crt = "AC038001" + hexByte(algorithm);
    }
    else
    {
        CRSAPublicKey* rsaPublic = dynamic_cast<CRSAPublicKey*>(publicKey);
        CBuffer exponent(0);
        publicKey->getPublicExponent(exponent);
        // A missing exponent is written into the public key itself, so the object and the request
        // to the card agree.
        if (exponent.GetLength() == 0 && rsaPublic != nullptr)
        {
            rsaPublic->setPublicExponent(CString(kDefaultExponent));
            publicKey->getPublicExponent(exponent);
        }
        // The element lengths are single bytes.
        if (exponent.GetLength() == 0 || exponent.GetLength() > 0x7F - 5)
            return SCARD_E_INVALID_PARAMETER;
        const unsigned int n = static_cast<unsigned int>(exponent.GetLength());
        // The AC length covers the three bytes of the 80 element, the two header bytes of the 81
        // element and n. With n = 3 and algorithm 07 the text is AC08 800107 8103010001. The limit
        // above keeps n + 5 within 0x7F.
        crt = "AC" + hexByte(n + 5) + "8001" + hexByte(algorithm) + "81" + hexByte(n) +
              std::string(static_cast<const char*>(exponent.GetString()));
    }
    // Tested before the first command, so a key without an algorithm changes nothing on the card.
    if (algorithm == 0)
        return SCARD_E_INVALID_PARAMETER;
    // The index counts from 0, the key reference from 1; an index of MAX_CONTAINERS or more means
    // that no container is free.
    const unsigned int index = m_mkci.getFreeContainer();
    if (index >= MinidriverKeyContainerInfo::MAX_CONTAINERS)
        return SCARD_E_NO_MEMORY;
    const unsigned char reference = static_cast<unsigned char>(index + 1);
    // The keys carry their slot before anything else reads it.
    cardKey->takeSlot(reference);
    publicKey->setEFID(reference);
    publicKey->setID(generate_CKA_ID(index, 1));

    MSFTCmdBuilder& builder = m_module->getBuilder();
    // Only the create command carries class 0x80. The builder belongs to the module and is shared,
    // so the default is set back to 0x00 at once.
    builder.SetDefaultClassId(0x80);
    CAPDUCommand create = builder.CreateKeyContainer(reference);
    builder.SetDefaultClassId(0x00);
    sendPlain(reader, create);
    // The slot may exist even if generation fails below, so the cached lists are dropped already
    // here.
    keySetChanged();

    // The same command serves EC keys; the algorithm in crt tells the card which kind to make.
    CAPDUCommand generate = builder.GenerateRSAKeyPair(reference, CString(crt.c_str()));
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(generate, data, status, 0, false, true);
    if (result == 0)
        result = m_module->analyseSW(status);
    if (result != 0)
        return result;
    GeneratedKey generated;
    if (!readGenerated(data.GetLPBYTE(), static_cast<uint32_t>(data.GetLength()), generated))
        return SCARD_E_UNEXPECTED;
    if (ec)
    {
        if (generated.point.GetLength() > 0)
        {
            // The DER OCTET STRING of the point.
            CBuffer encoded(0);
            // A P-256 point of 65 bytes becomes 04 41 and the point, 67 bytes in all. One length
            // byte is enough up to 127 bytes, which covers P-384 with 97.
            encoded += static_cast<unsigned char>(0x04);
            encoded += static_cast<unsigned char>(generated.point.GetLength());
            encoded += generated.point;
            publicKey->getAttributes().setBuffer(CKA_EC_POINT, encoded);
            privateKey->getAttributes().setBuffer(CKA_EC_POINT, encoded);
        }
    }
    else
    {
        CRSAPrivateKey* rsaPrivate = dynamic_cast<CRSAPrivateKey*>(privateKey);
        CRSAPublicKey* rsaPublic = dynamic_cast<CRSAPublicKey*>(publicKey);
        if (generated.modulus.GetLength() > 0)
        {
            if (rsaPrivate != nullptr)
                rsaPrivate->setModulus(generated.modulus);
            if (rsaPublic != nullptr)
                rsaPublic->setModulus(generated.modulus);
        }
        // The card's exponent replaces the requested one, so the objects describe the key that
        // really exists.
        if (generated.exponent.GetLength() > 0)
        {
            if (rsaPrivate != nullptr)
                rsaPrivate->setPublicExponent(generated.exponent);
            if (rsaPublic != nullptr)
                rsaPublic->setPublicExponent(generated.exponent);
        }
    }
    updateCMapFile(reference, container);
    updateMkciFile(static_cast<unsigned char>(index), static_cast<int>(privateKey->getKeySpec()));
    keySetChanged();
    return 0;
}

// Imports the key pair of container into the next free slot. The slot is set on the key objects
// first, because createObject writes the key to the slot they name.
unsigned int MSFTPersonalisationDesc::createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                                               short)
{
    readCMapFile();
    readMkciFile();
    if (container == nullptr)
        return SCARD_E_UNEXPECTED;
    CKeyPair* pair = container->getExchangeKey();
    const bool exchange = pair != nullptr;
    if (pair == nullptr)
        pair = container->getSignatureKey();
    if (pair == nullptr || pair->getPrivateKey() == nullptr)
        return SCARD_E_UNEXPECTED;
    const unsigned int index = m_mkci.getFreeContainer();
    if (index >= MinidriverKeyContainerInfo::MAX_CONTAINERS)
        return SCARD_E_NO_MEMORY;
    const unsigned char reference = static_cast<unsigned char>(index + 1);
    CPrivateKey* privateKey = pair->getPrivateKey();
    CPublicKey* publicKey = pair->getPublicKey();
    privateKey->setGeneratedOnBoard(0);
    if (MSFTPrivateKey* cardKey = dynamic_cast<MSFTPrivateKey*>(privateKey))
        cardKey->takeSlot(reference);
    if (publicKey != nullptr)
    {
        publicKey->setGeneratedOnBoard(0);
        publicKey->setEFID(reference);
        publicKey->setID(generate_CKA_ID(index, 1));
    }
    const unsigned int result = privateKey->createObject();
    // Dropped even when the card refused the key, as some commands may already have changed the
    // slot.
    keySetChanged();
    // A key the card refused is recorded nowhere.
    if (result != 0)
        return result;
    updateCMapFile(reference, container);
    if (!exchange)
        updateMkciFile(static_cast<unsigned char>(index), static_cast<int>(keySpec));
    return 0;
}

// Certificates are removed even when removing the container failed. Only the container's status is
// returned.
unsigned int MSFTPersonalisationDesc::deleteContainer(CKeyContainer* container, short)
{
    if (container == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int result = container->removeObject();
    if (CCertificate* certificate = container->getExchangeCertificate())
        certificate->removeObject();
    if (CCertificate* certificate = container->getSignatureCertificate())
        certificate->removeObject();
    keySetChanged();
    return result;
}

// Empties the key slots, then the data containers, then cleans the cardcf, the mkci file and the
// container map. Deletion works on whatever is current, so each object is selected just before its
// delete command. The final status is that of the data list read or of the last data deletion;
// failures of single key deletions are not reported.
unsigned int MSFTPersonalisationDesc::cleanToken(PinHolder* pin, unsigned int)
{
    IReader* reader = m_module->getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    unsigned int tries = 0;
    m_module->authenticatePin(L"user", pin, pin != nullptr ? pin->GetLength() : 0, &tries);
    // What the card holds now, not what an earlier read left in the cache.
    keySetChanged();
    MSFTCmdBuilder& builder = m_module->getBuilder();

    CBuffer keys;
    if (m_module->readDataObject(kKeyContainersObject, keys) == 0)
    {
        const unsigned int h = headerLength(keys);
        const unsigned int length = static_cast<unsigned int>(keys.GetLength());
        // A body of 24 bytes after 53 18 gives length 26 and h 2, so two records. A malformed list
        // stops the whole operation before a key is deleted.
        if (length < h || (length - h) % kKeyRecord != 0)
            return kBadLayout;
        // GENERAL AUTHENTICATE without Le: it only makes the key current.
        unsigned char select[] = {0x7C, 0x05, 0x81, 0x01, 0x00, 0x82, 0x00};
        for (unsigned int at = h; at < length; at += kKeyRecord)
        {
            const unsigned char* record = keys.GetLPBYTE() + at;
            if ((record[7] & 0x0F) == 0 || record[2] != 0x00)
                continue;
            // Bytes 1 and 0 of the record become P1 and P2, algorithm and key reference; the
            // delete that follows acts on this key.
            sendPlain(reader, CAPDUCommand(0x00, 0x87, record[1], record[0], sizeof(select), select));
            sendPlain(reader, builder.DeleteData());
        }
    }

    CBuffer containers;
    unsigned int result = m_module->readDataObject(kDataContainersObject, containers);
    if (result == 0)
    {
        const unsigned int h = headerLength(containers);
        const unsigned int length = static_cast<unsigned int>(containers.GetLength());
        if (length < h || (length - h) % kDataRecord != 0)
            return kBadLayout;
        for (unsigned int at = h; at < length; at += kDataRecord)
        {
            const unsigned char* record = containers.GetLPBYTE() + at;
            // Three bytes, high first: 5F C1 0A gives 0x5FC10A.
            const uint32_t tag = (static_cast<uint32_t>(record[0]) << 16) |
                                 (static_cast<uint32_t>(record[1]) << 8) | record[2];
            // The certificate at the tag base goes with the object list.
            if (tag <= m_tagBase)
                continue;
            builder.SetDefaultClassId(0x00);
            // Reading the object makes it current for DeleteData; its content is not used.
            sendPlain(reader, builder.GetData(tag));
            result = sendPlain(reader, builder.DeleteData());
        }
    }
    cleanCardCf();
    cleanMkci();
    cleanCMapFile();
    keySetChanged();
    return result;
}
