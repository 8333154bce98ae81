// The PKCS#15 descriptors on card entries: EF.DIR walk, every entry kind
// read into a card object and written back, the PIN credential, the
// secret-key factory and the bounded element length.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "Objects/CAESKey.h"
#include "Objects/CAttributeCertificate.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CDirRecordList.h"
#include "P15Objects/CP15AttributeCertificateObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15CardDataObject.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15GenericSecretKeyObject.h"
#include "P15Objects/CP15ObjectFactory.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "P15Objects/ICredential.h"
#include "asn1/AuthenticationObjectChoice.h"
#include "asn1/CertificateChoice.h"
#include "asn1/DataContainerObjectChoice.h"
#include "asn1/PrivateKeyChoice.h"
#include "asn1/PublicKeyChoice.h"
#include "asn1/SecretKeyChoice.h"

namespace
{

// Encodes a filled descriptor into a buffer that is then dropped, so what counts is that the
// encoder runs on whatever the decoded entry left in the object. As a template it calls
// GetP15Content on the concrete descriptor type of each caller.
template <typename Descriptor> void writeBack(Descriptor& descriptor)
{
    CBuffer content(0);
    descriptor.GetP15Content(content);
}

// Decodes one private key entry and reads it into a key object of the matching kind. Bytes that do
// not decode, or that decode to another alternative of the choice, end here without a descriptor
// being made.
void privateKey(const uint8_t* data, size_t size)
{
    CAsn1Value<PrivateKeyChoice_t> entry(asn_DEF_PrivateKeyChoice);
    if (!CAsn1Codec::decode(data, size, entry))
        return;
    // The alternatives share one union, so present has to be tested before a member of choice is
    // touched; reading the RSA member of an EC entry would take its bytes for the wrong structure.
    if (entry->present == PrivateKeyChoice_PR_privateRSAKey)
    {
        CRSAPrivateKey key(nullptr);
        CP15RSAPrivateKeyObject descriptor(&key);
        // Key and descriptor point at each other before the entry is read: the descriptor got the
        // key in its constructor, the key gets the descriptor here. Both are locals, so neither
        // link may be used after this block.
        key.setObjectDesc(&descriptor);
        descriptor.InitFromP15ToP11(&entry->choice.privateRSAKey);
        writeBack(descriptor);
    }
    else if (entry->present == PrivateKeyChoice_PR_privateECKey)
    {
        CECCPrivateKey key(nullptr);
        CP15ECPrivateKeyObject descriptor(&key);
        key.setObjectDesc(&descriptor);
        descriptor.InitFromP15ToP11(&entry->choice.privateECKey);
        writeBack(descriptor);
    }
}

// Follows the same path as privateKey, with the public key choice and the public key classes:
// decode, test the alternative, link both objects, read the entry, write it back.
void publicKey(const uint8_t* data, size_t size)
{
    CAsn1Value<PublicKeyChoice_t> entry(asn_DEF_PublicKeyChoice);
    if (!CAsn1Codec::decode(data, size, entry))
        return;
    if (entry->present == PublicKeyChoice_PR_publicRSAKey)
    {
        CRSAPublicKey key(nullptr);
        CP15RSAPublicKeyObject descriptor(&key);
        key.setObjectDesc(&descriptor);
        descriptor.InitFromP15ToP11(&entry->choice.publicRSAKey);
        writeBack(descriptor);
    }
    else if (entry->present == PublicKeyChoice_PR_publicECKey)
    {
        CECCPublicKey key(nullptr);
        CP15ECPublicKeyObject descriptor(&key);
        key.setObjectDesc(&descriptor);
        descriptor.InitFromP15ToP11(&entry->choice.publicECKey);
        writeBack(descriptor);
    }
}

// Takes the generic secret key alternative alone and reads the same decoded entry twice, first
// through the factory, then through a descriptor built by hand around an AES key.
void secretKey(const uint8_t* data, size_t size)
{
    CAsn1Value<SecretKeyChoice_t> entry(asn_DEF_SecretKeyChoice);
    if (!CAsn1Codec::decode(data, size, entry) || entry->present != SecretKeyChoice_PR_genericSecretKey)
        return;
    CP15ObjectFactory factory;
    // The factory hands back an object the caller has to delete; the unique_ptr does that at the
    // end of the function, and a null result is fine because nothing dereferences it.
    std::unique_ptr<CCardObject> none(factory.getInstance(nullptr, &entry->choice.genericSecretKey));
    CAESKey key(nullptr);
    CP15GenericSecretKeyObject descriptor(&key);
    descriptor.InitFromP15ToP11(&entry->choice.genericSecretKey);
    writeBack(descriptor);
}

// Reads an X.509 or an attribute certificate entry into its object and back. Unlike the key
// functions it sets no link from the object to the descriptor.
void certificate(const uint8_t* data, size_t size)
{
    CAsn1Value<CertificateChoice_t> entry(asn_DEF_CertificateChoice);
    if (!CAsn1Codec::decode(data, size, entry))
        return;
    if (entry->present == CertificateChoice_PR_x509Certificate)
    {
        CCertificate object(nullptr);
        CP15X509CertificateObject descriptor(&object);
        descriptor.InitFromP15ToP11(&entry->choice.x509Certificate);
        writeBack(descriptor);
    }
    else if (entry->present == CertificateChoice_PR_x509AttributeCertificate)
    {
        CAttributeCertificate object(nullptr);
        CP15AttributeCertificateObject descriptor(&object);
        descriptor.InitFromP15ToP11(&entry->choice.x509AttributeCertificate);
        writeBack(descriptor);
    }
}

void dataObject(const uint8_t* data, size_t size)
{
    CAsn1Value<DataContainerObjectChoice_t> entry(asn_DEF_DataContainerObjectChoice);
    if (!CAsn1Codec::decode(data, size, entry) || entry->present != DataContainerObjectChoice_PR_opaqueDO)
        return;
    CCardData object(nullptr);
    CP15CardDataObject descriptor(&object);
    descriptor.InitFromP15ToP11(&entry->choice.opaqueDO);
    writeBack(descriptor);
}

// Reads a password entry into a descriptor and then asks for the credential view of it. Nothing is
// written back here; the calls after the read work on the PIN attributes the entry supplied.
void pin(const uint8_t* data, size_t size)
{
    CAsn1Value<AuthenticationObjectChoice_t> entry(asn_DEF_AuthenticationObjectChoice);
    if (!CAsn1Codec::decode(data, size, entry) || entry->present != AuthenticationObjectChoice_PR_pwd)
        return;
    CCryptoObject object(nullptr);
    CP15AuthenticationPwdObject descriptor(&object);
    descriptor.InitFromP15ToP11(&entry->choice.pwd);
    // The credential is made from the descriptor and declared after it, so it is destroyed first
    // and cannot outlive the object it came from.
    std::unique_ptr<ICredential> credential(descriptor.asCredential());
    credential->getInfo();
    descriptor.getMaxLengthInByte();
}

} // namespace

// The first byte modulo 8 picks the reader and the rest is its input: 0x0A gives 10 % 8 = 2, a
// public key entry. The seed recorder writes these same selector values, so renumbering the cases
// would send stored seeds to other readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    size_t length = size - 1;
    // Selectors 0 and 7 work on this copy, the others on the input itself. With a one-byte input
    // the copy is empty and its size is 0.
    std::vector<unsigned char> copy(body, body + length);
    switch (data[0] % 8)
    {
    case 0:
    {
        // The whole body is taken as the content of EF.DIR. The lookup by label comes after the
        // walk because it searches the records the walk collected.
        CDirRecordList list;
        list.InitFormP15List(copy.data(), static_cast<unsigned int>(copy.size()), 0);
        list.getDirRec(CString("sign"), true);
        break;
    }
    case 1:
        privateKey(body, length);
        break;
    case 2:
        publicKey(body, length);
        break;
    case 3:
        secretKey(body, length);
        break;
    case 4:
        certificate(body, length);
        break;
    case 5:
        dataObject(body, length);
        break;
    case 6:
        pin(body, length);
        break;
    default:
    {
        unsigned int total = 0;
        CP15CryptoObject::getP15SturcLength(copy.data(), static_cast<unsigned int>(copy.size()), total);
        break;
    }
    }
    return 0;
}
