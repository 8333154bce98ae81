/*
 * Builds an in-memory smart card with PKCS#15 and minidriver content for tests. setDefaults()
 * fills lists of plain entries, the build functions turn them into file contents, and rebuild()
 * lays those files out under the MF and its application directories. The ASN.1 builders fill C
 * structures through small setters and encode them, while the index lists and the card policy are
 * written octet by octet. The constructor runs setDefaults() and then rebuild(). A later change to
 * an entry list shows on the card only after another rebuild(). A value that cannot be allocated
 * or encoded ends the build with std::runtime_error.
 */
#include "p15card/CP15TestCard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Codec/CAsn1Codec.h"
#include "asn1/AlgorithmInfo.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/CertificatesList.h"
#include "asn1/DDO.h"
#include "asn1/DIRRecord.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/ECPublicKeyChoice.h"
#include "asn1/FileSystem.h"
#include "asn1/KeyInfoECPublicKey.h"
#include "asn1/ListOfAccessControlRule.h"
#include "asn1/ListOfAlgorithmInfo.h"
#include "asn1/ODContent.h"
#include "asn1/PrivateKeysList.h"
#include "asn1/PublicKeysList.h"
#include "asn1/SecretKeysList.h"
#include "objects/CSelfSignedCertificate.h"

const CP15TestCard::Bytes CP15TestCard::kDefaultAid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50,
                                                       0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
const CP15TestCard::Bytes CP15TestCard::kQualifiedAid = {0xA0, 0x00, 0x00, 0x01, 0x67,
                                                         0x45, 0x53, 0x49, 0x47, 0x4E};
// The labels serve as text in EF.DIR and as names of the directory nodes. The label inside
// EF.CIAInfo is a separate text, set in rebuild().
const char* const CP15TestCard::kDefaultLabel = "Velka Main";
const char* const CP15TestCard::kQualifiedLabel = "Velka Sign";

namespace
{

typedef CP15TestCard::Bytes Bytes;

// Builders stop the test on a value the schema refuses: a broken fixture
// must not pass for a card.
void check(bool ok, const char* what)
{
    // Throwing rather than returning a status lets the builders nest their calls without testing
    // each result. It also means that the constructor of CP15TestCard can throw, because it runs
    // rebuild().
    if (!ok)
        throw std::runtime_error(std::string("test card: cannot build ") + what);
}

// Allocates one structure for an optional member or a list element. The caller must hand the
// pointer to the structure that is being built, which then owns it. buildEFOD() releases one with
// std::free() where it gives up before that hand-over.
template <typename T> T* newValue()
{
    T* value = CAsn1Codec::newMember<T>();
    check(value != nullptr, "a value");
    return value;
}

// The result is the complete element with its outer tag and length. Files that hold a bare run of
// elements pass it through contentOf() afterwards; EF.CIAInfo and the container records keep it
// whole.
template <typename T> Bytes encodeValue(CAsn1Value<T>& value, const char* what)
{
    Bytes out;
    check(CAsn1Codec::encode(value, out), what);
    return out;
}

void setOctets(OCTET_STRING_t& s, const Bytes& bytes)
{
    // The length is passed explicitly, so zero octets inside the content survive. A file
    // identifier such as 3F 00 would otherwise end at its second octet.
    check(OCTET_STRING_fromBuf(&s, reinterpret_cast<const char*>(bytes.data()),
                               static_cast<int>(bytes.size())) == 0,
          "an octet string");
}

// The text types of the schema share the OCTET_STRING_t layout, so labels and names are set like
// octets. No terminating zero becomes part of the value.
void setText(OCTET_STRING_t& s, const std::string& text)
{
    check(OCTET_STRING_fromBuf(&s, text.data(), static_cast<int>(text.size())) == 0, "a text");
}

OCTET_STRING_t* newOctets(const Bytes& bytes)
{
    OCTET_STRING_t* s = newValue<OCTET_STRING_t>();
    setOctets(*s, bytes);
    return s;
}

OCTET_STRING_t* newText(const std::string& text)
{
    OCTET_STRING_t* s = newValue<OCTET_STRING_t>();
    setText(*s, text);
    return s;
}

// Named bits of a BIT STRING; bit 0 is the most significant of the first octet.
void setBits(BIT_STRING_t& bits, const std::vector<int>& numbers)
{
    // The highest bit number alone fixes the length, so the order of the numbers does not matter
    // and duplicates do no harm. An empty list still gives one octet, 00, with no unused bits.
    int highest = 0;
    for (int n : numbers)
        highest = n > highest ? n : highest;
    const int size = highest / 8 + 1;
    // The buffer comes from the C heap because the ASN.1 library releases it with free(). It is
    // zeroed, as the loop below only sets bits. An earlier buffer is not released here, so the bit
    // string must be a fresh one.
    bits.buf = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    check(bits.buf != nullptr, "a bit string");
    bits.size = size;
    for (int n : numbers)
        bits.buf[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    // Trailing bits after the highest named one are declared unused, as DER wants for named bits.
    // For {4, 5} the octet is 0C with 2 unused bits. For {2, 8} the size is 2, the octets are 20
    // 80, and 16 - 9 leaves 7 unused.
    bits.bits_unused = numbers.empty() ? 0 : size * 8 - (highest + 1);
}

void setInteger(INTEGER_t& integer, long value)
{
    check(CAsn1Codec::setInteger(integer, value), "an integer");
}

INTEGER_t* newInteger(long value)
{
    INTEGER_t* integer = newValue<INTEGER_t>();
    setInteger(*integer, value);
    return integer;
}

// An unsigned big-endian number as INTEGER content octets.
void setUnsigned(INTEGER_t& integer, const Bytes& magnitude)
{
    Bytes octets;
    // INTEGER is signed, so a leading octet with its top bit set would read as negative. The
    // default modulus starts with C1 and therefore grows from 256 to 257 octets, while the
    // exponent 01 00 01 stays as it is. An empty magnitude becomes the single octet 00, the number
    // zero. Leading zeros in the input are kept, so callers pass the shortest form.
    if (magnitude.empty() || (magnitude[0] & 0x80) != 0)
        octets.push_back(0x00);
    octets.insert(octets.end(), magnitude.begin(), magnitude.end());
    integer.buf = static_cast<uint8_t*>(std::malloc(octets.size()));
    check(integer.buf != nullptr, "an integer");
    std::memcpy(integer.buf, octets.data(), octets.size());
    integer.size = static_cast<int>(octets.size());
}

// The library is told the width of one arc, so the element type of the vector and sizeof(long)
// must be changed together.
void setOid(OBJECT_IDENTIFIER_t& oid, const std::vector<long>& arcs)
{
    check(OBJECT_IDENTIFIER_set_arcs(&oid, arcs.data(), sizeof(long),
                                     static_cast<unsigned int>(arcs.size())) == 0,
          "an object identifier");
}

// The path goes into a union, and the encoder picks its member by the present field. Both must
// name the same alternative. The octets may be a full path from the MF or a lone file identifier;
// this function does not tell them apart.
void setPath(Path_t& path, const Bytes& bytes)
{
    path.ref.present = Ref_PR_efidOrPath;
    setOctets(path.ref.choice.efidOrPath, bytes);
}

// Wraps the path once more for attributes that may refer to a value in several ways. The data
// objects in buildDODF() hold a Path directly and call setPath() instead.
void setFilePath(ReferencedValue_t& value, const Bytes& bytes)
{
    value.present = ReferencedValue_PR_path;
    setPath(value.choice.path, bytes);
}

Bytes fileIdBytes(unsigned int fileId)
{
    // The high octet comes first, as in ISO 7816-4: 0x3201 gives 32 01. Bits above the lower 16
    // are dropped.
    return Bytes{static_cast<unsigned char>(fileId >> 8), static_cast<unsigned char>(fileId)};
}

// The path of a file of an application: MF, the application's DF, the file.
Bytes pathOf(unsigned int application, unsigned int fileId)
{
    // Gives six octets, two for each level. EF.OD refers to its directory files in this absolute
    // form, whereas the entries inside those files name keys and certificates by the two-octet
    // identifier alone, which a reader resolves in the application's directory.
    Bytes path{0x3F, 0x00};
    Bytes df = fileIdBytes(application);
    Bytes ef = fileIdBytes(fileId);
    path.insert(path.end(), df.begin(), df.end());
    path.insert(path.end(), ef.begin(), ef.end());
    return path;
}

// Fills the attributes shared by all object kinds. An authId of 0 means that no PIN guards the
// object, and the element is then left out, so 0 cannot serve as the identifier of a PIN. A
// private object gets the flag octet C0, a public one 40, both with 6 unused bits.
void setCommon(CommonObjectAttributes_t& common, const std::string& label, bool isPrivate,
               unsigned char authId)
{
    common.label = newText(label);
    common.flags = newValue<CommonObjectFlags_t>();
    // private (0), modifiable (1)
    setBits(*common.flags, isPrivate ? std::vector<int>{0, 1} : std::vector<int>{1});
    if (authId != 0)
        common.authId = newOctets(Bytes{authId});
}

// Use (execute, bit 2) only under secure messaging (AuthMethod bit 0).
void addSecureMessagingRule(CommonObjectAttributes_t& common)
{
    // Creates the rule list afresh, so this is to be called once per object. The rule joins the
    // list before it is filled, so that the list owns it if a later step throws. The access mode
    // encodes as the octet 20 with 5 unused bits, the authentication method as 80 with 7.
    common.accessControlRules = newValue<ListOfAccessControlRule_t>();
    AccessControlRule_t* rule = newValue<AccessControlRule_t>();
    check(ASN_SEQUENCE_ADD(&common.accessControlRules->list, rule) == 0, "an access rule");
    setBits(rule->accessMode, {2});
    rule->securityCondition.present = SecurityCondition_PR_authReference;
    setBits(rule->securityCondition.choice.authReference.authMethod, {0});
}

// Private and public keys share these attributes, and the iD is what links a key to its
// counterpart and to its certificate. An empty access list or a negative key reference leaves that
// optional element out. A reference of 0 is valid and is written, which is why -1 stands for none.
void setKeyAttributes(CommonKeyAttributes_t& attributes, const CP15TestCard::KeyEntry& key)
{
    setOctets(attributes.iD, key.id);
    setBits(attributes.usage, key.usage);
    if (!key.access.empty())
    {
        attributes.accessFlags = newValue<KeyAccessFlags_t>();
        setBits(*attributes.accessFlags, key.access);
    }
    if (key.keyReference >= 0)
        attributes.keyReference = newInteger(key.keyReference);
}

// The DER named-curve parameters of P-256.
const Bytes kP256Parameters = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

KeyInfoECPublicKey* newP256KeyInfo()
{
    KeyInfoECPublicKey* info = newValue<KeyInfoECPublicKey>();
    info->present = KeyInfoECPublicKey_PR_paramsAndOps;
    // ANY holds the element's own encoding.
    ANY_t& param = info->choice.paramsAndOps.param;
    // The structure frees its own buffer, so the shared constant must be copied rather than
    // pointed to. The copy keeps tag 06 and length 08, since the ANY content is placed in the
    // encoding as it stands.
    param.buf = static_cast<uint8_t*>(std::malloc(kP256Parameters.size()));
    check(param.buf != nullptr, "curve parameters");
    std::memcpy(param.buf, kP256Parameters.data(), kP256Parameters.size());
    param.size = static_cast<int>(kP256Parameters.size());
    return info;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Makes filler that is the same in each run and differs by seed, so a test can tell which file it
// has read. Seed 01 gives 01 08 0F and so on; the sum wraps at 256.
Bytes repeat(unsigned char seed, size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

// One X.509 certificate per process: key generation is the slow part.
const Bytes& testCertificate()
{
    // The function-local static is built on the first call and lives to the end of the process, so
    // the returned reference stays valid. The Holder and Signature entries therefore carry the
    // same certificate, and only their iD values tell them apart.
    static const Bytes der = CSelfSignedCertificate(CSelfSignedCertificate::EC_KEY, true, "Velka Test").der();
    return der;
}

// A minimal attribute certificate: the outer SEQUENCE with a version; the
// tests that read attribute certificates put their own in place.
Bytes placeholderAttributeCertificate()
{
    return Bytes{0x30, 0x03, 0x02, 0x01, 0x01};
}

} // namespace

// Strips the outer tag and length from an encoded list. The directory files of PKCS#15 hold their
// elements one after the other without an enclosing SEQUENCE, yet the encoder can only produce the
// list with one.
Bytes CP15TestCard::contentOf(const Bytes& element)
{
    size_t elementLength = 0;
    // The framing check comes first because the lines below index into the element without tests
    // of their own. It also yields the end of the element, used as the upper bound of the copy.
    check(!element.empty() && CAsn1Codec::checkFraming(element.data(), element.size(), elementLength),
          "a framed element");
    // One tag octet is skipped, which fits the SEQUENCE tag 30 of the lists. A length octet with
    // its top bit set gives the number of length octets that follow. For 30 03 02 01 01 the
    // content starts at 2; for 30 82 01 00 it starts at 2 + 2 = 4.
    size_t at = 1;
    unsigned char first = element[at++];
    if (first & 0x80)
        at += first & 0x7F;
    return Bytes(element.begin() + static_cast<long>(at), element.begin() + static_cast<long>(elementLength));
}

Bytes CP15TestCard::buildEFDir(const std::vector<std::pair<Bytes, std::string>>& applications)
{
    Bytes file;
    // The directories are numbered upwards from kDefaultDF in the order of the list, so the
    // default application must come first. The path of the second record is right only while
    // kQualifiedDF is kDefaultDF + 1.
    unsigned int df = kDefaultDF;
    for (const auto& application : applications)
    {
        CAsn1Value<DIRRecord_t> record(asn_DEF_DIRRecord);
        check(record.create(), "a DIR record");
        setOctets(record->aid, application.first);
        record->label = newText(application.second);
        Bytes path{0x3F, 0x00};
        Bytes dfBytes = fileIdBytes(df++);
        path.insert(path.end(), dfBytes.begin(), dfBytes.end());
        record->path = newOctets(path);
        Bytes encoded = encodeValue(record, "a DIR record");
        // Whole records are appended, each with its own tag and length, so a reader steps from one
        // to the next. An empty application list gives an empty file.
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    return file;
}

// Makes a single EF.DIR record in which a test chooses what is present. An empty path argument
// leaves its element out, so records without a path or with only one of the two file references
// can be made.
Bytes CP15TestCard::buildDirRecord(const Bytes& aid, const std::string& label, const Bytes& path,
                                   const Bytes& odfPath, const Bytes& ciaInfoPath)
{
    CAsn1Value<DIRRecord_t> record(asn_DEF_DIRRecord);
    check(record.create(), "a DIR record");
    setOctets(record->aid, aid);
    record->label = newText(label);
    if (!path.empty())
        record->path = newOctets(path);
    // The discretionary data object is created only if it will hold something, so that two empty
    // paths give a record without it rather than with an empty one.
    if (!odfPath.empty() || !ciaInfoPath.empty())
    {
        record->ddo = newValue<DDO_t>();
        if (!odfPath.empty())
        {
            record->ddo->odfPath = newValue<Path_t>();
            setPath(*record->ddo->odfPath, odfPath);
        }
        if (!ciaInfoPath.empty())
        {
            record->ddo->ciaInfoPath = newValue<Path_t>();
            setPath(*record->ddo->ciaInfoPath, ciaInfoPath);
        }
    }
    return encodeValue(record, "a DIR record");
}

Bytes CP15TestCard::buildCIAInfo(const std::string& label, const Bytes& serialNumber)
{
    // Bit 2 alone encodes as the octet 20. The empty algorithm list leaves supportedAlgorithms out
    // altogether.
    return buildCIAInfo(label, serialNumber, {2}, {}); // prnGeneration
}

Bytes CP15TestCard::buildCIAInfo(const std::string& label, const Bytes& serialNumber,
                                 const std::vector<int>& cardFlags,
                                 const std::vector<AlgorithmEntry>& algorithms,
                                 const std::string& manufacturer)
{
    CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
    check(info.create(), "CIAInfo");
    setInteger(info->version, 0);
    info->serialNumber = newOctets(serialNumber);
    if (!manufacturer.empty())
        info->manufacturerID = newText(manufacturer);
    // An empty label or manufacturer is left out instead of being written as an empty text, which
    // lets a test cover a card that does not name itself. The serial number is written even when
    // it is empty.
    if (!label.empty())
        info->label = newText(label);
    setBits(info->cardflags, cardFlags);
    if (!algorithms.empty())
    {
        info->supportedAlgorithms = newValue<ListOfAlgorithmInfo>();
        for (const AlgorithmEntry& entry : algorithms)
        {
            AlgorithmInfo_t* algorithm = newValue<AlgorithmInfo_t>();
            algorithm->reference = entry.reference;
            setInteger(algorithm->algorithm, entry.mechanism);
            // parameters: NULL
            algorithm->parameters.buf = static_cast<uint8_t*>(std::calloc(2, 1));
            check(algorithm->parameters.buf != nullptr, "parameters");
            // The parameters field is an ANY and so needs a complete element. The octets are 05
            // 00; the second, the zero length, comes from calloc().
            algorithm->parameters.buf[0] = 0x05;
            algorithm->parameters.size = 2;
            setBits(algorithm->supportedOperations, entry.operations);
            check(asn_sequence_add(&info->supportedAlgorithms->list, algorithm) == 0, "an algorithm");
        }
    }
    return encodeValue(info, "CIAInfo");
}

Bytes CP15TestCard::buildEFOD(const std::vector<std::pair<int, Bytes>>& entries)
{
    CAsn1Value<ODContent_t> od(asn_DEF_ODContent);
    check(od.create(), "EF.OD");
    for (const auto& entry : entries)
    {
        // The entry stays outside the list until its kind is known to be supported. The path
        // pointer remains valid after the entry is added, because the list stores the pointer and
        // does not move the structure.
        CIOChoice_t* choice = newValue<CIOChoice_t>();
        choice->present = static_cast<CIOChoice_PR>(entry.first);
        // Every alternative is a path-or-objects choice whose path comes first.
        Path_t* path = nullptr;
        switch (choice->present)
        {
        case CIOChoice_PR_privateKeys:
            choice->choice.privateKeys.present = PrivateKeyPathOrObjects_PR_path;
            path = &choice->choice.privateKeys.choice.path;
            break;
        case CIOChoice_PR_publicKeys:
        case CIOChoice_PR_trustedPublicKeys:
            // The trusted keys are written through the publicKeys member. This rests on the
            // alternatives of a union sharing their storage and on both kinds having the same
            // layout; the present field set above still selects the tag. The three kinds of
            // certificates below are handled in the same way.
            choice->choice.publicKeys.present = PublicKeyPathOrObjects_PR_path;
            path = &choice->choice.publicKeys.choice.path;
            break;
        case CIOChoice_PR_secretKeys:
            choice->choice.secretKeys.present = SecretKeyPathOrObjects_PR_path;
            path = &choice->choice.secretKeys.choice.path;
            break;
        case CIOChoice_PR_certificates:
        case CIOChoice_PR_trustedCertificates:
        case CIOChoice_PR_usefulCertificates:
            choice->choice.certificates.present = CertificatePathOrObjects_PR_path;
            path = &choice->choice.certificates.choice.path;
            break;
        case CIOChoice_PR_dataContainerObjects:
            choice->choice.dataContainerObjects.present = DataContainerObjectPathOrObjects_PR_path;
            path = &choice->choice.dataContainerObjects.choice.path;
            break;
        case CIOChoice_PR_authObjects:
            choice->choice.authObjects.present = AuthenticationObjectPathOrObjects_PR_path;
            path = &choice->choice.authObjects.choice.path;
            break;
        default:
            // The list does not own the entry yet, so it must be released here before check()
            // throws.
            std::free(choice);
            check(false, "an EF.OD entry");
        }
        check(ASN_SEQUENCE_ADD(&od->list, choice) == 0, "EF.OD");
        setPath(*path, entry.second);
    }
    // The outer SEQUENCE is dropped, leaving the entries in the order given. The same identifier
    // may occur more than once, as each pair makes an entry of its own.
    return contentOf(encodeValue(od, "EF.OD"));
}

Bytes CP15TestCard::buildAODF(const std::vector<PinEntry>& pins)
{
    return buildAODF(pins, {});
}

// The second list holds authId values, not positions. With {0x01} only the User PIN of the
// defaults gets a secure messaging rule. A value that matches no PIN has no effect.
Bytes CP15TestCard::buildAODF(const std::vector<PinEntry>& pins,
                              const std::vector<unsigned char>& secureMessaging)
{
    CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
    check(list.create(), "the AODF");
    for (const PinEntry& pin : pins)
    {
        AuthenticationObjectChoice_t* choice = newValue<AuthenticationObjectChoice_t>();
        choice->present = AuthenticationObjectChoice_PR_pwd;
        // The entry joins the list before its members are filled. A check() that throws further
        // down then leaves no entry without an owner. The other list builders follow the same
        // order.
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the AODF");
        AuthenticationObjectPwd_t& pwd = choice->choice.pwd;
        // The authId in the common attributes names the PIN that guards this one, while the class
        // attributes hold the PIN's own identifier. In the defaults the User PIN is 1 and is
        // guarded by 2, the PUK; the PUK has 0 and so no guard.
        setCommon(pwd.commonObjectAttributes, pin.label, true, pin.guardedBy);
        if (std::find(secureMessaging.begin(), secureMessaging.end(), pin.authId) != secureMessaging.end())
            addSecureMessagingRule(pwd.commonObjectAttributes);
        pwd.classAttributes.authId = newOctets(Bytes{pin.authId});
        PasswordAttributes_t& attributes = pwd.typeAttributesPwd;
        setBits(attributes.pwdFlags, pin.flags);
        setInteger(attributes.pwdType, pin.type);
        attributes.minLength = pin.minLength;
        attributes.storedLength = pin.storedLength;
        // The maximum length is optional, and 0 leaves it out, whereas the minimum and the stored
        // length are written in each case.
        if (pin.maxLength > 0)
            attributes.maxLength = newInteger(pin.maxLength);
        attributes.pinReference = pin.reference;
        attributes.padChar = newOctets(Bytes{pin.padChar});
    }
    return contentOf(encodeValue(list, "the AODF"));
}

// Each key becomes an EC or an RSA entry with its own union member, so present must be set before
// that member is touched. Private keys are marked private whatever the entry says. The path names
// the key file that rebuild() creates from the same fileId.
Bytes CP15TestCard::buildPrKDF(const std::vector<KeyEntry>& keys)
{
    CAsn1Value<PrivateKeysList_t> list(asn_DEF_PrivateKeysList);
    check(list.create(), "the PrKDF");
    for (const KeyEntry& key : keys)
    {
        PrivateKeyChoice_t* choice = newValue<PrivateKeyChoice_t>();
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the PrKDF");
        if (key.ec)
        {
            choice->present = PrivateKeyChoice_PR_privateECKey;
            PrivateKeyObjectEC_t& object = choice->choice.privateECKey;
            setCommon(object.commonObjectAttributes, key.label, true, key.authId);
            setKeyAttributes(object.classAttributes, key);
            setFilePath(object.typeAttributes.value, fileIdBytes(key.fileId));
            // An EC entry tells its curve through keyInfo and has no modulus length, so
            // modulusBits is ignored here.
            object.typeAttributes.keyInfo = newP256KeyInfo();
        }
        else
        {
            choice->present = PrivateKeyChoice_PR_privateRSAKey;
            PrivateKeyObjectRSA_t& object = choice->choice.privateRSAKey;
            setCommon(object.commonObjectAttributes, key.label, true, key.authId);
            setKeyAttributes(object.classAttributes, key);
            setFilePath(object.typeAttributes.value, fileIdBytes(key.fileId));
            setInteger(object.typeAttributes.modulusLength, key.modulusBits);
        }
    }
    return contentOf(encodeValue(list, "the PrKDF"));
}

// A public key is described either by the path of its file or by its value in place. A fileId of 0
// selects the second form, and rebuild() then creates no file for it. Public entries take no
// authId, even if the entry holds one.
Bytes CP15TestCard::buildPuKDF(const std::vector<KeyEntry>& keys)
{
    CAsn1Value<PublicKeysList_t> list(asn_DEF_PublicKeysList);
    check(list.create(), "the PuKDF");
    for (const KeyEntry& key : keys)
    {
        PublicKeyChoice_t* choice = newValue<PublicKeyChoice_t>();
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the PuKDF");
        if (key.ec)
        {
            choice->present = PublicKeyChoice_PR_publicECKey;
            PublicKeyObjectEC_t& object = choice->choice.publicECKey;
            setCommon(object.commonObjectAttributes, key.label, false, 0);
            setKeyAttributes(object.classAttributes, key);
            ECPublicKeyChoiceOjectValue_t& value = object.typeAttributes.value;
            if (key.fileId != 0)
            {
                value.present = ECPublicKeyChoiceOjectValue_PR_indirect;
                setFilePath(value.choice.indirect, fileIdBytes(key.fileId));
            }
            else
            {
                value.present = ECPublicKeyChoiceOjectValue_PR_direct;
                value.choice.direct.present = ECPublicKeyChoice_PR_raw;
                // In this form fileContent must be the bare point. For a key with a file it must
                // instead be the encoded choice made by buildECPoint(), since rebuild() writes it
                // to the file unchanged.
                setOctets(value.choice.direct.choice.raw, key.fileContent);
            }
            object.typeAttributes.keyInfo = newP256KeyInfo();
        }
        else
        {
            choice->present = PublicKeyChoice_PR_publicRSAKey;
            PublicKeyObjectRSA_t& object = choice->choice.publicRSAKey;
            setCommon(object.commonObjectAttributes, key.label, false, 0);
            setKeyAttributes(object.classAttributes, key);
            RSAPublicKeyChoiceOjectValue_t& value = object.typeAttributes.value;
            if (key.fileId != 0)
            {
                value.present = RSAPublicKeyChoiceOjectValue_PR_indirect;
                setFilePath(value.choice.indirect, fileIdBytes(key.fileId));
            }
            else
            {
                value.present = RSAPublicKeyChoiceOjectValue_PR_direct;
                value.choice.direct.present = RSAPublicKeyChoice_PR_raw;
                // Modulus and exponent are read only for an RSA key without a file. They are plain
                // big-endian numbers; setUnsigned() adds the sign octet where it is needed.
                setUnsigned(value.choice.direct.choice.raw.modulus, key.modulus);
                setUnsigned(value.choice.direct.choice.raw.publicExponent, key.exponent);
            }
            setInteger(object.typeAttributes.modulusLength, key.modulusBits);
        }
    }
    return contentOf(encodeValue(list, "the PuKDF"));
}

// Each certificate is written as a path, so its fileId must name a file that rebuild() can create.
// The iD ties a certificate to the key with the same iD; nothing here checks that such a key
// exists.
Bytes CP15TestCard::buildCDF(const std::vector<CertificateEntry>& certificates)
{
    CAsn1Value<CertificatesList_t> list(asn_DEF_CertificatesList);
    check(list.create(), "the CDF");
    for (const CertificateEntry& certificate : certificates)
    {
        CertificateChoice_t* choice = newValue<CertificateChoice_t>();
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the CDF");
        if (certificate.attributeCertificate)
        {
            choice->present = CertificateChoice_PR_x509AttributeCertificate;
            CertificateObjectX509Attribute_t& object = choice->choice.x509AttributeCertificate;
            setCommon(object.commonObjectAttributes, certificate.label, false, 0);
            setOctets(object.classAttributes.iD, certificate.id);
            object.typeAttributes.value.present = AttributeCertificateObjectValue_PR_indirect;
            setFilePath(object.typeAttributes.value.choice.indirect, fileIdBytes(certificate.fileId));
        }
        else
        {
            choice->present = CertificateChoice_PR_x509Certificate;
            CertificateObjectX509_t& object = choice->choice.x509Certificate;
            setCommon(object.commonObjectAttributes, certificate.label, false, 0);
            setOctets(object.classAttributes.iD, certificate.id);
            // The authority flag is false by default, and DER leaves default values out, so it is
            // written only when true. The member is optional and hence a pointer, which needs an
            // allocation of its own.
            if (certificate.authority)
            {
                object.classAttributes.authority = newValue<BOOLEAN_t>();
                *object.classAttributes.authority = 1;
            }
            object.typeAttributes.value.present = CertificateObjectValue_PR_indirect;
            setFilePath(object.typeAttributes.value.choice.indirect, fileIdBytes(certificate.fileId));
        }
    }
    return contentOf(encodeValue(list, "the CDF"));
}

Bytes CP15TestCard::buildDODF(const std::vector<DataObjectEntry>& objects)
{
    CAsn1Value<DataContainerObjectsList_t> list(asn_DEF_DataContainerObjectsList);
    check(list.create(), "the DODF");
    for (const DataObjectEntry& object : objects)
    {
        DataContainerObjectChoice_t* choice = newValue<DataContainerObjectChoice_t>();
        choice->present = DataContainerObjectChoice_PR_opaqueDO;
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the DODF");
        DataContainerObjectDO_t& data = choice->choice.opaqueDO;
        setCommon(data.commonObjectAttributes, object.label, object.isPrivate, object.authId);
        data.classAttributes.applicationName = newText(object.applicationName);
        // The type attributes of an opaque object are the path itself, without the wrapper that
        // keys and certificates have.
        setPath(data.typeAttributes, fileIdBytes(object.fileId));
    }
    return contentOf(encodeValue(list, "the DODF"));
}

// Each key is written as a generic secret key, with its algorithm given only by the object
// identifier in keyType. Unlike setKeyAttributes(), this writes the key reference without a test,
// so there is no value that leaves it out.
Bytes CP15TestCard::buildSKDF(const std::vector<SecretKeyEntry>& keys)
{
    CAsn1Value<SecretKeysList_t> list(asn_DEF_SecretKeysList);
    check(list.create(), "the SKDF");
    for (const SecretKeyEntry& key : keys)
    {
        SecretKeyChoice_t* choice = newValue<SecretKeyChoice_t>();
        choice->present = SecretKeyChoice_PR_genericSecretKey;
        check(ASN_SEQUENCE_ADD(&list->list, choice) == 0, "the SKDF");
        GenericSecretKey_t& secret = choice->choice.genericSecretKey;
        setCommon(secret.commonObjectAttributes, key.label, true, key.authId);
        setOctets(secret.classAttributes.iD, key.id);
        setBits(secret.classAttributes.usage, {0, 1}); // encrypt, decrypt
        secret.classAttributes.keyReference = newInteger(key.keyReference);
        secret.subClassAttributes = newValue<CommonSecretKeyAttributes>();
        secret.subClassAttributes->keyLen = newInteger(key.keyBits);
        setOid(secret.typeAttributes.keyTye, key.keyType);
    }
    return contentOf(encodeValue(list, "the SKDF"));
}

// Describes one key container: its keys with their key specification, then the container's index
// and flags. The defaults give {{45 01, 1}}, index 0 and flags 3, which points to the RSA key by
// its iD.
Bytes CP15TestCard::buildContainerRecord(const std::vector<std::pair<Bytes, long>>& keys, long index,
                                         long flags)
{
    CAsn1Value<CSPKeyContainerIdsExtended_t> record(asn_DEF_CSPKeyContainerIdsExtended);
    check(record.create(), "a container record");
    for (const auto& key : keys)
    {
        CSPKeyContainerId_t* entry = newValue<CSPKeyContainerId_t>();
        check(ASN_SEQUENCE_ADD(&record->listOfKeys.list, entry) == 0, "a container record");
        setOctets(entry->keyId, key.first);
        setInteger(entry->keySpec, key.second);
    }
    record->index = newInteger(index);
    record->dwFlags = newInteger(flags);
    return encodeValue(record, "a container record");
}

// The older form is a bare list of the same key entries, with no place for index or flags. The
// defaults use it for the second container, so a reader meets both forms on one card.
Bytes CP15TestCard::buildOldContainerRecord(const std::vector<std::pair<Bytes, long>>& keys)
{
    CAsn1Value<CSPKeyContainerIds_t> record(asn_DEF_CSPKeyContainerIds);
    check(record.create(), "a container record");
    for (const auto& key : keys)
    {
        CSPKeyContainerId_t* entry = newValue<CSPKeyContainerId_t>();
        check(ASN_SEQUENCE_ADD(&record->list, entry) == 0, "a container record");
        setOctets(entry->keyId, key.first);
        setInteger(entry->keySpec, key.second);
    }
    return encodeValue(record, "a container record");
}

// Gives the content of a public key file for an EC key: the point as an encoded octet string. A
// point of 65 octets becomes 04 41 followed by the point, 67 octets in all.
Bytes CP15TestCard::buildECPoint(const Bytes& point)
{
    CAsn1Value<ECPublicKeyChoice_t> key(asn_DEF_ECPublicKeyChoice);
    check(key.create(), "an EC point");
    key->present = ECPublicKeyChoice_PR_raw;
    setOctets(key->choice.raw, point);
    return encodeValue(key, "an EC point");
}

Bytes CP15TestCard::buildCardPolicy(const CardPolicyEntry& policy)
{
    // The record has a fixed length of 24 octets, and the positions not set below stay zero. With
    // minLength 6 and maxLength 8 it starts 06 08 00 00.
    Bytes record(24, 0);
    record[0] = policy.minLength;
    record[1] = policy.maxLength;
    record[4] = policy.alphaNumeric;
    record[5] = policy.alphabetic;
    record[6] = policy.numeric;
    record[7] = policy.special;
    record[8] = policy.lowercase;
    record[9] = policy.uppercase;
    record[10] = policy.strong ? 0x01 : 0x00;
    return record;
}

Bytes CP15TestCard::buildFileSystem(const std::vector<MinidriverFileEntry>& files,
                                    const std::vector<MinidriverDirectoryEntry>& directories)
{
    // The same steps fill the files of the root and those of each directory, so both levels are
    // described alike. Entries are added to the list before they are filled, which keeps them
    // owned if a check throws.
    auto addFiles = [](ListOfEF_t& list, const std::vector<MinidriverFileEntry>& entries)
    {
        for (const MinidriverFileEntry& entry : entries)
        {
            EF_t* ef = newValue<EF_t>();
            check(ASN_SEQUENCE_ADD(&list.list, ef) == 0, "the file-system description");
            setText(ef->name, entry.name);
            setOctets(ef->efid, fileIdBytes(entry.fileId));
            setInteger(ef->efAccessCondition, entry.access);
            setBits(ef->att, {0});
            setInteger(ef->fileSize, entry.size);
        }
    };
    CAsn1Value<FileSystem_t> system(asn_DEF_FileSystem);
    check(system.create(), "the file-system description");
    addFiles(system->files, files);
    for (const MinidriverDirectoryEntry& entry : directories)
    {
        DF_t* df = newValue<DF_t>();
        check(ASN_SEQUENCE_ADD(&system->directories.list, df) == 0, "the file-system description");
        setText(df->name, entry.name);
        setOctets(df->efid, fileIdBytes(entry.fileId));
        setInteger(df->dfAccessCondition, entry.access);
        addFiles(df->files, entry.files);
    }
    // The outer SEQUENCE stays here, unlike in the PKCS#15 directory files, because the file holds
    // one structure with two lists rather than a run of elements.
    return encodeValue(system, "the file-system description");
}

Bytes CP15TestCard::buildDfList(const std::vector<DirectoryIndexEntry>& entries)
{
    Bytes file;
    for (const DirectoryIndexEntry& entry : entries)
    {
        Bytes record(10, 0);
        // The name field has 8 octets, padded with zeros. Longer names are cut, and a name of
        // exactly 8 has no terminating zero. The entry mscp with 0x6D00 gives 6D 73 63 70 00 00 00
        // 00 6D 00.
        std::memcpy(record.data(), entry.name.data(), entry.name.size() < 8 ? entry.name.size() : 8);
        record[8] = static_cast<unsigned char>(entry.fileId >> 8);
        record[9] = static_cast<unsigned char>(entry.fileId);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

// The file index is a record file, so the records are returned separately instead of joined as in
// buildDfList(). They share the layout of the first 10 octets with it.
std::vector<Bytes> CP15TestCard::buildEfListRecords(const std::vector<FileIndexEntry>& entries)
{
    std::vector<Bytes> records;
    for (const FileIndexEntry& entry : entries)
    {
        Bytes record(16, 0);
        std::memcpy(record.data(), entry.name.data(), entry.name.size() < 8 ? entry.name.size() : 8);
        record[8] = static_cast<unsigned char>(entry.fileId >> 8);
        record[9] = static_cast<unsigned char>(entry.fileId);
        record[10] = entry.type;
        // Sizes take two octets each, high octet first, so 65535 is the largest that fits. For
        // cmapfile with a maximum of 512 and a size of 100, octets 11 to 14 are 02 00 00 64.
        record[11] = static_cast<unsigned char>(entry.maxSize >> 8);
        record[12] = static_cast<unsigned char>(entry.maxSize);
        record[13] = static_cast<unsigned char>(entry.size >> 8);
        record[14] = static_cast<unsigned char>(entry.size);
        record[15] = entry.creator;
        records.push_back(record);
    }
    return records;
}

CP15TestCard::CP15TestCard()
{
    setDefaults();
    rebuild();
}

// Looks the directory up on each call rather than keeping a pointer, because rebuild() replaces
// the whole tree. Callers should likewise ask again after a rebuild.
CMemoryCard::Node* CP15TestCard::getDefaultApplication()
{
    return m_card.findChild(m_card.getRoot(), kDefaultDF);
}

CMemoryCard::Node* CP15TestCard::getQualifiedApplication()
{
    return m_card.findChild(m_card.getRoot(), kQualifiedDF);
}

// Replaces each entry list as a whole but leaves the card alone, so rebuild() must follow. The
// lists refer to each other by value: PIN identifiers, key iDs and file identifiers have to be
// kept in step by hand.
void CP15TestCard::setDefaults()
{
    // PasswordFlags: case-sensitive 0, local 1, initialized 4,
    // needs-padding 5, unblockingPassword 6.
    pins = {
        {"User PIN", 0x01, 0x02, {4, 5}, PasswordType_ascii_numeric, 0x01, 4, 8, 8, 0xFF},
        {"PUK", 0x02, 0, {4, 6}, PasswordType_utf8, 0x02, 4, 8, 12, 0x00},
        {"Signature PIN", 0x03, 0x04, {1, 4, 5}, PasswordType_bcd, 0x81, 6, 8, 8, 0xFF},
        {"Signature PUK", 0x04, 0, {1, 4, 6}, PasswordType_iso9564_1, 0x82, 8, 8, 8, 0xFF},
    };

    // KeyUsageFlags: encrypt 0, decrypt 1, sign 2, signRecover 3, wrap 4,
    // unwrap 5, verify 6, verifyRecover 7, derive 8, nonRepudiation 9.
    // KeyAccessFlags: sensitive 0, extractable 1, alwaysSensitive 2,
    // neverExtractable 3, local 4.
    const Bytes rsaId = {0x45, 0x01};
    const Bytes ecId = {0x45, 0x02};
    const Bytes signatureId = {0x45, 0x81};
    const Bytes modulus = []
    {
        Bytes m = repeat(0xC1, 256);
        // An RSA modulus is odd, so the lowest bit is forced: the last octet goes from BA to BB.
        // The first octet C1 has its top bit set, which makes the length exactly 2048 bits. The
        // rest is a pattern and not the product of primes.
        m[255] |= 0x01;
        return m;
    }();
    const Bytes point = []
    {
        Bytes p = repeat(0x11, 65);
        // 04 marks an uncompressed point, followed by two coordinates of 32 octets for P-256. The
        // coordinates are filler and are not computed from any key, so the point serves for
        // reading and not for verifying.
        p[0] = 0x04;
        return p;
    }();
    // Both keys name PIN 1 as their guard. Their file contents are patterns with different seeds,
    // not real key material.
    privateKeys = {
        {"RSA key",
         rsaId,
         false,
         true,
         0x01,
         {1, 2, 5},
         {0, 2, 3, 4},
         0x01,
         2048,
         0x3201,
         repeat(0x01, 32),
         {},
         {}},
        {"EC key", ecId, true, true, 0x01, {2, 8}, {0, 2, 3, 4}, 0x02, 0, 0x3601, repeat(0x02, 32), {}, {}},
    };
    // The iDs repeat those of the private keys. The RSA key has fileId 0 and so carries its
    // modulus in the PuKDF, while the EC key refers to a file of its own, so one default card
    // covers both ways.
    publicKeys = {
        {"RSA key", rsaId, false, false, 0, {0, 6}, {}, -1, 2048, 0, {}, modulus, {0x01, 0x00, 0x01}},
        {"EC key", ecId, true, false, 0, {6}, {}, -1, 0, 0x3701, buildECPoint(point), {}, {}},
    };
    // Holder shares its iD with the EC key. Role has an iD that no default key uses and is an
    // attribute certificate, so it takes the other branch of buildCDF().
    certificates = {
        {"Holder", ecId, false, false, 0x3401, testCertificate()},
        {"Role", {0x46, 0x01}, true, false, 0x3402, placeholderAttributeCertificate()},
    };
    dataObjects = {
        {"Container 0", "CSP", 0, false, 0xF000, buildContainerRecord({{rsaId, 1}}, 0, 3)},
        {"Container 1", "CSP", 0, false, 0xF001, buildOldContainerRecord({{ecId, 3}})},
    };
    // The two DES entries have the same object identifier and differ in their length, 128 against
    // 192 bits, so a reader has to look at the length as well.
    secretKeys = {
        {"AES key", {0xA0, 0x01}, {2, 16, 840, 1, 101, 3, 4, 1}, 256, 0x11, 0x01},
        {"DES2 key", {0xA0, 0x02}, {1, 3, 36, 3, 1, 3}, 128, 0x12, 0x01},
        {"DES3 key", {0xA0, 0x03}, {1, 3, 36, 3, 1, 3}, 192, 0x13, 0x01},
    };
    // The key names PIN 3 as its guard. That PIN is described in the AODF of the default
    // application, since rebuild() gives the qualified application no AODF.
    qualifiedPrivateKeys = {
        {"Signature key",
         signatureId,
         true,
         true,
         0x03,
         {9},
         {0, 2, 3, 4},
         0x81,
         0,
         0x3681,
         repeat(0x03, 32),
         {},
         {}},
    };
    qualifiedCertificates = {
        {"Signature", signatureId, false, false, 0x3481, testCertificate()},
    };
    cardPolicy = {6, 8, 0, 0, 1, 0, 0, 0, true};

    // CardFileAccessCondition: everyoneReadUserWrite 1, everyoneReadAdminWrite 3;
    // CardDirectoryAccessCondition: userCreateDeleteDir 1, adminCreateDeleteDir 2.
    minidriverFiles = {
        {"cardid", kCardId, 3, 16},
        {"cardcf", kCardCf, 1, 10},
        {"cardapps", kCardApps, 3, 8},
        {"kxs00", 0x2004, 1, 64},
    };
    // The sizes should match the files that rebuild() writes, such as 86 octets for cmapfile. The
    // entries ksc00 and other, like kxs00 above, are present in this description only; rebuild()
    // adds no file or directory under those names.
    minidriverDirectories = {
        {"mscp", kMscpDF, 1, {{"cmapfile", kCmapFile, 1, 86}, {"ksc00", 0x2102, 1, 300}}},
        {"other", 0x2200, 2, {{"dummy", 0x2201, 3, 4}}},
    };

    // The index layout: type byte bit 7 virtual, low bits 1 record file;
    // creators 0 admin, 1 user, 2 nobody, 3 admin directory.
    freeDirectoryRecords = {{"", 0}, {"freerec", 0}};
    rootFiles = {
        {"cardid", 0x6E01, 0x02, 16, 16, 0},
        {"cardcf", 0x6E02, 0x81, 10, 10, 2},
        {"", 0x6E03, 0x01, 8, 8, 1},
        {"zeroid", 0, 0x01, 8, 8, 1},
    };
    // The third field tells whether the directory appears in the directory index. Ghost does not,
    // although rebuild() still creates it with its files, so a reader guided by the index must not
    // find it.
    indexDirectories = {
        {"mscp",
         0x6D00,
         true,
         {{"cmapfile", 0x6D10, 0x01, 512, 100, 1}, {"kxc00", 0x6D11, 0x00, 300, 270, 1}}},
        {"userdata", 0x6D01, true, {{"notes", 0x6D20, 0x81, 128, 0, 3}}},
        {"ghost", 0x6D0F, false, {{"orphan", 0x6D30, 0x02, 32, 32, 2}}},
    };
}

void CP15TestCard::rebuild()
{
    // Assigning a new card discards the old tree, including files that a test has added or changed
    // and node pointers taken before. The object itself stays in place, so a pointer to the card
    // held elsewhere stays valid.
    m_card = CMemoryCard();
    CMemoryCard::Node* root = m_card.getRoot();
    m_card.addFile(root, kEFDir, "EF.DIR",
                   buildEFDir({{kDefaultAid, kDefaultLabel}, {kQualifiedAid, kQualifiedLabel}}));

    // Index layout.
    std::vector<DirectoryIndexEntry> dfList;
    // Directories not marked as listed are left out of the index but not of the card. The free
    // records follow at the end: by default the index has two used records and two free ones, 40
    // octets.
    for (const IndexDirectoryEntry& directory : indexDirectories)
    {
        if (directory.listed)
            dfList.push_back({directory.name, directory.fileId});
    }
    dfList.insert(dfList.end(), freeDirectoryRecords.begin(), freeDirectoryRecords.end());
    m_card.addFile(root, kDfList, "dflist", buildDfList(dfList));
    m_card.addRecordFile(root, kEfList, "eflist", buildEfListRecords(rootFiles));
    for (const FileIndexEntry& file : rootFiles)
    {
        // The index has already taken all entries, also those without a name or an identifier.
        // Such records describe no file, so none is created for them.
        if (!file.name.empty() && file.fileId != 0)
            m_card.addFile(root, file.fileId, file.name, Bytes(file.size, 0));
    }
    for (const IndexDirectoryEntry& directory : indexDirectories)
    {
        CMemoryCard::Node* df = m_card.addDirectory(root, directory.fileId, directory.name);
        // Each directory has its own index under the same identifier as the root's. This works
        // because identifiers need to be unique only within their directory.
        m_card.addRecordFile(df, kEfList, "eflist", buildEfListRecords(directory.files));
        // The content has the current size, not the maximum, and is all zeros. For notes the size
        // is 0, so the file exists and is empty.
        for (const FileIndexEntry& file : directory.files)
            m_card.addFile(df, file.fileId, file.name, Bytes(file.size, 0));
    }

    // Default application.
    CMemoryCard::Node* app = m_card.addDirectory(root, kDefaultDF, kDefaultLabel, kDefaultAid);
    // The order of the entries is the order in which a reader meets the directory files. Each path
    // here needs the file of the same identifier below, built from the matching entry list.
    m_card.addFile(app, kEFOD, "EF.OD",
                   buildEFOD({{CIOChoice_PR_authObjects, pathOf(kDefaultDF, kAODF)},
                              {CIOChoice_PR_privateKeys, pathOf(kDefaultDF, kPrKDF)},
                              {CIOChoice_PR_publicKeys, pathOf(kDefaultDF, kPuKDF)},
                              {CIOChoice_PR_certificates, pathOf(kDefaultDF, kCDF)},
                              {CIOChoice_PR_dataContainerObjects, pathOf(kDefaultDF, kDODF)},
                              {CIOChoice_PR_secretKeys, pathOf(kDefaultDF, kSKDF)}}));
    m_card.addFile(app, kCIAInfo, "EF.CIAInfo",
                   buildCIAInfo("Velka Test Card", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    m_card.addFile(app, kAODF, "AODF", buildAODF(pins));
    m_card.addFile(app, kPrKDF, "PrKDF", buildPrKDF(privateKeys));
    m_card.addFile(app, kPuKDF, "PuKDF", buildPuKDF(publicKeys));
    m_card.addFile(app, kCDF, "CDF", buildCDF(certificates));
    m_card.addFile(app, kDODF, "DODF", buildDODF(dataObjects));
    m_card.addFile(app, kSKDF, "SKDF", buildSKDF(secretKeys));
    // The paths in the directory files hold only the identifier, so each file has to lie directly
    // in the application's directory. Two entries with the same fileId would compete for one
    // place.
    for (const KeyEntry& key : privateKeys)
        m_card.addFile(app, key.fileId, key.label, key.fileContent);
    for (const KeyEntry& key : publicKeys)
    {
        if (key.fileId != 0)
            m_card.addFile(app, key.fileId, key.label, key.fileContent);
    }
    for (const CertificateEntry& certificate : certificates)
        m_card.addFile(app, certificate.fileId, certificate.label, certificate.fileContent);
    for (const DataObjectEntry& object : dataObjects)
        m_card.addFile(app, object.fileId, object.label, object.fileContent);
    m_card.addFile(app, kPinPolicy, "policy", buildCardPolicy(cardPolicy));
    m_card.addFile(app, kFileSystem, "ksp", buildFileSystem(minidriverFiles, minidriverDirectories));
    m_card.addFile(app, kCardId, "cardid", repeat(0x5A, 16));
    m_card.addFile(app, kCardCf, "cardcf", Bytes{0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x07, 0x00});
    // The length 8 is needed because the text contains zeros; without it the string would end
    // after mscp and the name field would lose its padding.
    m_card.addFile(app, kCardApps, "cardapps", bytesOf(std::string("mscp\0\0\0\0", 8)));
    CMemoryCard::Node* mscp = m_card.addDirectory(app, kMscpDF, "mscp");
    m_card.addFile(mscp, kCmapFile, "cmapfile", Bytes(86, 0));

    // Qualified-signature application.
    CMemoryCard::Node* qualified = m_card.addDirectory(root, kQualifiedDF, kQualifiedLabel, kQualifiedAid);
    // Lists private keys and certificates only, so a reader has to cope with an application that
    // lacks the other directory files.
    m_card.addFile(qualified, kEFOD, "EF.OD",
                   buildEFOD({{CIOChoice_PR_privateKeys, pathOf(kQualifiedDF, kPrKDF)},
                              {CIOChoice_PR_certificates, pathOf(kQualifiedDF, kCDF)}}));
    // The serial number differs from that of the default application in its last octet, 89 instead
    // of 88, so a test can tell which of the two EF.CIAInfo files was read.
    m_card.addFile(qualified, kCIAInfo, "EF.CIAInfo",
                   buildCIAInfo("Velka Signature", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89}));
    m_card.addFile(qualified, kPrKDF, "PrKDF", buildPrKDF(qualifiedPrivateKeys));
    m_card.addFile(qualified, kCDF, "CDF", buildCDF(qualifiedCertificates));
    for (const KeyEntry& key : qualifiedPrivateKeys)
        m_card.addFile(qualified, key.fileId, key.label, key.fileContent);
    for (const CertificateEntry& certificate : qualifiedCertificates)
        m_card.addFile(qualified, certificate.fileId, certificate.label, certificate.fileContent);
}
