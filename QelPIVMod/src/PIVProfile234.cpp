/*
 * Supplies construction and destruction alone; reading stays as inherited from
 * PIVPersonalisationDesc.
 */
#include "PIVProfile234.h"

PIVProfile234::PIVProfile234(ICardModuleBase* module) : PIVPersonalisationDesc(module) {}

PIVProfile234::~PIVProfile234() = default;
