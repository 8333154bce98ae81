// The minidriver module bound to a virtual minidriver card in the private
// pcscd's reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "Reader/CPCSCReader.h"
#include "cards/minidriver/CMinidriverCard.h"

class MsftCardFixture : public ::testing::Test
{
public:
    static constexpr std::size_t kCMapRecord = 168;
    // The file directory of SFI 0x15 with cardcf (SFI 03) and mscp/cmapfile
    // (SFI 05, twenty empty records).
    static void addContainerFiles(minidrivercard::MinidriverCardDescription& description)
    {
        pcsctest::Bytes directory(256, 0x00);
        const pcsctest::Bytes entries{0x03, 0x00, 0xFE, 0x00, 0x05, 0x00, 0xFB, 0x00};
        directory[1] = 2;
        std::copy(entries.begin(), entries.end(), directory.begin() + 4);
        description.files[0x15] = directory;
        description.files[0x03] = pcsctest::Bytes{0x00, 0x06, 0x01, 0x00, 0x05, 0x00, 0xFF, 0x00};
        description.files[0x05] = pcsctest::Bytes(2 + 20 * kCMapRecord, 0x00);
    }

protected:
    // Inserts the card, opens the reader and binds a new module to it.
    void insert(const minidrivercard::MinidriverCardDescription& description)
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<minidrivercard::CMinidriverCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        m_module = std::make_unique<MSFTCardModule>();
        m_module->setReader(m_reader);
    }
    // Inserts the card and binds the module: application, profile, token.
    void insertAndBind(const minidrivercard::MinidriverCardDescription& description)
    {
        insert(description);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
            return;
        ASSERT_EQ(m_module->_selectApplication(), 0u);
        ASSERT_EQ(m_module->instanciatePersoDesc(), 0u);
        CK_TOKEN_INFO info;
        ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    }
    void TearDown() override
    {
        m_module.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<minidrivercard::CMinidriverCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<MSFTCardModule> m_module;
};
