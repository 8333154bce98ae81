// The software-token module: this system has no software token, so the
// library is there and offers no module.
class ICardModuleBase;

extern "C" __attribute__((visibility("default"))) ICardModuleBase* getCardModule()
{
    return nullptr;
}
