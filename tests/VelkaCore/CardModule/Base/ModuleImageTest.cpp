// The test card module as the engine meets it: a library of its own with
// one export, configured through the contract, deleted before it is closed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "CplcBuilder.h"
#include "ICardModuleBase.h"
#include "objects/CFakeReader.h"

namespace
{

typedef ICardModuleBase* (*GetCardModule)();

std::string field(const unsigned char* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

TEST(ModuleImage, ExportsOnlyGetCardModule)
{
    // RTLD_NOW resolves functions at once, so an undefined one fails here rather than at a later
    // call; RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded later.
    void* library = dlopen(VELKA_TEST_CARD_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "getCardModule"), nullptr);
    // dlsym also looks in the libraries this one depends on, so a null means that none of them
    // offers the symbol. The second name is the mangled ICardModule::AddRef().
    EXPECT_EQ(dlsym(library, "VelkaSettings"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN11ICardModule6AddRefEv"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
}

TEST(ModuleImage, AModuleIsConfiguredCountedAndDeletedBeforeItsLibraryCloses)
{
    void* library = dlopen(VELKA_TEST_CARD_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The cast is unchecked: dlsym returns a bare address, and GetCardModule must match the
    // exported function's real signature.
    GetCardModule getCardModule = reinterpret_cast<GetCardModule>(dlsym(library, "getCardModule"));
    ASSERT_NE(getCardModule, nullptr);
    ICardModuleBase* module = getCardModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getReader(), nullptr);
    EXPECT_EQ(module->getPersoDesc(), nullptr);
    EXPECT_EQ(module->isInitialized(), 0);
    EXPECT_EQ(std::string(module->getDLLModuleName()), "QelTestMod");

    // What the engine does, in its order.
    std::vector<unsigned char> cplc = cplcAnswer("47 90 6B 64 82 31 60 90 00 9B", "01 2A B3 FF");
    unsigned long freeMemory = 65536;
    unsigned char atrBytes[] = {0x3B, 0x80, 0x80, 0x01, 0x01};
    // The module carries the handle of its own library, so that the holder can fetch it at the end
    // and close it.
    module->setDllHandle(library);
    module->setAid("A000000077010800");
    module->setCPLC(cplc.data(), static_cast<unsigned int>(cplc.size()));
    module->setActivateSmartCardCache(0);
    module->setCacheModificationCheck(1);
    module->setSpecificSerialNumber(0);
    module->_setFreeMemory(freeMemory);
    module->setAtr(CBuffer(atrBytes, sizeof(atrBytes)));

    EXPECT_EQ(module->AddRef(), 1u);
    // The module holds a reference to this reader, so it has to be deleted before the reader
    // leaves the scope.
    CFakeReader reader;
    _SPECIFICREADERMETHOD methods = {nullptr, nullptr, nullptr};
    module->setReader(&reader);
    module->setSpecificReaderMethod(&methods);
    ASSERT_EQ(module->initialize(0), 0u);
    // The stored CPLC is used as given: nothing was asked of the card.
    EXPECT_TRUE(reader.commands().empty());

    EXPECT_EQ(module->getDllHandle(), library);
    EXPECT_EQ(std::string(static_cast<const char*>(module->getAid())), "A000000077010800");
    EXPECT_EQ(module->getSpecificReaderMethod(), &methods);
    EXPECT_EQ(module->isCacheActived(), 0);
    EXPECT_EQ(reader.refCount(), 1);
    EXPECT_NE(module->getPersoDesc(), nullptr);
    EXPECT_NE(module->getLogicalCardView(), nullptr);

    CK_TOKEN_INFO info;
    ASSERT_EQ(module->getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(field(info.model, 16), "Nimbo v8.1      ");
    EXPECT_EQ(field(info.serialNumber, 16), "012AB3FF00000000");
    EXPECT_EQ(field(info.manufacturerID, 6), "VORMAX");
    EXPECT_EQ(info.ulFreePublicMemory, 65536u);

    // Release only counts; the holder deletes, then closes the library.
    EXPECT_EQ(module->AddRef(), 2u);
    EXPECT_EQ(module->Release(), 1u);
    EXPECT_EQ(module->Release(), 0u);
    EXPECT_EQ(module->isInitialized(), 1);
    // The handle must be read while the module exists. The delete comes before dlclose because the
    // destructor's code lies in the library; the other way round it could run unmapped code.
    void* handle = module->getDllHandle();
    delete module;
    EXPECT_EQ(reader.refCount(), 0);
    EXPECT_EQ(dlclose(handle), 0);
}

} // namespace
