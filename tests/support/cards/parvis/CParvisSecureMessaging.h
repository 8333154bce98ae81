// The card side of Parvis Classic DES secure messaging, as a piece a
// virtual card puts around its own command processing:
//   - the card keeps the answer of its last GET CHALLENGE (setChallenge);
//   - a command whose class carries 0C holds 87 L 01 cryptogram and 8E 08
//     MAC; the MAC is the retail MAC under the MAC key over challenge ||
//     header (the class as sent) || 00 00 00 00 || the DO 87 || zero bytes
//     up to a multiple of 8; the cryptogram is two-key triple DES CBC (zero
//     IV) under the encryption key of the ISO-padded data;
//   - the plain command (class without 0C) goes to the card; data of its
//     answer come back as 87 L 01 cryptogram (L in BER form: 81 or 82 and
//     the length for a long answer), the status word in clear; an answer
//     longer than the command's Le comes in parts (61xx, GET RESPONSE);
//   - a challenge serves one command, or both links of a chain (the first
//     link carries the chaining bit);
//   - any SM fault (no challenge, missing or malformed objects, a wrong
//     MAC, a cryptogram without padding) gives 6988 and drops the challenge.
#pragma once

#include <functional>

#include "VcardTypes.h"

namespace parviscard
{

using pcsctest::Bytes;

class CParvisSecureMessaging
{
public:
    struct Faults
    {
        unsigned wrongMacs = 0; // this many protected commands are taken as carrying a wrong MAC
    };

    CParvisSecureMessaging(const Bytes& encKey, const Bytes& macKey);

    static bool isProtected(const Bytes& raw);
    void setChallenge(const Bytes& challenge) { m_challenge = challenge; }
    void end() { m_challenge.clear(); }
    // inner: plain command bytes in, plain answer bytes (data SW1 SW2) out.
    Bytes processProtected(const Bytes& raw, const std::function<Bytes(const Bytes&)>& inner);

    unsigned getProtectedCommands() const { return m_protectedCommands; }
    // The last protected command as it came, and its plain data.
    const Bytes& getLastCommand() const { return m_lastCommand; }
    const Bytes& getLastPlainData() const { return m_lastPlain; }
    Faults& getFaults() { return m_faults; }

private:
    Bytes m_encKey, m_macKey;
    Bytes m_challenge;
    Bytes m_lastCommand;
    Bytes m_lastPlain;
    unsigned m_protectedCommands = 0;
    Faults m_faults;
};

} // namespace parviscard
