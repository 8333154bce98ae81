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

#include "PIVCardModule.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CFakeReader.h"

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
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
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

// Records every command; SELECT and PUT DATA answer 9000, GENERAL
// AUTHENTICATE what `authenticate` gives.
class CScriptedPivReader : public CFakeReader
{
public:
    std::vector<Bytes> sent;
    std::function<Bytes(const Bytes&)> authenticate = [](const Bytes&) { return Bytes{0x6A, 0x82}; };
    // Answers by command prefix, before the rules above.
    std::map<Bytes, Bytes> answers;

    unsigned int transmitData(LPCBYTE command, DWORD length, LPBYTE response, LPDWORD responseLength) override
    {
        const Bytes bytes(command, command + length);
        sent.push_back(bytes);
        Bytes answer{0x6A, 0x82};
        bool scripted = false;
        for (const auto& entry : answers)
            if (startsWith(bytes, entry.first))
            {
                answer = entry.second;
                scripted = true;
            }
        if (!scripted && bytes.size() > 1 && (bytes[1] == 0xA4 || bytes[1] == 0xDB))
            answer = {0x90, 0x00};
        else if (!scripted && startsWith(bytes, {0x00, 0xCB, 0x3F, 0xFF, 0x04, 0x5C, 0x02, 0x3F, 0xF0}))
            answer = {0x53, 0x02, 0x02, 0x40, 0x90, 0x00};
        else if (!scripted && bytes.size() > 1 && bytes[1] == 0x87)
            answer = authenticate(bytes);
        if (answer.size() > *responseLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(answer.begin(), answer.end(), response);
        *responseLength = static_cast<DWORD>(answer.size());
        return 0;
    }
    const char* getName() override { return "Velka Test Reader"; }
    short isContactLess() override { return 0; }

    std::vector<Bytes> withIns(unsigned char ins) const
    {
        std::vector<Bytes> out;
        for (const Bytes& b : sent)
            if (b.size() > 1 && b[1] == ins)
                out.push_back(b);
        return out;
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
    const std::string folder = ::testing::TempDir() + "piv-ops-settings-" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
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
