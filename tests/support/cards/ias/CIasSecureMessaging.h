// The card side of IAS-ECC device authentication and secure messaging, as a
// piece an IAS-ECC virtual card puts around its own command processing:
//   - processSecurityCommand answers MSE SET (KAT for Diffie-Hellman, AT
//     for mutual authentication), GET DATA of the card's DH value, GET
//     CHALLENGE and MUTUAL AUTHENTICATE;
//   - processProtected unwraps a protected command (3DES-CBC data, retail
//     MAC over the send sequence counter), hands the plain command to the
//     card and wraps its answer; any SM fault gives a plain 6988 and ends
//     the session.
// The counter starts at 00..01 after Diffie-Hellman and at RND.IFD[4..7] ||
// RND.ICC[4..7] after mutual authentication. A plain command ends the
// session. Fault knobs let tests make the card misbehave.
#pragma once

#include <functional>

#include "CCardResponse.h"
#include "CCommandApdu.h"
#include "cards/ias/IasCardCrypto.h"

namespace iascard
{

class CIasSecureMessaging
{
public:
    struct Group
    {
        Bytes p, q, g; // unsigned big-endian
    };
    struct Faults
    {
        bool dhValueOutsideSubgroup = false; // GET DATA answers 2, not g^x
        bool wrongEcho = false;              // R'[0] flipped
        bool wrongTokenMac = false;          // the card's token MAC flipped
        unsigned corruptResponseMacs = 0;    // this many protected answers get a wrong MAC
        unsigned sm6988 = 0;                 // this many protected commands are answered 6988
        unsigned select6E00 = 0;             // this many protected SELECTs are answered 6E00
    };
    enum class Method
    {
        None,
        DiffieHellman,
        MutualAuthentication
    };

    // A 1024-bit group with a 160-bit subgroup.
    static Group defaultGroup();

    // serial: the 10-byte serial number; authKeys: encryption key, then MAC key.
    CIasSecureMessaging(const Bytes& serial, const Bytes& authKeys, const Group& group);

    bool processSecurityCommand(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response);
    static bool isProtected(const Bytes& raw);
    // inner: plain command bytes in, plain answer bytes (data SW1 SW2) out.
    Bytes processProtected(const Bytes& raw, const std::function<Bytes(const Bytes&)>& inner);
    // A plain command other than the set-up ones.
    void onPlainCommand() { end(); }
    void end() { m_open = false; }

    bool isOpen() const { return m_open; }
    Method getMethod() const { return m_method; }
    unsigned getEstablishments() const { return m_establishments; }
    unsigned getProtectedCommands() const { return m_protectedCommands; }
    const Bytes& getEncKey() const { return m_kEnc; }
    const Bytes& getMacKey() const { return m_kMac; }
    const Bytes& getSsc() const { return m_ssc; }
    const Bytes& getCardPublicValue() const { return m_y; }
    Faults& getFaults() { return m_faults; }

private:
    pcsctest::CCardResponse mseSet(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse getDhValue();
    pcsctest::CCardResponse mutualAuthenticate(const pcsctest::CCommandApdu& command);
    void open(const Bytes& seed, Method method);
    bool unwrap(const pcsctest::CCommandApdu& in, Bytes& plainRaw);
    Bytes wrap(const Bytes& plainAnswer);

    Bytes m_serial;
    Bytes m_authEnc, m_authMac;
    Group m_group;
    Bytes m_x, m_y; // the card's static DH key
    Method m_pending = Method::None;
    Bytes m_hostValue;
    Bytes m_challenge;
    bool m_open = false;
    Method m_method = Method::None;
    Bytes m_kEnc, m_kMac, m_ssc;
    unsigned m_establishments = 0;
    unsigned m_protectedCommands = 0;
    Faults m_faults;
};

} // namespace iascard
