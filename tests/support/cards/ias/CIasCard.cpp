/*
 * Builds a small card file system and puts secure messaging around the ISO command processing.
 * processApdu notes each command's class and instruction, then either lets m_sm unwrap a protected
 * command and run the plain one through CIsoCard, or passes it on directly. processSpecific offers
 * commands to m_sm first, and m_insideProtected tells it whether a command came in wrapped.
 */
#include "cards/ias/CIasCard.h"

#include <stdexcept>

namespace iascard
{

const Bytes CIasCard::AID = fromHex("E828BD080FA000000167455349474E");

namespace
{

pcsctest::CIsoCardDescription describe(const CIasCard::Options& options)
{
    pcsctest::CIsoCardDescription d;
    std::string error;
    if (!pcsctest::CIsoCardDescription::parse("df 3F00/aid:E828BD080FA000000167455349474E\n", d, &error))
        throw std::runtime_error(error);
    pcsctest::CCardFile* app = d.findFile("3F00/aid:E828BD080FA000000167455349474E");
    // The length octet is fixed at 0A, so the serial must have 10 bytes.
    auto sn = pcsctest::CCardFile::makeTransparent(0xD003, cat({Bytes{0x5A, 0x0A}, options.serial}));
    sn->sfi = 0x1C;
    app->addChild(std::move(sn));
    // A file to write through secure messaging.
    auto data = pcsctest::CCardFile::makeTransparent(0xD005, Bytes(600, 0x00));
    data->sfi = 0x05;
    app->addChild(std::move(data));
    // The file holds the keys enciphered under the transport key, while m_sm gets the same keys in
    // clear; both come from options and so agree.
    if (options.withKeyFile)
        app->addChild(pcsctest::CCardFile::makeTransparent(
            0x8008, tdesCbc(options.transportKey, options.authKeys, true)));
    if (options.withDhFile)
    {
        auto dh = pcsctest::CCardFile::makeTransparent(0xD004, CIasCard::dhFile(options.group));
        dh->sfi = 0x1B;
        app->addChild(std::move(dh));
    }
    return d;
}

} // namespace

Bytes CIasCard::dhFile(const CIasSecureMessaging::Group& group)
{
    return tlv(0x7F49, tlv(0x7F49, cat({tlv(0x81, group.p), tlv(0x82, group.q), tlv(0x83, group.g)})));
}

CIasCard::CIasCard(const Options& options)
    : CIsoCard(describe(options)), m_sm(options.serial, options.authKeys, options.group)
{
}

void CIasCard::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_sm.end();
}

Bytes CIasCard::processApdu(const Bytes& raw)
{
    if (raw.size() >= 2)
        m_received.push_back(Received{raw[0], raw[1]});
    if (CIasSecureMessaging::isProtected(raw))
        return m_sm.processProtected(raw,
                                     [this](const Bytes& plain)
                                     {
                                         // Set only while the unwrapped command runs, so that
                                         // processSpecific does not report it to m_sm as a plain
                                         // one.
                                         m_insideProtected = true;
                                         Bytes answer = CIsoCard::processApdu(plain);
                                         m_insideProtected = false;
                                         return answer;
                                     });
    return CIsoCard::processApdu(raw);
}

bool CIasCard::processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response)
{
    // Security commands return here, before onPlainCommand, so the steps of an authentication sent
    // in clear are not counted as plain commands.
    if (m_sm.processSecurityCommand(command, response))
        return true;
    if (!m_insideProtected)
        m_sm.onPlainCommand();
    return false;
}

bool CIasCard::isSecretCommand(const Bytes& command) const
{
    // Authentication tokens and DH values stay out of the trace.
    return CIsoCard::isSecretCommand(command) ||
           (command.size() >= 2 && (command[1] == 0x82 || command[1] == 0x22));
}

// The choice goes by the command's instruction byte; answers to READ BINARY (B0) are hidden along
// with those to authentication (82).
bool CIasCard::isSecretResponse(const Bytes& command) const
{
    return CIsoCard::isSecretResponse(command) ||
           (command.size() >= 2 && (command[1] == 0x82 || command[1] == 0xB0));
}

} // namespace iascard
