// What the minidriver profile takes from the card's description objects and
// its logical card view.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

class MSFTDiscoveryTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        ASSERT_EQ(bindProfile(), 0u);
        profile = module.getMSFTPersoDesc();
    }

    MSFTPersonalisationDesc* profile = nullptr;
};

TEST_F(MSFTDiscoveryTest, TagBaseFromItsObject)
{
    const struct
    {
        const char* answer;
        uint32_t base;
    } rows[] = {
        {"53 0B 00 00 00 00 00 00 00 00 FD 02 00 90 00", 0xFD0200},
        // Shorter than 13 bytes, or not readable: the base stays.
        {"53 0A 00 00 00 00 00 00 00 00 FD 02 90 00", 0xFE0100},
        {"6A 82", 0xFE0100},
    };
    for (const auto& row : rows)
    {
        profile->setTagBase(0xFE0100);
        reader.answer("00 CB 3F FF 05 5C 03 FE 00 00", row.answer);
        profile->readTagBase();
        EXPECT_EQ(profile->getTagBase(), row.base) << row.answer;
    }
}

TEST_F(MSFTDiscoveryTest, ObjectsIndexIsTheContainerDiscovery)
{
    reader.answer(GET_CONTAINERS, "53 12 FE 01 00 08 00 FF 02 FF 02 FE 01 01 04 00 FF 02 FF 02 90 00");
    ASSERT_EQ(profile->readObjectsIndex(), 0u);
    ASSERT_EQ(profile->getDataContainers().size(), 2u);
    EXPECT_EQ(profile->getDataContainers()[1].tag, 0xFE0101u);
}

TEST_F(MSFTDiscoveryTest, TokenInfoCarriesNoLabel)
{
    CK_TOKEN_INFO info;
    std::memset(&info, 'x', sizeof(info));
    EXPECT_EQ(profile->readTokenInfo(&info), 0u);
    EXPECT_EQ(info.flags, 0u);
    for (unsigned char c : info.label)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(info.manufacturerID[0], 'x');
}

TEST_F(MSFTDiscoveryTest, PrivateKeyById)
{
    CLogicalCardView* view = profile->getLogicalCardView();
    const unsigned char one = 0x01;
    const unsigned char two = 0x02;
    // A public key with the same CKA_ID comes first and is passed over.
    MSFTRSAPublicKey* publicKey = new MSFTRSAPublicKey(&module);
    publicKey->setID(CBuffer(&one, 1));
    CRSAPrivateKey* first = new CRSAPrivateKey(&module);
    first->setID(CBuffer(&one, 1));
    CRSAPrivateKey* second = new CRSAPrivateKey(&module);
    second->setID(CBuffer(&two, 1));
    view->addObject(publicKey);
    view->addObject(first);
    view->addObject(second);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(&one, 1)), first);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(&two, 1)), second);
    const unsigned char longer[2] = {0x01, 0x00};
    EXPECT_EQ(profile->findPrivateKey(CBuffer(longer, 2)), nullptr);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(0)), nullptr);
}

TEST_F(MSFTDiscoveryTest, UseAndUpdateConditionsOfTheKeys)
{
    const struct
    {
        unsigned char condition;
        bool isPrivate;
        bool modifiable;
    } rows[] = {
        {0x02, true, true},   {0x12, true, true},  {0x18, true, true},   {0x06, false, true},
        {0x16, false, true},  {0xFF, false, true}, {0x00, false, false}, {0x07, false, false},
        {0x17, false, false}, {0x01, true, true},  {0x05, true, true},   {0x09, false, true},
    };
    for (const auto& row : rows)
    {
        const AccessCondition condition(row.condition);
        EXPECT_EQ(condition.requiresLogin(), row.isPrivate) << int(row.condition);
        EXPECT_EQ(!condition.forbidsModification(), row.modifiable) << int(row.condition);
    }
}

} // namespace
