/*
 * Gives the keys their fallback directory and passes entry changes on to the card profile.
 */
#include "CSorvanV3KeyTraits.h"

#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/PcscStatus.h"

const char* CSorvanV3KeyTraits::fallbackAdf()
{
    return "5015";
}

unsigned int CSorvanV3KeyTraits::updateDirectory(CCryptoObject& key, bool added)
{
    ICardModuleBase* module = key.getICardModule();
    // The cast gives null for a missing profile or one of another type; both end in
    // SCARD_E_UNEXPECTED.
    CSorvanV3PersonalisationDesc* profile =
        module != nullptr ? dynamic_cast<CSorvanV3PersonalisationDesc*>(module->getPersoDesc()) : nullptr;
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return profile->UpdateP15ObjectFileDesc(&key, added);
}
