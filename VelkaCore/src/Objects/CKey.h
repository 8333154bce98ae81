/*
 * Declares the interface that key classes share and the small protocol that ties a staged
 * operation to its state. An operation works through stage(), which gives the state bound by the
 * engine or, without one, the key's own. Block hooks are different: their choices sit on the key
 * itself, so m_hookOwner records the identity of the operation that last started them. startHooks
 * records the mechanism and claims the hooks, and resumeHooks restarts them at a later step if
 * another operation has claimed them in between. hooksEnded gives up the claim.
 */
#ifndef VELKA_CKEY_H
#define VELKA_CKEY_H

#include "Objects/CCryptoObject.h"
#include "Objects/CKeyOperationState.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

class CHash;
class CKeyContainer;

// Base of every key object: key type and specification, CryptoAPI
// algorithm identifier, mechanism, salt, padding and mode settings, the
// signature-PIN settings and the staged operations, which all refuse here
// (NTE_PERM). Concrete key classes override the operations they support.
class CKey : public CCryptoObject
{
public:
    explicit CKey(ICardModuleBase* module);
    ~CKey() override;

    void copyObject(CCardObject* source) override;
    unsigned int generateKey() override;
    CCardObject* clone() override;
    bool isSensitive() override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CCryptoObject::setAttribute;
    void getID(CBuffer& id) override;
    bool canSign() override;
    bool canSignRecover() override;
    bool canEncrypt() override;
    bool canDecrypt() override;
    bool canVerify() override;
    bool canVerifyRecover() override;
    bool canWrap() override;
    bool canUnwrap() override;
    bool canDerive() override;
    bool canPsoCds() override;

    // Overrides may answer in another numbering: CKeyPair returns a key specification of 1 or 2
    // here where CKey returns the stored CKK type. Compare the result only with values that suit
    // the object at hand.
    virtual unsigned int getKeyType();
    virtual unsigned int getKeyGenMechanism();
    virtual void setKeyGenMechanism(unsigned int mechanism);
    virtual bool isLocal();
    virtual void setGeneratedOnBoard(short generated);
    virtual bool canMac();
    virtual _CRYPTO_DATE getStartDate();
    virtual _CRYPTO_DATE getEndDate();
    virtual void setKeyType(unsigned int keyType);
    virtual void setID(const CBuffer& id);
    virtual void setStartDate(const _CRYPTO_DATE& date);
    virtual void setEndDate(const _CRYPTO_DATE& date);
    virtual unsigned int getEffectiveKeyLength();
    virtual short isSalt();
    virtual void setDefaultSalt(short salt);
    virtual unsigned int setPadding(unsigned int padding);
    virtual unsigned int setModeBits(unsigned int modeBits);
    virtual unsigned int setCryptMode(unsigned int mode);
    virtual unsigned int setCertificate(const unsigned char* certificate, CKeyContainer* container);
    virtual bool isExtractable();
    virtual unsigned int getAlgID();
    virtual void setAlgID(unsigned int algId);
    virtual void setKeySpec(unsigned int keySpec);
    virtual unsigned int getBlockLength();
    // On entry *length is the room in dest, on return the salt's length. A null dest asks for the
    // length, and a null length is refused.
    virtual unsigned int getSalt(unsigned char* dest, unsigned int* length);
    virtual unsigned int getSaltLength();
    virtual unsigned char* getSaltBuffer();
    virtual unsigned int getPadding();
    virtual unsigned int getCryptMode();
    virtual unsigned int getModeBits();
    virtual unsigned int getKeySpec();
    virtual bool isAlwaysSensitive();
    virtual bool isNeverExtractable();
    virtual unsigned int digestKey(CHash* hash);

    // Staged operations: init, updates, final, or abort at any point. A true
    // prepared flag tells signFinal that its data is already the block input.
    virtual unsigned int signInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int signUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                   unsigned int* signatureLength, short prepared);
    virtual unsigned int signAbort();
    virtual unsigned int signRecoverInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int signRecoverFinal(const unsigned char* data, unsigned int length,
                                          unsigned char* signature, unsigned int* signatureLength);
    virtual unsigned int signRecoverAbort();
    virtual unsigned int encryptInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength);
    virtual unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                      unsigned int* outLength);
    virtual unsigned int encryptAbort();
    virtual unsigned int decryptInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength);
    virtual unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                      unsigned int* outLength);
    virtual unsigned int decryptAbort();
    virtual unsigned int verifyInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int verifyUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                     unsigned int signatureLength);
    virtual unsigned int verifyAbort();
    virtual unsigned int verifyRecoverInit(const _MECHANISM_PARAM& mechanism);
    virtual unsigned int verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                            unsigned char* out, unsigned int* outLength);
    virtual unsigned int verifyRecoverAbort();

    virtual unsigned int wrapKey(CKey* key, unsigned char* out, unsigned int* outLength);
    // One-shot CryptoAPI-style forms with the data in reversed byte order.
    virtual unsigned int encryptData(CHash* hash, unsigned char* data, unsigned int* length,
                                     unsigned int capacity, short final);
    virtual unsigned int decryptData(CHash* hash, unsigned char* data, unsigned int* length, short final);
    // Calls initializeMechanism first, so an override of that method can replace what setMechanism
    // stored. The struct is a shallow copy whose parameter stays the key's.
    virtual _MECHANISM_PARAM getMechanism();
    virtual unsigned int initializeMechanism();
    // Takes over the parameter array (array new); the key releases it.
    virtual void setMechanism(_MECHANISM_PARAM mechanism);
    virtual void setExportable(short exportable);
    // The constructor calls this too, and at that point an override is not yet in effect.
    virtual unsigned int computeAlgId(unsigned int value);
    virtual unsigned int getIV(unsigned char* iv, unsigned int* length);
    virtual unsigned int setIV(const unsigned char* iv);
    virtual unsigned int getCertificate(unsigned char* certificate, unsigned int* length);
    virtual void getValue(CBuffer& value);
    virtual unsigned int getKPBlockLength();
    virtual bool isSpecificAc();
    virtual void setLocal(bool local);
    virtual void setEncrypt(short value);
    virtual void setVerify(short value);
    virtual void setVerifyRecover(short value);
    virtual void setWrap(short value);
    virtual void setDerive(short value);
    virtual void setSign(short value);
    virtual void setSignRecover(short value);
    virtual void setUnwrap(short value);
    virtual void setDecrypt(short value);
    virtual void setSensitive(short value);
    virtual void setExtractable(short value);
    virtual void setAlwaysSensitive(short value);
    virtual void setNeverExtractable(short value);
    virtual void manageGetId(CBuffer& id);
    virtual unsigned int manageP15KeyRef();
    virtual void manageP15AlgoRef(CBuffer& references);
    virtual unsigned int updateFlagForSign(unsigned int flags);
    virtual bool isNonRepudiation();
    virtual void getCredentialTypeForSign(const wchar_t*& credential);

    // The staged operations below work on the bound state until it is
    // unbound (null): the engine binds each session's own state around its
    // calls, so that sessions sharing the key keep apart.
    void bindOperationState(CKeyOperationState* state) { m_boundState = state; }
    // Null means that no state is bound and that stage() falls back to m_ownState.
    CKeyOperationState* getBoundOperationState() const { return m_boundState; }

    unsigned char getSignPinId() const;
    void setSignPinId(unsigned char pinId);
    short isProtectBySignPin() const;
    void setIsProtectBySignPin(short isProtected);

    // The status constants are unsigned int to match the methods' return type, so callers can
    // compare them without a cast.
    static constexpr unsigned int kNotPermitted = NTE_PERM;
    static constexpr unsigned int kBadType = NTE_BAD_TYPE;
    static constexpr unsigned int kBadData = NTE_BAD_DATA;
    static constexpr unsigned int kDigestKeyUnsupported = SCARD_E_UNEXPECTED;

protected:
    void releaseMechanism();
    void releaseSalt();

    // Evaluated again at each use, so rebinding in the middle of an operation switches its digest,
    // cipher and collected input as well. The same state has to be bound for init, updates and
    // final.
    CKeyOperationState& stage() { return m_boundState != nullptr ? *m_boundState : m_ownState; }
    // The block hooks keep their own choices on the key; when another
    // operation started them since, the final step starts them again with
    // the mechanism this operation recorded in its state.
    void hooksStarted() { m_hookOwner = stage().getId(); }
    // Compares identities rather than pointers. A state that was reset has a new identity and so
    // no longer counts as the owner, even though its address is unchanged.
    bool hooksStartedElsewhere() { return m_hookOwner != stage().getId(); }
    // Identities start at 1, so 0 matches no operation and the next resumeHooks starts the hooks
    // anew.
    void hooksEnded() { m_hookOwner = 0; }
    template <typename Init> unsigned int startHooks(const _MECHANISM_PARAM& mechanism, Init init)
    {
        // The copy has to be made now because the caller's parameter may be gone by the time
        // resumeHooks needs it.
        stage().setHookMechanism(mechanism);
        hooksStarted();
        return init(mechanism);
    }
    template <typename Init> unsigned int resumeHooks(Init init)
    {
        // Say operation 5 starts the hooks and then operation 6 does. At the final step of 5 the
        // owner is 6, so the hooks are claimed for 5 and init runs with the mechanism stored for
        // 5. Had the owner still been 5, nothing would run and 0 would be returned.
        if (!hooksStartedElsewhere())
            return 0;
        hooksStarted();
        return init(stage().getHookMechanism());
    }

    // Fallback for getKeyType when the key has no CKA_KEY_TYPE attribute; setKeyType and
    // setKeySpec both write it, but only the former updates m_algId too.
    unsigned int m_keySpec;
    unsigned int m_algId;
    // Used while no state is bound. Operations that run on it share one set of collected data, so
    // they must not overlap.
    CKeyOperationState m_ownState;
    // Borrowed: whoever binds a state must unbind it before the state is destroyed.
    CKeyOperationState* m_boundState;
    // Identity of the operation whose mechanism the block hooks currently follow, or 0 for none.
    unsigned long long m_hookOwner;
    // pParameter is null or an array made with new[] that the key owns.
    _MECHANISM_PARAM m_mechanism;
    // Owned array of m_saltLength bytes, or null when no salt bytes are held.
    unsigned char* m_salt;
    unsigned int m_saltLength;
    short m_saltFlag;
    unsigned int m_padding;
    unsigned int m_cryptMode;
    unsigned int m_effectiveKeyLength;
    unsigned int m_modeBits;
    // Nonzero once an ID was given through setID or setAttribute, which spares getID a read of the
    // object.
    short m_idSet;
    unsigned char m_signPinId;
    short m_protectedBySignPin;
};

#endif
