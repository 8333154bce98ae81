/*
 * Checks the in-memory test card itself, without a profile: every file is read through
 * CMemoryCardModule and decoded with CAsn1Codec. A test first selects an application and then
 * reads by file identifier, because the same identifier leads to different files in the two
 * applications. Further tests script read, selection and write failures on the card, or change its
 * entries and rebuild the files. Other tests rely on the record order, references and counts fixed
 * here.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codec/CAsn1Codec.h"
#include "TestHex.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/CertificatesList.h"
#include "asn1/DIRRecord.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/FileSystem.h"
#include "asn1/ODContent.h"
#include "asn1/PrivateKeysList.h"
#include "asn1/PublicKeysList.h"
#include "asn1/SecretKeysList.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"

namespace
{

using velkatest::Bytes;

// The card seen the way the PKCS#15 profile reads it: selections and
// whole-file reads through the module, decoding through the codec.
class P15TestCard : public ::testing::Test
{
protected:
    // The module gets the card alone, no profile, so card must be declared before it.
    P15TestCard() : module(&card.getCard()) {}

    // The length goes in as the buffer's capacity and comes back as the number of bytes read. The
    // result is taken from the local buffer, so the module has to fill that memory and not point
    // bytes elsewhere. A failed read is recorded, but the test goes on.
    Bytes read(unsigned int fileId)
    {
        Bytes buffer(65535);
        unsigned char* bytes = buffer.data();
        unsigned int length = static_cast<unsigned int>(buffer.size());
        EXPECT_EQ(0u, module._readFile(fileId, &bytes, length, 0)) << std::hex << fileId;
        buffer.resize(length);
        return buffer;
    }
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, so
    // the calling test carries on with a value that was not decoded.
    template <typename T> void readList(unsigned int fileId, CAsn1Value<T>& value)
    {
        Bytes content = read(fileId);
        ASSERT_TRUE(CAsn1Codec::decodeFileContent(content.data(), content.size(), value))
            << std::hex << fileId;
    }
    // Optional fields are null when absent and give an empty string. The size is used, as an OCTET
    // STRING is not bound to end with a zero byte.
    static std::string text(const OCTET_STRING_t* s)
    {
        return s ? std::string(s->buf, s->buf + s->size) : "";
    }
    // Converts an INTEGER of arbitrary length to a long; a failed conversion is recorded as a test
    // failure.
    static long number(const INTEGER_t& i)
    {
        long n = -1;
        EXPECT_TRUE(CAsn1Codec::getInteger(i, n));
        return n;
    }

    CP15TestCard card;
    CMemoryCardModule module;
};

TEST_F(P15TestCard, DirectoryAndApplications)
{
    ASSERT_EQ(0u, module._selectApplication());
    Bytes dir = read(CP15TestCard::kEFDir);
    // EF.DIR holds its records one after the other. checkFraming() sets this to the length of the
    // first, which is also the offset where the second one starts.
    size_t first = 0;
    ASSERT_TRUE(CAsn1Codec::checkFraming(dir.data(), dir.size(), first));
    CAsn1Value<DIRRecord_t> record(asn_DEF_DIRRecord);
    ASSERT_TRUE(CAsn1Codec::decode(dir.data(), dir.size(), record));
    EXPECT_EQ(CP15TestCard::kDefaultAid, Bytes(record->aid.buf, record->aid.buf + record->aid.size));
    EXPECT_EQ(CP15TestCard::kDefaultLabel, text(record->label));
    // Skips the first record by moving the pointer and shrinking the size by the same amount, so
    // the decoder sees just the second one.
    ASSERT_TRUE(CAsn1Codec::decode(dir.data() + first, dir.size() - first, record));
    EXPECT_EQ(CP15TestCard::kQualifiedLabel, text(record->label));

    // Each application selects by its identifier and holds its EF.OD.
    ASSERT_EQ(0u, module._selectDF("A000000063504B43532D3135"));
    CAsn1Value<ODContent_t> od(asn_DEF_ODContent);
    readList(CP15TestCard::kEFOD, od);
    // Six entries, as many as the object directories read in the next test.
    ASSERT_EQ(6, od->list.count);
    EXPECT_EQ(CIOChoice_PR_authObjects, od->list.array[0]->present);
    CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
    Bytes infoBytes = read(CP15TestCard::kCIAInfo);
    ASSERT_TRUE(CAsn1Codec::decode(infoBytes, info));
    EXPECT_EQ("Velka Test Card", text(info->label));

    // The second application is selected by path instead of identifier. The same constant kEFOD
    // now leads to another file, with 2 entries instead of 6.
    ASSERT_EQ(0u, module._selectDF("3F005016"));
    readList(CP15TestCard::kEFOD, od);
    ASSERT_EQ(2, od->list.count);
    CAsn1Value<PrivateKeysList_t> keys(asn_DEF_PrivateKeysList);
    readList(CP15TestCard::kPrKDF, keys);
    ASSERT_EQ(1, keys->list.count);
    EXPECT_EQ(PrivateKeyChoice_PR_privateECKey, keys->list.array[0]->present);
}

TEST_F(P15TestCard, ObjectDirectoriesOfTheDefaultApplication)
{
    // Comes first, since the file identifiers below are looked up in the selected application.
    ASSERT_EQ(0u, module._selectDF("A000000063504B43532D3135"));

    CAsn1Value<AuthenticationObjectsList_t> pins(asn_DEF_AuthenticationObjectsList);
    readList(CP15TestCard::kAODF, pins);
    ASSERT_EQ(4, pins->list.count);
    // The two arrays run in parallel and follow the record order: the third PIN, for instance, has
    // type 0 and reference 0x81. Tests that erase a PIN by its index depend on this order.
    const long types[] = {1, 2, 0, 4};
    const long references[] = {0x01, 0x02, 0x81, 0x82};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(AuthenticationObjectChoice_PR_pwd, pins->list.array[i]->present);
        const PasswordAttributes_t& attributes = pins->list.array[i]->choice.pwd.typeAttributesPwd;
        EXPECT_EQ(types[i], number(attributes.pwdType));
        // The reference is decoded into a native integer and compared directly, whereas pwdType
        // needs number().
        EXPECT_EQ(references[i], attributes.pinReference);
    }
    // The PUKs carry unblockingPassword (bit 6), the signature pair local (bit 1).
    EXPECT_EQ(0x02, pins->list.array[1]->choice.pwd.typeAttributesPwd.pwdFlags.buf[0] & 0x02);
    // A BIT STRING counts from the top of its first octet: bit 1 is 0x80 >> 1 = 0x40, and bit 6
    // above is 0x80 >> 6 = 0x02.
    EXPECT_EQ(0x40, pins->list.array[2]->choice.pwd.typeAttributesPwd.pwdFlags.buf[0] & 0x40);

    CAsn1Value<PrivateKeysList_t> privateKeys(asn_DEF_PrivateKeysList);
    readList(CP15TestCard::kPrKDF, privateKeys);
    ASSERT_EQ(2, privateKeys->list.count);
    EXPECT_EQ(PrivateKeyChoice_PR_privateRSAKey, privateKeys->list.array[0]->present);
    EXPECT_EQ(2048, number(privateKeys->list.array[0]->choice.privateRSAKey.typeAttributes.modulusLength));
    EXPECT_EQ(PrivateKeyChoice_PR_privateECKey, privateKeys->list.array[1]->present);

    CAsn1Value<PublicKeysList_t> publicKeys(asn_DEF_PublicKeysList);
    readList(CP15TestCard::kPuKDF, publicKeys);
    ASSERT_EQ(2, publicKeys->list.count);
    // The two public keys cover both ways of giving the value: direct for the RSA key, indirect
    // for the EC key.
    EXPECT_EQ(RSAPublicKeyChoiceOjectValue_PR_direct,
              publicKeys->list.array[0]->choice.publicRSAKey.typeAttributes.value.present);
    EXPECT_EQ(ECPublicKeyChoiceOjectValue_PR_indirect,
              publicKeys->list.array[1]->choice.publicECKey.typeAttributes.value.present);

    CAsn1Value<CertificatesList_t> certificates(asn_DEF_CertificatesList);
    readList(CP15TestCard::kCDF, certificates);
    ASSERT_EQ(2, certificates->list.count);
    EXPECT_EQ(CertificateChoice_PR_x509Certificate, certificates->list.array[0]->present);
    EXPECT_EQ(CertificateChoice_PR_x509AttributeCertificate, certificates->list.array[1]->present);
    EXPECT_FALSE(read(0x3401).empty());

    CAsn1Value<DataContainerObjectsList_t> data(asn_DEF_DataContainerObjectsList);
    readList(CP15TestCard::kDODF, data);
    ASSERT_EQ(2, data->list.count);
    EXPECT_EQ("CSP", text(data->list.array[0]->choice.opaqueDO.classAttributes.applicationName));
    EXPECT_EQ("CSP", text(data->list.array[1]->choice.opaqueDO.classAttributes.applicationName));
    CAsn1Value<CSPKeyContainerIdsExtended_t> extended(asn_DEF_CSPKeyContainerIdsExtended);
    EXPECT_TRUE(CAsn1Codec::decode(read(0xF000), extended));
    EXPECT_EQ(3, number(*extended->dwFlags));
    CAsn1Value<CSPKeyContainerIds_t> old(asn_DEF_CSPKeyContainerIds);
    Bytes oldRecord = read(0xF001);
    // The two container formats must be told apart by decoding alone: the older record has to fail
    // as the extended type and succeed as its own.
    EXPECT_FALSE(CAsn1Codec::decode(oldRecord, extended));
    EXPECT_TRUE(CAsn1Codec::decode(oldRecord, old));

    CAsn1Value<SecretKeysList_t> secrets(asn_DEF_SecretKeysList);
    readList(CP15TestCard::kSKDF, secrets);
    ASSERT_EQ(3, secrets->list.count);
    // Key lengths in bits, in record order. The attributes and the length are reached through
    // pointers, so each record has to carry both.
    const long bits[] = {256, 128, 192};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(SecretKeyChoice_PR_genericSecretKey, secrets->list.array[i]->present);
        EXPECT_EQ(bits[i],
                  number(*secrets->list.array[i]->choice.genericSecretKey.subClassAttributes->keyLen));
    }

    CAsn1Value<FileSystem_t> system(asn_DEF_FileSystem);
    EXPECT_TRUE(CAsn1Codec::decode(read(CP15TestCard::kFileSystem), system));
    ASSERT_EQ(4, system->files.list.count);
    EXPECT_EQ("cardcf", text(&system->files.list.array[1]->name));
    ASSERT_EQ(2, system->directories.list.count);
    EXPECT_EQ("mscp", text(&system->directories.list.array[0]->name));
    EXPECT_EQ(10u, read(CP15TestCard::kCardCf).size());
}

// Runs the card's failure switches one after the other on one selection. Each step either clears
// the earlier script or sets one that takes effect first, so the order of the steps matters.
TEST_F(P15TestCard, ScriptedFailures)
{
    ASSERT_EQ(0u, module._selectDF("A000000063504B43532D3135"));
    CMemoryCard& memory = card.getCard();
    // Looked up once for the scripted failures; nothing uses this pointer after rebuild().
    CMemoryCard::Node* od = card.getFile(card.getDefaultApplication(), CP15TestCard::kEFOD);
    unsigned char buffer[4096];
    unsigned char* bytes = buffer;
    unsigned int length = sizeof(buffer);

    memory.denyRead(od);
    unsigned int size = 0;
    // Denying reads leaves selection alone: the file can still be selected, and only the read gets
    // the security status.
    ASSERT_EQ(0u, module._selectFile(CP15TestCard::kEFOD, size));
    EXPECT_EQ(CMemoryCardModule::kSecurity, module._readBinary(&bytes, &length));

    memory.clearFailures();
    memory.setShortRead(od, 5);
    // The length is both input and output, so it is set back to the full capacity before each read
    // that should succeed.
    length = sizeof(buffer);
    // A short read counts as success; only the returned length, 5, shows that data is missing.
    EXPECT_EQ(0u, module._readFile(CP15TestCard::kEFOD, &bytes, length, 0));
    EXPECT_EQ(5u, length);

    memory.setMissing(od);
    EXPECT_EQ(CMemoryCardModule::kNotFound, module._selectFile(CP15TestCard::kEFOD, size));

    memory.clearFailures();
    memory.setWritesDenied(true);
    // Selecting the file still works while writes are denied, so the refusal below comes from the
    // update itself.
    ASSERT_EQ(0u, module._selectFile(CP15TestCard::kCardCf, size));
    unsigned char data[2] = {1, 2};
    EXPECT_EQ(CMemoryCardModule::kSecurity, module._updateBinary(0, data, 2, 0));
    memory.setWritesDenied(false);
    // The file has 10 bytes, so two bytes at offset 8 fill its last two places, 8 and 9. The check
    // of content[9] finds the second byte, 2.
    EXPECT_EQ(0u, module._updateBinary(8, data, 2, 0));
    EXPECT_EQ(2, card.getFile(card.getDefaultApplication(), CP15TestCard::kCardCf)->content[9]);

    // A file longer than the caller's buffer is refused.
    length = 4;
    // The refusal comes as a status of its own, not as a read cut down to 4 bytes.
    EXPECT_EQ(CMemoryCardModule::kBufferTooSmall, module._readFile(CP15TestCard::kEFOD, &bytes, length, 0));

    // rebuild() brings back the built content and drops the script.
    memory.denyRead(od);
    card.rebuild();
    // Selects the default application anew, this time by its short file identifier.
    ASSERT_EQ(0u, module._selectDF("5015"));
    length = sizeof(buffer);
    EXPECT_EQ(0u, module._readFile(CP15TestCard::kEFOD, &bytes, length, 0));
}

TEST_F(P15TestCard, EntriesChangeTheBuiltFiles)
{
    // Drops the last of the four PINs, leaving 3 records after the rebuild.
    card.pins.pop_back();
    card.secretKeys.clear();
    card.rebuild();
    ASSERT_EQ(0u, module._selectDF("A000000063504B43532D3135"));
    CAsn1Value<AuthenticationObjectsList_t> pins(asn_DEF_AuthenticationObjectsList);
    readList(CP15TestCard::kAODF, pins);
    EXPECT_EQ(3, pins->list.count);
    // Without secret keys the file still exists but is empty: read() also expects the status to be
    // 0, so a missing file would fail here.
    EXPECT_TRUE(read(CP15TestCard::kSKDF).empty());
}

} // namespace
