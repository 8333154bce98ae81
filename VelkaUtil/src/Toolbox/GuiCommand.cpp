#include "Toolbox/GuiCommand.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CUtils.h"

namespace
{

const size_t kBufferSize = 4096;
const char kGreeting[] = "WQCRYPTOKIGUI OK";

#ifdef MSG_NOSIGNAL
const int kSendFlags = MSG_NOSIGNAL;
#else
const int kSendFlags = 0;
#endif

// Appends to the request line; false when it would not fit the buffer
// with its terminator.
bool append(char* line, size_t& used, const char* text, size_t length)
{
    if (length >= kBufferSize - used)
        return false;
    memcpy(line + used, text, length);
    used += length;
    return true;
}

bool appendParameter(char* line, size_t& used, const tCallParam& param)
{
    char* encoded = nullptr;
    if (param.type == tCallParam::Integer)
    {
        char text[32];
        int n =
            snprintf(text, sizeof(text), "I:%d", static_cast<int>(static_cast<int32_t>(param.value.integer)));
        encoded = CUtils::toBase64(reinterpret_cast<unsigned char*>(text), static_cast<unsigned int>(n));
    }
    else
    {
        const char* value = param.value.text != nullptr ? param.value.text : "";
        size_t length = strlen(value);
        if (length >= kBufferSize)
            return false;
        size_t size = length + 2;
        unsigned char* text = static_cast<unsigned char*>(malloc(size));
        if (text == nullptr)
            return false;
        text[0] = 'S';
        text[1] = ':';
        memcpy(text + 2, value, length);
        encoded = CUtils::toBase64(text, static_cast<unsigned int>(size));
        OPENSSL_cleanse(text, size);
        free(text);
    }
    if (encoded == nullptr)
        return false;
    size_t length = strlen(encoded);
    bool ok = append(line, used, encoded, length) && append(line, used, " ", 1);
    OPENSSL_cleanse(encoded, length);
    free(encoded);
    return ok;
}

} // namespace

int ExecuteGuiCommand(const char* command, const std::list<tCallParam>& params,
                      std::list<CSecureString>& results, bool keepOpen, int* socketOut)
{
    int fd = CGuiChannel::connectToServer(CGuiChannel::socketPath());
    if (fd == -1)
        return 1;

    char buffer[kBufferSize];
    memset(buffer, 0, sizeof(buffer));
    int result = 6;
    bool mustClose = false;

    recv(fd, buffer, kBufferSize - 1, 0);
    if (strcmp(buffer, kGreeting) == 0)
    {
        memset(buffer, 0, sizeof(buffer));
        size_t used = 0;
        const char* name = command != nullptr ? command : "";
        bool built = append(buffer, used, name, strlen(name)) && append(buffer, used, " ", 1);
        for (auto it = params.begin(); built && it != params.end(); ++it)
            built = appendParameter(buffer, used, *it);
        built = built && append(buffer, used, "\n", 1);
        // A request that does not fit is never sent in part.
        if (!built || send(fd, buffer, used, kSendFlags) != static_cast<ssize_t>(used))
        {
            mustClose = true;
        }
        else
        {
            memset(buffer, 0, sizeof(buffer));
            recv(fd, buffer, kBufferSize - 1, 0);
            results.clear();
            if (strlen(buffer) > 1 && buffer[0] == 'O' && buffer[1] == ' ')
            {
                char* save = nullptr;
                for (char* piece = strtok_r(buffer + 2, " ", &save); piece != nullptr;
                     piece = strtok_r(nullptr, " ", &save))
                {
                    CharArray bytes = CUtils::fromBase64(piece);
                    if (!bytes.empty() && bytes.back() == 0)
                        bytes.resize(bytes.size() - 1);
                    results.push_back(CSecureString(bytes));
                }
                result = 0;
            }
            else
            {
                result = strcmp(buffer, "E 1") == 0 ? 1 : 6;
            }
        }
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));

    if (keepOpen && socketOut != nullptr && !mustClose)
        *socketOut = fd;
    else
        close(fd);
    return result;
}

int HideGuiDialog(int socket)
{
    return close(socket);
}

void MessageBox(void*, const char* text, const char* caption, unsigned int flags)
{
    const char* severity = "";
    if (flags & 0x10)
        severity = "ERROR";
    else if (flags & 0x20)
        severity = "WARNING";
    std::list<tCallParam> params;
    params.push_back(tCallParam::fromText(text != nullptr ? text : ""));
    params.push_back(tCallParam::fromText(caption != nullptr ? caption : ""));
    params.push_back(tCallParam::fromText(severity));
    std::list<CSecureString> results;
    ExecuteGuiCommand("DISPLAYMESSAGE", params, results, false, nullptr);
}
