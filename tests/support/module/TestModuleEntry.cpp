// The only export of the test card module's library.
#include "CardModule/CCardModuleLibrary.h"
#include "module/CTestCardModule.h"

namespace
{

ICardModuleBase* lastModule = nullptr;

__attribute__((destructor)) void detachLibrary()
{
    CCardModuleLibrary::detach(CTestCardModule::kModuleName);
}

} // namespace

extern "C" __attribute__((visibility("default"))) ICardModuleBase* getCardModule()
{
    CCardModuleLibrary::attach();
    try
    {
        lastModule = new CTestCardModule();
    }
    catch (...)
    {
        lastModule = nullptr;
    }
    return lastModule;
}
