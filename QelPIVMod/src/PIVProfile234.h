#ifndef VELKA_PIVPROFILE234_H
#define VELKA_PIVPROFILE234_H

#include "PIVPersonalisationDesc.h"

// Applet 2.34: read as the common PIV layout.
class PIVProfile234 : public PIVPersonalisationDesc
{
public:
    explicit PIVProfile234(ICardModuleBase* module);
    ~PIVProfile234() override;
};

#endif
