// The plug-in as the engine loads it.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ICardModuleBase.h"

namespace
{

// Defined symbols of the image's dynamic symbol table.
std::set<std::string> exportedSymbols(const char* path)
{
    // The symbols come from the file on disk rather than the loaded module, so the offsets used
    // below are section file offsets, not load addresses.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A file that cannot be opened leaves the vector empty and ends here with an empty set, before
    // a header is read out of bounds.
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const Elf64_Shdr* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i)
    {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // For a dynamic symbol section, sh_link is the index of its string table; st_name counts
        // bytes from the start of that table.
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const Elf64_Sym* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is a reserved null entry.
        for (size_t s = 1; s < count; ++s)
        {
            // An undefined entry is something the image imports.
            if (symbols[s].st_shndx == SHN_UNDEF)
                continue;
            // Weak symbols count as exports too, because inline functions and template instances
            // in C++ usually have weak binding and are just as visible to dlsym.
            const unsigned char binding = ELF64_ST_BIND(symbols[s].st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK)
                continue;
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

class PivImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves undefined functions at once, so a missing one fails here and not at a
        // later call. RTLD_LOCAL keeps the module's names out of later lookups by other libraries.
        m_handle = dlopen(VELKA_PIV_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    void* m_handle = nullptr;
};

TEST_F(PivImageTest, ExportsOnlyTheFourEntryPoints)
{
    // Set equality fails on an extra export as well as on a missing one.
    EXPECT_EQ(exportedSymbols(VELKA_PIV_MODULE),
              (std::set<std::string>{"DllExit", "DllInit", "WQ_LoadStringFromId", "getCardModule"}));
    EXPECT_EQ(dlsym(m_handle, "_ZN13PIVCardModuleC1Ev"), nullptr);
}

TEST_F(PivImageTest, EveryGetCardModuleGivesAFreshModule)
{
    auto getCardModule = reinterpret_cast<ICardModuleBase* (*)()>(dlsym(m_handle, "getCardModule"));
    ASSERT_NE(getCardModule, nullptr);
    ICardModuleBase* first = getCardModule();
    ICardModuleBase* second = getCardModule();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both modules are still alive here, so different addresses prove two objects. The test owns
    // them and deletes each.
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->getDLLModuleName(), "QelPIVMod");
    EXPECT_STREQ(second->getCardName(), "PIV");
    // The std::string on the right makes this a comparison of text, not of pointers.
    EXPECT_EQ(static_cast<const char*>(first->getAid()), std::string("A000000308000010000100"));
    delete first;
    delete second;
}

TEST_F(PivImageTest, StringTable)
{
    auto load = reinterpret_cast<const char* (*)(unsigned int)>(dlsym(m_handle, "WQ_LoadStringFromId"));
    ASSERT_NE(load, nullptr);
    EXPECT_STREQ(load(1000), "Password");
    EXPECT_STREQ(load(1007), "Cardholder verification");
    EXPECT_STREQ(load(9007), "- %d digit(s)    \t\t\t\t\t");
    EXPECT_STREQ(load(9006), "- %d uppercase letter(s)\t\t\t\t");
    EXPECT_STREQ(load(9023), "Pairing Code verification");
    EXPECT_STREQ(load(0xFFFFFFFEu), "Remaining tries:");
    EXPECT_STREQ(load(0xFFFFFFFFu), "Cancel");
    // An id without a string gives null, not an empty text.
    for (unsigned int id : {9003u, 9018u, 9020u, 9021u, 1008u, 0u, 8999u})
        EXPECT_EQ(load(id), nullptr) << id;
}

TEST_F(PivImageTest, DllInitLoadsTheSettingsAgain)
{
    auto init = reinterpret_cast<int (*)()>(dlsym(m_handle, "DllInit"));
    auto exit = reinterpret_cast<void (*)()>(dlsym(m_handle, "DllExit"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(exit, nullptr);
    // No settings file next to the test: the module runs on the defaults.
    init();
    exit();
}

} // namespace
