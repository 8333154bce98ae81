/*
 * Checks the ASN.1 types of the key container record and of the file system description by
 * building, encoding and decoding them with the asn1c runtime. Hand-written byte arrays are the
 * reference: values are decoded from them, their members read, and in some tests the result is
 * encoded again and compared. Decoded owns what the decoder allocates, while a test that builds a
 * structure itself must also free it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "TestHex.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/FileSystem.h"

namespace
{

using velkatest::Bytes;

// The record of a container with index 0, flags 3 and one exchange key
// (CKA_ID 0x45, specification 1).
const Bytes kExtendedRecord = {0x30, 0x10, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45,
                               0x02, 0x01, 0x01, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03};
// The same keys in the older form: the bare list.
const Bytes kOldRecord = {0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x01};

template <typename T> struct Decoded
{
    explicit Decoded(asn_TYPE_descriptor_t& type) : type(type) {}
    // Needed after a failed decode too, since the decoder can leave a partly filled structure
    // behind.
    ~Decoded() { ASN_STRUCT_FREE(type, value); }
    // The null value makes ber_decode allocate the structure and store its address there. Use a
    // new object for each input, or a second call would decode into the first structure.
    bool decode(const Bytes& bytes)
    {
        asn_dec_rval_t result =
            ber_decode(nullptr, &type, reinterpret_cast<void**>(&value), bytes.data(), bytes.size());
        return result.code == RC_OK;
    }
    asn_TYPE_descriptor_t& type;
    T* value = nullptr;
};

// Gives an empty vector when encoding fails, which includes output of more than 4096 octets, so
// the comparison with a non-empty record fails as well.
Bytes encode(asn_TYPE_descriptor_t& type, void* value)
{
    Bytes out(4096);
    asn_enc_rval_t result = der_encode_to_buffer(&type, value, out.data(), out.size());
    if (result.encoded < 0)
        return Bytes();
    out.resize(static_cast<size_t>(result.encoded));
    return out;
}

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns long.
long integerValue(const INTEGER_t* value)
{
    long number = -1;
    EXPECT_EQ(0, asn_INTEGER2long(value, &number));
    return number;
}

TEST(ContainerRecordSchema, BuiltRecordEncodesAsTheKnownBytesAndDecodesBack)
{
    // calloc matches the free() behind ASN_STRUCT_FREE, and zeroed memory leaves the optional
    // pointers null, which means absent. ecdhKey stays null here, so no 82 element is written.
    CSPKeyContainerIdsExtended_t* record =
        static_cast<CSPKeyContainerIdsExtended_t*>(std::calloc(1, sizeof(CSPKeyContainerIdsExtended_t)));
    CSPKeyContainerId_t* entry =
        static_cast<CSPKeyContainerId_t*>(std::calloc(1, sizeof(CSPKeyContainerId_t)));
    ASSERT_EQ(0, OCTET_STRING_fromBuf(&entry->keyId, "\x45", 1));
    ASSERT_EQ(0, asn_long2INTEGER(&entry->keySpec, 1));
    // The list takes over entry, so freeing record below frees it as well.
    ASSERT_EQ(0, asn_set_add(&record->listOfKeys.list, entry));
    record->index = static_cast<INTEGER_t*>(std::calloc(1, sizeof(INTEGER_t)));
    record->dwFlags = static_cast<INTEGER_t*>(std::calloc(1, sizeof(INTEGER_t)));
    // Presence depends on the pointer and not on the value: index 0 is still written, as 80 01 00.
    ASSERT_EQ(0, asn_long2INTEGER(record->index, 0));
    ASSERT_EQ(0, asn_long2INTEGER(record->dwFlags, 3));

    EXPECT_EQ(kExtendedRecord, encode(asn_DEF_CSPKeyContainerIdsExtended, record));
    ASN_STRUCT_FREE(asn_DEF_CSPKeyContainerIdsExtended, record);

    Decoded<CSPKeyContainerIdsExtended_t> decoded(asn_DEF_CSPKeyContainerIdsExtended);
    ASSERT_TRUE(decoded.decode(kExtendedRecord));
    ASSERT_EQ(1, decoded.value->listOfKeys.list.count);
    const CSPKeyContainerId_t* key = decoded.value->listOfKeys.list.array[0];
    EXPECT_EQ(Bytes({0x45}), Bytes(key->keyId.buf, key->keyId.buf + key->keyId.size));
    EXPECT_EQ(1, integerValue(&key->keySpec));
    EXPECT_EQ(0, integerValue(decoded.value->index));
    EXPECT_EQ(3, integerValue(decoded.value->dwFlags));
    EXPECT_EQ(nullptr, decoded.value->ecdhKey);
    EXPECT_EQ(kExtendedRecord, encode(asn_DEF_CSPKeyContainerIdsExtended, decoded.value));
}

// With kOldRecord the extended type takes 30 06 as its list and then needs tag 30 for the first
// entry, but finds 04, the key id.
TEST(ContainerRecordSchema, OldFormFailsAsExtendedAndDecodesAsTheBareList)
{
    Decoded<CSPKeyContainerIdsExtended_t> extended(asn_DEF_CSPKeyContainerIdsExtended);
    EXPECT_FALSE(extended.decode(kOldRecord));

    Decoded<CSPKeyContainerIds_t> old(asn_DEF_CSPKeyContainerIds);
    ASSERT_TRUE(old.decode(kOldRecord));
    ASSERT_EQ(1, old.value->list.count);
    EXPECT_EQ(1, integerValue(&old.value->list.array[0]->keySpec));
}

TEST(ContainerRecordSchema, OptionalMembersAreAbsentOrKeptAsWritten)
{
    // Only the list: index and flags absent.
    Decoded<CSPKeyContainerIdsExtended_t> listOnly(asn_DEF_CSPKeyContainerIdsExtended);
    ASSERT_TRUE(listOnly.decode({0x30, 0x0A, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x01}));
    EXPECT_EQ(nullptr, listOnly.value->index);
    EXPECT_EQ(nullptr, listOnly.value->dwFlags);

    // ecdhKey decodes; a two-byte key specification keeps its octets.
    const Bytes withEcdh = {0x30, 0x14, 0x30, 0x09, 0x30, 0x07, 0x04, 0x01, 0x45, 0x02, 0x02, 0x00,
                            0x02, 0x80, 0x01, 0x01, 0x81, 0x01, 0x01, 0x82, 0x01, 0x06, 0xAA};
    Decoded<CSPKeyContainerIdsExtended_t> ecdh(asn_DEF_CSPKeyContainerIdsExtended);
    ASSERT_TRUE(ecdh.decode(withEcdh)); // the trailing octet is not part of the element
    ASSERT_NE(nullptr, ecdh.value->ecdhKey);
    EXPECT_EQ(6, integerValue(ecdh.value->ecdhKey));
    // The contents 00 02 stay two octets and are not shortened to 02.
    EXPECT_EQ(2, ecdh.value->listOfKeys.list.array[0]->keySpec.size);

    // A tag the record does not know fails the whole record.
    Decoded<CSPKeyContainerIdsExtended_t> unknownTag(asn_DEF_CSPKeyContainerIdsExtended);
    // The tags 80, 81 and 82 belong to index, dwFlags and ecdhKey, so 83 is the first one without
    // a member.
    EXPECT_FALSE(unknownTag.decode({0x30, 0x05, 0x30, 0x00, 0x83, 0x01, 0x01}));
}

TEST(FileSystemSchema, EmptyListsEncodeAsSixOctets)
{
    // Neither list is optional: an empty one still takes two octets, 30 00, which gives the outer
    // length 4.
    FileSystem_t value = {};
    EXPECT_EQ(Bytes({0x30, 0x04, 0x30, 0x00, 0x30, 0x00}), encode(asn_DEF_FileSystem, &value));
    // The structure itself is on the stack, so only what hangs from it may be freed.
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_FileSystem, &value);
}

TEST(FileSystemSchema, FileEntryKeepsUnknownAttributeBitsAndAccessConditions)
{
    // files: one EF "cardcf", efid 0xA010, userReadWrite, att 3 bits in use
    // of a 2-octet BIT STRING, size 6; directories: DF "mscp" with no files.
    const Bytes description = {0x30, 0x2C, 0x30, 0x19, 0x30, 0x17, 0x0C, 0x06, 'c',  'a',  'r',  'd',
                               'c',  'f',  0x04, 0x02, 0xA0, 0x10, 0x0A, 0x01, 0x05, 0x03, 0x03, 0x05,
                               0xFF, 0xE0, 0x02, 0x01, 0x06, 0x30, 0x0F, 0x30, 0x0D, 0x0C, 0x04, 'm',
                               's',  'c',  'p',  0x04, 0x00, 0x0A, 0x01, 0x02, 0x30, 0x00};
    // Sizes must add up for the example itself.
    ASSERT_EQ(description.size(), static_cast<size_t>(description[1]) + 2);

    Decoded<FileSystem_t> decoded(asn_DEF_FileSystem);
    ASSERT_TRUE(decoded.decode(description));
    ASSERT_EQ(1, decoded.value->files.list.count);
    const EF_t* file = decoded.value->files.list.array[0];
    EXPECT_EQ(5, integerValue(&file->efAccessCondition));
    EXPECT_EQ(6, integerValue(&file->fileSize));
    // The octet 05 after the length counts unused bits: FF E0 holds 16, so 11 are in use, three of
    // them in the last octet.
    EXPECT_EQ(5, file->att.bits_unused);
    ASSERT_EQ(1, decoded.value->directories.list.count);
    EXPECT_EQ(2, integerValue(&decoded.value->directories.list.array[0]->dfAccessCondition));
    EXPECT_EQ(description, encode(asn_DEF_FileSystem, decoded.value));
}

} // namespace
