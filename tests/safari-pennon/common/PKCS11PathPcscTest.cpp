// The module choice by the ATRs of the cards present, through the private
// pcscd with two readers and ISO cards of chosen ATRs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CHex.h"
#include "CIsoCard.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "TestLogDir.h"
#include "TestModulePaths.h"
#include "common/PKCS11Path.h"
#include "common/Pkcs11ModuleTable.h"

using pcsctest::CHex;
using pcsctest::CIsoCard;
using pcsctest::CIsoCardDescription;

namespace
{

// Upper-case hex without blanks, the form in which atrList returns an ATR and the table looks it
// up.
const std::string kOwnAtr = "3BDB960080B1FE451F830012233F536549440F9000F1";
const std::string kLatvianAtr = "3BDD18008131FE45904C41545649412D65494490008C";
const std::string kBelgianAtr = "3B9813400AA503010101AD1311";
const std::string kETokenAtr = "3BD5180081313A7D8073C8211030";
const std::string kETokenFeAtr = "3BD518008131FE7D8073C82110F4";

// Counts lines, not occurrences: each comparison adds 0 or 1, however often the text stands in the
// line.
size_t linesWith(const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : logLines())
        count += line.find(text) != std::string::npos;
    return count;
}

class ModuleChoiceByAtr : public ::testing::Test
{
protected:
    // Two readers are what the loops and the array sizes in the test rely on.
    void SetUp() override { VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2); }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
};

TEST_F(ModuleChoiceByAtr, TheFirstKnownCardInReaderOrderChoosesTheModule)
{
    // Nothing has to exist under this folder: the test compares path strings and loads no module.
    // Each vendor has its own file name, so the path tells which module was chosen.
    const Pkcs11ModulePaths paths = modulePathsIn("/test");
    const Pkcs11ModuleTable table(paths);
    // The plain ISO card's ATR, in the host's form: hex without blanks.
    std::string unknownAtr = CHex::toString(CIsoCardDescription::getDefaultAtr());
    unknownAtr.erase(std::remove(unknownAtr.begin(), unknownAtr.end(), ' '), unknownAtr.end());
    struct Case
    {
        const char* name;
        std::string atrs[2]; // empty: no card in that reader
        std::string path;
        const char* authPin;
        const char* signPin;
        bool unknownLine;
    };
    // The two-card cases hold the same cards in swapped readers with different results, so reader
    // order decides and not the order of the table. An unknown card is passed over when a known
    // one follows, and leads to the default only when no known card is present.
    const Case cases[] = {
        {"no cards", {"", ""}, paths.openSC, "PIN", "PIN", false},
        {"own card", {kOwnAtr, ""}, paths.own, "PIN1", "PIN2", false},
        {"own card in the second reader", {"", kOwnAtr}, paths.own, "PIN1", "PIN2", false},
        {"unknown then known", {unknownAtr, kLatvianAtr}, paths.latvianEid, "PIN1", "PIN2", false},
        {"two known cards", {kOwnAtr, kLatvianAtr}, paths.own, "PIN1", "PIN2", false},
        {"two known cards, swapped", {kLatvianAtr, kOwnAtr}, paths.latvianEid, "PIN1", "PIN2", false},
        {"unknown card alone", {unknownAtr, ""}, paths.openSC, "PIN", "PIN", true},
        {"Belgian card", {kBelgianAtr, ""}, paths.belgianEid, "PIN", "PIN", false},
        {"eToken card", {"", kETokenAtr}, paths.eToken, "PIN", "PIN", false},
        {"eToken card, second ATR", {kETokenFeAtr, ""}, paths.eToken, "PIN", "PIN", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the connections, so that on an early return from a failed ASSERT the
        // connections are destroyed first and the cards outlive them. The unique_ptr keeps each
        // card at its address while the vector grows.
        std::vector<std::unique_ptr<CIsoCard>> cards;
        std::unique_ptr<pcsctest::CVpcdConnection> inserted[2];
        std::vector<std::string> present;
        for (unsigned reader = 0; reader < 2; ++reader)
        {
            if (c.atrs[reader].empty())
                continue;
            CIsoCardDescription description;
            description.atr = CHex::bytes(c.atrs[reader]);
            cards.push_back(std::make_unique<CIsoCard>(description));
            inserted[reader] = m_sandbox->insertCard(reader, *cards.back());
            ASSERT_TRUE(inserted[reader]) << m_sandbox->getError();
            // Filled in reader order, the order in which atrList must return the ATRs.
            present.push_back(c.atrs[reader]);
        }

        // A fresh log for each case, so the counts below cover just the two calls that follow.
        startLog();
        EXPECT_EQ(atrList(), present);
        // This lists the readers again by itself, which is why the lines of atrList are expected
        // twice.
        const Pkcs11ModuleChoice choice = getPkcs11ModulePath(table);
        EXPECT_EQ(choice.path, c.path);
        EXPECT_EQ(choice.authPinName, c.authPin);
        EXPECT_EQ(choice.signPinName, c.signPin);

        // Both calls list both readers and name every card present.
        EXPECT_EQ(linesWith("atrList() [PKCS11Path.cpp:"), 2 * (2 + present.size()));
        for (unsigned reader = 0; reader < 2; ++reader)
        {
            const std::string& name = m_sandbox->getReaderName(reader);
            EXPECT_EQ(linesWith("found reader: " + name), 2u) << name;
            if (!c.atrs[reader].empty())
            {
                EXPECT_EQ(linesWith("Set ATR = " + c.atrs[reader] + " for reader " + name), 2u) << name;
            }
        }
        // Empty readers also lead to the default module, but there is no ATR to report, so that
        // case must log no such line.
        EXPECT_EQ(linesWith("Unknown ATR"), c.unknownLine ? 1u : 0u);
        if (c.unknownLine)
        {
            // The report is also the only line that the choosing function itself writes in this
            // case.
            EXPECT_EQ(linesWith("getPkcs11ModulePath() [PKCS11Path.cpp:"), 1u);
            EXPECT_EQ(linesWith("Unknown ATR '" + present.front() + "' using default module '" +
                                paths.openSC + "'"),
                      1u);
        }
        removeLog();

        // The sandbox serves all cases of the loop, so both readers must be empty again before the
        // next one inserts its cards.
        for (unsigned reader = 0; reader < 2; ++reader)
        {
            if (inserted[reader])
            {
                ASSERT_TRUE(m_sandbox->removeCard(reader, inserted[reader])) << m_sandbox->getError();
            }
        }
    }
}

} // namespace
