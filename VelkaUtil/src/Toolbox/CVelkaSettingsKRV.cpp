/*
 * Runs the base class's loading steps with another file name and parser. Both load forms are
 * overridden because kFileName is static, so the base's load() would search for the main file.
 */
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

CVelkaSettingsKRV VelkaSettingsKRV;
