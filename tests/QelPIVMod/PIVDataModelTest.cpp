/*
 * Pins the contents of the PIV data model's lookup tables: key containers, data containers, PACS
 * objects, credentials and keys, each with its tags, labels and access conditions. A fresh,
 * default-constructed model serves each fixture test, and its tables are read straight away
 * without a card or a loading step. Lookups that return a description give a null pointer for an
 * unknown number, while those that translate between tags and container identifiers give 0. The
 * last test needs no model and checks the access condition value type alone.
 */
#include <gtest/gtest.h>

#include "PIVLibrary/PIVDataModel.h"
#include "TestHex.h"

namespace
{

class PIVDataModelTest : public ::testing::Test
{
protected:
    PIVDataModel model;
};

TEST_F(PIVDataModelTest, KeyContainersByReference)
{
    struct Row
    {
        int keyReference;
        unsigned int containerId, tag;
        bool retired;
        unsigned char useContact, useContactless;
        const wchar_t* privateKeyLabel;
    };
    // The retired rows are the two ends of one run, so they check its arithmetic: from 0x82 to
    // 0x95 is 19 steps, and adding 19 to container 0x1001 and tag 0x5FC10D gives 0x1014 and
    // 0x5FC120.
    const Row rows[] = {
        {0x9A, 0x0101, 0x5FC105, false, 0x02, 0x12, L"Private Key for PIV Authentication"},
        {0x9C, 0x0100, 0x5FC10A, false, 0x05, 0x15, L"Private Key for Digital Signature"},
        {0x9D, 0x0102, 0x5FC10B, false, 0x02, 0x12, L"Private Key for Key Management"},
        {0x9E, 0x0500, 0x5FC101, false, 0xFF, 0xFF, L"Private Key for Card Authentification"},
        {0x82, 0x1001, 0x5FC10D, true, 0x02, 0x12, L"Private Key for Key Management 1"},
        {0x95, 0x1014, 0x5FC120, true, 0x02, 0x12, L"Private Key for Key Management 20"},
        // The Opacity container, not a PIN reference.
        {0x80, 0x7F21, 0x7F21, false, 0x00, 0x00, L"Private Key for Opacity"},
    };
    for (const Row& r : rows)
    {
        const KeyContainerDescription* row = model.getKeyContainerDescription(r.keyReference);
        ASSERT_NE(row, nullptr) << std::hex << r.keyReference;
        EXPECT_EQ(row->getContainerId(), r.containerId);
        EXPECT_EQ(row->getTag(), r.tag);
        EXPECT_EQ(row->isRetired(), r.retired);
        EXPECT_EQ(row->getUse(false), r.useContact);
        EXPECT_EQ(row->getUse(true), r.useContactless);
        EXPECT_EQ(row->getPrivateKeyLabel(), r.privateKeyLabel);
        // Compares addresses, not contents: both lookups must lead to the same row object.
        EXPECT_EQ(model.getKeyContainerDescriptionWithContainerID(r.containerId), row);
    }
    // 25 is the four keys 9A, 9C, 9D and 9E, the twenty retired ones from 0x82 to 0x95, and the
    // Opacity row. The null checks that follow use 0x9B, a gap between keys, and 0x96, one past
    // the retired range.
    EXPECT_EQ(model.getKeyContainers().size(), 25u);
    EXPECT_EQ(model.getKeyContainerDescription(0x9B), nullptr);
    EXPECT_EQ(model.getKeyContainerDescription(0x96), nullptr);
    EXPECT_EQ(model.getKeyContainerDescription(0x9A)->getRsaUsage(), 0x4B0u);
    EXPECT_EQ(model.getKeyContainerDescription(0x9D)->getEcUsage(), 0x800u);
    EXPECT_EQ(model.getKeyContainerDescription(0x95)->getCertificateLabel(),
              L"Retired X.509# Certificate for Key Management 20");
    EXPECT_EQ(model.getKeyContainerDescription(0x94)->getCertificateLabel(),
              L"Retired X.509 Certificate for Key Management 19");
}

TEST_F(PIVDataModelTest, ContainerIdentifiersAndTags)
{
    EXPECT_EQ(model.getTagFromKeyContainerID(0x1014), 0x5FC120u);
    // A key reference is no container identifier.
    EXPECT_EQ(model.getTagFromKeyContainerID(0x9A), 0u);
    EXPECT_EQ(model.getTagFromContainerID(0x3000), 0x5FC102u);
    // The search runs in both directions over the data containers, and 0 means no match, so 0
    // can't serve as a real tag or identifier.
    EXPECT_EQ(model.getContainerIDFromTag(0x7E), 0x6050u);
    // Certificate tags belong to the key containers.
    EXPECT_EQ(model.getContainerIDFromTag(0x5FC105), 0u);
    EXPECT_EQ(model.getTagFromContainerID(0x0101), 0u);
}

TEST_F(PIVDataModelTest, DataContainersPacsAndCredentialsAreSeparateLists)
{
    // The same tag must miss in one list and hit in the other, so a caller has to know which kind
    // of object it looks for.
    EXPECT_EQ(model.getDataContainerDescription(0x1A), nullptr);
    const DataContainerDescription* pacs = model.getPacsDescription(0x1A);
    ASSERT_NE(pacs, nullptr);
    EXPECT_EQ(pacs->name, L"PACS Diversifier");
    EXPECT_EQ(pacs->getWrite(true), 0x07);
    EXPECT_EQ(model.getPacsDescription(0x5FC102), nullptr);

    const DataContainerDescription* facial = model.getDataContainerDescription(0x5FC108);
    ASSERT_NE(facial, nullptr);
    EXPECT_EQ(facial->name, L"Cardholder Facial Image");
    EXPECT_EQ(facial->getRead(false), 0x01);
    // The two interfaces have separate conditions: this image is readable by contact under rule
    // 0x01 but not at all over the air.
    EXPECT_EQ(facial->getRead(true), AccessCondition::never);
    EXPECT_EQ(model.getDataContainers().size(), 14u);

    const CredentialDescription* moc = model.getCredentialDescription(0x50000021);
    ASSERT_NE(moc, nullptr);
    EXPECT_EQ(moc->label, L"Cardholder MOC");
    EXPECT_EQ(moc->kind, 1);
    EXPECT_EQ(model.getCredentialDescription(0x50000082)->tries, 2);
    EXPECT_EQ(model.getCredentialDescription(0x50000003), nullptr);

    const KeyDescription* key = model.getKeyDescription(0x9B);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->label, L"PIV Authentication Key");
    EXPECT_EQ(key->useContactless, 0x10);
    EXPECT_EQ(model.getKeyDescription(0x9A), nullptr);
}

TEST_F(PIVDataModelTest, ObjectIdentifiersAreDerValuesWithAClosingZero)
{
    // The DER bytes follow from the dotted form: 2 and 16 join as 2*40+16 = 0x60, 840 = 6*128+72
    // becomes 86 48, and 219 = 128+91 becomes 81 5B. The last arc, 0, is a byte of its own, so the
    // stored value ends in two zeros.
    const DataContainerDescription* ccc = model.getDataContainerDescription(0x5FC107);
    ASSERT_NE(ccc, nullptr);
    // 2.16.840.1.101.3.7.1.219.0
    EXPECT_EQ(ccc->objectId, velkatest::fromHex("60 86 48 01 65 03 07 01 81 5B 00 00"));
    // Drops just the closing zero, 12 bytes to 11; the zero before it is the last arc and must
    // stay.
    EXPECT_EQ(ccc->getObjectIdBytes(), velkatest::fromHex("60 86 48 01 65 03 07 01 81 5B 00"));
    // 2.16.840.1.101.3.7.2.144.0
    EXPECT_EQ(model.getDataContainerDescription(0x5FC106)->getObjectIdBytes(),
              velkatest::fromHex("60 86 48 01 65 03 07 02 81 10 00"));
    // Here the stored value is simply the two tag bytes and the closing zero, so it isn't a DER
    // object identifier like the ones above.
    EXPECT_EQ(model.getDataContainerDescription(0x3FF3)->objectId, velkatest::fromHex("3F F3 00"));
}

TEST_F(PIVDataModelTest, PrivateKeyLabelMatchesExactly)
{
    // The spelling in the table is the lookup key, so correcting it there would make this search
    // return null. Case counts as well.
    EXPECT_EQ(model.getKeyContainerDescriptionWithPrivateKeyLabel(L"Private Key for Card Authentification"),
              model.getKeyContainerDescription(0x9E));
    EXPECT_EQ(model.getKeyContainerDescriptionWithPrivateKeyLabel(L"Private Key for Card Authentication"),
              nullptr);
    EXPECT_EQ(model.getKeyContainerDescriptionWithPrivateKeyLabel(L"private key for card authentification"),
              nullptr);
}

TEST_F(PIVDataModelTest, EmptyLabelsGetDefaultsNamingTheReference)
{
    // The four empty strings are the labels. Each default is built from the key reference in
    // decimal: 0x9A is 154.
    KeyContainerDescription row(0x0101, 0x9A, 0x5FC105, L"", L"", L"", L"", 0, 0, 0x02, 0x12, 0x06, 0x16,
                                false);
    EXPECT_EQ(row.getCertificateLabel(), L"Certificate 154");
    EXPECT_EQ(row.getPublicKeyLabel(), L"Public Key 154");
    EXPECT_EQ(row.getPrivateKeyLabel(), L"Private Key 154");
    EXPECT_EQ(row.getContainerLabel(), L"Container 154");
    // A row that fell back to the default would mean that its label is missing from the table.
    for (const KeyContainerDescription& r : model.getKeyContainers())
        EXPECT_NE(r.getCertificateLabel(), L"Certificate " + std::to_wstring(r.getKeyReference()));
}

TEST(AccessConditionTest, RuleAndContactlessBit)
{
    EXPECT_EQ(AccessCondition::never, 0x00);
    EXPECT_EQ(AccessCondition::always, 0xFF);
    // The rule is what remains when the contactless bit 0x10 is taken off: 0x15 gives 0x05.
    EXPECT_EQ(AccessCondition(0x15).getRule(), 0x05);
}

} // namespace
