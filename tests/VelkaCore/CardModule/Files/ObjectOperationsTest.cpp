// Container, signature, decryption and object operations of the module
// base: null inputs, unknown containers and the cryptogram's byte order.
#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "module/CTestCardModule.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Works on a module whose view has no containers or objects, with a reader that records what is
// sent, so a refusal can be shown to happen before the card is involved.
class ObjectOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
    }

    CFakeReader reader;
    CTestCardModule module;
};

// Each call lacks its key, container or object and has to return before a transaction begins.
TEST_F(ObjectOperations, MissingKeysAndContainersAreRefusedBeforeTheCard)
{
    unsigned char out[16];
    unsigned int outLength = sizeof(out);
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(module.signData(nullptr, data, 4, out, &outLength),
              static_cast<unsigned int>(SCARD_E_NO_KEY_CONTAINER));
    unsigned int length = 4;
    EXPECT_EQ(module.rsadecrypt(nullptr, data, &length, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(module.deleteContainer(static_cast<unsigned char>(7), 0),
              static_cast<unsigned int>(SCARD_E_NO_KEY_CONTAINER));
    // Removing a null object counts as success, unlike the missing key or container above. The
    // cast gives the null its type so that one overload is chosen.
    EXPECT_EQ(module.removeObject(static_cast<CCardObject*>(nullptr)), 0u);
    EXPECT_EQ(reader.beginCalls(), 0);
    EXPECT_TRUE(reader.commands().empty());
}

TEST_F(ObjectOperations, SignsWithRsaPkcsAndDecryptsTheReversedCryptogram)
{
    CFakePrivateKey key(&module);
    unsigned char block[3] = {0xAA, 0xBB, 0xCC};
    unsigned char out[16] = {};
    unsigned int outLength = sizeof(out);
    ASSERT_EQ(module.signData(&key, block, 3, out, &outLength), 0u);
    ASSERT_EQ(key.signInitMechanisms().size(), 1u);
    EXPECT_EQ(key.signInitMechanisms()[0], static_cast<unsigned int>(CKM_RSA_PKCS));
    ASSERT_EQ(key.signBlocks().size(), 1u);
    // The block to sign reaches the key in the order the caller gave it; only decryption turns the
    // bytes round.
    EXPECT_EQ(key.signBlocks()[0].GetVector(), (std::vector<unsigned char>{0xAA, 0xBB, 0xCC}));

    unsigned char cryptogram[4] = {0x04, 0x03, 0x02, 0x01};
    unsigned int length = 4;
    unsigned long mechanism[2] = {CKM_RSA_PKCS, 0};
    ASSERT_EQ(module.rsadecrypt(&key, cryptogram, &length, mechanism), 0u);
    ASSERT_EQ(key.decryptBlocks().size(), 1u);
    // The caller passes 04 03 02 01 and the key receives 01 02 03 04, so the reversal is done in
    // the module and a key object must not do it again.
    EXPECT_EQ(key.decryptBlocks()[0].GetVector(), (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(reader.depth(), 0);
}

} // namespace
