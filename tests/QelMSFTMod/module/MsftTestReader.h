// The scripted reader of the minidriver module's tests, with the module's
// common answers, and a module bound to it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "TestHex.h"
#include "objects/CScriptedPivReader.h"

namespace msfttest
{

using velkatest::Bytes;
using velkatest::fromHex;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The reader the adapter wraps, with an ATR of choice and the protocol.
class CMsftReader : public CScriptedPivReader
{
public:
    Bytes atr;
    bool t0 = false;
    // The reply capacity the adapter offered, per exchange.
    std::vector<DWORD> capacities;

    unsigned int getATR(T_ATR& out) override
    {
        out.dwAtrLen = static_cast<DWORD>(atr.size());
        if (!atr.empty())
            std::memcpy(out.bAtr, atr.data(), atr.size());
        return 0;
    }
    DWORD getCardProtocol() override { return t0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1; }
    unsigned int transmitData(LPCBYTE command, DWORD length, LPBYTE response, LPDWORD responseLength) override
    {
        capacities.push_back(*responseLength);
        return CScriptedPivReader::transmitData(command, length, response, responseLength);
    }
};

inline const char* const GET_DISCOVERY = "00 CB 3F FF 03 5C 01 7E 00";
inline const char* const GET_CHV = "00 CB 3F FF 04 5C 02 3F F3 00";
inline const char* const GET_KEY_CONTAINERS = "00 CB 3F FF 04 5C 02 3F F7 00";
inline const char* const GET_CONTAINERS = "00 CB 3F FF 04 5C 02 3F F6 00";
inline const char* const GET_VERSION = "00 CB 3F FF 04 5C 02 3F F0 00";
inline const char* const GET_BIO = "00 CB 3F FF 04 5C 02 3F F2 00";

// A module bound to the reader through its adapter; the module goes first.
class MsftModuleFixture : public ::testing::Test
{
protected:
    void SetUp() override { module.setReader(&reader); }
    // The profile, reading the card's description objects.
    unsigned int bindProfile(const char* discovery = "7E 00 90 00")
    {
        reader.answer(GET_DISCOVERY, discovery);
        return module.instanciatePersoDesc();
    }

    // The card cache on, under a fixed token serial number; the scope holds
    // its files.
    void useCardCache(CacheTestScope& scope)
    {
        CGlobalCache* cache = new CGlobalCache(scope.prefix());
        ASSERT_EQ(cache->initialize(1), 0u);
        module.setCardCache(cache);
        module.setActivateSmartCardCache(1);
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        std::memcpy(info.serialNumber, "0123456789ABCDEF", 16);
        module.setTokenInfo(info);
    }

    CMsftReader reader;
    MSFTCardModule module;
};

} // namespace msfttest
