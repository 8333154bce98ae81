// Named files of the logical card view: reads bounded by the caller's room,
// unknown names, and directories kept in step with the card.
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

class CDirectoryPersoDesc : public CTestPersoDesc
{
public:
    explicit CDirectoryPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}
    unsigned int createDirectory(CApplication*) override
    {
        ++createCalls;
        return createStatus;
    }
    unsigned int deleteDirectory(CApplication*) override
    {
        ++deleteCalls;
        return 0;
    }
    int createCalls = 0;
    int deleteCalls = 0;
    unsigned int createStatus = 0;
};

class CNamedModule : public CTestCardModule
{
public:
    unsigned int instanciatePersoDesc() override
    {
        profile = new CDirectoryPersoDesc(this);
        setPersoDesc(profile);
        return 0;
    }
    CDirectoryPersoDesc* profile = nullptr;
};

class NamedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
        QEL_CARD_FILE_ACCESS_CONDITION access = {};
        module.getLogicalCardView()->createNewFile(CString("big"), 0, 0, 300, 300, access, 0, 0);
    }

    CFakeReader reader;
    CNamedModule module;
};

TEST_F(NamedFiles, ReadsAreBoundedByTheCallersRoom)
{
    std::vector<unsigned char> out(100, 0);
    unsigned char* buffer = out.data();
    unsigned int length = 100;
    char big[] = "big";
    EXPECT_EQ(module.readFile(nullptr, big, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // Only the SELECT went out; no READ BINARY.
    for (const CAPDUCommand& c : reader.commands())
        EXPECT_NE(c.GetINS(), 0xB0u);

    char missing[] = "none";
    length = 100;
    EXPECT_EQ(module.readFile(nullptr, missing, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    char unknown[] = "nodir";
    length = 100;
    EXPECT_EQ(module.readFile(unknown, big, &buffer, &length, 0),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(length, 0u);
}

TEST_F(NamedFiles, DirectoriesKeepViewAndCardInStep)
{
    QEL_CARD_DIRECTORY_ACCESS_CONDITION access = {};
    char name[] = "keys";
    ASSERT_EQ(module.createDirectory(name, access), 0u);
    EXPECT_NE(module.getLogicalCardView()->getApplication(CString(name)), nullptr);
    const int begins = reader.beginCalls();
    EXPECT_EQ(module.createDirectory(name, access), static_cast<unsigned int>(ERROR_FILE_EXISTS));
    EXPECT_EQ(reader.beginCalls(), begins);

    char refused[] = "refused";
    module.profile->createStatus = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.createDirectory(refused, access), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(module.getLogicalCardView()->getApplication(CString(refused)), nullptr);

    // A directory with a file is not deleted, and no transaction is opened.
    CApplication* keys = module.getLogicalCardView()->getApplication(CString(name));
    keys->addFile(new CFile(CString("f"), 0, 0));
    const int before = reader.beginCalls();
    EXPECT_EQ(module.deleteDirectory(name), static_cast<unsigned int>(ERROR_DIR_NOT_EMPTY));
    EXPECT_EQ(reader.beginCalls(), before);
    keys->removeFile(CString("f"));
    EXPECT_EQ(module.deleteDirectory(name), 0u);
    EXPECT_EQ(module.getLogicalCardView()->getApplication(CString(name)), nullptr);
    EXPECT_EQ(module.profile->deleteCalls, 1);
}

} // namespace
