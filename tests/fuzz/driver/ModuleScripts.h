// The scripts and settings of the module harnesses, shared with the seed
// recorder: the PINs are those of the virtual cards the seeds come from.
#ifndef VELKA_FUZZ_MODULESCRIPTS_H
#define VELKA_FUZZ_MODULESCRIPTS_H

#include "driver/CModuleDriver.h"

namespace fuzzscripts
{

// No trust store: the card's CVC is checked against the signer it carries,
// so recorded seeds do not expire with the signer's validity.
inline const char* pivSettings()
{
    return "";
}

inline CModuleDriver::Script piv()
{
    CModuleDriver::Script s;
    s.userPin = "123456";
    s.unblockPin = "12345678";
    s.newPin = "654321";
    return s;
}

// The transport key the virtual IAS-ECC card's device authentication uses.
inline const char* iasSettings()
{
    return "<IAS TransportKey=\"0123456789ABCDEFFEDCBA9876543210\"/>";
}

inline CModuleDriver::Script ias()
{
    CModuleDriver::Script s;
    s.aid = "E828BD080FF25057512056656C6B61";
    s.userPin = "1234";
    s.unblockPin = "12345678";
    s.newPin = "5678";
    return s;
}

// The key-encryption key the virtual Parvis Classic card's key file is written under.
inline const char* parvisSettings()
{
    return "<ParvisClassic KeyEncryptionKey=\"0F1E2D3C4B5A69788796A5B4C3D2E1F0\"/>";
}

inline CModuleDriver::Script parvis()
{
    CModuleDriver::Script s;
    s.userPin = "1234";
    s.unblockPin = "12345678";
    s.newPin = "4321";
    return s;
}

inline CModuleDriver::Script testModule()
{
    CModuleDriver::Script s;
    s.aid = "A000000077010800";
    s.userPin = "1234";
    s.unblockPin = "12345678";
    s.newPin = "4321";
    s.keyBits = 1024;
    return s;
}

} // namespace fuzzscripts

#endif
