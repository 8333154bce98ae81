/*
 * Maps a card's ATR to the module that serves it and to its PIN names. The constructor fills the
 * rows once from the given paths and find only reads them, so the pointers it returns stay valid
 * while the table lives unchanged.
 */
#include "common/Pkcs11ModuleTable.h"

#include <unistd.h>

Pkcs11ModuleTable::Pkcs11ModuleTable(const Pkcs11ModulePaths& paths) : m_default{paths.openSC, "PIN", "PIN"}
{
    // The only path checked for existence. If neither file is there, the PWPW path is still
    // entered.
    const std::string ccSuiteOrPwpw = access(paths.ccSuite.c_str(), F_OK) == 0 ? paths.ccSuite : paths.pwpw;
    // Known OpenSC cards have two named PINs, while the default for unknown cards says "PIN" for
    // both.
    const Pkcs11ModuleChoice openSC{paths.openSC, "PIN1", "PIN2"};
    const Pkcs11ModuleChoice latvianEid{paths.latvianEid, "PIN1", "PIN2"};
    const Pkcs11ModuleChoice mPollux{paths.mPollux, "PIN1", "PIN2"};
    const Pkcs11ModuleChoice belgianEid{paths.belgianEid, "PIN", "PIN"};
    const Pkcs11ModuleChoice eToken{paths.eToken, "PIN", "PIN"};
    const Pkcs11ModuleChoice own{paths.own, "PIN1", "PIN2"};
    const Pkcs11ModuleChoice ccSuite{ccSuiteOrPwpw, "PIN", "PIN"};
    m_rows = {
        {"3BFE1800008031FE4554616D73616B2076657220312E3083", openSC},
        {"3BFE1800008031FE45803180664090A4561B168301900086", openSC},
        {"3BFE1800008031FE45803180664090A4162A0083019000E1", openSC},
        {"3BFE1800008031FE45803180664090A4162A00830F9000EF", openSC},
        {"3BFA1800008031FE45FE654944202F20504B4903", openSC},
        {"3BDD18008131FE45904C41545649412D65494490008C", latvianEid},
        {"3B7B940000806212515646696E454944", mPollux},
        {"3B7F9600008031B865B0850300EF1200F6829000", mPollux},
        {"3B9813400AA503010101AD1311", belgianEid},
        {"3BD5180081313A7D8073C8211030", eToken},
        {"3BD518008131FE7D8073C82110F4", eToken},
        {"3BDB960080B1FE451F830012233F536549440F9000F1", own},
        {"3BF81300008131FE45536D617274417070F8", ccSuite},
        {"3B7D94000080318065B08311C0A983009000", ccSuite},
        {"3B7D94000080318065B0831100C883009000", ccSuite},
        {"3B9F9681B1FE451F070064051EB20031B0739621DB00900050", ccSuite},
        {"3B9F90801FC30068104405014649534531C800000000", ccSuite},
    };
}

// Matches the whole text exactly: lower-case hex or a shortened ATR finds nothing.
const Pkcs11ModuleChoice* Pkcs11ModuleTable::find(const std::string& atr) const
{
    const auto row = m_rows.find(atr);
    return row != m_rows.end() ? &row->second : nullptr;
}
