// Test settings: a QELMiddlewareConf.xml in a fresh folder with the given
// IAS transport key (none when empty), loaded into the image's settings;
// with apduData the reader's trace dumps the APDUs' data.
#pragma once

#include "Toolbox/CVelkaSettings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

inline bool loadIasSettings(const std::string& transportKeyHex, bool apduData = false)
{
    char folder[] = "/tmp/velka-ias-XXXXXX";
    if (mkdtemp(folder) == nullptr)
    {
        return false;
    }
    const std::string path = std::string(folder) + "/" + CVelkaSettings::kFileName;
    {
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware>\n  <Configuration>\n";
        if (apduData)
        {
            out << "    <Log ApduData=\"1\"/>\n";
        }
        if (!transportKeyHex.empty())
        {
            out << "    <IAS TransportKey=\"" << transportKeyHex << "\"/>\n";
        }
        out << "  </Configuration>\n</Middleware>\n";
    }
    const int loaded = VelkaSettings.load(folder);
    std::remove(path.c_str());
    rmdir(folder);
    return loaded == 1;
}
