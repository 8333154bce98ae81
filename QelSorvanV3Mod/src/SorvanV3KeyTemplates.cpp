/*
 * Builds nested TLV key templates and sends them to the card as hexadecimal PUT KEY text. putValue
 * does not enter the application itself, so that is left to an earlier enterApplication. A value
 * is assembled with appendTlv or appendPadded; putValue then wraps it in A5, puts type and
 * reference in front, wraps the whole in A1 and passes it to the module. SecretBytes overwrites
 * its bytes when destroyed, wipe does so on request.
 */
#include "SorvanV3KeyTemplates.h"

#include <algorithm>

#include "CSorvanV3Module.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace SorvanV3KeyTemplates
{

SecretBytes::~SecretBytes()
{
    CUtils::SecureZeroMemory(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

void appendTlv(Bytes& out, std::initializer_list<unsigned char> tag, const Bytes& value)
{
    for (unsigned char byte : tag)
        out.push_back(byte);
    const size_t length = value.size();
    // A length of 0x7F is the single byte 7F, 0x90 becomes 81 90 and 0x0123 becomes 82 01 23; the
    // low byte is appended below for all three forms. Two length bytes hold no more than 0xFFFF.
    if (length >= 0x100)
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(length >> 8));
    }
    else if (length >= 0x80)
    {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(length));
    out.insert(out.end(), value.begin(), value.end());
}

void appendPadded(Bytes& out, std::initializer_list<unsigned char> tag, const CBuffer& value, size_t size)
{
    SecretBytes padded;
    const size_t length = static_cast<size_t>(std::max(value.GetLength(), 0));
    // A 5-byte value with size 8 gets three 00 bytes in front; an empty one becomes size bytes of
    // 00.
    if (length < size)
        padded.bytes.assign(size - length, 0x00);
    const unsigned char* data = const_cast<CBuffer&>(value).GetLPBYTE();
    if (length > 0)
        padded.bytes.insert(padded.bytes.end(), data, data + length);
    appendTlv(out, tag, padded.bytes);
}

CSorvanV3Module* enterApplication(ICardModuleBase* module, unsigned int& status)
{
    CSorvanV3Module* card = dynamic_cast<CSorvanV3Module*>(module);
    CSorvanV3PersonalisationDesc* profile =
        module != nullptr ? dynamic_cast<CSorvanV3PersonalisationDesc*>(module->getPersoDesc()) : nullptr;
    if (card == nullptr || profile == nullptr)
    {
        status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        return nullptr;
    }
    status = profile->goFromMFToDefaultDF();
    return status == 0 ? card : nullptr;
}

unsigned int putValue(ICardModuleBase* module, unsigned char type, unsigned char reference,
                      const Bytes& value)
{
    CSorvanV3Module* card = dynamic_cast<CSorvanV3Module*>(module);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // With a 16-byte value the body is 6 + 2 + 16 = 24 bytes, so the template starts A1 18 and is
    // 26 bytes long.
    SecretBytes body{0x80, 0x01, type, 0x83, 0x01, reference};
    appendTlv(body.bytes, {0xA5}, value);
    SecretBytes keyTemplate;
    appendTlv(keyTemplate.bytes, {0xA1}, body.bytes);
    CString text = hex(keyTemplate.bytes);
    const unsigned int status = card->putKey(text);
    // Done before the status is returned, whether or not PUT KEY succeeded.
    wipe(text);
    return status;
}

CString hex(const Bytes& bytes)
{
    return CUtils::HexToString(bytes.data(), static_cast<unsigned int>(bytes.size()), false);
}

void wipe(CString& text)
{
    if (text.GetLength() > 0)
        CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
}

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

} // namespace SorvanV3KeyTemplates
