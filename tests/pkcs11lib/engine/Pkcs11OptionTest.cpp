/*
 * Checks the options that CPkcs11Option takes from an XML settings file. Each test gets a
 * temporary folder, writes its configuration there if it needs one, and passes a settings object
 * bound to that folder to initialize. The tests do not call load themselves, so the getters show
 * what initialize has picked up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CPkcs11Option.h"
#include "Toolbox/CVelkaSettings.h"

namespace fs = std::filesystem;

namespace
{

// Settings read from a folder of the test's own.
class FolderSettings : public CVelkaSettings
{
public:
    explicit FolderSettings(const fs::path& folder) : m_folder(folder.string()) {}
    // The base overload needs its qualified name, because this override hides the one that takes a
    // path.
    int load() override { return CVelkaSettings::load(m_folder.c_str()); }

private:
    std::string m_folder;
};

class Pkcs11OptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velka-options-XXXXXX").string();
        // mkdtemp replaces the six X in place, so pattern names the real folder only after this
        // call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void write(const std::string& configuration)
    {
        // Opening truncates the file, so a second write in one test replaces the first. The stream
        // closes on return, which puts the text on disk before the settings are read.
        std::ofstream out(m_folder / "QELMiddlewareConf.xml");
        out << "<?xml version=\"1.0\"?>\n<Middleware><Configuration>" << configuration
            << "</Configuration></Middleware>\n";
    }

    fs::path m_folder;
};

} // namespace

TEST_F(Pkcs11OptionTest, NoSettingsFileGivesTheDefaults)
{
    FolderSettings settings(m_folder);
    CPkcs11Option option;
    // A missing file still counts as success and leaves the defaults.
    EXPECT_EQ(option.initialize(&settings), 0);
    EXPECT_FALSE(option.useLog());
    EXPECT_FALSE(option.usePinTimeOut());
    EXPECT_FALSE(option.forceProtectedPath());
    EXPECT_FALSE(option.useVirtualSlot());
    EXPECT_FALSE(option.isAuthenticationRequiredForDeletion());
    EXPECT_FALSE(option.useNoCheckUserAlreadyLogged());
    EXPECT_EQ(option.getPinTimeOut(), -1);
    EXPECT_EQ(option.getPath().GetLength(), 0);
    EXPECT_EQ(option.getLogLevel().GetLength(), 0);
}

TEST_F(Pkcs11OptionTest, SwitchesAreOnlyOnForOne)
{
    write("<Log Activate=\"1\" Path=\"/var/log/velka\" DebugLevel=\"Warning\"/>"
          "<PKCS11 ForceProtectedPath=\"1\" VirtualSlot=\"true\" AuthRequireForDeletion=\"yes\""
          " NoCheckUserAlreadyLogged=\"1\"/>"
          "<CachePin Activate=\"1\"/>");
    FolderSettings settings(m_folder);
    CPkcs11Option option;
    option.initialize(&settings);
    EXPECT_TRUE(option.useLog());
    EXPECT_EQ(std::string(option.getPath()), "/var/log/velka");
    EXPECT_EQ(std::string(option.getLogLevel()), "Warning");
    EXPECT_TRUE(option.forceProtectedPath());
    EXPECT_FALSE(option.useVirtualSlot());
    EXPECT_FALSE(option.isAuthenticationRequiredForDeletion());
    EXPECT_TRUE(option.useNoCheckUserAlreadyLogged());
    EXPECT_TRUE(option.usePinCache());
}

TEST_F(Pkcs11OptionTest, SessionTimeOut)
{
    struct Row
    {
        const char* element;
        int timeOut;
    };
    // Digits are read up to the first other character, so 45s gives 45. Active without a Time
    // gives 0, which still counts as a time-out in use; -1 alone means none, whatever Time says.
    const Row rows[] = {
        {"<SessionTimeout Activate=\"1\" Time=\"300\"/>", 300},
        {"<SessionTimeout Activate=\"1\" Time=\"45s\"/>", 45},
        {"<SessionTimeout Activate=\"1\"/>", 0},
        {"<SessionTimeout Activate=\"0\" Time=\"300\"/>", -1},
    };
    for (const Row& row : rows)
    {
        write(row.element);
        FolderSettings settings(m_folder);
        CPkcs11Option option;
        option.initialize(&settings);
        EXPECT_EQ(option.getPinTimeOut(), row.timeOut) << row.element;
        EXPECT_EQ(option.usePinTimeOut() != 0, row.timeOut != -1) << row.element;
    }
}
