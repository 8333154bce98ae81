#ifndef VELKA_PIVPROFILE235_H
#define VELKA_PIVPROFILE235_H

#include "PIVPersonalisationDesc.h"

// Applet 2.35: key containers only as 3FF7 announces them, the longer CHV
// management object, and a card that can be emptied.
class PIVProfile235 : public PIVPersonalisationDesc
{
public:
    explicit PIVProfile235(ICardModuleBase* module);
    ~PIVProfile235() override;

    unsigned int readContainerIndex(short mode) override;
    unsigned int readCHVManagement(ChvManagementInfo& info) override;
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;

protected:
    bool showsKeySlot(PIVCardModule& module, CBuffer& data) override;
};

#endif
