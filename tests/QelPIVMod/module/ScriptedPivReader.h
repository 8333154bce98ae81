// A scripted reader for the PIV module tests, and small byte helpers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTestFolder.h"
#include "PIVCardModule.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CScriptedPivReader.h"

namespace pivtest
{

using velkatest::fromHex;

using velkatest::Bytes;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return CScriptedPivReader::startsWith(bytes, prefix);
}

// 7C L 82 L value 90 00, with BER lengths.
inline Bytes cardAnswer(const Bytes& value)
{
    auto length = [](size_t n)
    {
        if (n < 0x80)
            return Bytes{static_cast<unsigned char>(n)};
        if (n < 0x100)
            return Bytes{0x81, static_cast<unsigned char>(n)};
        return Bytes{0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    };
    const Bytes inner = cat({{0x82}, length(value.size()), value});
    return cat({{0x7C}, length(inner.size()), inner, {0x90, 0x00}});
}

// The scripted reader with an applet's answers to what the script leaves
// out: SELECT and PUT DATA 9000, the version object, GENERAL AUTHENTICATE
// what `authenticate` gives.
class CPivAppletReader : public CScriptedPivReader
{
public:
    std::function<Bytes(const Bytes&)> authenticate = [](const Bytes&) { return Bytes{0x6A, 0x82}; };

    CPivAppletReader()
    {
        unscripted = [this](const Bytes& bytes)
        {
            if (bytes.size() > 1 && (bytes[1] == 0xA4 || bytes[1] == 0xDB))
                return Bytes{0x90, 0x00};
            if (startsWith(bytes, {0x00, 0xCB, 0x3F, 0xFF, 0x04, 0x5C, 0x02, 0x3F, 0xF0}))
                return Bytes{0x53, 0x02, 0x02, 0x40, 0x90, 0x00};
            if (bytes.size() > 1 && bytes[1] == 0x87)
                return authenticate(bytes);
            return Bytes{0x6A, 0x82};
        };
    }
};

// The command data of a short or extended command with data.
inline Bytes commandData(const Bytes& command)
{
    if (command.size() > 7 && command[4] == 0x00)
    {
        const size_t lc = static_cast<size_t>(command[5]) * 256 + command[6];
        return Bytes(command.begin() + 7, command.begin() + 7 + static_cast<long>(lc));
    }
    return Bytes(command.begin() + 5, command.begin() + 5 + command[4]);
}

inline void loadSettings(const std::string& configuration)
{
    const std::string folder = velkatest::processFolder("piv-ops-settings");
    std::ofstream(folder + CVelkaSettings::kFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>" << configuration
        << "</Configuration></Middleware>\n";
    VelkaSettings.load(folder.c_str());
}

// A module whose applet (2.40, ATR without the NPIVP bit) takes key writes.
inline void makeWritable(PIVCardModule& module)
{
    Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00 00 00");
    module.setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
    module.instanciatePersoDesc();
}

} // namespace pivtest
