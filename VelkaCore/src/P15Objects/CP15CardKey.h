#ifndef VELKA_CP15CARDKEY_H
#define VELKA_CP15CARDKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "P15Objects/P15KeySupport.h"
#include "Toolbox/CBuffer.h"

// The body the key classes of the PKCS#15 card modules share over their
// object-model base: a key of the card described by its own PKCS#15
// descriptor, held in the default application, its directory entry
// rewritten on every attribute change. Key is the named class clone makes;
// Traits its row:
//   Base, Descriptor          the object-model base and the descriptor
//   defaultKind               the EFID kind of a key without a descriptor
//   indexMask, referenceMask  the bits of the index the EFID keeps, and
//                             those of the PKCS#15 key reference
//   rules                     P15KeySupport::KeyRules of the entry
//   fallbackAdf()             the application AID without a profile
//   updateDirectory(key, added)  the profile's rewrite of the entry
template <class Key, class Traits> class CP15CardKey : public Traits::Base
{
public:
    typedef typename Traits::Descriptor Descriptor;

    explicit CP15CardKey(ICardModuleBase* module) : Traits::Base(module), m_p15(new Descriptor(this))
    {
        this->setObjectDesc(m_p15);
        this->m_attributes.setBool(CKA_TOKEN, 1);
    }
    ~CP15CardKey() override
    {
        if (this->getObjectDesc() == m_p15)
            this->setObjectDesc(nullptr);
        delete m_p15;
    }

    void initializeEFID(unsigned int index) override
    {
        Descriptor* descriptor = getP15Descriptor();
        const unsigned int kind = descriptor != nullptr ? descriptor->getObjectKind() : Traits::defaultKind;
        this->setEFID(kind | (index & Traits::indexMask));
        this->setAttributeEFID(index);
    }
    unsigned int createFileAttrib() override { return Traits::updateDirectory(*this, true); }
    unsigned int updateAttrib() override { return Traits::updateDirectory(*this, true); }
    // Key material on the card is never rewritten in place.
    unsigned int updateValue() override { return 0; }
    CCardObject* clone() override
    {
        Key* copy = new Key(this->getICardModule());
        copy->copyObject(this);
        return copy;
    }
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override
    {
        return P15KeySupport::accessRules(this->getICardModule(), Traits::rules, rules);
    }
    bool getCrossRefAutId(char& authId) override
    {
        return P15KeySupport::userAuthId(this->getICardModule(), authId);
    }
    unsigned int manageP15KeyRef() override { return 0x80 | (this->getEFID() & Traits::referenceMask); }
    // A private key signs under the PIN its descriptor names ("user"
    // without one); other keys keep their base's answer.
    void getCredentialTypeForSign(const wchar_t*& credential) override
    {
        if constexpr (Traits::rules == P15KeySupport::KeyRules::Private)
        {
            if (Descriptor* descriptor = getP15Descriptor())
            {
                descriptor->getCredentialTypeForSign(credential);
                return;
            }
            credential = L"user";
            return;
        }
        Traits::Base::getCredentialTypeForSign(credential);
    }
    void manageP15AlgoRef(CBuffer& references) override { references.Empty(); }
    // The AID of the application that holds the key (the default one).
    virtual void getLocation(CBuffer& location)
    {
        P15KeySupport::defaultAdfAid(this->getICardModule(), Traits::fallbackAdf(), location);
    }

    // The PKCS#15 descriptor in use (a copy after copyObject).
    Descriptor* getP15Descriptor() { return dynamic_cast<Descriptor*>(this->getObjectDesc()); }

protected:
    // The SHA-1 of a known modulus, else the default AID, 01 and the key
    // reference.
    void modulusKeyId(const CBuffer& modulus, CBuffer& id)
    {
        id.Empty();
        if (modulus.GetLength() > 0 && P15KeySupport::sha1(modulus, id))
            return;
        defaultKeyId(id);
    }
    // The default AID, 01 and the key reference.
    void defaultKeyId(CBuffer& id)
    {
        P15KeySupport::defaultKeyId(this->getICardModule(), Traits::fallbackAdf(),
                                    static_cast<unsigned char>(this->getEFID() & Traits::referenceMask), id);
    }

private:
    Descriptor* m_p15;
};

#endif
