#ifndef VELKA_TEST_SORVANV3TESTSUPPORT_H
#define VELKA_TEST_SORVANV3TESTSUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "CSorvanV3Module.h"
#include "TestHex.h"
#include "objects/CFakePersoDesc.h"
#include "objects/CFakeReader.h"

namespace sorvantest
{

using velkatest::fromHex;
using velkatest::toHex;

// Hex text of a command as it went to the reader.
std::string bytesOf(const CAPDUCommand& command);
// The hex text of a byte repeated count times.
std::string repeat(const std::string& byte, size_t count);
// An answer: data (hex) and status word.
CAPDUResponse answer(unsigned long status, const std::string& data = "");

// A profile whose token information reads as scripted and whose PINs
// answer the empty VERIFY with scripted status words.
class CScriptedProfile : public CFakePersoDesc
{
public:
    explicit CScriptedProfile(CSorvanV3Module* module);

    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;

    unsigned int tokenInfoStatus = 0;
    std::map<std::wstring, unsigned long> pinStatus;

private:
    CSorvanV3Module* m_module;
};

// The module on a scripted reader.
class CModuleOnFakeReader
{
public:
    CModuleOnFakeReader();
    ~CModuleOnFakeReader();

    std::vector<std::string> sent() const;

    CFakeReader reader;
    CSorvanV3Module module;
};

} // namespace sorvantest

#endif
