#ifndef VELKA_CSETTINGSXMLFILEKRV_H
#define VELKA_CSETTINGSXMLFILEKRV_H

#include "Toolbox/CSettingsXMLFile.h"

// Settings read from QELMiddlewareConfKRV.xml: root MiddlewareKRV holding
// SmartCard, whose entries match every ATR.
class CSettingsXMLFileKRV : public CSettingsXMLFile
{
public:
    CSettingsXMLFileKRV();
    ~CSettingsXMLFileKRV() override;

    int parseFile() override;
};

#endif
