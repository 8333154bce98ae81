/*
 * Keeps a private key's slot, the card's container records and the module's stored lists in step
 * while a key is imported or deleted. The key's EFID is the central state: the key reference is
 * its low byte, and commands and records are derived from that. Commands are built with the
 * module's shared builder, so its class must be back at 00 after each special use. createSlot and
 * sendPieces use the module without testing it, which makes a successful claimSlot their
 * precondition. The container records change only once the card has accepted the operation.
 */
#include "MSFTLibrary/MSFTCardPrivateKey.h"

#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "PIVLibrary/PIVKeyImport.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"

namespace
{
const unsigned int kKeyContainersObject = 0x3FF7;
const unsigned int kDataContainersObject = 0x3FF6;
} // namespace

template <class Key, class Base>
MSFTCardPrivateKey<Key, Base>::MSFTCardPrivateKey(ICardModuleBase* module)
    : MSFTPrivateKey(module), CCardPrivateKeyBody<Key, Base>(module)
{
}

template <class Key, class Base> MSFTCardPrivateKey<Key, Base>::~MSFTCardPrivateKey() {}

template <class Key, class Base> bool MSFTCardPrivateKey<Key, Base>::isSpecificAc()
{
    return MSFTPrivateKey::isSpecificAc();
}

// Takes the bare reference, not a complete EFID: 5 becomes 0x3005, and getKeyReference gets the 5
// back from the low byte. Passing 0x3005 would add the base twice.
template <class Key, class Base> void MSFTCardPrivateKey<Key, Base>::setEFID(unsigned int efid)
{
    this->m_efid = efid + kKeyFileBase;
}

// The identifier is read before the move and set again after it, so the key keeps its algorithm in
// the new slot. Reference 5 gets the one-byte ID 4.
template <class Key, class Base> void MSFTCardPrivateKey<Key, Base>::takeSlot(unsigned char reference)
{
    const AlgoId identifier = getIdentifier();
    setEFID(reference);
    this->setAlgoIdentifier(identifier);
    this->setID(generate_CKA_ID(static_cast<uint32_t>(reference) - 1, 1));
}

template <class Key, class Base> unsigned int MSFTCardPrivateKey<Key, Base>::claimSlot()
{
    CBuffer id(0);
    this->getID(id);
    if (id.GetLength() != 1)
        this->setID(generate_CKA_ID(static_cast<uint32_t>(getKeyReference()) - 1, 1));
    if (m_msftModule == nullptr || !addressed())
        return SCARD_E_INVALID_PARAMETER;
    return 0;
}

template <class Key, class Base> void MSFTCardPrivateKey<Key, Base>::createSlot()
{
    IReader* reader = m_msftModule->getReader();
    if (reader == nullptr)
        return;
    MSFTCmdBuilder& builder = m_msftModule->getBuilder();
    // Class 80 is needed only while this command is built; left in the builder, it would go into
    // the next command as well.
    builder.SetDefaultClassId(0x80);
    CAPDUCommand create = builder.CreateKeyContainer(getKeyReference());
    builder.SetDefaultClassId(0x00);
    CAPDUResponse response;
    CAPDUResponse status;
    reader->transmitAPDU(create, response, status, 0, false, true);
}

template <class Key, class Base>
unsigned int MSFTCardPrivateKey<Key, Base>::sendPieces(std::vector<PIVTlv::Bytes>& pieces, size_t chained)
{
    const unsigned int result = chained == kNoChaining
                                    ? PIVKeyImport::sendAll(*m_msftModule, pieces)
                                    : PIVKeyImport::sendAll(*m_msftModule, pieces, 1, chained);
    // Done after a failure too, because pieces sent before it may already have changed the card.
    keySlotsChanged();
    return result;
}

// Drops the stored copies of both lists, so that the next read fetches them from the card.
template <class Key, class Base> void MSFTCardPrivateKey<Key, Base>::keySlotsChanged()
{
    if (m_msftModule == nullptr)
        return;
    m_msftModule->deleteFileinStorage(kKeyContainersObject);
    m_msftModule->deleteFileinStorage(kDataContainersObject);
}

// A null container means removal: the mkci entry then gets -1 instead of a key specification. The
// two records count differently: for reference 5 the cmapfile update takes 5, the mkci update
// index 4.
template <class Key, class Base> void MSFTCardPrivateKey<Key, Base>::recordContainer(CKeyContainer* container)
{
    MSFTPersonalisationDesc* profile = m_msftModule != nullptr ? m_msftModule->getMSFTPersoDesc() : nullptr;
    if (profile == nullptr)
        return;
    const unsigned char reference = getKeyReference();
    profile->updateCMapFile(reference, container);
    profile->updateMkciFile(static_cast<unsigned char>(reference - 1),
                            container != nullptr ? static_cast<int>(this->getKeySpec()) : -1);
}

// The caller owns the flag, which starts as false and lasts for one operation. The first call sets
// it and a second one returns false, so a key operation cannot repeat endlessly. The result of the
// new PIN verification is not looked at; the repeated operation shows whether it worked.
template <class Key, class Base>
bool MSFTCardPrivateKey<Key, Base>::mayRepeat(bool& repeated, bool reAuthenticate)
{
    if (repeated || m_msftModule == nullptr)
        return false;
    repeated = true;
    m_msftModule->reInitCardStatus();
    if (reAuthenticate)
        m_msftModule->_reAuthenticate(false, 0);
    return true;
}

// Deletes the slot's key in two steps, making it current and then deleting the current object, and
// clears its records only if the card agreed.
template <class Key, class Base> unsigned int MSFTCardPrivateKey<Key, Base>::removeObject()
{
    if (m_msftModule == nullptr || !addressed())
        return SCARD_E_INVALID_PARAMETER;
    // GENERAL AUTHENTICATE makes the key the card's current object.
    const unsigned char select[] = {0x7C, 0x05, 0x81, 0x01, 0x00, 0x82, 0x00};
    MSFTCmdBuilder& builder = m_msftModule->getBuilder();
    builder.SetDefaultClassId(0x00);
    CAPDUCommand command = builder.GeneralAuthenticateCommand(
        algorithm(), getKeyReference(), CUtils::HexToString(select, sizeof(select), false), 0);
    const unsigned int result = m_msftModule->deleteCurrentObject(command);
    // The lists are dropped before the result is examined, so they are read afresh whether or not
    // the key was deleted.
    keySlotsChanged();
    // A key the card kept keeps its records.
    if (result != 0)
        return result;
    recordContainer(nullptr);
    return 0;
}

// The member definitions are in this source file, so other files can link only against the pairs
// instantiated here. A further key class needs its own line.
template class MSFTCardPrivateKey<MSFTRSAPrivateKey, CRSAPrivateKey>;
template class MSFTCardPrivateKey<MSFTECCPrivateKey, CECCPrivateKey>;
