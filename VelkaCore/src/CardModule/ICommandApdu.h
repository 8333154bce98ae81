#ifndef VELKA_ICOMMANDAPDU_H
#define VELKA_ICOMMANDAPDU_H

#include <cstdint>

// A command APDU as the layers of an APDU stack see it: its parts, not its bytes.
// Ne: 0 no Le, 256 short Le 00, 65536 extended Le 00 00.
class ICommandApdu
{
public:
    ICommandApdu() {}
    virtual ~ICommandApdu() {}

    virtual unsigned char getCla() const = 0;
    virtual unsigned char getIns() const = 0;
    virtual unsigned char getP1() const { return 0; }
    virtual unsigned char getP2() const { return 0; }
    // CLA INS P1 P2 and the Lc field; returns the position past them.
    virtual unsigned char* getHeader(unsigned char* out) const;
    virtual bool hasCData() const { return getNc() != 0; }
    virtual uint32_t getNc() const { return 0; }
    virtual unsigned char* getCData(unsigned char* out) const { return out; }
    virtual bool hasNe() const { return getNe() != 0; }
    virtual uint32_t getNe() const { return 0; }
    // The Le field.
    virtual unsigned char* getNe(unsigned char* out) const;
    virtual bool useExtendedLength() const { return getNc() > 255 || getNe() > 256; }
    // Whether the answer carries a secret (a key file's content), so that
    // the reader's trace shows it by length only.
    virtual bool hasSecretAnswer() const { return false; }
};

#endif
