#ifndef VELKA_CSETTINGSXMLFILE_H
#define VELKA_CSETTINGSXMLFILE_H

#include "Toolbox/CSettings.h"

class TiXmlDocument;
class TiXmlElement;

// Settings read from QELMiddlewareConf.xml: root Middleware holding
// Configuration and optionally Readers, SmartCard and FilterList.
class CSettingsXMLFile : public CSettings
{
public:
    CSettingsXMLFile();
    ~CSettingsXMLFile() override;

    // 1 when the file loads as XML, else 0.
    int openConfigurationFile(const char* path) override;
    // 1 when the document has the expected shape; nothing is kept otherwise.
    virtual int parseFile();

protected:
    static CSmartCardConfiguration* readCard(TiXmlElement* element, CSmartCardConfiguration* card);

    TiXmlDocument* m_pDocument;
};

#endif
