#ifndef VELKA_CVELKASETTINGSKRV_H
#define VELKA_CVELKASETTINGSKRV_H

#include "Toolbox/CVelkaSettings.h"

// The image's companion settings from QELMiddlewareConfKRV.xml: cards to try
// when no configured ATR matches.
class CVelkaSettingsKRV : public CVelkaSettings
{
public:
    static const char* const kFileName;

    CVelkaSettingsKRV();
    ~CVelkaSettingsKRV() override;

    int load(const char* folder) override;
    int load() override;
};

// The image's own companion settings.
extern CVelkaSettingsKRV VelkaSettingsKRV;

#endif
