#ifndef VELKA_PIVPROFILE232_H
#define VELKA_PIVPROFILE232_H

#include "PIVPersonalisationDesc.h"

// Applet 2.32, and every applet whose version is not known.
class PIVProfile232 : public PIVPersonalisationDesc
{
public:
    explicit PIVProfile232(ICardModuleBase* module);
    ~PIVProfile232() override;

    unsigned int readContainerIndex(short mode) override;
};

#endif
