#ifndef VELKA_CSORVANV3PRIVATEKEYOBJECT_H
#define VELKA_CSORVANV3PRIVATEKEYOBJECT_H

#include <functional>
#include <vector>

#include "CSorvanRsaPrivateKeyObject.h"
#include "CSorvanV3KeyTraits.h"
#include "ISorvanV3OnCardKey.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "P15Objects/CP15CardKey.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "Toolbox/CString.h"

class CSorvanV3Module;
class CSorvanV3PersonalisationDesc;

struct CSorvanV3RSAPrivateKeyTraits : CSorvanV3KeyTraits
{
    typedef CRSAPrivateKey Base;
    typedef CSorvanRsaPrivateKeyObject Descriptor;
    static constexpr unsigned int defaultKind = CSorvanRsaPrivateKeyObject::kObjectKind;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
};

struct CSorvanV3ECPrivateKeyTraits : CSorvanV3KeyTraits
{
    typedef CECCPrivateKey Base;
    typedef CP15ECPrivateKeyObject Descriptor;
    static constexpr unsigned int defaultKind = CP15ECPrivateKeyObject::kObjectKind;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
};

// The body of the Sorvan V3 private keys: a slot of the card's key store
// made with its access conditions, filled by import or generation, and
// deleted with the key's PrKDF entry. Key supplies getCryptoMechId,
// importReady (checks before any command) and putPrivateComponents.
template <class Key, class Traits>
class CSorvanV3PrivateKeyObject : public CP15CardKey<Key, Traits>, public ISorvanV3OnCardKey
{
public:
    explicit CSorvanV3PrivateKeyObject(ICardModuleBase* module);
    ~CSorvanV3PrivateKeyObject() override;

    // Import: the slot, then the key value; a slot whose filling fails is
    // deleted again.
    unsigned int createObjectValue() override;
    // The key slot (references 1 to 31 only), then the PrKDF entry.
    unsigned int removeObject() override;
    unsigned int _signBlockFinal() override { return 0; }

    // The empty slot with its access conditions.
    unsigned int createKey() override;

    unsigned char keyReference() { return static_cast<unsigned char>(this->getEFID() & 0xFF); }

    // The access conditions every key this module makes gets: use, update
    // and deletion under the user PIN, whatever CKA_PRIVATE says (that
    // attribute decides only whether the object is shown without a login).
    static const char* const KEY_ACCESS; // "008300830081008100810083"

protected:
    CSorvanV3Module* module();
    // PUT KEY of the value template A1 {80 01 type, 83 01 ref, A5 value}.
    unsigned int putValue(const std::vector<unsigned char>& value);
    CSorvanV3PersonalisationDesc* profile();
    // The operation, and after a security-status refusal once more after
    // the cached PIN was verified again: only for a "user" sign credential
    // when forUserOnly, else always.
    unsigned int withOneRetry(bool forUserOnly, const std::function<unsigned int()>& operation);
};

#endif
