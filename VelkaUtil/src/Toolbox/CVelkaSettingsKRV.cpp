#include "Toolbox/CVelkaSettingsKRV.h"

#include "Toolbox/CSettingsXMLFileKRV.h"

const char* const CVelkaSettingsKRV::kFileName = "QELMiddlewareConfKRV.xml";

CVelkaSettingsKRV::CVelkaSettingsKRV() {}

CVelkaSettingsKRV::~CVelkaSettingsKRV() {}

int CVelkaSettingsKRV::load(const char* folder)
{
    return loadWith(folder, kFileName, new CSettingsXMLFileKRV());
}

int CVelkaSettingsKRV::load()
{
    CString folder = findFolder(executableFolder(), kFileName);
    return load(folder);
}

// Built before the image's default-priority objects (the PKCS#11
// engine loads it while it is built).
__attribute__((init_priority(200))) CVelkaSettingsKRV VelkaSettingsKRV;
