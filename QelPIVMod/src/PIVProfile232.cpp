/*
 * Adds nothing to the base description: readContainerIndex passes its mode straight on.
 */
#include "PIVProfile232.h"

PIVProfile232::PIVProfile232(ICardModuleBase* module) : PIVPersonalisationDesc(module) {}

PIVProfile232::~PIVProfile232() = default;

unsigned int PIVProfile232::readContainerIndex(short mode)
{
    return PIVPersonalisationDesc::readContainerIndex(mode);
}
