/*
 * Puts a module on a scripted reader and turns what passes between them into hex text that tests
 * can compare. Tests queue answers built from a status word and hex data, call the module, then
 * read back the recorded commands. A scripted profile stands in for token information and PIN
 * states.
 */
#include "SorvanV3TestSupport.h"

#include <pcsclite.h>

namespace sorvantest
{

std::string bytesOf(const CAPDUCommand& command)
{
    // The bytes are read from a copy, so the recorded command stays as it was.
    CAPDUCommand copy(command);
    return toHex(std::vector<unsigned char>(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength()));
}

std::string repeat(const std::string& byte, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += byte;
    return out;
}

CAPDUResponse answer(unsigned long status, const std::string& data)
{
    std::vector<unsigned char> bytes = fromHex(data);
    // Not CAPDUResponse(status): that one carries a default buffer as data.
    return CAPDUResponse(status, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

CScriptedProfile::CScriptedProfile(CSorvanV3Module* module) : CFakePersoDesc(module), m_module(module) {}

unsigned int CScriptedProfile::readTokenInfo(CK_TOKEN_INFO*)
{
    return tokenInfoStatus;
}

unsigned int CScriptedProfile::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    auto found = pinStatus.find(name);
    const unsigned long sw = found == pinStatus.end() ? 0x9000 : found->second;
    // 63C2 gives 2 tries. Any other status word, such as 9000, gives FFFFFFFF for unknown.
    if (tries != nullptr)
        *tries = (sw >> 8) == 0x63 ? static_cast<unsigned int>(sw & 0x0F) : 0xFFFFFFFF;
    return m_module->analyseSW(CAPDUResponse(sw));
}

CModuleOnFakeReader::CModuleOnFakeReader()
{
    module.setReader(&reader);
}

CModuleOnFakeReader::~CModuleOnFakeReader()
{
    // The module is destroyed before the reader, as it is declared after it; by then it no longer
    // points to one.
    module.setReader(nullptr);
}

std::vector<std::string> CModuleOnFakeReader::sent() const
{
    std::vector<std::string> out;
    for (const CAPDUCommand& command : reader.commands())
        out.push_back(bytesOf(command));
    return out;
}

} // namespace sorvantest
