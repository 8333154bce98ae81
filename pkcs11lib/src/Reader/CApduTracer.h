#ifndef VELKA_CAPDUTRACER_H
#define VELKA_CAPDUTRACER_H

#include <string>

#include <winscard.h>

// How a reader writes APDUs to the trace. By default a command shows its
// header with Lc and Le and an answer its length and status word; with
// full dumps (Log/ApduData) the bytes are shown, except the bodies of
// commands that carry a PIN or a key and the answers that carry a
// deciphered block or a shared secret.
class CApduTracer
{
public:
    static void traceCommand(LPCBYTE command, DWORD length, bool fullDump);
    static void traceResponse(LPCBYTE response, DWORD length, bool fullDump, bool secretAnswer = false);

    // "00 A4 04 00 Lc=7 Le=256": the header and the lengths the bytes code.
    static std::string describeCommand(LPCBYTE command, DWORD length);
    // VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER.
    static bool isPinCommand(unsigned int ins);
    // PIN commands, PUT DATA other than of a data object named by its tag
    // list (keys 5C 02 KR AI, security data objects, chained pieces), and
    // GENERAL AUTHENTICATE carrying a response value (82 with data).
    static bool isSecretCommand(LPCBYTE command, DWORD length);
    // GENERAL AUTHENTICATE and PERFORM SECURITY OPERATION decipher.
    static bool hasSecretAnswer(LPCBYTE command, DWORD length);
};

#endif
