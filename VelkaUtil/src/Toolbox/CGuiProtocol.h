#ifndef VELKA_CGUIPROTOCOL_H
#define VELKA_CGUIPROTOCOL_H

#include <stddef.h>

#include <list>

#include "Toolbox/CSecureString.h"
#include "Toolbox/tCallParam.h"

// The bytes of the PIN dialog protocol, for the client and the server
// alike: the greeting, the request line with its base64 parameters, and
// the reply. Nothing here touches a socket.
class CGuiProtocol
{
public:
    // Every message fits a buffer of this size with a terminator.
    static const size_t kBufferSize = 4096;
    static const char* const kGreeting;  // "WQCRYPTOKIGUI OK", sent without terminator
    static const char* const kCancelled; // "E 1"
    static const char* const kDone;      // "O ", a reply without values

    enum ReplyResult
    {
        ReplyAccepted = 0,
        ReplyCancelled = 1,
        ReplyFailed = 6
    };

    // What a client received, read as a NUL-terminated text.
    static bool isGreeting(const char* received);

    // "<command> <p1> <p2> ... \n" into line; false (and nothing usable)
    // when it would not fit capacity with a terminator. Texts travel as
    // base64 of "S:<utf-8>", integers as base64 of "I:%d" of their low 32
    // bits. Every intermediate copy is wiped.
    static bool buildRequest(const char* command, const std::list<tCallParam>& params, char* line,
                             size_t capacity, size_t& used);

    // "O " followed by the base64 values separated by one space; "E 1" when
    // a value is missing or the reply would not fit capacity with a
    // terminator, so a reply is never sent cut short. Returns its length.
    static size_t buildReply(const char* const* values, size_t count, char* buffer, size_t capacity);

    // Reads a reply in place (the text is cut up): "O " and values gives
    // ReplyAccepted with each value decoded, one trailing NUL byte dropped;
    // exactly "E 1" ReplyCancelled; anything else ReplyFailed. results is
    // cleared first.
    static int parseReply(char* reply, std::list<CSecureString>& results);
};

#endif
