#ifndef VELKA_FUZZ_CMODULEDRIVER_H
#define VELKA_FUZZ_CMODULEDRIVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ICardModuleBase;
class IReader;

// What the engine does with a token, on any card module: bind it to the
// reader and identify the card, build the token (view, token information,
// every object read), log in, sign, decipher and derive with each private
// key, change and unblock the PIN, generate an RSA key pair and write a
// data object, log out. Every step runs whatever the ones before it gave;
// a card module harness is the module's factory and its script.
class CModuleDriver
{
public:
    struct Script
    {
        std::string aid; // hex; empty: the module's own
        std::string userPin;
        std::string unblockPin;
        std::string newPin;
        unsigned int keyBits = 2048;
    };
    using Factory = std::function<ICardModuleBase*()>;

    // Loads the settings the harnesses run under (no cache, no off-card
    // certificates, plus the module's own elements of <Configuration>) and
    // fixes the host's randomness; for LLVMFuzzerInitialize.
    static void prepare(const std::string& configuration = std::string());
    // One fuzz input as the card's answers.
    static int fuzz(const Factory& factory, const Script& script, const uint8_t* data, std::size_t size);
    // The sequence on a module over a reader; the module is deleted.
    static void run(ICardModuleBase* module, IReader& reader, const Script& script);
};

#endif
