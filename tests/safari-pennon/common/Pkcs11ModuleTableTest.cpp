// The module table by card ATR: rows, exact matching, the CCSuite-or-PWPW
// path fixed when the table is built, the installed paths, and the choice
// when no PC/SC service answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TestLogDir.h"
#include "TestModulePaths.h"
#include "common/PKCS11Path.h"
#include "common/Pkcs11ModuleTable.h"

namespace
{

// The ATRs whose module depends on whether the CCSuite file exists when the table is built.
const char* const kCcSuiteRows[] = {
    "3BF81300008131FE45536D617274417070F8",         "3B7D94000080318065B08311C0A983009000",
    "3B7D94000080318065B0831100C883009000",         "3B9F9681B1FE451F070064051EB20031B0739621DB00900050",
    "3B9F90801FC30068104405014649534531C800000000",
};

bool logHas(const std::string& text)
{
    for (const std::string& line : logLines())
    {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Looks up sample rows by their ATR, then near misses that must find nothing, and last the
// default, which the caller has to ask for separately.
TEST(Pkcs11ModuleTable, RowsMatchTheExactUpperCaseAtr)
{
    const Pkcs11ModulePaths paths = modulePathsIn(testLogDir());
    const Pkcs11ModuleTable table(paths);
    struct Case
    {
        const char* atr;
        std::string path;
        const char* authPin;
        const char* signPin;
    };
    // The first two rows share their path with the default choice; their PIN names, PIN1 and PIN2
    // instead of PIN twice, show that a row of their own was found.
    const Case cases[] = {
        {"3BFE1800008031FE4554616D73616B2076657220312E3083", paths.openSC, "PIN1", "PIN2"},
        {"3BFA1800008031FE45FE654944202F20504B4903", paths.openSC, "PIN1", "PIN2"},
        {"3BDD18008131FE45904C41545649412D65494490008C", paths.latvianEid, "PIN1", "PIN2"},
        {"3B7F9600008031B865B0850300EF1200F6829000", paths.mPollux, "PIN1", "PIN2"},
        {"3B9813400AA503010101AD1311", paths.belgianEid, "PIN", "PIN"},
        {"3BD518008131FE7D8073C82110F4", paths.eToken, "PIN", "PIN"},
        {"3BDB960080B1FE451F830012233F536549440F9000F1", paths.own, "PIN1", "PIN2"},
    };
    for (const Case& c : cases)
    {
        const Pkcs11ModuleChoice* row = table.find(c.atr);
        ASSERT_NE(row, nullptr) << c.atr;
        EXPECT_EQ(row->path, c.path) << c.atr;
        EXPECT_EQ(row->authPinName, c.authPin) << c.atr;
        EXPECT_EQ(row->signPinName, c.signPin) << c.atr;
    }
    // The own card's ATR in lower case, the same without its last byte, an empty text and an ATR
    // with no row: neither letter case nor a common beginning is enough for a match.
    for (const char* other :
         {"3bdb960080b1fe451f830012233f536549440f9000f1", "3BDB960080B1FE451F830012233F536549440F9000", "",
          "3B8A800156454C4B412D49534F3117"})
        EXPECT_EQ(table.find(other), nullptr) << other;
    EXPECT_EQ(table.defaultChoice().path, paths.openSC);
    EXPECT_EQ(table.defaultChoice().authPinName, "PIN");
    EXPECT_EQ(table.defaultChoice().signPinName, "PIN");
}

TEST(Pkcs11ModuleTable, TheCcSuiteCardsKeepThePathChosenWhenTheTableWasBuilt)
{
    const Pkcs11ModulePaths paths = modulePathsIn(testLogDir());
    // Makes sure that no file is left from before, so the first table is built without CCSuite.
    unlink(paths.ccSuite.c_str());
    const Pkcs11ModuleTable withoutCcSuite(paths);
    // An empty file is enough, since the table goes by the file's presence. It must be created
    // between the two constructors, as each table decides while it is built.
    std::ofstream(paths.ccSuite).flush();
    const Pkcs11ModuleTable withCcSuite(paths);
    for (const char* atr : kCcSuiteRows)
    {
        ASSERT_NE(withoutCcSuite.find(atr), nullptr) << atr;
        // The file exists by now, so a table that looked for it at each lookup would wrongly give
        // the CCSuite path here.
        EXPECT_EQ(withoutCcSuite.find(atr)->path, paths.pwpw) << atr;
        EXPECT_EQ(withoutCcSuite.find(atr)->authPinName, "PIN") << atr;
        EXPECT_EQ(withoutCcSuite.find(atr)->signPinName, "PIN") << atr;
        EXPECT_EQ(withCcSuite.find(atr)->path, paths.ccSuite) << atr;
    }
    unlink(paths.ccSuite.c_str());
    // The reverse case: the file is gone again, yet the table built while it was there keeps its
    // path.
    EXPECT_EQ(withCcSuite.find(kCcSuiteRows[0])->path, paths.ccSuite);
}

TEST(Pkcs11ModuleTable, InstalledPathsNameTheOwnModuleAndDebiansOpenSc)
{
    const Pkcs11ModulePaths paths = installedModulePaths();
    const std::string own = "/lib/libQelCryptoki.so";
    // Guards the subtraction below, which is unsigned and would wrap for a shorter path, making
    // substr throw. It also demands some folder in front of /lib.
    ASSERT_GT(paths.own.size(), own.size());
    EXPECT_EQ(paths.own.substr(paths.own.size() - own.size()), own);
    EXPECT_EQ(paths.own[0], '/');
    // The opensc package of the tests' packages.
    EXPECT_EQ(access(paths.openSC.c_str(), R_OK), 0) << paths.openSC;
    EXPECT_EQ(paths.pwpw, "/Library/PWPW-Card/pwpw-card-pkcs11.so");
}

// No pcscd at the socket: the failure is logged and OpenSC chosen, with no
// card to name.
TEST(Pkcs11ModulePath, WithoutAPcscServiceTheDefaultIsChosen)
{
    // libpcsclite reads the socket path at its first call; nothing in this
    // program calls it before.
    const std::string socket = testLogDir() + "/no-pcscd.comm";
    // No socket is ever created under this name in the test's own folder, so a service running on
    // the machine cannot answer instead. It has to be set before atrList makes the first PC/SC
    // call.
    setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    const Pkcs11ModuleTable table(modulePathsIn(testLogDir()));
    startLog();
    // The failure reaches the caller as an empty list, not as an exception.
    EXPECT_TRUE(atrList().empty());
    const Pkcs11ModuleChoice choice = getPkcs11ModulePath(table);
    // Compared with the table's own default, so the test holds whatever path that is.
    EXPECT_EQ(choice.path, table.defaultChoice().path);
    EXPECT_EQ(choice.authPinName, "PIN");
    EXPECT_EQ(choice.signPinName, "PIN");
    EXPECT_TRUE(logHas("atrList() [PKCS11Path.cpp:")) << testLogPath();
    EXPECT_TRUE(logHas("SCardEstablishContext ERROR: 8010001d")) << testLogPath();
    // An empty list must not be taken for an unknown card, as there is no ATR to put into the
    // message.
    EXPECT_FALSE(logHas("Unknown ATR"));
    removeLog();
}

} // namespace
