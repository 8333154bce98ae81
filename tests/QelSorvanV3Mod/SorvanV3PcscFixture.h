#ifndef VELKA_TEST_SORVANV3PCSCFIXTURE_H
#define VELKA_TEST_SORVANV3PCSCFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "Reader/CPCSCReader.h"
#include "SorvanV3CardSupport.h"

namespace sorvantest
{

// Bytes as the trace shows them: "31 32 33".
std::string spaced(const Bytes& bytes);

// The module on the virtual Sorvan V3 card through the private pcscd and
// the engine's PC/SC reader, initialised as the engine has it: its PIN
// objects come from the card's AODF.
class SorvanV3PcscFixture : public ::testing::Test
{
protected:
    // settings: a folder of fixtures/ (transport, trace, ...).
    void start(sorvancard::CSorvanV3Card::Options options, const char* settings, unsigned char userLength = 8,
               bool userPadded = true);
    void TearDown() override;

    // Outlives the reader, which traces while it goes.
    std::string m_trace;
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<sorvancard::CSorvanV3Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CTestSorvanModule> m_module;
};

} // namespace sorvantest

#endif
