/*
 * Turns PIN dialog calls into text messages and reads the replies back. buildRequest and
 * buildReply write through append, which tracks the length used and refuses a piece that does not
 * fit, so an overflow becomes a failed result and not a cut message. Request parameters go through
 * encodeParameter one by one, while buildReply expects values that are already base64. parseReply
 * splits such a reply at its spaces and decodes each piece. Nothing is remembered between calls.
 */
#include "Toolbox/CGuiProtocol.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Toolbox/CUtils.h"

const char* const CGuiProtocol::kGreeting = "WQCRYPTOKIGUI OK";
const char* const CGuiProtocol::kCancelled = "E 1";
const char* const CGuiProtocol::kDone = "O ";

namespace
{

// Keeps one byte free for a terminator: with capacity 10 and 6 used, three bytes fit and four are
// refused. Testing used first keeps the unsigned subtraction from wrapping.
bool append(char* line, size_t capacity, size_t& used, const char* text, size_t length)
{
    if (used >= capacity || length >= capacity - used)
        return false;
    memcpy(line + used, text, length);
    used += length;
    return true;
}

// The typed value "S:<text>" or "I:<n>" in base64, malloc'ed; null when it
// cannot be built.
char* encodeParameter(const tCallParam& param, size_t capacity)
{
    if (param.type == tCallParam::Integer)
    {
        // "I:" and at most 11 characters, as in -2147483648, fit with room to spare.
        char text[32];
        int n =
            snprintf(text, sizeof(text), "I:%d", static_cast<int>(static_cast<int32_t>(param.value.integer)));
        return CUtils::toBase64(reinterpret_cast<unsigned char*>(text), static_cast<unsigned int>(n));
    }
    // Null is encoded like an empty text, as the bare prefix, which CGuiRequest::nextValue reports
    // as no value.
    const char* value = param.value.text != nullptr ? param.value.text : "";
    size_t length = strlen(value);
    // Base64 only lengthens a text, so one this long could never fit the line.
    if (length >= capacity)
        return nullptr;
    size_t size = length + 2;
    unsigned char* text = static_cast<unsigned char*>(malloc(size));
    if (text == nullptr)
        return nullptr;
    text[0] = 'S';
    text[1] = ':';
    memcpy(text + 2, value, length);
    char* encoded = CUtils::toBase64(text, static_cast<unsigned int>(size));
    OPENSSL_cleanse(text, size);
    free(text);
    return encoded;
}

} // namespace

bool CGuiProtocol::isGreeting(const char* received)
{
    return received != nullptr && strcmp(received, kGreeting) == 0;
}

bool CGuiProtocol::buildRequest(const char* command, const std::list<tCallParam>& params, char* line,
                                size_t capacity, size_t& used)
{
    used = 0;
    const char* name = command != nullptr ? command : "";
    bool built = append(line, capacity, used, name, strlen(name)) && append(line, capacity, used, " ", 1);
    for (auto it = params.begin(); built && it != params.end(); ++it)
    {
        char* encoded = encodeParameter(*it, capacity);
        if (encoded == nullptr)
        {
            built = false;
            break;
        }
        size_t length = strlen(encoded);
        built = append(line, capacity, used, encoded, length) && append(line, capacity, used, " ", 1);
        OPENSSL_cleanse(encoded, length);
        free(encoded);
    }
    built = built && append(line, capacity, used, "\n", 1);
    // Parameters already appended may hold a PIN, so the whole buffer is wiped. used still counts
    // the discarded part; only the return value tells success.
    if (!built && capacity > 0)
        OPENSSL_cleanse(line, capacity);
    return built;
}

size_t CGuiProtocol::buildReply(const char* const* values, size_t count, char* buffer, size_t capacity)
{
    size_t used = 0;
    bool built = append(buffer, capacity, used, "O ", 2);
    for (size_t i = 0; built && i < count; ++i)
    {
        const char* value = values != nullptr ? values[i] : nullptr;
        built = value != nullptr && (i == 0 || append(buffer, capacity, used, " ", 1)) &&
                append(buffer, capacity, used, value, strlen(value));
    }
    if (!built)
    {
        // The wipe removes values copied before the failure. With fewer than four bytes of
        // capacity "E 1" does not fit either, and the length returned is 0.
        OPENSSL_cleanse(buffer, capacity);
        used = 0;
        append(buffer, capacity, used, kCancelled, strlen(kCancelled));
    }
    if (used < capacity)
        buffer[used] = 0;
    return used;
}

int CGuiProtocol::parseReply(char* reply, std::list<CSecureString>& results)
{
    results.clear();
    if (reply == nullptr)
        return ReplyFailed;
    if (strlen(reply) > 1 && reply[0] == 'O' && reply[1] == ' ')
    {
        char* save = nullptr;
        // strtok_r skips runs of spaces, so "O " alone is accepted with an empty list.
        for (char* piece = strtok_r(reply + 2, " ", &save); piece != nullptr;
             piece = strtok_r(nullptr, " ", &save))
        {
            CharArray bytes = CUtils::fromBase64(piece);
            if (!bytes.empty() && bytes.back() == 0)
                bytes.resize(bytes.size() - 1);
            results.push_back(CSecureString(bytes));
        }
        return ReplyAccepted;
    }
    return strcmp(reply, kCancelled) == 0 ? ReplyCancelled : ReplyFailed;
}
