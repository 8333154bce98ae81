// The shared fixture of the Parvis Classic client tests: a private pcscd
// with two virtual readers, virtual Parvis Classic cards put into them, and
// real clients (pkcs11-tool, OpenSSL, Python with PyKCS11) run from a folder
// that holds the provider, the module and the settings with the test
// key-encryption key. Every test runs in a process of its own, so each gets
// a fresh pcscd and fresh cards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "cards/parvis/CParvisClassicCard.h"
#include "client/CClientHost.h"

namespace parvisclient
{

using pcsctest::Bytes;

class ParvisClientTest : public ::testing::Test
{
protected:
    // The label insertSecured gives its card.
    static const char* const SECURED_LABEL;

    void SetUp() override;
    void TearDown() override;

    // The card in a reader; the fixture keeps it until the test ends.
    parviscard::CParvisClassicCard& insert(unsigned slot,
                                           const parviscard::ParvisClassicCardDescription& description);
    // The secure-messaging image (user PIN 1234, PUK 12345678) in a reader.
    parviscard::CParvisClassicCard& insertSecured(unsigned slot = 0);

    // The client folder, made on first use.
    velkatest::CClientHost& host();
    // pkcs11-tool on the provider; clientLeaks keeps pkcs11-tool's own leaks
    // out of a sanitizer run (it keeps what it lists or writes).
    velkatest::ClientOutcome tool(const std::string& arguments, bool clientLeaks = true);
    // A shell command run in the client folder (openssl, file checks).
    velkatest::ClientOutcome shell(const std::string& command);
    // A script of tests/support/pykcs11 run by a copy of the interpreter in
    // the client folder (the provider finds its settings next to the
    // program); the provider's path is its first argument.
    velkatest::ClientOutcome python(const std::string& script, const std::string& arguments);

    // Files of the client folder; at gives a file's full path for a client.
    std::string at(const std::string& name);
    std::filesystem::path writeFile(const std::string& name, const Bytes& content);
    Bytes readFile(const std::string& name);

    // The value after "NAME " on a line of a client's output, empty when missing.
    static std::string resultLine(const std::string& output, const std::string& name);

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::vector<std::unique_ptr<parviscard::CParvisClassicCard>> m_cards;
    std::vector<std::unique_ptr<pcsctest::CVpcdConnection>> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

} // namespace parvisclient
