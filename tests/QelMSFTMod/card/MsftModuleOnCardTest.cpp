// The minidriver module on the virtual minidriver card through the private
// pcscd: the PIV application, the discovery object and the SFI files in
// clear, and the card's file and container commands as the module sends them.
#include "Toolbox/PinHolder.h"
#include "card/MsftCardFixture.h"

using minidrivercard::CMinidriverCard;
using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;

namespace
{

// Checks what the module reads from the card and how the card answers its file and container
// commands, all without protected messages. SetUp supplies a file directory, cardcf and one data
// container; each test then selects the application itself. The first test only reads. The second
// creates, writes and deletes in a fixed sequence, where later counts build on earlier steps and
// the PIN is verified only after one deletion has been refused for want of it.
class MsftModuleOnCardTest : public MsftCardFixture
{
protected:
    void SetUp() override
    {
        MinidriverCardDescription description;
        Bytes directory(256, 0x00);
        directory[1] = 2;
        directory[4] = 0x03; // cardcf in SFI 3
        directory[6] = 0xFE;
        description.files[0x15] = directory;
        description.files[0x03] = Bytes{0x00, 0x06, 1, 2, 3, 4, 5, 6};
        description.dataContainers.push_back({0xFE0100, 0x0800, {0xFF, 0x01, 0xFF, 0x01}});
        description.piv.objects[0xFE0100] = opacitycard::tlv(0x53, Bytes{0x70, 0x01, 0x00});
        insert(description);
    }

    // A command with INS 87 is also counted when its class is neither 00 nor 10, the chained form;
    // class 80 would be reported, for example.
    bool anyProtected() const
    {
        for (const auto& r : m_card->getReceived())
            if (r.protectedCommand || (r.ins == 0x87 && r.cla != 0x00 && r.cla != 0x10))
                return true;
        return false;
    }
    static Bytes bytesOf(const CBuffer& buffer)
    {
        return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
    }
};

TEST_F(MsftModuleOnCardTest, ReadsTheLayoutInClear)
{
    ASSERT_EQ(m_module->_selectApplication(), 0u);
    ASSERT_EQ(m_module->instanciatePersoDesc(), 0u);
    EXPECT_EQ(m_module->getPinUsageBits(), 2u);
    EXPECT_EQ(m_module->getUserPinPolicy(), 0x14);
    CBuffer discovery;
    ASSERT_EQ(m_module->readDataObject(0x7E, discovery), 0u);
    EXPECT_EQ(bytesOf(discovery)[0], 0x7E);
    CBuffer directory;
    // The file is addressed by its SFI with the high bit set: 0x80 + 0x15 is 0x95.
    ASSERT_EQ(m_module->readFile(0x95, directory), 0u);
    EXPECT_EQ(bytesOf(directory), m_card->getFile(0x15));

    ASSERT_EQ(m_module->readKeyContainerDiscovery(), 0u);
    auto& keys = m_module->getMSFTPersoDesc()->getKeyContainers();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].keyReference, 0x01);
    EXPECT_EQ(keys[0].algorithm, 0x07);
    EXPECT_TRUE(keys[0].isKey);
    ASSERT_EQ(m_module->readContainerDiscovery(), 0u);
    ASSERT_EQ(m_module->getMSFTPersoDesc()->getDataContainers().size(), 1u);

    CK_TOKEN_INFO info;
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(info.firmwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.minor, 23);
    // The sum of CKF_RNG (1), CKF_LOGIN_REQUIRED (4), CKF_USER_PIN_INITIALIZED (8) and
    // CKF_TOKEN_INITIALIZED (0x400).
    EXPECT_EQ(info.flags, 0x40Du);
    EXPECT_FALSE(anyProtected());
}

TEST_F(MsftModuleOnCardTest, FileAndContainerCommands)
{
    ASSERT_EQ(m_module->_selectApplication(), 0u);
    MSFTCmdBuilder& builder = m_module->getBuilder();
    IReader* reader = m_module->getReader();
    // The return value of transmitAPDU covers the exchange alone. The card's status word is handed
    // back, so a refusal can be compared like a success.
    auto send = [&](CAPDUCommand command)
    {
        CAPDUResponse response;
        CAPDUResponse status;
        EXPECT_EQ(reader->transmitAPDU(command, response, status, 0, false, true), 0u);
        return static_cast<unsigned int>(status.GetStatus());
    };
    EXPECT_EQ(send(builder.CreateFile(5, 0x0100, 0xFF, 0x02, 0xFF, 0x02)), 0x9000u);
    // The SFI is taken by now, and 6A89 says that the file already exists.
    EXPECT_EQ(send(builder.CreateFile(5, 0x0100, 0xFF, 0x02, 0xFF, 0x02)), 0x6A89u);
    const Bytes content{0x00, 0x02, 0xAB, 0xCD};
    ASSERT_EQ(m_module->writeFile(0x85, CBuffer(content.data(), 4)), 0u);
    // Writes a single 00 at offset 3, over the CD; the file keeps the length 0x0100 it was created
    // with.
    ASSERT_EQ(m_module->updateFile(0x85, 0x03, CBuffer(content.data(), 1)), 0u);
    CBuffer read;
    ASSERT_EQ(m_module->readFile(0x85, read), 0u);
    ASSERT_EQ(read.GetLength(), 0x100);
    EXPECT_EQ(Bytes(read.GetLPBYTE(), read.GetLPBYTE() + 4), (Bytes{0x00, 0x02, 0xAB, 0x00}));
    EXPECT_EQ(m_module->deleteFile(static_cast<unsigned char>(0x85)), 0u);
    EXPECT_FALSE(m_card->hasFile(5));
    // Gone: the read fails, nothing more is sent.
    m_card->clearReceived();
    // A file that is already gone counts as deleted. The one command received is the read.
    EXPECT_EQ(m_module->deleteFile(static_cast<unsigned char>(0x85)), 0u);
    EXPECT_EQ(m_card->getReceived().size(), 1u);

    // The container commands below go out with class 80.
    builder.SetDefaultClassId(0x80);
    EXPECT_EQ(send(builder.CreateKeyContainer(0x05)), 0x9000u);
    EXPECT_EQ(send(builder.CreateContainer(0xFE0101, 0x0400, 0xFF, 0x02, 0xFF, 0x02)), 0x9000u);
    // The profile is built after the container was created, so the discovery that follows has to
    // find it on the card.
    ASSERT_EQ(m_module->instanciatePersoDesc(), 0u);
    ASSERT_EQ(m_module->readKeyContainerDiscovery(), 0u);
    auto& keys = m_module->getMSFTPersoDesc()->getKeyContainers();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[3].keyReference, 0x05);
    // The container exists but no key was ever put into it.
    EXPECT_FALSE(keys[3].isKey);
    ASSERT_EQ(m_module->readContainerDiscovery(), 0u);
    EXPECT_EQ(m_module->getMSFTPersoDesc()->getDataContainers().size(), 2u);

    // DELETE DATA removes what the last GET DATA named, once the user is known.
    CBuffer object;
    ASSERT_EQ(m_module->readDataObject(0xFE0100, object), 0u);
    EXPECT_EQ(m_module->deleteData(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    PinHolder pin("123456", 6);
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 6, nullptr), 0u);
    // The object is read again after the PIN commands, so that it is the last one named when
    // deleteData runs.
    ASSERT_EQ(m_module->readDataObject(0xFE0100, object), 0u);
    EXPECT_EQ(m_module->deleteData(), 0u);
    EXPECT_EQ(m_module->readDataObject(0xFE0100, object), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    // The container FE0101 created above is the one that remains.
    EXPECT_EQ(m_card->getDataContainers().size(), 1u);

    // More than 4 KB of command data is refused.
    Bytes big(4097, 0x11);
    // The exchange itself succeeds, and the card answers 6700, wrong length.
    EXPECT_EQ(send(CAPDUCommand(0x00, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(big.size()), big.data())),
              0x6700u);
    // Covers the commands received since clearReceived above.
    EXPECT_FALSE(anyProtected());
}

} // namespace
