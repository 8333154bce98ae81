#ifndef PENNON_PKCS11MODULETABLE_H
#define PENNON_PKCS11MODULETABLE_H

#include <map>
#include <string>

#include "common/Pkcs11ModuleChoice.h"

// Where each vendor's PKCS#11 module lives.
struct Pkcs11ModulePaths
{
    std::string openSC;
    std::string latvianEid;
    std::string mPollux;
    std::string ccSuite;
    std::string pwpw;
    std::string belgianEid;
    std::string eToken;
    std::string own;
};

// The built-in table from a card's ATR (upper-case hex) to its module. The
// paths are fixed at construction: a card only picks a row, never a path.
class Pkcs11ModuleTable
{
public:
    // The CCSuite cards' rows take the CCSuite module when its file exists
    // now, else the PWPW one, for the life of the table.
    explicit Pkcs11ModuleTable(const Pkcs11ModulePaths& paths);

    // The row of an ATR, or nullptr.
    const Pkcs11ModuleChoice* find(const std::string& atr) const;
    // OpenSC, for a card no row knows.
    const Pkcs11ModuleChoice& defaultChoice() const { return m_default; }

private:
    std::map<std::string, Pkcs11ModuleChoice> m_rows;
    Pkcs11ModuleChoice m_default;
};

#endif
