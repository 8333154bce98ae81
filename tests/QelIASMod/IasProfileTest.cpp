// The IAS-ECC layout profile over the virtual IAS-ECC card: EF.DIR
// locations, PIN state, unblocking and devalidation, token information,
// the main-data files and the card-side cache identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "P15Objects/CDirRecordList.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;

namespace
{

class IasProfileCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadIasSettings(""));
        m_image = CIasCardImage::makeDefault();
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_wire = std::make_unique<CCardWire>(*m_card);
        m_module = std::make_unique<CIASCardModule>();
        m_module->setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        m_module->setReader(m_wire.get());
        m_profile = new CIASPersonalisationDesc(m_module.get());
        m_module->setPersoDesc(m_profile);
    }
    void TearDown() override { m_module.reset(); }

    std::string wire() const
    {
        std::string out;
        for (const Bytes& c : m_wire->wire)
            out += hexOf(c) + "\n";
        return out;
    }

    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<CCardWire> m_wire;
    std::unique_ptr<CIASCardModule> m_module;
    CIASPersonalisationDesc* m_profile = nullptr;
};

TEST_F(IasProfileCardTest, ReadsTheCardsTokenInformation)
{
    ASSERT_EQ(m_profile->initialize(m_module.get(), 0), 0u) << wire();
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(m_profile->readTokenInfo(&info), 0u) << wire();
}

} // namespace
