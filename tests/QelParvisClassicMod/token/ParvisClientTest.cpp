/*
 * Puts virtual cards into the readers of a sandboxed PC/SC service and runs client programs
 * against them. SetUp obtains the sandbox, and insert then adds a card together with its
 * connection. The clients and the file helpers all go through host(), which makes the client
 * folder on first use, so a test can write input, run a client and read its output in one place.
 */
#include "ParvisClientTest.h"

#include <fstream>
#include <iterator>

#include "CPcscTestEnvironment.h"
#include "ClientRequirement.h"

namespace fs = std::filesystem;
using parviscard::CParvisClassicCard;
using parviscard::ParvisClassicCardDescription;

namespace parvisclient
{

const char* const ParvisClientTest::SECURED_LABEL = "Parvis Secured";

void ParvisClientTest::SetUp()
{
    VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
    // Without a sandbox m_sandbox stays null, which a derived SetUp has to check before it inserts
    // a card.
    VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2);
}

void ParvisClientTest::TearDown()
{
    // The connections go before the cards they were made with, which m_cards holds until the
    // fixture is destroyed.
    m_inserted.clear();
    m_host.reset();
}

CParvisClassicCard& ParvisClientTest::insert(unsigned slot, const ParvisClassicCardDescription& description)
{
    // Held by pointer, so the references handed out stay valid when the vector grows.
    m_cards.push_back(std::make_unique<CParvisClassicCard>(description));
    m_inserted.push_back(m_sandbox->insertCard(slot, *m_cards.back()));
    EXPECT_TRUE(m_inserted.back()) << m_sandbox->getError();
    return *m_cards.back();
}

CParvisClassicCard& ParvisClientTest::insertSecured(unsigned slot)
{
    ParvisClassicCardDescription secured = ParvisClassicCardDescription::secureMessaging();
    secured.label = SECURED_LABEL;
    return insert(slot, secured);
}

velkatest::CClientHost& ParvisClientTest::host()
{
    if (!m_host)
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_PARVIS_HOST_DIR);
    // Checked on each call, so every use of a folder that is not ready is reported.
    EXPECT_TRUE(m_host->ready());
    return *m_host;
}

velkatest::ClientOutcome ParvisClientTest::tool(const std::string& arguments, bool clientLeaks)
{
    return host().pkcs11Tool(arguments, clientLeaks);
}

velkatest::ClientOutcome ParvisClientTest::shell(const std::string& command)
{
    return host().run(command, false, true);
}

velkatest::ClientOutcome ParvisClientTest::python(const std::string& script, const std::string& arguments)
{
    velkatest::CClientHost& folder = host();
    folder.stage(fs::path(VELKA_PYKCS11_DIR) / script);
    // Copied once per folder, as copy_file throws when the target already exists.
    if (!fs::exists(folder.root() / "python3"))
        fs::copy_file(fs::canonical("/usr/bin/python3"), folder.root() / "python3");
    return folder.run("./python3 " + script + " \"$PWD/libQelCryptoki.so\" " + arguments, true, true,
                      "libstdc++.so.6");
}

std::string ParvisClientTest::at(const std::string& name)
{
    return (host().root() / name).string();
}

fs::path ParvisClientTest::writeFile(const std::string& name, const Bytes& content)
{
    const fs::path path = host().root() / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before a client opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
}

Bytes ParvisClientTest::readFile(const std::string& name)
{
    std::ifstream in(host().root() / name, std::ios::binary);
    // A missing file reads as empty.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ParvisClientTest::resultLine(const std::string& output, const std::string& name)
{
    const std::size_t at = output.find(name + " ");
    if (at == std::string::npos)
        return "";
    const std::size_t end = output.find('\n', at);
    // With "SIZE 128\n" and the name SIZE, the value starts at 5 and is 8 - 0 - 4 - 1 = 3
    // characters long. A last line without a newline is taken to its end.
    return output.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

} // namespace parvisclient
