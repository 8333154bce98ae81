// cardcf, mscp/cmapfile and mkci on the virtual minidriver card through the
// private pcscd: what one module writes for a container, another reads back.
#include "LogicalCardView/CKeyContainer.h"
#include "card/MsftCardFixture.h"

#include <cstring>

using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;

namespace
{

// Writes the records of one container through a first module, reads them back through a second one
// on the same reader, and compares both with the bytes the virtual card holds. Each profile has to
// be built and its file directory read before the other files are used. The container is then
// removed, and the files must be all zero again.
const std::size_t kRecord = MsftCardFixture::kCMapRecord;

class MsftCardFilesOnCardTest : public MsftCardFixture
{
protected:
    void SetUp() override
    {
        MinidriverCardDescription description;
        addContainerFiles(description);
        insert(description);
    }
    static Bytes bytesOf(const CBuffer& buffer)
    {
        return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
    }
};

TEST_F(MsftCardFilesOnCardTest, ContainerFilesReadBackAsWritten)
{
    ASSERT_EQ(m_module->instanciatePersoDesc(), 0u);
    MSFTPersonalisationDesc* profile = m_module->getMSFTPersoDesc();
    ASSERT_EQ(profile->readFileDirectory(), 0u);
    CKeyContainer container(nullptr, 1, 2048);
    container.setName("{5EC1}");
    container.createKeyPair(2, 2048, nullptr, nullptr);
    ASSERT_EQ(profile->updateCMapFile(1, &container), 0u);
    ASSERT_EQ(profile->updateMkciFile(0, 2), 0u);

    MSFTCardModule reading;
    reading.setReader(m_reader);
    ASSERT_EQ(reading.instanciatePersoDesc(), 0u);
    MSFTPersonalisationDesc* other = reading.getMSFTPersoDesc();
    ASSERT_EQ(other->readFileDirectory(), 0u);
    // The first profile read the directory before it wrote mkci, so its own copy must have
    // followed that write.
    EXPECT_EQ(other->getFileDirectory(), profile->getFileDirectory());
    EXPECT_EQ(other->getFileDirectory(), m_card->getFile(0x15));

    ASSERT_EQ(other->readCMapFile(), 0u);
    EXPECT_EQ(bytesOf(other->getCMapFile()), m_card->getFile(0x05));
    EXPECT_EQ(other->getCMapRecordsInUse(), 1u);
    const Bytes cmap = bytesOf(other->getCMapFile());
    EXPECT_EQ(cmap[0], 0x00);
    // 00 A8 is 168, the length of one record.
    EXPECT_EQ(cmap[1], 0xA8);
    EXPECT_EQ(std::memcmp(cmap.data() + 2, "{5EC1}", 6), 0);
    EXPECT_EQ(cmap[2 + 160], 0x03);
    EXPECT_EQ(cmap[2 + 162], 0x00);
    // The size is stored low byte first: 00 08 is 0x0800, the 2048 bits of the key pair.
    EXPECT_EQ(cmap[2 + 163], 0x08);

    // The card started without an mkci entry; the first module's write added it.
    EXPECT_EQ(other->getMkciSFI(), 0x06);
    ASSERT_EQ(other->readMkciFile(), 0u);
    // mkci counts containers from 0, the cmapfile calls from 1.
    EXPECT_EQ(other->getMkci().getMap(), (std::map<uint32_t, uint32_t>{{0, 2}}));
    const Bytes mkci = m_card->getFile(0x06);
    ASSERT_EQ(mkci.size(), 44u);
    EXPECT_EQ(Bytes(mkci.begin(), mkci.begin() + 4), (Bytes{0x00, 0x02, 0x00, 0x02}));

    CBuffer cardcf;
    ASSERT_EQ(reading.readFile(0x83, cardcf), 0u);
    // After the length 00 06, the two counters have moved by one, low byte first: 05 00 became 06
    // 00, and FF 00 carried over to 00 01.
    EXPECT_EQ(bytesOf(cardcf), (Bytes{0x00, 0x06, 0x01, 0x00, 0x06, 0x00, 0x00, 0x01}));

    // Removing the container again leaves an empty map and file.
    ASSERT_EQ(profile->updateCMapFile(1, nullptr), 0u);
    // The value 0 drops the entry instead of storing a zero for container 0.
    ASSERT_EQ(profile->updateMkciFile(0, 0), 0u);
    ASSERT_EQ(other->readCMapFile(), 0u);
    EXPECT_EQ(other->getCMapRecordsInUse(), 0u);
    EXPECT_EQ(m_card->getFile(0x05), Bytes(2 + 20 * kRecord, 0x00));
    ASSERT_EQ(other->readMkciFile(), 0u);
    EXPECT_EQ(other->getMkci().size(), 0u);
    EXPECT_EQ(m_card->getFile(0x06), Bytes(44, 0x00));
}

} // namespace
