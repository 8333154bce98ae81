// The write side of the IAS-ECC profile: key containers generated on the
// card or imported, the object directory files kept in step with the
// objects, and token cleaning that keeps the minidriver files.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASCertificate.h"
#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASKeyContainer.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "IASLibrary/IasKeySupport.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// cleanToken writes this back to KSP_EFID when the description read from there cannot be turned
// into the minidriver's files.
const char* const EMPTY_FILE_SYSTEM = "300430003000";
// Content given to the recreated file behind cardCfFcp. Of the old file only the control
// parameters are carried over, not the content.
const char* const FRESH_CARD_CF = "30080406000000000000";
// Serves both as the capacity offered to the read of KSP_EFID and as the cap on the length that
// read reports.
const unsigned int DESCRIPTION_BUFFER_SIZE = 65536;
// Used by cleanToken when the profile gives no id for the authentication object directory.
const unsigned int DEFAULT_AODF_EFID = 0x7001;
// SDO numbers run from 1 to 31: the values that fit the five bits kept by sdoNumber, with 0 left
// out. createContainerKeyImport holds its numbers to the same bounds, written there as plain
// figures, so a change here must be made there too.
const unsigned char FIRST_SDO = 1;
const unsigned char LAST_SDO = 31;
// Files of the application that token initialisation removes: 65 ids from each.
const unsigned int FILE_RANGES[] = {0x0000, 0x3400, 0xF000, 0xCC00, 0xFD00, 0xFC00};
// With 0x41 ids the range that starts at 0x3400 ends at 0x3440 inclusive.
const unsigned int FILE_RANGE_LENGTH = 0x41;

// Keeps the low five bits of the EFID, so 0x25 gives 5. The halves of a pair may carry different
// EFIDs but must agree on this number.
unsigned char sdoNumber(CCardObject* key)
{
    return static_cast<unsigned char>(key->getEFID() & 0x1F);
}

// Rollback for key generation: drops both halves held under one number. The results of the two
// deletions are ignored, so the caller goes on to return the error that brought it here.
void deletePair(CIASCardModule* module, bool ec, unsigned char reference)
{
    module->deleteKeySDO(ec ? CIASCardModule::IAS_EC_PUBLIC_PORTION : CIASCardModule::IAS_RSA_PUBLIC_PORTION,
                         reference);
    module->deleteKeySDO(
        ec ? CIASCardModule::IAS_EC_PRIVATE_PORTION : CIASCardModule::IAS_RSA_PRIVATE_PORTION, reference);
}

// A pair must be of one size the card takes and of one SDO number.
bool isConsistent(CIASCardModule* module, CPublicKey* publicKey, CPrivateKey* privateKey)
{
    // Only the public size is put to the card module; the equality test then covers the private
    // one.
    return module->isKeySizeValid(publicKey->getSize()) && publicKey->getSize() == privateKey->getSize() &&
           sdoNumber(publicKey) == sdoNumber(privateKey);
}

// Empty text gives 0, which cleanToken takes to mean that the directory is not there; "7001" gives
// 0x7001.
unsigned int hexNumber(const CString& text)
{
    return text.GetLength() == 0 ? 0 : static_cast<unsigned int>(std::strtoul(text, nullptr, 16));
}

} // namespace

CCertificate* CIASPersonalisationDesc::createCertificate()
{
    return new CIASCertificate(m_cardModule);
}

// Rewrites a whole directory file rather than one record. NewGetEFListContent builds the complete
// list for the object's class, then the file is selected, grown if the list no longer fits, and
// written from offset 0. An error while the list is built returns before the file is selected or
// changed.
unsigned int CIASPersonalisationDesc::UpdateP15ObjectFileDesc(CCryptoObject* object, bool added)
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr || object == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned long objectClass = object->getObjectClass();
    CBuffer content(0);
    unsigned int result = NewGetEFListContent(content, objectClass, object, added ? 1 : 0);
    if (result != 0)
        return result;
    // The directory file is looked up inside the application that holds the object, so that
    // application must be selected before _selectFile.
    result = module->_selectDF(getAdfAid(object->getAdfType()));
    if (result != 0)
        return result;
    const CString directory = getP15ObjectFileEfid(objectClass);
    if (directory.GetLength() == 0)
        return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    result = module->_selectFile(directory);
    if (result != 0)
        return result;
    unsigned int size = module->getSizeOfCurrentFile();
    const unsigned int length = static_cast<unsigned int>(content.GetLength());
    // The file grows when needed but is not shrunk. With 200 bytes of records in a file of 300,
    // the size stays and 100 bytes of FF follow the records.
    if (size < length)
    {
        // The new size is held in 16 bits, so longer content is refused before the card is asked
        // to resize anything.
        if (length > 0xFFFF)
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        const unsigned short grown = CIASCardModule::computeNewFileSize(length);
        result = module->_resizeCurrentFile(grown);
        if (result != 0)
            return result;
        // The image below is allocated from this size, and the copy into it relies on
        // computeNewFileSize giving no less than length.
        size = grown;
    }
    if (size == 0)
        return 0;
    // The records, then FF up to the end of the file.
    std::vector<unsigned char> image(size, 0xFF);
    // An empty list skips the copy and leaves the image all FF, which still has to be written to
    // wipe the records that were there.
    if (length > 0)
        std::memcpy(image.data(), content.GetLPBYTE(), length);
    unsigned char* bytes = image.data();
    // Already grown: a second resize from the write would go out in the
    // framework's proprietary class, which the card refuses.
    return module->_updateFile(hexNumber(directory), 0, &bytes, size, 0,
                               object->getAdfType() == ADF_QUALIFIED ? 1 : 0);
}

// Empties the default application by trying every number and id instead of asking the card what
// exists: 31 numbers with 4 deletions each, then 6 ranges of 65 files. A deletion that fails does
// not stop the run; only the moves to the application and back to the MF decide the result.
unsigned int CIASPersonalisationDesc::initToken()
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return 0;
    unsigned int result = goFromMFToDefaultDF();
    if (result != 0)
        return result;
    // Whatever the card holds: every key number, both halves, both kinds.
    for (unsigned char reference = FIRST_SDO; reference <= LAST_SDO; ++reference)
    {
        module->deleteKeySDO(CIASCardModule::IAS_RSA_PRIVATE_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_RSA_PUBLIC_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_EC_PRIVATE_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_EC_PUBLIC_PORTION, reference);
    }
    for (unsigned int first : FILE_RANGES)
    {
        for (unsigned int fid = first; fid < first + FILE_RANGE_LENGTH; ++fid)
        {
            CString text;
            // File ids go out as four hex digits with leading zeros, so 0x1A becomes "001A".
            text.Format("%04X", fid);
            // The stored entry is dropped only after the card has accepted the deletion, so a file
            // still on the card keeps its entry.
            if (module->_deleteFile(text) == 0)
                module->deleteFileinStorage(fid);
        }
    }
    return module->selectMF();
}

// The order matters. The minidriver's files are read first, initToken then empties the
// application, the object directories are filled with FF, the kept files are created anew, and the
// PIN objects are parsed back into the view last. An error ends the run at that step and nothing
// is undone, so what initToken removed stays removed.
unsigned int CIASPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = module->selectMF();
    if (result == 0)
        result = goFromMFToDefaultDF();
    if (result != 0)
        return result;

    // The minidriver's files survive: their contents and control parameters
    // are taken before the application is emptied.
    bool described = false;
    // A control parameter buffer that stays empty marks a file that is not to be created again;
    // the loop near the end skips it.
    CBuffer cardId(0);
    CBuffer cardApps(0);
    CBuffer cardIdFcp(0);
    CBuffer cardCfFcp(0);
    CBuffer cardAppsFcp(0);
    unsigned int size = 0;
    // Without KSP_EFID, described stays false and the step that recreates files is skipped
    // altogether.
    if (module->_selectFile(KSP_EFID, size) == 0)
    {
        CharArray buffer(DESCRIPTION_BUFFER_SIZE);
        unsigned char* bytes = buffer.data();
        unsigned int length = DESCRIPTION_BUFFER_SIZE;
        CBuffer description(0);
        if (module->_readFile(KSP_EFID, &bytes, length, 0) != 0)
        {
            description.SetBuffer(CString(EMPTY_FILE_SYSTEM), true);
        }
        else
        {
            if (length > DESCRIPTION_BUFFER_SIZE)
                length = DESCRIPTION_BUFFER_SIZE;
            description.SetBuffer(buffer.data(), static_cast<int>(length));
            short built = 0;
            if (getMinidriverContent(description, cardId, cardApps, cardIdFcp, cardCfFcp, cardAppsFcp,
                                     built) != 0 ||
                !built)
            {
                // A parse that stopped midway may have filled some of the five buffers. All are
                // emptied together, or the loop below could recreate part of a set that the new
                // description does not match.
                description.SetBuffer(CString(EMPTY_FILE_SYSTEM), true);
                cardId = CBuffer(0);
                cardApps = CBuffer(0);
                cardIdFcp = CBuffer(0);
                cardCfFcp = CBuffer(0);
                cardAppsFcp = CBuffer(0);
            }
            // KSP_EFID is selected afresh here, so the update does not depend on what was selected
            // while the description was being parsed.
            result = module->_selectFile(KSP_EFID, size);
            if (result == 0)
            {
                unsigned char* data = description.GetLPBYTE();
                result = module->_updateFile(KSP_EFID, 0, &data,
                                             static_cast<unsigned int>(description.GetLength()), 0, 0);
            }
            if (result != 0)
                return result;
        }
        described = true;
    }

    result = initToken();
    if (result != 0)
        return result;

    // initToken finishes on the MF, while the directories and the kept files belong in the default
    // application.
    result = goFromMFToDefaultDF();
    if (result != 0)
        return result;
    // The authentication object directory is not in this list: its records are needed at the end
    // to restore the PINs.
    const CString directories[] = {getDCODEfid(), getCDEfid(), getPrKDEfid(), getPuKDEfid()};
    for (const CString& directory : directories)
    {
        const unsigned int fid = hexNumber(directory);
        // A directory that has no id, cannot be selected or has size 0 is passed over and does not
        // fail the cleaning.
        if (fid == 0 || module->_selectFile(fid, size) != 0 || size == 0)
            continue;
        std::vector<unsigned char> wiped(size, 0xFF);
        unsigned char* data = wiped.data();
        result = module->_updateFile(fid, 0, &data, size, 0, 0);
        if (result != 0)
            return result;
    }

    if (described)
    {
        // fcp refers to the buffers filled above, while content holds its own buffer, which lets
        // the third entry take a temporary built from FRESH_CARD_CF.
        struct Kept
        {
            CBuffer& fcp;
            CBuffer content;
        };
        Kept kept[] = {
            {cardIdFcp, cardId}, {cardAppsFcp, cardApps}, {cardCfFcp, CBuffer(CString(FRESH_CARD_CF))}};
        for (Kept& file : kept)
        {
            if (file.fcp.GetLength() == 0)
                continue;
            // The content is written right after the creation and relies on the new file being the
            // current one. A file kept with empty content is created but not written.
            result = module->createFile(file.fcp);
            if (result == 0 && file.content.GetLength() > 0)
                result = module->_updateBinary(0u, file.content.GetLPBYTE(),
                                               static_cast<unsigned int>(file.content.GetLength()), 0);
            if (result != 0)
                return result;
        }
    }

    // The PINs stay on the card: the view holds them again, once each.
    const unsigned int aodf = getAODEfid().GetLength() > 0 ? _getAODID() : DEFAULT_AODF_EFID;
    CharArray buffer(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kDirectoryBufferSize;
    result = module->_readFile(aodf, &bytes, length, 0);
    if (result != 0)
        return result;
    // The reported length is capped at the buffer's size before recordsLength walks the buffer.
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    // The view is cleared only once the directory has been read, so a failed read leaves its
    // credentials in place.
    if (CLogicalCardView* view = getLogicalCardView())
        view->removeAllCredential();
    return parseAndStoreAuthenticationObjectChoice(buffer.data(), recordsLength(buffer.data(), length));
}

CKeyContainer* CIASPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CIASKeyContainer(m_cardModule, index, keySize);
}

// Creates an SDO for each half, lets the card generate the pair into them, reads the public values
// back, then stores the attributes and lists the container. Once the first SDO exists, a reported
// failure at any step before the list update deletes what was created, so the number is not left
// taken by half a key.
unsigned int CIASPersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short,
                                                            CKeyPair* keyPair)
{
    CIASCardModule* module = getIasModule();
    if (container == nullptr || module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // A pair passed by the caller takes precedence over the keys the container holds.
    CPublicKey* publicKey = keyPair != nullptr ? keyPair->getPublicKey() : container->getPublicKey();
    CPrivateKey* privateKey = keyPair != nullptr ? keyPair->getPrivateKey() : container->getPrivateKey();
    if (publicKey == nullptr || privateKey == nullptr)
        return ERROR_GEN_FAILURE;
    if (!isConsistent(module, publicKey, privateKey))
        return static_cast<unsigned int>(NTE_BAD_LEN);
    // isConsistent has shown that both halves share this number, so the public key's serves for
    // the private SDO as well.
    const unsigned char reference = sdoNumber(publicKey);
    // Every type other than CKK_RSA takes the EC path. The casts then require both halves to be of
    // the IAS class for that path, and the code below uses the pointers without further tests.
    const bool ec = privateKey->getKeyType() != CKK_RSA;
    CIASECPublicKey* ecPublic = dynamic_cast<CIASECPublicKey*>(publicKey);
    CIASECPrivateKey* ecPrivate = dynamic_cast<CIASECPrivateKey*>(privateKey);
    CIASRSAPublicKey* rsaPublic = dynamic_cast<CIASRSAPublicKey*>(publicKey);
    CIASRSAPrivateKey* rsaPrivate = dynamic_cast<CIASRSAPrivateKey*>(privateKey);
    if (ec ? (ecPublic == nullptr || ecPrivate == nullptr) : (rsaPublic == nullptr || rsaPrivate == nullptr))
        return static_cast<unsigned int>(NTE_BAD_LEN);
    const unsigned char publicPortion =
        ec ? CIASCardModule::IAS_EC_PUBLIC_PORTION : CIASCardModule::IAS_RSA_PUBLIC_PORTION;
    const unsigned char privatePortion =
        ec ? CIASCardModule::IAS_EC_PRIVATE_PORTION : CIASCardModule::IAS_RSA_PRIVATE_PORTION;

    // The card finds a key by its number alone, whatever its kind: a number
    // a key of the other kind holds sends the caller to the next one.
    bool taken = false;
    unsigned int result = IasKeySupport::keyExists(
        module, ec ? CIASCardModule::IAS_RSA_PRIVATE_PORTION : CIASCardModule::IAS_EC_PRIVATE_PORTION,
        reference, taken);
    if (result != 0)
        return result;
    if (taken)
        return static_cast<unsigned int>(ERROR_FILE_EXISTS);
    if (ec)
    {
        result = ecPublic->createObjectValue();
        if (result != 0)
            return result;
        result = ecPrivate->createObjectValue();
    }
    else
    {
        CBuffer exponent(0);
        rsaPublic->getPublicExponent(exponent);
        // 010001 is 65537, put in place before createSDO when the caller has set no exponent.
        if (exponent.GetLength() == 0)
            rsaPublic->setPublicExponent(CString("010001"));
        result = rsaPublic->createSDO();
        if (result != 0)
            return result;
        result = rsaPrivate->createSDO();
    }
    if (result != 0)
    {
        // Only the public half exists at this point, and the error returned is the one from the
        // private half.
        module->deleteKeySDO(publicPortion, reference);
        return result;
    }
    result = module->generateKeyPair(privatePortion, reference);
    if (result != 0)
    {
        deletePair(module, privateKey->getKeyType() == CKK_EC, reference);
        return result;
    }
    // These flags are set ahead of the updateAttrib calls below, which work on the keys as they
    // stand at that moment.
    publicKey->setGeneratedOnBoard(1);
    privateKey->setGeneratedOnBoard(1);
    publicKey->setPrivate(0);
    privateKey->setPrivate(1);

    if (ec)
    {
        // A public key that is a token object keeps its SDO and has its point read from the card.
        // Otherwise the SDO served the generation only and is deleted; if that fails, the private
        // half goes too.
        if (publicKey->isToken())
        {
            ecPublic->readPublicPoint(true);
        }
        else if ((result = module->deleteKeySDO(publicPortion, reference)) != 0)
        {
            module->deleteKeySDO(privatePortion, reference);
            return result;
        }
        // The curve parameters come from the public half and must reach the private one before its
        // attributes are updated.
        CBuffer parameters(0);
        ecPublic->getAsn1Params(parameters);
        ecPrivate->setAsn1Params(parameters);
        publicKey->updateAttrib();
        result = privateKey->updateAttrib();
        if (result != 0)
        {
            deletePair(module, true, reference);
            return result;
        }
    }
    else
    {
        // The modulus and exponent are fetched before the public SDO may be deleted, because the
        // private half needs them whether or not the public key stays on the card.
        rsaPublic->readPublicComponent(true);
        CBuffer modulus(0);
        CBuffer exponent(0);
        rsaPublic->getModulus(modulus);
        rsaPublic->getPublicExponent(exponent);
        if (publicKey->isToken())
        {
            result = publicKey->updateAttrib();
            if (result != 0)
            {
                deletePair(module, false, reference);
                return result;
            }
        }
        else if ((result = module->deleteKeySDO(publicPortion, reference)) != 0)
        {
            module->deleteKeySDO(privatePortion, reference);
            return result;
        }
        // Both values must be set before updateAttrib; the RSA private key also derives its id
        // from the modulus.
        rsaPrivate->setPublicExponent(exponent);
        rsaPrivate->setModulus(modulus);
        result = privateKey->updateAttrib();
        if (result != 0)
        {
            deletePair(module, false, reference);
            return result;
        }
    }
    return updateObjectContainerList(container, 1, 0);
}

// Imports the exchange pair if the container has one, else the signature pair. It looks for a
// number that is free in the view and on the card, writes both halves under it, updates their
// attributes and lists the container. A container without a complete pair returns 0 with nothing
// written.
unsigned int CIASPersonalisationDesc::createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                                               short)
{
    CIASCardModule* module = getIasModule();
    if (container == nullptr || module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CKeyPair* pair =
        container->getExchangeKey() != nullptr ? container->getExchangeKey() : container->getSignatureKey();
    if (pair == nullptr)
        return 0;
    CPublicKey* publicKey = pair->getPublicKey();
    CPrivateKey* privateKey = pair->getPrivateKey();
    if (publicKey == nullptr || privateKey == nullptr)
        return 0;
    if (!module->isKeySizeValid(publicKey->getSize()) || publicKey->getSize() != privateKey->getSize())
        return static_cast<unsigned int>(NTE_BAD_LEN);

    // keySpec 1 and 2 mean RSA here, and every other value means EC. The choice must match the
    // class of the keys, which iasKeys checks further down.
    const bool rsa = keySpec == 1 || keySpec == 2;
    CLogicalCardView* view = getLogicalCardView();
    // Uses the view without testing it, so the null check below has to stay ahead of the first
    // call.
    auto freeNumber = [&](unsigned int start)
    {
        return rsa ? view->getNewFreeRsaKeyPairIndex(container, start)
                   : view->getNewFreeEccKeyPairIndex(container, start);
    };
    // Is the SDO of either half already on the card?
    auto inUse = [&](bool& used) -> unsigned int
    {
        bool publicExists = false;
        bool privateExists = false;
        // The results of these casts are used untested: iasKeys is worked out from the same casts
        // and turns away other classes before inUse is first called.
        unsigned int status = rsa ? dynamic_cast<CIASRSAPublicKey*>(publicKey)->isExist(publicExists)
                                  : dynamic_cast<CIASECPublicKey*>(publicKey)->isExist(publicExists);
        if (status != 0)
            return status;
        if (rsa)
            dynamic_cast<CIASRSAPrivateKey*>(privateKey)->isExist(privateExists);
        else
            dynamic_cast<CIASECPrivateKey*>(privateKey)->isExist(privateExists);
        // A key of the other kind holds the number for the card too.
        bool otherExists = false;
        status = IasKeySupport::keyExists(
            module, rsa ? CIASCardModule::IAS_EC_PRIVATE_PORTION : CIASCardModule::IAS_RSA_PRIVATE_PORTION,
            sdoNumber(privateKey), otherExists);
        if (status != 0)
            return status;
        used = publicExists || privateExists || otherExists;
        return 0;
    };
    const bool iasKeys = rsa ? dynamic_cast<CIASRSAPublicKey*>(publicKey) != nullptr &&
                                   dynamic_cast<CIASRSAPrivateKey*>(privateKey) != nullptr
                             : dynamic_cast<CIASECPublicKey*>(publicKey) != nullptr &&
                                   dynamic_cast<CIASECPrivateKey*>(privateKey) != nullptr;
    if (!iasKeys || view == nullptr)
        return static_cast<unsigned int>(NTE_BAD_LEN);

    // A number the card already uses is never written over: the next free
    // one is taken, and none left refuses the import.
    unsigned int number = freeNumber(1);
    // The view proposes and the card decides. If the view offers 3 but the card holds a key under
    // 3, the search resumes at 4. The loop ends on an unused number, on an error, or when the
    // view's answer falls outside 1 to 31.
    for (;;)
    {
        if (number < 1 || number > 31)
            return static_cast<unsigned int>(NTE_BAD_LEN);
        // inUse looks the SDOs up through the keys themselves, so both must carry the candidate
        // number before it is asked.
        publicKey->initializeEFID(number);
        privateKey->initializeEFID(number);
        if (sdoNumber(publicKey) != sdoNumber(privateKey))
            return static_cast<unsigned int>(NTE_BAD_LEN);
        bool used = false;
        unsigned int status = inUse(used);
        if (status != 0)
            return status;
        if (!used)
            break;
        number = freeNumber(number + 1);
    }

    unsigned int result = publicKey->createObjectValue();
    if (result != 0)
        return result;
    result = privateKey->createObjectValue();
    if (result != 0)
    {
        // The public half was written just before and would otherwise keep the number occupied
        // without a private key.
        publicKey->removeObject();
        return result;
    }
    publicKey->setGeneratedOnBoard(0);
    publicKey->setPrivate(0);
    result = publicKey->updateAttrib();
    privateKey->setGeneratedOnBoard(0);
    privateKey->setPrivate(1);
    const unsigned int privateResult = privateKey->updateAttrib();
    // Both updates are run even if the first fails; the public key's error is the one reported
    // when both do.
    if (result == 0)
        result = privateResult;
    if (result != 0)
        return result;
    return updateObjectContainerList(container, 1, 0);
}
