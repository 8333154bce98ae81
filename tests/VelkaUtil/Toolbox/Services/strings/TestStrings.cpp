// A French string library as the engine would load it.
extern "C" __attribute__((visibility("default"))) const char* WQ_LoadStringFromId(int id)
{
    switch (id)
    {
    case 1:
        return "Votre mot de passe a expir\xC3\xA9";
    case 2:
        return "Avertissement";
    default:
        return nullptr;
    }
}
