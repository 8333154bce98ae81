#ifndef VELKA_P15KEYSUPPORT_H
#define VELKA_P15KEYSUPPORT_H

#include "P15Objects/AccessControlRuleWrapperList.h"
#include "Toolbox/CBuffer.h"

#include <vector>

class CECCPrivateKey;
class CRSAPrivateKey;
class ICardModuleBase;

// What the key classes of the PKCS#15 card modules share: the rules of
// their directory entries, the user PIN's authId, the application that
// holds them, the CKA_ID they propose, and the public part of a private key
// found through its container's certificate or public key.
namespace P15KeySupport
{

// The rule sets of a key's directory entry. Private keys: update, delete,
// pso-decipher and int-auth under the user PIN. Public keys: update and
// delete under the user PIN, then pso-encipher (and ext-auth with
// PublicWithExternalAuthentication) and read always.
enum class KeyRules
{
    Private,
    Public,
    PublicWithExternalAuthentication
};

// false, and the list untouched, when the card has no user PIN.
bool accessRules(ICardModuleBase* module, KeyRules kind, AccessControlRuleWrapperList& rules);

// The ISO/IEC 7816-15 access modes of the rules.
enum class Mode
{
    Read = 0,
    Update = 1,
    Delete = 3,
    PsoVerify = 6,
    PsoDecipher = 7,
    PsoEncipher = 8,
    InternalAuthentication = 9,
    ExternalAuthentication = 10
};
// One rule a mode, in order: under the user PIN, or always. false, and the
// list untouched, when the user PIN is asked for and the card has none.
bool listedRules(ICardModuleBase* module, const std::vector<Mode>& modes, bool underUserPin,
                 AccessControlRuleWrapperList& rules);
bool userAuthId(ICardModuleBase* module, char& authId);

// The default application's AID (hexadecimal text of the profile) as
// bytes; fallback stands in when the module has no PKCS#15 profile.
void defaultAdfAid(ICardModuleBase* module, const char* fallback, CBuffer& aid);
// The default AID, 01 and the key reference: a CKA_ID without a modulus.
void defaultKeyId(ICardModuleBase* module, const char* fallback, unsigned char reference, CBuffer& id);
// The SHA-1 of the bytes: the CKA_ID of a key with a modulus.
bool sha1(const CBuffer& bytes, CBuffer& digest);

// A certificate's EC point as CKA_EC_POINT (a DER OCTET STRING around the
// uncompressed point); false for another kind of key or a bad DER.
bool ecPointOfCertificate(const CBuffer& der, CBuffer& ecPoint);

// The modulus and exponent of an RSA private key from the first container
// that names its CKA_ID: the certificate when it reads, else the public key
// (read from the card when it has no modulus yet).
void readRsaPublicPart(CRSAPrivateKey& key);
// CKA_EC_POINT of an EC private key the same way; a certificate's point
// leaves the key unread (the next read finds the point).
void readEcPublicPart(CECCPrivateKey& key);

} // namespace P15KeySupport

#endif
