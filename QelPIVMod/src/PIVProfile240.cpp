/*
 * Asks the access rule once, while m_bioSupport is -1, and keeps the answer; a missing module
 * counts as no.
 */
#include "PIVProfile240.h"

#include "PIVCardModule.h"

PIVProfile240::PIVProfile240(ICardModuleBase* module) : PIVProfile235(module) {}

PIVProfile240::~PIVProfile240() = default;

bool PIVProfile240::isBioSupported()
{
    if (m_bioSupport == -1)
    {
        PIVCardModule* module = getPIVModule();
        m_bioSupport = module != nullptr && module->AcrAllowOCC() ? 1 : 0;
    }
    return m_bioSupport == 1;
}
