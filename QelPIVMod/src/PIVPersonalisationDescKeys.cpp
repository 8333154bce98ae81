// The operations of the PIV layout profile that change the card: key pairs
// generated on the card or imported, containers removed, and the PIN
// status and unblock the module's PIN handling asks for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CardModule/BerTlv.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCmdBuilder.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "PIVLibrary/PIVPrivateKey.h"
#include "PIVLibrary/PIVTlv.h"
#include "PIVPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned char kSecureClass = 0x60;
const unsigned char kTagModulus = 0x81;
const unsigned char kTagExponent = 0x82;
const unsigned char kTagPoint = 0x86;
const unsigned char kTagOctetString = 0x04;
// Hexadecimal text, not raw bytes: three bytes with the value 65537, used when an RSA public key
// comes without an exponent of its own.
const char kDefaultExponent[] = "010001";

// The public parts a GENERATE ASYMMETRIC KEY PAIR answer carries.
struct GeneratedPublicKey
{
    // Each part starts empty, and a length of zero later means that the card did not send it.
    CBuffer modulus{0};
    CBuffer exponent{0};
    CBuffer point{0};
};

// 7F 49 L { 81 modulus, 82 exponent } or 7F 49 L { 86 point }. Every
// length is checked against the bytes the card sent: a template or an
// element that runs past them makes the whole answer unusable.
bool parsePublicKeyTemplate(const unsigned char* data, uint32_t length, GeneratedPublicKey& out)
{
    // Three bytes are the least that hold the two tag bytes and a first length byte, so data[2]
    // can be read below without another check.
    if (data == nullptr || length < 3 || data[0] != 0x7F || data[1] != 0x49)
        return false;
    uint32_t pos = 2;
    uint32_t body = 0;
    // The length has three accepted forms: one byte below 80, 81 with one more byte, or 82 with
    // two more, high byte first. For example, 7F 49 82 01 09 gives a body of 265 bytes starting at
    // offset 5. The longer forms first check that their extra bytes are present.
    if (data[pos] < 0x80)
    {
        body = data[pos];
        pos += 1;
    }
    else if (data[pos] == 0x81 && length >= pos + 2)
    {
        body = data[pos + 1];
        pos += 2;
    }
    else if (data[pos] == 0x82 && length >= pos + 3)
    {
        body = (static_cast<uint32_t>(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
    }
    else
    {
        return false;
    }
    // Every branch above leaves pos at or below length, so the subtraction cannot wrap. Bytes
    // after the template are tolerated and ignored.
    if (body > length - pos)
        return false;
    const uint32_t end = pos + body;
    while (pos < end)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag = getTagLength(data + pos, end - pos, tagBytes, valueLength, lengthBytes);
        // A zero tag ends the parse as a failure. Parts taken from earlier elements stay in out,
        // so a caller must look at the return value before using them.
        if (tag == 0)
            return false;
        const unsigned char* value = data + pos + tagBytes + lengthBytes;
        const int size = static_cast<int>(valueLength);
        // Elements with other tags are stepped over, so extra data in the template does not make
        // the answer unusable.
        if (tag == kTagModulus)
            out.modulus.SetBuffer(const_cast<unsigned char*>(value), size);
        else if (tag == kTagExponent)
            out.exponent.SetBuffer(const_cast<unsigned char*>(value), size);
        else if (tag == kTagPoint)
            out.point.SetBuffer(const_cast<unsigned char*>(value), size);
        pos += tagBytes + lengthBytes + valueLength;
    }
    // Success only means that the structure was sound. An empty template also gets here with
    // nothing filled in, which is why the caller tests for the part its key type needs.
    return true;
}

// Key size in bits for the listed curves. Zero stands for any other identifier, and the caller
// then leaves the sizes of the key objects alone.
unsigned int ecBits(AlgoId identifier)
{
    switch (identifier)
    {
    case PIVAlgorithm::EC_P224:
        return 224;
    case PIVAlgorithm::EC_P256:
        return 256;
    case PIVAlgorithm::EC_P384:
        return 384;
    default:
        return 0;
    }
}

// Exactly two upper-case digits, so 8 becomes "08" and the hexadecimal command strings stay
// aligned on whole bytes. Only the low byte is kept, so callers must keep lengths within 255.
std::string hexByte(unsigned int value)
{
    char text[3];
    snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

} // namespace

// Generates a key pair on the card and copies the public part from the answer into the key
// objects. The algorithm and exponent become a control template, the module picks the key
// reference, and only a parsed answer updates the modulus or point. An explicit keyPair takes
// precedence over the keys of container. The container may be null, and then no replaced keys are
// dropped.
unsigned int PIVPersonalisationDesc::createContainerKeyGen(CKeyContainer* container, short, CKeyPair* keyPair)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || module->getReader() == nullptr || module->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    // Tested before any key object is touched, so a protected token leaves both the card and the
    // objects unchanged.
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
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
    if (privateKey == nullptr || publicKey == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CBuffer id(0);
    privateKey->getID(id);
    publicKey->setID(id);

    const bool ec = privateKey->getKeyType() == CKK_EC;
    PIVPrivateKey* pivKey = dynamic_cast<PIVPrivateKey*>(privateKey);
    // A private key that is not a PIVPrivateKey has no algorithm identifier to offer. It gets 0
    // here, which is refused before a slot is looked for.
    const AlgoId algorithm = pivKey != nullptr ? pivKey->getIdentifier() : 0;
    std::string crt;
    if (ec)
    {
        // AC 03 wraps three bytes: 80 01 and the algorithm identifier. An EC request carries no
        // further parameter, since the identifier already names the curve.
        crt = "AC038001" + hexByte(algorithm);
        const unsigned int bits = ecBits(algorithm);
        if (bits != 0)
        {
            privateKey->setSize(bits);
            publicKey->setSize(bits);
        }
    }
    else
    {
        CBuffer exponent(0);
        publicKey->getPublicExponent(exponent);
        CRSAPublicKey* rsaPublic = dynamic_cast<CRSAPublicKey*>(publicKey);
        // The default is stored in the public key and read back, so the object and the command
        // carry the same exponent. If the key is not a CRSAPublicKey the exponent stays empty and
        // is refused below.
        if (exponent.GetLength() == 0 && rsaPublic != nullptr)
        {
            rsaPublic->setPublicExponent(CString(kDefaultExponent));
            publicKey->getPublicExponent(exponent);
        }
        // Two hexadecimal digits per byte, so the element lengths hold.
        if (exponent.GetLength() == 0 || exponent.GetLength() > 0x7F - 5)
            return SCARD_E_INVALID_PARAMETER;
        // The 5 covers 80 01 and the identifier, plus 81 and its length byte. With the default
        // exponent size is 3, giving AC 08 80 01, the identifier, then 81 03 01 00 01. The limit
        // of 122 bytes above keeps the outer length at 7F or less, where a single length byte is
        // enough.
        const unsigned int size = static_cast<unsigned int>(exponent.GetLength());
        crt = "AC" + hexByte(size + 5) + "8001" + hexByte(algorithm) + "81" + hexByte(size) +
              std::string(static_cast<const char*>(exponent.GetString()));
    }

    if (algorithm == 0 || algorithm == PIVAlgorithm::UNSET)
        return SCARD_E_INVALID_PARAMETER;
    // No slot left for the key: the token is full.
    const unsigned char reference = module->findKeyID(privateKey);
    if (reference == 0)
        return SCARD_E_NO_MEMORY;
    // The key reference search may have given the private key its identifier.
    privateKey->getID(id);
    // The public key must carry the same identifier as its private key, and dropReplacedKeys later
    // searches with this value, so it is read again after the slot search.
    publicKey->setID(id);

    PIVKeyCommands::enableSecureMessaging(*module);
    PIVCmdBuilder& builder = *static_cast<PIVCmdBuilder*>(module->getApduBuilder());
    builder.SetDefaultClassId(0x00);
    CAPDUCommand command = builder.GenerateRSAKeyPair(reference, CString(crt.c_str()));
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result =
        module->getReader()->transmitSecureAPDU(module, command, data, status, kSecureClass, 0, 0);
    if (result == 0)
        result = module->analyseSW(status);
    if (result != 0)
        return result;

    GeneratedPublicKey generated;
    const bool parsed =
        parsePublicKeyTemplate(data.GetLPBYTE(), static_cast<uint32_t>(data.GetLength()), generated);
    // An EC key cannot do without its point, nor an RSA key without its modulus. A missing RSA
    // exponent is accepted, because the one sent in the request is already known.
    if (!parsed || (ec ? generated.point.GetLength() == 0 : generated.modulus.GetLength() == 0))
    {
        // The card holds a new key whose public part we could not take:
        // other middleware must not trust its cache, our objects stay as they were.
        module->removeCacheMinidriver();
        return SCARD_E_UNEXPECTED;
    }
    if (ec)
    {
        // PKCS #11 expects CKA_EC_POINT as a DER octet string, while the card sends the bare
        // point. An uncompressed P-256 point of 65 bytes therefore gets 04 41 in front and becomes
        // 67 bytes.
        const PIVTlv::Bytes encoded = PIVTlv::element(kTagOctetString, generated.point.GetLPBYTE(),
                                                      static_cast<size_t>(generated.point.GetLength()));
        const CBuffer point(const_cast<unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
        publicKey->getAttributes().setBuffer(CKA_EC_POINT, point);
        privateKey->getAttributes().setBuffer(CKA_EC_POINT, point);
    }
    else
    {
        CRSAPrivateKey* rsaPrivate = dynamic_cast<CRSAPrivateKey*>(privateKey);
        CRSAPublicKey* rsaPublic = dynamic_cast<CRSAPublicKey*>(publicKey);
        if (rsaPrivate != nullptr)
            rsaPrivate->setModulus(generated.modulus);
        if (rsaPublic != nullptr)
            rsaPublic->setModulus(generated.modulus);
        // When the card leaves the exponent out, the key objects keep the value they had before.
        if (generated.exponent.GetLength() > 0)
        {
            if (rsaPrivate != nullptr)
                rsaPrivate->setPublicExponent(generated.exponent);
            if (rsaPublic != nullptr)
                rsaPublic->setPublicExponent(generated.exponent);
        }
    }
    // Done only after the new public part is stored. Every failure above returns earlier, so the
    // old container and its certificate survive a generation that did not succeed.
    if (container != nullptr)
        dropReplacedKeys(container, id);
    module->removeCacheMinidriver();
    return 0;
}

void PIVPersonalisationDesc::dropReplacedKeys(CKeyContainer* fresh, const CBuffer& id)
{
    // An empty identifier would match every other key without one, since both lengths are zero,
    // and unrelated containers would be dropped.
    if (m_logicalCardView == nullptr || id.GetLength() == 0)
        return;
    // Lengths are compared first, so memcmp never reads past the shorter identifier. A missing
    // pair or private key counts as no match.
    auto holdsKey = [&](CKeyPair* pair)
    {
        CPrivateKey* key = pair != nullptr ? pair->getPrivateKey() : nullptr;
        if (key == nullptr)
            return false;
        CBuffer other(0);
        key->getID(other);
        return other.GetLength() == id.GetLength() &&
               memcmp(other.GetLPBYTE(), id.GetLPBYTE(), static_cast<size_t>(id.GetLength())) == 0;
    };
    // Matches are collected first and removed afterwards, because getNextContainer relies on a
    // position kept by the view, which removals during the walk could disturb. The fresh container
    // holds the same identifier and must be left out.
    std::vector<CKeyContainer*> replaced;
    for (CKeyContainer* c = m_logicalCardView->getAllContainer(); c != nullptr;
         c = m_logicalCardView->getNextContainer())
        if (c != fresh && (holdsKey(c->getSignatureKey()) || holdsKey(c->getExchangeKey())))
            replaced.push_back(c);
    for (CKeyContainer* old : replaced)
    {
        // The slot's certificate names a key the card no longer holds.
        for (CCertificate* certificate : {old->getSignatureCertificate(), old->getExchangeCertificate()})
        {
            if (certificate == nullptr)
                continue;
            // A failure here is only logged: the old key is already gone from the card, so its
            // objects leave the view either way.
            if (certificate->removeObject() != 0)
                VELKA_LOGGER->writeLogs(SEV_WARNING,
                                        "certificate of a replaced key not removed from the card\r\n");
            m_logicalCardView->removeObject(certificate);
        }
        // The container's objects go first, then the container itself, while old can still be
        // asked for its index.
        m_logicalCardView->cleanContainerObject(old);
        m_logicalCardView->removeContainer(old->getIndex());
    }
}

unsigned int PIVPersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer* container, short)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return SCARD_E_UNEXPECTED;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    CKeyPair* pair = nullptr;
    // The exchange key wins when a container holds both pairs; the signature key is the fallback.
    if (container != nullptr)
        pair = container->getExchangeKey() != nullptr ? container->getExchangeKey()
                                                      : container->getSignatureKey();
    if (pair == nullptr || pair->getPrivateKey() == nullptr)
    {
        module->removeCacheMinidriver();
        return SCARD_E_UNEXPECTED;
    }
    CPrivateKey* privateKey = pair->getPrivateKey();
    CPublicKey* publicKey = pair->getPublicKey();
    // An imported key was made outside the card, so both halves are marked that way before the
    // private key's createObject does the import. The public key is optional here.
    privateKey->setGeneratedOnBoard(0);
    if (publicKey != nullptr)
        publicKey->setGeneratedOnBoard(0);
    return privateKey->createObject();
}

unsigned int PIVPersonalisationDesc::deleteContainer(CKeyContainer* container, short)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || container == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The certificates are removed whatever this returns, but only the container's own status
    // reaches the caller.
    const unsigned int result = container->removeObject();
    if (CCertificate* certificate = container->getExchangeCertificate())
        certificate->removeObject();
    if (CCertificate* certificate = container->getSignatureCertificate())
        certificate->removeObject();
    // Dropped even after a failure, since part of the content may already have left the card.
    module->removeCacheMinidriver();
    return result;
}

// Each object type knows how to write itself, so the call is passed on and its status returned
// unchanged; a null object is an invalid parameter. Removal below works the same way.
unsigned int PIVPersonalisationDesc::createObject(CCardObject* object)
{
    return object != nullptr ? object->createObject() : SCARD_E_INVALID_PARAMETER;
}

unsigned int PIVPersonalisationDesc::removeObject(CCardObject* object)
{
    return object != nullptr ? object->removeObject() : SCARD_E_INVALID_PARAMETER;
}

// The PIN commands themselves are the module's PIN part: one RESET RETRY
// COUNTER and one VERIFY query for every applet profile.
unsigned int PIVPersonalisationDesc::unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                                               unsigned int newPinLength, unsigned int kind)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return SCARD_E_UNEXPECTED;
    return module->unlockUserPin(puk, pukLength, newPin, newPinLength, kind);
}

unsigned int PIVPersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return SCARD_E_UNEXPECTED;
    // The module fills triesLeft. When there is no module the function has already returned, and
    // the caller's counter is left untouched.
    return module->isPinVerified(pinName, triesLeft);
}
