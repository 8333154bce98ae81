/*
 * Fetches a setting's text from VelkaSettings, converts it in a CBuffer and copies it out only if
 * the length fits, wiping both intermediates.
 */
#include "Toolbox/HexKeySetting.h"

#include <cstring>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"

HexKeyState readHexKeySetting(const CSettingKey& key, unsigned char* out, size_t size)
{
    CString text = VelkaSettings.getValue(key);
    if (text.GetLength() == 0)
        return HexKeyState::Missing;
    CBuffer bytes(0);
    bytes.SetBuffer(text, true);
    // Wiped before the length check, so a malformed value is cleared as well.
    CUtils::SecureZeroMemory(const_cast<char*>(static_cast<const char*>(text)),
                             static_cast<unsigned long>(text.GetLength()));
    // For size 16, both 15 and 17 bytes are Malformed, as is a null out; out is then left
    // untouched.
    const bool read = static_cast<size_t>(bytes.GetLength()) == size && out != nullptr;
    if (read)
        std::memcpy(out, bytes.GetLPBYTE(), size);
    CUtils::SecureZeroMemory(bytes.GetLPBYTE(), static_cast<unsigned long>(bytes.GetLength()));
    return read ? HexKeyState::Read : HexKeyState::Malformed;
}
