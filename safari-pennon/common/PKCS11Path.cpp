/*
 * Chooses the PKCS#11 module for the card in a reader. atrList asks PC/SC for the readers and
 * their state and turns the ATR of each present card into hex text; getPkcs11ModulePath looks
 * these up in the table in turn, and the first match wins. Without a match the table's default is
 * used, so callers get a choice in every case.
 */
#include "common/PKCS11Path.h"

#include <winscard.h>

#include <stdio.h>
#include <string.h>

#include "Toolbox/VelkaPlatform.h"
#include "common/Logger.h"

namespace
{

// The table compares ATRs as text, so case and leading zeros count: byte 0x0A must give "0A".
// Three characters hold two digits and the final zero.
std::string upperHex(const unsigned char* bytes, size_t length)
{
    std::string text;
    char digits[3];
    for (size_t i = 0; i < length; ++i)
    {
        snprintf(digits, sizeof(digits), "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// The log shows PC/SC's 32-bit codes.
unsigned code(LONG rv)
{
    return static_cast<unsigned>(rv);
}

} // namespace

std::vector<std::string> atrList()
{
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS)
    {
        PENNON_LOG("SCardEstablishContext ERROR: %x", code(rv));
        return {};
    }
    DWORD size = 0;
    // A null buffer asks only for the size of the name list.
    rv = SCardListReaders(context, nullptr, nullptr, &size);
    if (rv != SCARD_S_SUCCESS || size == 0)
    {
        PENNON_LOG("SCardListReaders || !size ERROR: %x", code(rv));
        SCardReleaseContext(context);
        return {};
    }
    // One spare zero ends the last name even if the service does not.
    std::vector<char> names(size + 1, '\0');
    rv = SCardListReaders(context, nullptr, names.data(), &size);
    if (rv != SCARD_S_SUCCESS)
    {
        PENNON_LOG("SCardListReaders ERROR: %x", code(rv));
        SCardReleaseContext(context);
        return {};
    }
    std::vector<SCARD_READERSTATE> states;
    // The names stand one after another, each ended by a zero, with an empty name as the end. For
    // "A\0B\0\0" at takes 0 and 2 and stops at 4.
    for (size_t at = 0; at < names.size() - 1 && names[at] != '\0'; at += strlen(&names[at]) + 1)
    {
        PENNON_LOG("found reader: %s", &names[at]);
        SCARD_READERSTATE state;
        memset(&state, 0, sizeof(state));
        // Points into names, which must stay unchanged for as long as states is used.
        state.szReader = &names[at];
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        states.push_back(state);
    }
    // A timeout of 0 together with SCARD_STATE_UNAWARE returns the current state at once instead
    // of waiting for a change. After a failure, entries left zeroed do not count as present and
    // are skipped below.
    rv = SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size()));
    if (rv != SCARD_S_SUCCESS)
        PENNON_LOG("SCardGetStatusChange ERROR: %x", code(rv));

    std::vector<std::string> atrs;
    for (const SCARD_READERSTATE& state : states)
    {
        if ((state.dwEventState & SCARD_STATE_PRESENT) == 0)
            continue;
        const size_t length = state.cbAtr < sizeof(state.rgbAtr) ? state.cbAtr : sizeof(state.rgbAtr);
        atrs.push_back(upperHex(state.rgbAtr, length));
        PENNON_LOG("Set ATR = %s for reader %s", atrs.back().c_str(), state.szReader);
    }
    SCardReleaseContext(context);
    return atrs;
}

Pkcs11ModuleChoice getPkcs11ModulePath(const Pkcs11ModuleTable& table)
{
    const std::vector<std::string> atrs = atrList();
    for (const std::string& atr : atrs)
    {
        if (const Pkcs11ModuleChoice* row = table.find(atr))
            return *row;
    }
    // Logged only when a card is there but unknown; with no card the default is returned without
    // this line.
    if (!atrs.empty())
    {
        PENNON_LOG("Unknown ATR '%s' using default module '%s'", atrs.front().c_str(),
                   table.defaultChoice().path.c_str());
    }
    return table.defaultChoice();
}

Pkcs11ModuleChoice getPkcs11ModulePath()
{
    // Built on the first call, so a vendor module installed later does not change the table until
    // the process restarts.
    static const Pkcs11ModuleTable table(installedModulePaths());
    return getPkcs11ModulePath(table);
}

Pkcs11ModulePaths installedModulePaths()
{
    Pkcs11ModulePaths paths;
    paths.openSC = PENNON_OPENSC_PATH;
    paths.latvianEid = "/Library/latvia-eid/lib/wqlv-pkcs11.so";
    paths.mPollux = "/Library/mPolluxDigiSign/libcryptoki.dylib";
    paths.ccSuite = "/Library/Security/tokend/CCSuite.tokend/Contents/Frameworks/libccpkip11.dylib";
    paths.pwpw = "/Library/PWPW-Card/pwpw-card-pkcs11.so";
    paths.belgianEid = "/usr/local/lib/beid-pkcs11.bundle/Contents/MacOS/libbeidpkcs11.dylib";
    paths.eToken = "/Library/Frameworks/eToken.framework/Versions/Current/libeToken.dylib";
    paths.own = VELKA_LIB_DIR "/libQelCryptoki" VELKA_LIB_SUFFIX;
    return paths;
}
