#ifndef VELKA_MSFTCARDPRIVATEKEY_H
#define VELKA_MSFTCARDPRIVATEKEY_H

#include "CardModule/CCardPrivateKeyBody.h"
#include "LogicalCardView/CKeyContainer.h"
#include "MSFTLibrary/MSFTPrivateKey.h"
#include "PIVLibrary/PIVTlv.h"

#include <vector>

// The body both private keys of the minidriver card share over their
// object-model base (Base: CRSAPrivateKey, CECCPrivateKey): the key slot
// with reference r has the EFID 0x3000 + r and the container index r - 1;
// import opens the slot and sends the PUT DATA pieces, removal deletes the
// slot's key. Key is the named class clone makes.
template <class Key, class Base>
class MSFTCardPrivateKey : public MSFTPrivateKey, public CCardPrivateKeyBody<Key, Base>
{
public:
    static const unsigned int kKeyFileBase = 0x3000;
    static constexpr size_t kNoChaining = static_cast<size_t>(-1);

    explicit MSFTCardPrivateKey(ICardModuleBase* module);
    ~MSFTCardPrivateKey() override;

    bool isSpecificAc() override;
    void setEFID(unsigned int efid) override;
    void takeSlot(unsigned char reference) override;
    unsigned int removeObject() override;

    unsigned char getKeyReference() { return static_cast<unsigned char>(this->getEFID() & 0xFF); }

protected:
    unsigned char algorithm() { return static_cast<unsigned char>(getIdentifier() & 0xFF); }
    // Reference and identifier set: nothing is sent for a key without them.
    bool addressed() { return getKeyReference() != 0 && algorithm() != 0; }
    // The CKA_ID becomes the one byte r - 1 unless it is one byte already;
    // SCARD_E_INVALID_PARAMETER for a key not addressed.
    unsigned int claimSlot();
    // CREATE KEYCONTAINER under class 80, its answer ignored (the slot may
    // exist already).
    void createSlot();
    // The import pieces in order; the piece at chained (if any) goes as two
    // chained commands. Stops at the first failure; every piece is wiped.
    unsigned int sendPieces(std::vector<PIVTlv::Bytes>& pieces, size_t chained);
    // After an import or a removal: the card's key list changed.
    void keySlotsChanged();
    // After an accepted import: the container's cmapfile record and the
    // slot's mkci entry (their answers are not examined).
    void recordContainer(CKeyContainer* container);
    // After a refused key operation: true, with the card status reset (and the
    // PIN verified again when asked), when one more try is allowed.
    bool mayRepeat(bool& repeated, bool reAuthenticate);
};

#endif
