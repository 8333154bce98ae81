// The Parvis Classic layout's key creation: a container's RSA pair
// generated on the card, pairs whose values the caller set stored on it,
// and the removal of files an earlier attempt left behind.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicCmdBuilder.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Smaller keys are refused before anything goes to the card.
const unsigned int kMinimumKeyBits = 513;
// The card's two records hold the modulus and the exponent with their heads.
const unsigned int kGenerationEFExtra = 12;
const FILETYPE kRecordFile = 1;
const char* const kGenerationEFAccess = "000000FFFF00FFFFFF";
const char* const kDefaultExponent = "010001";
// Least size of the buffer readGeneratedComponents reads into. The exponent read is offered the
// whole buffer, so it has this much room even for a small key.
const unsigned int kComponentRoom = 4096;
// Upper bound on how much of an object list is read. Entries beyond the first 4096 bytes are not
// seen by the ownership checks.
const unsigned int kListRoom = 4096;
// GET RESPONSE in the command's own class.
const unsigned char kOwnClass = 0x60;

// A missing object gives 0, which mendCollision drops from the identifiers it looks for.
unsigned int fidOf(CCardObject* object)
{
    return object != nullptr ? object->getEFID() : 0;
}

// A fresh identifier when the key has none of its own; the attribute EF
// always follows its low byte.
void assignFids(CCardObject* key, unsigned int valueBase, unsigned int attributeBase, unsigned int index)
{
    // An identifier whose low byte is zero counts as missing too, because that byte is what ties
    // the attribute EF to the key. The + 1 keeps index 0 from yielding the bare base: index 2
    // gives valueBase + 3.
    if (key->getEFID() == 0 || (key->getEFID() & 0xFF) == 0)
        key->setEFID(valueBase + index + 1);
    key->setAttributeEFID(attributeBase + (key->getEFID() & 0xFF));
}

// An object listed under fid owns its value file and its attribute file.
bool ownsFile(unsigned int listed, unsigned int fid)
{
    // The attribute file usually sits 0x100 above the value file: an entry 0x3001 owns 0x3001 and
    // 0x3101.
    if (listed == fid || listed + 0x100 == fid)
        return true;
    // DES objects do not follow the 0x100 distance: their attribute identifier is the DES
    // attribute base combined with the entry's low byte.
    const unsigned int low = listed & 0xFF;
    return (listed & 0xFF00) == CParvisClassicPersonalisationDesc::EF_DES_VALUE_EFID &&
           fid == (CParvisClassicPersonalisationDesc::EF_DES_ATTRIBUTE_EFID | low);
}

} // namespace

// Appends the identifiers named in the card's public and private object lists. The first list that
// cannot be selected or read ends the call with its status, and listed may then hold only part of
// the entries, so a caller must not draw conclusions from it.
unsigned int CParvisClassicPersonalisationDesc::readListedIdentifiers(std::vector<unsigned int>& listed)
{
    for (unsigned int list : {EF_PUBLIC_OBJECT_LIST_EFID, EF_PRIVATE_OBJECT_LIST_EFID})
    {
        unsigned int size = 0;
        unsigned int status = m_cardModule->_selectFile(list, size);
        if (status != 0)
            return status;
        std::vector<unsigned char> content(std::min(size, kListRoom), 0);
        unsigned int length = static_cast<unsigned int>(content.size());
        // An empty list is not an error; the other list is still read.
        if (length == 0)
            continue;
        unsigned char* data = content.data();
        status = m_cardModule->_readBinary(&data, &length);
        if (status != 0)
            return status;
        // Entries have a fixed size and start with the identifier, high byte first: 0x30 0x01
        // gives 0x3001. A zero first byte marks the end of the used entries, and a cut-off entry
        // at the end of the data is ignored.
        for (unsigned int at = 0; at + OBJECT_ENTRY_SIZE <= length && content[at] != 0;
             at += OBJECT_ENTRY_SIZE)
            listed.push_back(static_cast<unsigned int>(content[at] << 8 | content[at + 1]));
    }
    return 0;
}

// Looks for an owner of fid in three places: the logical view, the entries read from the card, and
// the container's own objects. The pair being created is exempt only in the last of these; if it
// is already in the view or on a list, its files count as in use.
bool CParvisClassicPersonalisationDesc::isIdentifierInUse(unsigned int fid, CKeyContainer* container,
                                                          CCardObject* publicKey, CCardObject* privateKey,
                                                          const std::vector<unsigned int>& listed)
{
    for (CCryptoObject* object = m_logicalCardView->getAllObject(); object != nullptr;
         object = m_logicalCardView->getNextObject())
        if (object->getEFID() == fid || object->getAttributeEFID() == fid)
            return true;
    // The card's lists name only the value identifier, so ownsFile also works out the attribute
    // file that goes with each entry.
    for (unsigned int entry : listed)
        if (ownsFile(entry, fid))
            return true;
    // The container's other keys may not be in the view yet.
    CCardObject* others[] = {container->getExchangePublicKey(),   container->getExchangePrivateKey(),
                             container->getSignaturePublicKey(),  container->getSignaturePrivateKey(),
                             container->getExchangeCertificate(), container->getSignatureCertificate()};
    for (CCardObject* other : others)
        if (other != nullptr && other != publicKey && other != privateKey &&
            (other->getEFID() == fid || other->getAttributeEFID() == fid))
            return true;
    return false;
}

// Clears the way for one more creation attempt after ERROR_FILE_EXISTS. Returning 0 means
// something was removed and a retry makes sense; ERROR_FILE_EXISTS means nothing was touched,
// because an object may own a file or there was nothing to remove. All ownership checks come
// before the first deletion, so one owned file saves the others too. Either key may be null.
unsigned int CParvisClassicPersonalisationDesc::mendCollision(CKeyContainer* container,
                                                              CCardObject* publicKey, CCardObject* privateKey)
{
    // Taken before the key's removal, since the deletion loop at the end still compares against
    // it.
    const unsigned int privateAttribute = privateKey != nullptr ? privateKey->getAttributeEFID() : 0;
    std::vector<unsigned int> needed;
    for (unsigned int fid :
         {fidOf(publicKey), publicKey != nullptr ? publicKey->getAttributeEFID() : 0, privateAttribute})
        if (fid != 0 && std::find(needed.begin(), needed.end(), fid) == needed.end())
            needed.push_back(fid);
    // Which of them the card holds, before anything is deleted.
    std::vector<unsigned int> present;
    for (unsigned int fid : needed)
    {
        // Only "not found" proves that a file is absent. On another error the card's state is
        // unknown, so the call stops before deleting anything.
        const unsigned int status = m_cardModule->_selectFile(fid);
        if (status == 0)
            present.push_back(fid);
        else if (status != static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
            return status;
    }
    std::vector<unsigned int> listed;
    // Without both lists ownership cannot be ruled out, so the collision is left standing.
    if (readListedIdentifiers(listed) != 0)
        return ERROR_FILE_EXISTS;
    for (unsigned int fid : present)
        if (isIdentifierInUse(fid, container, publicKey, privateKey, listed))
            return ERROR_FILE_EXISTS;
    // The private key's security objects cannot be selected: they go with
    // the key's own removal, when no object owns its slot.
    auto* parvisKey = dynamic_cast<CParvisClassicRSAPrivateKey*>(privateKey);
    // If another object owns the private key's slot, only the key's removal is dropped. The files
    // in present have already passed the check and are still deleted.
    if (parvisKey != nullptr &&
        isIdentifierInUse(parvisKey->getEFID(), container, publicKey, privateKey, listed))
        parvisKey = nullptr;
    // With nothing to remove, a second creation would meet the same collision, so the original
    // error is handed back.
    if (present.empty() && parvisKey == nullptr)
        return ERROR_FILE_EXISTS;
    if (parvisKey != nullptr)
    {
        const unsigned int status = parvisKey->removeObject();
        if (status != 0)
            return status;
    }
    for (unsigned int fid : present)
    {
        // This file belongs to the private key and is left to removeObject above.
        if (parvisKey != nullptr && fid == privateAttribute)
            continue;
        // A failure here leaves the files before it deleted; the caller sees the status and does
        // not retry.
        const unsigned int status = m_cardModule->_deleteFile(fid);
        if (status != 0)
            return status;
    }
    return 0;
}

// Creates the record file, under the public key's identifier, that receives the generated public
// components. Two refusals are handled, each with one retry: a lost PIN state and a leftover file.
// Other statuses go straight back to the caller.
unsigned int CParvisClassicPersonalisationDesc::createGenerationEF(CKeyContainer* container,
                                                                   CParvisClassicRSAPublicKey* publicKey,
                                                                   CParvisClassicRSAPrivateKey* privateKey,
                                                                   unsigned int bits)
{
    const CString access(kGenerationEFAccess);
    const unsigned int fid = publicKey->getEFID();
    // The modulus in bytes plus the record overhead: a 2048-bit key needs 256 + 12 = 268 bytes.
    const unsigned int size = bits / 8 + kGenerationEFExtra;
    unsigned int status = m_cardModule->_createFile(kRecordFile, fid, size, access);
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
    {
        // The card forgot the PIN: its state afresh, and the PIN again.
        IReader* reader = m_cardModule->getReader();
        // The order matters: the transaction is closed before the card state is set up again, and
        // a new one is opened before the PIN, so that the verification and the retry run inside
        // it.
        if (reader != nullptr)
            reader->endTransaction();
        m_cardModule->reInitCardStatus();
        if (reader != nullptr)
        {
            status = reader->beginTransaction();
            if (status != 0)
                return status;
        }
        status = verifyUserPinAgain(m_cardModule);
        if (status != 0)
            return status;
        // This retry may itself report ERROR_FILE_EXISTS, which the next block then handles.
        status = m_cardModule->_createFile(kRecordFile, fid, size, access);
    }
    if (status == ERROR_FILE_EXISTS)
    {
        // Only a leftover no object uses goes; the container keeps the rest.
        status = mendCollision(container, publicKey, privateKey);
        if (status == 0)
            status = m_cardModule->_createFile(kRecordFile, fid, size, access);
    }
    return status;
}

// Copies the generated modulus and exponent into both key objects, so the two halves agree on what
// the card produced. A token key reads them through its own object; otherwise they are read
// through the card module.
unsigned int CParvisClassicPersonalisationDesc::readGeneratedComponents(
    CParvisClassicRSAPublicKey* publicKey, CParvisClassicRSAPrivateKey* privateKey, unsigned int bits)
{
    CBuffer modulus(0);
    CBuffer exponent(0);
    if (publicKey->isToken())
    {
        const unsigned int status = publicKey->readPublicComponent();
        if (status != 0)
            return status;
        publicKey->getModulus(modulus);
        publicKey->getPublicExponent(exponent);
        privateKey->setModulus(modulus);
        privateKey->setPublicExponent(exponent);
        return 0;
    }
    std::vector<unsigned char> room(std::max(bits / 8, kComponentRoom));
    unsigned char* out = room.data();
    // The length goes in as the expected size and comes back as the number of bytes read: 256 is
    // asked for with a 2048-bit key.
    unsigned int length = bits / 8;
    unsigned int status = parvis()->_readPublicKeyModulus(&out, &length);
    if (status != 0)
        return status;
    modulus = CBuffer(out, static_cast<int>(length));
    publicKey->setModulus(modulus);
    privateKey->setModulus(modulus);
    // The modulus read has changed length, so it is set back to the full buffer before the same
    // buffer takes the exponent.
    length = static_cast<unsigned int>(room.size());
    status = parvis()->_readPublicKeyExponent(&out, &length);
    if (status != 0)
        return status;
    exponent = CBuffer(out, static_cast<int>(length));
    publicKey->setPublicExponent(exponent);
    privateKey->setPublicExponent(exponent);
    return 0;
}

// Generates the pair in a fixed order: the generation EF, the private key's two objects, the
// generate command, the read-back, the private key's attribute file and list entry, then the
// public key as an ordinary object, and the container entry last. The public key's identifier
// serves twice, first for the generation EF and later for the final public object.
unsigned int CParvisClassicPersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short,
                                                                      CKeyPair* keyPair)
{
    CParvisClassicCardModule* module = parvis();
    CISOCmdBuilder* builder = module != nullptr ? module->getApduBuilder() : nullptr;
    if (container == nullptr || builder == nullptr || module->getReader() == nullptr)
        return SCARD_E_UNEXPECTED;
    goFromDefaultDFToVELKADF();
    CPublicKey* pairPublic = nullptr;
    CPrivateKey* pairPrivate = nullptr;
    container->generationKeys(keyPair, pairPublic, pairPrivate);
    auto* publicKey = dynamic_cast<CParvisClassicRSAPublicKey*>(pairPublic);
    auto* privateKey = dynamic_cast<CParvisClassicRSAPrivateKey*>(pairPrivate);
    // The casts give null both for a missing key and for one of another type, so both cases end
    // here before the card is asked to create anything.
    if (publicKey == nullptr || privateKey == nullptr)
        return SCARD_E_UNEXPECTED;
    // A pair passed in keeps the identifiers it carries.
    if (keyPair == nullptr)
    {
        assignFids(privateKey, EF_RSA_PRIVATE_KEY_VALUE_EFID, EF_RSA_PRIVATE_KEY_ATTRIBUTE_EFID,
                   container->getIndex());
        assignFids(publicKey, EF_RSA_PUBLIC_KEY_VALUE_EFID, EF_RSA_PUBLIC_KEY_ATTRIBUTE_EFID,
                   container->getIndex());
    }
    const unsigned int bits = publicKey->getSize();
    if (bits < kMinimumKeyBits)
        return NTE_BAD_LEN;
    publicKey->setGeneratedOnBoard(1);
    privateKey->setGeneratedOnBoard(1);
    privateKey->setPrivate(1);
    publicKey->setPrivate(0);

    // Kept because the clean-up and the generate command both refer to the generation EF by this
    // value.
    const unsigned int generationFid = publicKey->getEFID();
    unsigned int status = createGenerationEF(container, publicKey, privateKey, bits);
    if (status != 0)
        return status;
    // If this first object fails, the generation EF is the only thing to take back; from the next
    // step on the private key must be removed as well.
    status = privateKey->_createPrivateKeyModulus(1);
    if (status != 0)
    {
        module->_deleteFile(generationFid);
        return status;
    }
    // The private key's clean-up from here on: the generation EF, then the
    // key's objects, unlisted first once it is listed.
    auto dropPrivate = [&](bool listed)
    {
        // The flag also tells how far the generation EF has come: true is passed only once its
        // deletion has been attempted, so it is not deleted a second time. Results are ignored
        // here, and the caller returns the failure that led to the clean-up.
        if (listed)
            updateObjectPrivateList(privateKey, 0);
        else
            module->_deleteFile(generationFid);
        privateKey->removeObject();
    };
    status = privateKey->_createPrivateKeyExponent(1);
    if (status != 0)
    {
        dropPrivate(false);
        return status;
    }

    builder->SetDefaultClassId(0x00);
    CBuffer exponent(0);
    publicKey->getPublicExponent(exponent);
    // A caller's exponent is copied to the private key; without one both halves get 0x010001, that
    // is 65537. Either value is provisional, since readGeneratedComponents replaces it with what
    // the card reports.
    if (exponent.GetLength() > 0)
    {
        privateKey->setPublicExponent(exponent);
    }
    else
    {
        publicKey->setPublicExponent(CString(kDefaultExponent));
        privateKey->setPublicExponent(CString(kDefaultExponent));
    }
    // The card takes the exponent it always uses; only the two objects are named.
    char parameters[16];
    // The masks keep each identifier at four hex digits. With 0x2F01 and 0x3001 the text is
    // "2F0130010000", twelve characters plus the terminator, which fits the buffer.
    snprintf(parameters, sizeof(parameters), "%04X%04X%s", privateKey->getPrivateKeyModulusEfid() & 0xFFFF,
             generationFid & 0xFFFF, "0000");
    CAPDUCommand generate =
        static_cast<CParvisClassicCmdBuilder*>(builder)->GenerateRSAKeyPair(CString(parameters));
    CAPDUResponse data;
    CAPDUResponse last;
    // A zero status only says that the exchange took place. The card's own verdict is in the last
    // response, which analyseSW turns into a status.
    status = module->getReader()->transmitAPDU(generate, data, last, kOwnClass, false, true);
    if (status == 0)
        status = module->analyseSW(last);
    if (status != 0)
        return status;
    // Must come before the generation EF is deleted below, because the card leaves the new public
    // components there.
    status = readGeneratedComponents(publicKey, privateKey, bits);
    if (status != 0)
        return status;

    status = privateKey->createFileAttrib();
    if (status != 0)
    {
        dropPrivate(false);
        return status;
    }
    status = updateObjectPrivateList(privateKey, 1);
    if (status != 0)
    {
        dropPrivate(false);
        return status;
    }
    // The identifier has to be free before the public key can be created under it; otherwise that
    // creation would collide with the generation EF.
    status = module->_deleteFile(generationFid);
    if (status != 0)
    {
        dropPrivate(true);
        return status;
    }
    // The public key becomes an ordinary object under the same identifier.
    status = publicKey->createObjectValue();
    if (status == 0)
        status = publicKey->createFileAttrib();
    if (status != 0)
    {
        dropPrivate(true);
        return status;
    }
    status = updateObjectPublicList(publicKey, 1);
    if (status != 0)
    {
        dropPrivate(true);
        publicKey->removeObject();
        return status;
    }
    // The container entry is written last, so it is not made until both keys exist on the card and
    // are listed.
    status = updateObjectContainerList(container, 1, 0);
    if (status != 0)
    {
        dropPrivate(true);
        // The list entry goes before the object, so the public list does not name a removed key.
        updateObjectPublicList(publicKey, 0);
        publicKey->removeObject();
        return status;
    }
    goFromVELKADFToDefaultDF();
    return 0;
}

// Stores one pair whose values are already set: picks a slot, creates value and attribute files,
// then updates the public, private and container lists in that order. Each step runs only if the
// one before it succeeded. takenSlots is shared between the calls for one container and grows by
// one slot per call.
unsigned int CParvisClassicPersonalisationDesc::importPair(CKeyContainer* container, CKeyPair* pair,
                                                           std::vector<unsigned int>& takenSlots)
{
    CPublicKey* publicKey = pair->getPublicKey();
    CPrivateKey* privateKey = pair->getPrivateKey();
    // The container's first pair is not in the view yet: its slot is taken too.
    unsigned int slot = m_logicalCardView->getNewFreeRsaKeyPairIndex(container, 1);
    // The view may offer a slot that an earlier pair has just taken. If slot 1 is offered and
    // already in takenSlots, the search goes on from 2 until an unused one is found.
    while (std::find(takenSlots.begin(), takenSlots.end(), slot) != takenSlots.end())
        slot = m_logicalCardView->getNewFreeRsaKeyPairIndex(container, slot + 1);
    takenSlots.push_back(slot);
    if (publicKey != nullptr)
    {
        // Both halves are initialised from the same slot, which keeps their identifiers paired.
        publicKey->initializeEFID(slot);
        publicKey->setGeneratedOnBoard(0);
    }
    if (privateKey != nullptr)
    {
        privateKey->initializeEFID(slot);
        privateKey->setGeneratedOnBoard(0);
    }
    // The object's own retry would delete the colliding files whoever
    // owns them: the creation runs here, mended once.
    auto create = [pair]
    {
        unsigned int status = pair->createObjectValue();
        if (status != 0)
            return status;
        status = pair->createFileAttrib();
        // The values are taken back when the attributes fail, so that a second run does not
        // collide with files from the first. The status returned is still that of the attribute
        // failure.
        if (status != 0)
            pair->removeObject();
        return status;
    };
    unsigned int status = create();
    // Only a collision is worth mending; after other errors a second run is not attempted. A
    // second collision is returned as it is.
    if (status == ERROR_FILE_EXISTS)
    {
        status = mendCollision(container, publicKey, privateKey);
        if (status == 0)
            status = create();
    }
    if (status == 0)
        status = updateObjectPublicList(publicKey, 1);
    if (status == 0)
        status = updateObjectPrivateList(privateKey, 1);
    if (status == 0)
        status = updateObjectContainerList(container, 1, 0);
    return status;
}

// Imports the exchange pair and then the signature pair, skipping one that is absent. A container
// with neither only makes the directory change there and back.
unsigned int CParvisClassicPersonalisationDesc::createContainerKeyImport(unsigned int,
                                                                         CKeyContainer* container, short)
{
    if (container == nullptr || m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    goFromDefaultDFToVELKADF();
    std::vector<unsigned int> takenSlots;
    for (CKeyPair* pair : {container->getExchangeKey(), container->getSignatureKey()})
    {
        if (pair == nullptr)
            continue;
        // The first failure is the answer; the next pair is not tried.
        const unsigned int status = importPair(container, pair, takenSlots);
        if (status != 0)
        {
            // The directory is left on failure too, but the import's status is returned rather
            // than that of the change.
            goFromVELKADFToDefaultDF();
            return status;
        }
    }
    return goFromVELKADFToDefaultDF();
}
