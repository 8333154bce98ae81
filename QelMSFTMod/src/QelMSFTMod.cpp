#include "QelMSFTMod.h"

#include "CardModule/CCardModuleLibrary.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

// Only its destructor matters: the detach when the image unloads.
class DllHandler
{
public:
    ~DllHandler() { DllExit(); }
};

DllHandler gDllHandler;
// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

} // namespace

ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::newModule<MSFTCardModule>(cardModule);
}

int DllInit()
{
    CCardModuleLibrary::attach();
    return VelkaSettings.load();
}

void DllExit()
{
    CCardModuleLibrary::detach(MSFTCardModule::MODULE_NAME);
}
