// The V4 layout's container list reading, key generation and import,
// container deletion, object lists and card cmapfile.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CSorvan22CardModule.h"
#include "CSorvanObjectFactory.h"
#include "CSorvanObjectStorage.h"
#include "CSorvanV4PersonalisationDesc.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

const unsigned int kRecordBuffer = 4096;
// The last number that fits the single byte _readRecord takes. The loop counts in an unsigned int,
// so it can pass 255 and end instead of wrapping to 0.
const unsigned int kLastRecord = 255;
// The four bases keep a key's files apart by high byte while the low byte ties value and
// attributes together: index 2 gives 0x1002 and 0x1102 for the public key, 0x3002 and 0x3102 for
// the private one.
const unsigned int kPublicValueBase = 0x1000;
const unsigned int kPublicAttributeBase = 0x1100;
const unsigned int kPrivateValueBase = 0x3000;
const unsigned int kPrivateAttributeBase = 0x3100;
const char* const kPublicKeyAccess = "00FF00FF00FFFFFF";
const char* const kPrivateKeyAccess = "2121FF21FFFFFFFF";
// Exponent 65537 in hex, used when the public key brings none.
const char* const kDefaultExponent = "010001";
const unsigned int kComponentRoom = 4096;
// One byte of list index, one of flags, and two each for the signature and exchange key sizes.
const unsigned int kCMapRecordSize = 6;
const unsigned int kCMapCacheDirectory = CSorvanPersonalisationDesc::DF_MSCP_EFID;
// Marks a size not yet known. readContainerIndex creates containers with it, and
// createContainerKeyGen treats it like 0 when it looks for the key length.
const unsigned int kUnknownKeySize = 0xFFFFFFFF;

// Reads two bytes, high byte first, and gives 0 when the pair is not wholly inside the record.
// Bytes 30 02 give 0x3002; with 5 bytes received, offset 4 gives 0 because 4 + 2 exceeds 5.
unsigned int fidAt(const unsigned char* record, unsigned int length, unsigned int offset)
{
    return offset + 2 <= length ? static_cast<unsigned int>(record[offset]) << 8 | record[offset + 1] : 0;
}

// A missing key counts as size 0, which is what the cmapfile record then carries for it.
unsigned int sizeOf(CCardObject* object)
{
    return object != nullptr ? object->getSize() : 0;
}

// A fresh EF identifier when the key has none of its own.
void assignFids(CCardObject* key, unsigned int valueBase, unsigned int attributeBase, unsigned int index)
{
    // A low byte of 0 counts as unassigned too, because that byte carries the key's number.
    if (key->getEFID() == 0 || (key->getEFID() & 0xFF) == 0)
        key->setEFID(valueBase + index);
    // The attribute identifier follows the low byte of the value identifier, also when the key
    // kept its own: 0x1005 leads to 0x1105.
    key->setAttributeEFID(attributeBase + (key->getEFID() & 0xFF));
}

} // namespace

// Walks the list record by record and stops at the first call that fails. That status is returned
// even if containers were already added to the logical view, so a non-zero result does not mean
// that nothing was read.
unsigned int CSorvanV4PersonalisationDesc::readContainerIndex(short mode)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID);
    if (status != 0)
        return status;
    std::vector<unsigned char> buffer(kRecordBuffer);
    for (unsigned int number = 1; number <= kLastRecord; ++number)
    {
        // _readRecord takes pointer and length by address, so both are reset for each record.
        unsigned char* record = buffer.data();
        unsigned int length = kRecordBuffer;
        status = m_cardModule->_readRecord(static_cast<unsigned char>(number), &record, &length);
        if (status != 0)
            return status;
        // The name stays inside its field and inside what the card sent.
        unsigned int nameLength =
            length > CONTAINER_NAME_LENGTH_OFFSET ? record[CONTAINER_NAME_LENGTH_OFFSET] : 0;
        // The length byte comes from the card, so it is cut twice: to the width of the name field,
        // then to the bytes received after the field's start. A record ending before the name
        // gives an empty name.
        nameLength = std::min(nameLength, CONTAINER_NAME_SIZE);
        nameLength =
            length > CONTAINER_NAME_OFFSET ? std::min(nameLength, length - CONTAINER_NAME_OFFSET) : 0;
        const CString name(reinterpret_cast<const char*>(record + CONTAINER_NAME_OFFSET),
                           static_cast<int>(nameLength));
        // On the card the order is public, private, certificate, first for exchange and then for
        // signature. The calls below take private before public, and the signature certificate
        // before the exchange one, so the arguments must not be lined up with this order.
        const unsigned int exchangePublic = fidAt(record, length, 0);
        const unsigned int exchangePrivate = fidAt(record, length, 2);
        const unsigned int exchangeCertificate = fidAt(record, length, 4);
        const unsigned int signaturePublic = fidAt(record, length, 6);
        const unsigned int signaturePrivate = fidAt(record, length, 8);
        const unsigned int signatureCertificate = fidAt(record, length, 10);
        // Two numberings are kept: record 3 becomes container index 2, while its list index stays
        // 3. updateCMapFile uses both.
        CKeyContainer* container = createContainer(number - 1, kUnknownKeySize);
        container->setContainerListIndex(number);
        m_logicalCardView->createNewContainer(container, name, number - 1, exchangePrivate, exchangePublic,
                                              signaturePrivate, signaturePublic);
        if (mode != 0)
            m_logicalCardView->associateContainerKeys(container, exchangePrivate, exchangePublic,
                                                      signaturePrivate, signaturePublic, signatureCertificate,
                                                      exchangeCertificate);
        // Building the container and attaching its keys may select other files, and _readRecord
        // reads from the selected one, so the list is selected again before the next record.
        status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID);
        if (status != 0)
            return status;
    }
    return status;
}

// Creates the two files as a pair or not at all, in the DF that is current. The caller has to
// enter that DF first.
unsigned int CSorvanV4PersonalisationDesc::createKeyEFs(unsigned int publicFid, unsigned int privateFid,
                                                        unsigned int bits)
{
    unsigned int status = m_cardModule->_createFile(CSorvanObjectStorage::RSA_PUBLIC_KEY_FILE, publicFid,
                                                    bits, CString(kPublicKeyAccess));
    // Only this error leads to a second attempt, and only one is made. If the PIN check fails, the
    // security violation stays the result.
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
    {
        // The user PIN once more, from the cache or asked for.
        const unsigned int verified = verifyUserPinAgain(m_cardModule);
        if (verified == 0)
            status = m_cardModule->_createFile(CSorvanObjectStorage::RSA_PUBLIC_KEY_FILE, publicFid, bits,
                                               CString(kPublicKeyAccess));
    }
    if (status != 0)
        return status;
    status = m_cardModule->_createFile(CSorvanObjectStorage::RSA_PRIVATE_KEY_FILE, privateFid, bits,
                                       CString(kPrivateKeyAccess));
    // The public key file already exists here, so it is removed again; the status returned is
    // still that of the failed private key file.
    if (status != 0)
        m_cardModule->_deleteFile(publicFid);
    return status;
}

// Settles the exponent, builds the command data as hex text and has the card fill the two EFs,
// which createKeyEFs must have made before. The modulus is not taken from this answer;
// readGeneratedModulus fetches it afterwards.
unsigned int CSorvanV4PersonalisationDesc::generateOnCard(CRSAPublicKey* publicKey,
                                                          CRSAPrivateKey* privateKey)
{
    CBuffer exponent(0);
    publicKey->getPublicExponent(exponent);
    if (exponent.GetLength() > 0)
    {
        // Both key objects must carry the same exponent, whether it came with the public key or is
        // the default below.
        privateKey->setPublicExponent(exponent);
    }
    else
    {
        publicKey->setPublicExponent(CString(kDefaultExponent));
        privateKey->setPublicExponent(CString(kDefaultExponent));
        // Read back as bytes, so that the default goes through the same encoding as an exponent
        // that was supplied.
        publicKey->getPublicExponent(exponent);
    }
    CString exponentText;
    for (int i = 0; i < exponent.GetLength(); ++i)
    {
        // Two digits and the terminator.
        char digits[3];
        snprintf(digits, sizeof(digits), "%02X", exponent.GetLPBYTE()[i]);
        exponentText += digits;
    }
    char head[16];
    // Public identifier, private identifier, exponent length in bytes. With 0x1002, 0x3002 and the
    // exponent 010001 the data is 1002 3002 03 010001, without the spaces. The masks hold the head
    // to 10 characters, within its buffer.
    snprintf(head, sizeof(head), "%04X%04X%02X", publicKey->getEFID() & 0xFFFF,
             privateKey->getEFID() & 0xFFFF, static_cast<unsigned int>(exponent.GetLength()) & 0xFF);
    CISOCmdBuilder* builder = m_cardModule->getApduBuilder();
    builder->SetDefaultClassId(0x00);
    CAPDUCommand generate = builder->GenerateRSAKeyPair(CString(head) + exponentText);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_cardModule->getReader()->transmitAPDU(generate, data, status, 0x00, false, true);
    return result != 0 ? result : m_cardModule->analyseSW(status);
}

// The command names no file, so the public key EF must be selected beforehand. Both key objects
// receive the modulus, and the result tells the caller whether it may be used.
unsigned int CSorvanV4PersonalisationDesc::readGeneratedModulus(CRSAPublicKey* publicKey,
                                                                CRSAPrivateKey* privateKey)
{
    CISOCmdBuilder* builder = m_cardModule->getApduBuilder();
    builder->SetDefaultClassId(0x80);
    CAPDUCommand read = builder->ReadComponent(0x01, 0x00, 0x00);
    CAPDUResponse data;
    // Room for the answer is set before the exchange; the modulus is then taken at the length the
    // buffer has after it.
    data.SetLength(kComponentRoom);
    CAPDUResponse status;
    unsigned int result = m_cardModule->getReader()->transmitAPDU(read, data, status, 0x80, false, true);
    if (result == 0)
        result = m_cardModule->analyseSW(status);
    CBuffer modulus(data.GetLPBYTE(), data.GetLength());
    publicKey->setModulus(modulus);
    privateKey->setModulus(modulus);
    return result;
}

// Runs in a fixed order: files, generation, modulus, private key attributes and list, then the
// public key's own object and list, and last the container record. Later steps use identifiers and
// the modulus set by earlier ones, so they cannot be swapped freely.
unsigned int CSorvanV4PersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short,
                                                                 CKeyPair* keyPair)
{
    // generateOnCard and readGeneratedModulus use the builder and the reader without testing them,
    // so both are checked here.
    if (container == nullptr || m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr ||
        m_cardModule->getReader() == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CPublicKey* pairPublic = nullptr;
    CPrivateKey* pairPrivate = nullptr;
    // The two pointers are filled in by reference. Keys that are not RSA fail the casts below and
    // end the call before the card is touched.
    container->generationKeys(keyPair, pairPublic, pairPrivate);
    auto* publicKey = dynamic_cast<CRSAPublicKey*>(pairPublic);
    auto* privateKey = dynamic_cast<CRSAPrivateKey*>(pairPrivate);
    if (publicKey == nullptr || privateKey == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Identifiers are assigned only when no pair was passed in; a caller's pair must already carry
    // its value and attribute identifiers.
    if (keyPair == nullptr)
    {
        assignFids(publicKey, kPublicValueBase, kPublicAttributeBase, container->getIndex());
        assignFids(privateKey, kPrivateValueBase, kPrivateAttributeBase, container->getIndex());
    }
    // These marks are set before the attribute and object files are written further down.
    publicKey->setGeneratedOnBoard(1);
    privateKey->setGeneratedOnBoard(1);
    privateKey->setPrivate(1);
    publicKey->setPrivate(0);
    // The private key's size decides; if it is 0 or unknown, the container's key size is used for
    // both files.
    unsigned int bits = privateKey->getSize();
    if (bits == 0 || bits == kUnknownKeySize)
        bits = container->getKeySize();
    // Identifiers are copied once, so that creation and removal work on the same values.
    const unsigned int publicFid = publicKey->getEFID();
    const unsigned int privateFid = privateKey->getEFID();
    const unsigned int privateAttributeFid = privateKey->getAttributeEFID();

    unsigned int status = CSorvanObjectStorage::enterDF(m_cardModule, DF_PRIVATE_OBJECT_EFID);
    if (status == 0)
        status = createKeyEFs(publicFid, privateFid, bits);
    if (status != 0)
        return status;
    // The results of the deletions are ignored on purpose of the return value: the caller still
    // reports the failure that led here.
    auto undo = [this](std::initializer_list<unsigned int> fids)
    {
        for (unsigned int fid : fids)
            m_cardModule->_deleteFile(fid);
    };
    status = generateOnCard(publicKey, privateKey);
    if (status != 0)
    {
        undo({publicFid, privateFid});
        return status;
    }
    // readGeneratedModulus reads from the selected file, so the public key EF has to be current
    // first.
    status = m_cardModule->_selectFile(publicFid);
    if (status != 0)
        return status;
    status = readGeneratedModulus(publicKey, privateKey);
    if (status != 0)
    {
        undo({publicFid, privateFid});
        return status;
    }
    m_cardModule->_selectParent();
    status = privateKey->createFileAttrib();
    if (status != 0)
    {
        undo({publicFid, privateFid});
        return status;
    }
    // Listed only once its attributes are written, so the list does not name a private key that is
    // still incomplete.
    status = updateObjectPrivateList(privateKey, 1);
    if (status != 0)
    {
        undo({publicFid, privateFid, privateAttributeFid});
        return status;
    }
    // The public key leaves DF 9002 for its own EFs in DF 9001.
    if (m_cardModule->_selectDF(DF_PRIVATE_OBJECT_EFID) == 0)
        m_cardModule->_deleteFile(publicFid);
    status = m_cardModule->_selectParent();
    if (status != 0)
    {
        undo({publicFid, privateFid, privateAttributeFid});
        return status;
    }
    // The public key EF that the card filled is deleted by now, so this object relies on the
    // modulus and exponent stored in publicKey earlier.
    status = publicKey->createObject();
    if (status != 0)
        return status;
    // The object list is written before the container record. The cmapfile follows only if both
    // succeed, and its own result does not change the status returned.
    status = updateObjectPublicList(publicKey, 1);
    if (status == 0)
        status = updateObjectContainerList(container, 1, 0);
    // The card cmapfile names the new key as an import does.
    if (status == 0)
        updateCMapFile(container, 1);
    goFromVELKADFToDefaultDF();
    return status;
}

// Handles the exchange and the signature pair one after the other; a container may hold either or
// both. Within a pair a failed step skips the ones after it, so a key is not listed unless its
// object was created.
unsigned int CSorvanV4PersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer* container,
                                                                    short)
{
    if (container == nullptr || m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = 0;
    CKeyPair* pairs[] = {container->getExchangeKey(), container->getSignatureKey()};
    for (CKeyPair* pair : pairs)
    {
        if (pair == nullptr)
            continue;
        // The slot is asked for separately for each pair present, and the pair's identifiers are
        // set from it before createObject uses them.
        const unsigned int slot = m_logicalCardView->getNewFreeRsaKeyPairIndex(container, 1);
        pair->initializeEFID(slot);
        pair->setGeneratedOnBoard(0);
        status = pair->createObject();
        if (status == 0)
            status = updateObjectPublicList(pair->getPublicKey(), 1);
        if (status == 0)
            status = updateObjectPrivateList(pair->getPrivateKey(), 1);
        if (status == 0)
            status = updateObjectContainerList(container, 1, 0);
    }
    updateCMapFile(container, 1);
    return status;
}

// With removeKeys set, the key objects go first, then the container record, then the entries in
// the object lists. Without it only the container record is removed and the keys stay listed.
unsigned int CSorvanV4PersonalisationDesc::deleteContainer(CKeyContainer* container, short removeKeys)
{
    if (container == nullptr || m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = 0;
    if (removeKeys)
    {
        // A failure here returns before any list is touched, so the container remains listed.
        status = container->removeObject();
        if (status != 0)
            return status;
    }
    status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID);
    if (status != 0)
        return status;
    // Zero means that no record was found. That is not an error: the deletion is skipped and the
    // object lists are still dealt with.
    unsigned int number = 0;
    findContainerRecord(container, &number);
    if (number != 0)
    {
        status = m_cardModule->_deleteRecord(static_cast<unsigned char>(number));
        if (status != 0)
            return status;
    }
    if (!removeKeys)
        return 0;
    // Each key is paired with the list it belongs to. The key objects must still exist after
    // removeObject, since updateList takes the identifier from them.
    const struct
    {
        CCardObject* key;
        bool isPublic;
    } keys[] = {{container->getExchangePublicKey(), true},
                {container->getExchangePrivateKey(), false},
                {container->getSignaturePublicKey(), true},
                {container->getSignaturePrivateKey(), false}};
    // One failure does not stop the remaining keys. The first non-zero result is kept: results 0,
    // A, 0, B return A.
    unsigned int first = 0;
    for (const auto& entry : keys)
    {
        if (entry.key == nullptr)
            continue;
        const unsigned int result =
            entry.isPublic ? updateObjectPublicList(entry.key, 0) : updateObjectPrivateList(entry.key, 0);
        if (first == 0)
            first = result;
    }
    return first;
}

unsigned int CSorvanV4PersonalisationDesc::updateObjectPrivateList(CCardObject* object, short add)
{
    return updateList(EF_PRIVATE_OBJECT_LIST_EFID, object, add);
}

unsigned int CSorvanV4PersonalisationDesc::updateObjectPublicList(CCardObject* object, short add)
{
    return updateList(EF_PUBLIC_OBJECT_LIST_EFID, object, add);
}

// Reads the list, rebuilds it in memory and writes it back. A null object is accepted as nothing
// to do, so deleteContainer and the import can pass a key that is absent.
unsigned int CSorvanV4PersonalisationDesc::updateList(unsigned int fid, CCardObject* object, short add)
{
    if (object == nullptr)
        return 0;
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int entrySize = CSorvanObjectFactory::ENTRY_SIZE;
    unsigned int size = 0;
    // The select also reports the size of the EF, which sets how much is read.
    unsigned int status = m_cardModule->_selectFile(fid, size);
    if (status != 0)
        return status;
    // The whole list, as long as the EF is.
    std::vector<unsigned char> content(std::max(size, 1u));
    // The vector has at least one byte, so this pointer is valid for an empty EF too.
    unsigned char* bytes = content.data();
    unsigned int length = size;
    if (size != 0)
    {
        status = m_cardModule->_readBinary(&bytes, &length);
        if (status != 0)
            return status;
    }
    // The entries are taken from no more than the bytes read, and never past the buffer.
    length = std::min(length, size);
    std::vector<unsigned char> list;
    // A first byte of 0 ends the list, and so does a remainder too short for an entry. What
    // follows the first free entry is not carried over.
    for (unsigned int offset = 0; offset + entrySize <= length && content[offset] != 0; offset += entrySize)
        list.insert(list.end(), content.begin() + offset, content.begin() + offset + entrySize);
    const unsigned int efid = object->getEFID();
    if (add)
    {
        // Marker, identifier and size in bits, both numbers high byte first: identifier 0x3002
        // with 2048 bits gives the marker, then 30 02 08 00. These five bytes must match
        // ENTRY_SIZE, which is the length inserted.
        const unsigned int bits = object->getSize();
        const unsigned char entry[] = {
            CSorvanObjectFactory::ENTRY_USED, static_cast<unsigned char>(efid >> 8),
            static_cast<unsigned char>(efid), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits)};
        list.insert(list.end(), entry, entry + entrySize);
    }
    else
    {
        for (std::size_t offset = 0; offset + entrySize <= list.size(); offset += entrySize)
            if (list[offset] == CSorvanObjectFactory::ENTRY_USED &&
                list[offset + 1] == ((efid >> 8) & 0xFF) && list[offset + 2] == (efid & 0xFF))
            {
                // Later entries move up to close the gap, since a free entry in the middle would
                // end the list when it is next read.
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(offset),
                           list.begin() + static_cast<std::ptrdiff_t>(offset + entrySize));
                // A zeroed entry at the end keeps the length, so the old last entry is
                // overwritten: A, B, C without B is written as A, C, zeros. An identifier that is
                // not found leaves the list as it was.
                list.insert(list.end(), entrySize, 0x00);
                break;
            }
    }
    // Adding to or removing from a list leaves something to write; this covers a removal from an
    // empty one, which writes a single free entry.
    if (list.empty())
        list.assign(entrySize, 0x00);
    unsigned char* out = list.data();
    return m_cardModule->_updateFile(fid, 0xFFFFFFFFu, &out, static_cast<unsigned int>(list.size()), 1,
                                     LIST_CACHE_DIRECTORY);
}

// Writes the container's six-byte slot: filled when keep is set, all zeros to clear it otherwise.
// A null container counts as nothing to do.
unsigned int CSorvanV4PersonalisationDesc::updateCMapFile(CKeyContainer* container, short keep)
{
    if (container == nullptr)
        return 0;
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Sizes come from the public keys; a container with only a 2048-bit exchange key stores 00 00
    // for signature and 08 00 for exchange.
    const unsigned int signatureSize = sizeOf(container->getSignaturePublicKey());
    const unsigned int exchangeSize = sizeOf(container->getExchangePublicKey());
    // If the DF cannot be entered the method returns at once, as there is nothing to step back
    // from.
    unsigned int status = m_cardModule->_selectDF(DF_MSCP_EFID);
    if (status != 0)
        return status;
    status = m_cardModule->_selectFile(EF_CARD_CMAPFILE_EFID);
    if (status == 0)
    {
        unsigned char record[kCMapRecordSize] = {0};
        if (keep)
        {
            record[0] = static_cast<unsigned char>(container->getContainerListIndex());
            record[1] = static_cast<unsigned char>(container->getFlags());
            record[2] = static_cast<unsigned char>(signatureSize >> 8);
            record[3] = static_cast<unsigned char>(signatureSize);
            record[4] = static_cast<unsigned char>(exchangeSize >> 8);
            record[5] = static_cast<unsigned char>(exchangeSize);
        }
        unsigned char* out = record;
        // The offset follows the zero-based container index, not the list index stored in the
        // record: index 2 is written at byte 12.
        status = m_cardModule->_updateFile(EF_CARD_CMAPFILE_EFID, static_cast<unsigned char>(0),
                                           kCMapRecordSize * container->getIndex(), &out, kCMapRecordSize, 0,
                                           kCMapCacheDirectory);
    }
    // The way back is taken after a failed write as well. The write's error has precedence; the
    // move's own result counts only if the write succeeded.
    const unsigned int back = m_cardModule->_selectParent();
    return status != 0 ? status : back;
}

unsigned int CSorvanV4PersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin,
                                                          unsigned int length)
{
    if (info == nullptr || m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned char record[TOKEN_INFO_RECORD_SIZE];
    // The record is complete before the card is addressed, and the helper is given the buffer's
    // size along with it.
    writeTokenInfoRecord(*info, record, sizeof(record));
    // A zero length skips both the DF selection and the login, leaving the write to rights already
    // held. A failed login returns before the file is selected.
    if (length != 0)
    {
        m_cardModule->_selectDF(DF_VELKA_EFID);
        const unsigned int login = m_cardModule->authenticatePin(L"admin", adminPin, length, nullptr);
        if (login != 0)
            return login;
    }
    unsigned int status = m_cardModule->_selectFile(EFID_EF_TOKEN_INFO);
    if (status != 0)
        return status;
    unsigned char* out = record;
    // The same cache key the token information is read with.
    return m_cardModule->_updateFile(EFID_EF_TOKEN_INFO, 0u, &out, TOKEN_INFO_RECORD_SIZE, 0, 0);
}
