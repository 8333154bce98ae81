// The only export of the test card module's library.
#include "CardModule/CCardModuleLibrary.h"
#include "module/CTestCardModule.h"

namespace
{

__attribute__((destructor)) void detachLibrary()
{
    CCardModuleLibrary::detach(CTestCardModule::kModuleName);
}

} // namespace

extern "C" __attribute__((visibility("default"))) ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CTestCardModule>();
}
