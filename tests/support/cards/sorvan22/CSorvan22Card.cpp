#include "cards/sorvan22/CSorvan22Card.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "CHex.h"

namespace sorvan22card
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
using pcsctest::CHex;
using pcsctest::CIsoCardDescription;
namespace sw = pcsctest::sw;

namespace
{

const std::size_t kPinBlock = 64;
const std::size_t kCryptogram = 8;
// RESET RETRY COUNTER: the reset code, the new PIN, FF padding.
const std::size_t kUnblockBlock = 80;
const std::uint8_t kAdminKeyReference = 0x89;

// Hexadecimal digits without separators, as the description's items want them.
std::string hexOf(const Bytes& bytes)
{
    std::string text = CHex::toString(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

CIsoCardDescription build(const Sorvan22CardDescription& card)
{
    const std::string app = "3F00/aid:" + hexOf(Sorvan22CardDescription::AID);
    std::string text = "atr " + hexOf(card.atr) + "\n";
    text += "df " + app + "\n";
    if (card.hasProductDf)
    {
        text += "df " + app + "/5011\n";
        if (card.hasTokenInfo)
            text += "ef " + app + "/5011/1000 data=" + hexOf(card.tokenInfoRecord()) + "\n";
        text += "ef " + app + "/5011/2000 data=" + hexOf(card.resetCode) + " read=pin:84\n";
        text += "ef " + app + "/5011/0009 data=" + hexOf(card.adminKey) + " read=never update=never\n";
        // The public and private object DFs.
        text += "df " + app + "/5011/9001\n";
        text += "df " + app + "/5011/9002\n";
    }
    CIsoCardDescription description;
    std::string error;
    if (!CIsoCardDescription::parse(text, description, &error))
        throw std::invalid_argument("Sorvan 2.2 card description: " + error);
    // Security operations are case 3 commands that answer data.
    description.dataWithoutLe = true;
    description.addPin(CSorvan22Card::USER_PIN, Bytes(card.userPin.begin(), card.userPin.end()), card.tries);
    description.addPin(CSorvan22Card::ADMIN_PIN, Bytes(card.adminPin.begin(), card.adminPin.end()),
                       card.tries);
    return description;
}

// A PIN block without its FF padding.
Bytes unpadded(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    Bytes value(begin, end);
    while (!value.empty() && value.back() == 0xFF)
        value.pop_back();
    return value;
}

std::uint16_t counter(unsigned tries)
{
    return tries == 0 ? sw::BLOCKED : static_cast<std::uint16_t>(sw::COUNTER | (tries & 0x0F));
}

} // namespace

const Bytes Sorvan22CardDescription::AID = CHex::bytes("A0 00 00 00 77 01 03 03");
const Bytes Sorvan22CardDescription::DEFAULT_ATR =
    CHex::bytes("3B 8A 80 01 56 45 4C 4B 41 2D 53 56 32 32 76");

Bytes Sorvan22CardDescription::tokenInfoRecord() const
{
    Bytes record(32, ' ');
    for (std::size_t i = 0; i < label.size() && i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(label[i]);
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<std::uint8_t>(flags >> shift));
    return record;
}

CSorvan22Card::CSorvan22Card(const Sorvan22CardDescription& description)
    : CIsoCard(build(description)), m_card(description)
{
}

bool CSorvan22Card::isAdminAuthenticated() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_adminAuthenticated;
}

Bytes CSorvan22Card::getAdminKey()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const pcsctest::CCardFile* app = getMf().findChildByAid(Sorvan22CardDescription::AID);
    const pcsctest::CCardFile* df = app != nullptr ? app->findChild(0x5011) : nullptr;
    const pcsctest::CCardFile* file = df != nullptr ? df->findChild(0x0009) : nullptr;
    return file != nullptr ? file->content : Bytes();
}

void CSorvan22Card::dropVerifiedState()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    setVerified(USER_PIN, false);
    setVerified(ADMIN_PIN, false);
}

std::string CSorvan22Card::getPinValue(std::uint8_t reference)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const pcsctest::CPinObject* pin = findPin(reference);
    return pin != nullptr ? std::string(pin->value.begin(), pin->value.end()) : std::string();
}

Bytes CSorvan22Card::cryptogram(const Bytes& key, const Bytes& challenge)
{
    if (challenge.size() < kCryptogram || (key.size() != 8 && key.size() != 16 && key.size() != 24))
        return Bytes();
    // Single DES as three-key 3DES with one key three times: the default
    // provider has no single DES.
    Bytes full = key;
    if (key.size() == 8)
    {
        full.insert(full.end(), key.begin(), key.end());
        full.insert(full.end(), key.begin(), key.end());
    }
    const EVP_CIPHER* cipher = full.size() == 16 ? EVP_des_ede_ecb() : EVP_des_ede3_ecb();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes out(kCryptogram + 8);
    int written = 0;
    const bool done =
        context != nullptr && EVP_EncryptInit_ex(context, cipher, nullptr, full.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_EncryptUpdate(context, out.data(), &written, challenge.data(), static_cast<int>(kCryptogram)) ==
            1;
    EVP_CIPHER_CTX_free(context);
    if (!done || written != static_cast<int>(kCryptogram))
        return Bytes();
    out.resize(kCryptogram);
    return out;
}

bool CSorvan22Card::matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const
{
    return candidate.size() == kPinBlock && unpadded(candidate.begin(), candidate.end()) == pin.value;
}

bool CSorvan22Card::isSecretCommand(const Bytes& command) const
{
    // Cryptograms, key components, and data to encipher or MAC.
    if (command.size() > 5 && (command[1] == 0x82 || command[1] == 0xD8 ||
                               (command[1] == 0x2A && (command[2] == 0x86 || command[3] == 0x80))))
        return true;
    return CIsoCard::isSecretCommand(command);
}

bool CSorvan22Card::isSecretResponse(const Bytes& command) const
{
    if (command.size() >= 4 && command[1] == 0x2A && command[2] == 0x80 && command[3] == 0x86)
        return true;
    return CIsoCard::isSecretResponse(command);
}

void CSorvan22Card::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_adminAuthenticated = false;
    m_pendingChallenge.clear();
    clearEnvironment();
    m_pendingComponent = 0;
    m_pendingBytes.clear();
}

bool CSorvan22Card::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (processFileCommand(command, response) || processKeyCommand(command, response))
        return true;
    if (command.cla == 0x80 && command.ins == 0xCA && command.p1 == 0xDF && command.p2 == 0x65)
    {
        response = CCardResponse(m_card.version, sw::OK);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xA4 && command.p1 == 0x01 && command.data.size() == 2 &&
        getCurrentDf() != nullptr && getCurrentDf()->fid &&
        *getCurrentDf()->fid == static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]))
    {
        // The current DF selected by its own identifier stays selected.
        setCurrent(getCurrentDf());
        response = CCardResponse(command.hasLe ? buildFci(*getCurrentDf()) : Bytes(), sw::OK);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x24)
    {
        response = changePin(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x2C)
    {
        response = resetRetryCounter(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x84)
    {
        response = getChallenge(command);
        m_pendingChallenge = response.isSuccess() ? response.data : Bytes();
        return true;
    }
    if (command.cla == 0x04 && command.ins == 0x82)
    {
        response = externalAuthenticate(command);
        return true;
    }
    return false;
}

CCardResponse CSorvan22Card::changePin(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || (command.p2 != 0x01 && command.p2 != 0x04))
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2 * kPinBlock)
        return CCardResponse(sw::WRONG_LENGTH);
    const std::uint8_t reference = command.p2 == 0x01 ? USER_PIN : ADMIN_PIN;
    pcsctest::CPinObject* pin = findPin(reference);
    if (pin == nullptr)
        return CCardResponse(sw::REF_NOT_FOUND);
    if (pin->isBlocked())
        return CCardResponse(sw::BLOCKED);
    const auto middle = command.data.begin() + static_cast<std::ptrdiff_t>(kPinBlock);
    if (unpadded(command.data.begin(), middle) != pin->value)
    {
        --pin->triesLeft;
        setVerified(reference, false);
        return CCardResponse(counter(pin->triesLeft));
    }
    const Bytes replacement = unpadded(middle, command.data.end());
    if (replacement.size() < 4)
        return CCardResponse(sw::WRONG_DATA);
    pin->value = replacement;
    pin->triesLeft = pin->maxTries;
    setVerified(reference, true);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::resetRetryCounter(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x01)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != kUnblockBlock)
        return CCardResponse(sw::WRONG_LENGTH);
    const pcsctest::CCardFile* code = findFile("5011/2000");
    if (code == nullptr || code->content.empty() || code->content.size() > kUnblockBlock)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    const auto middle = command.data.begin() + static_cast<std::ptrdiff_t>(code->content.size());
    if (!std::equal(command.data.begin(), middle, code->content.begin()))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    const Bytes replacement = unpadded(middle, command.data.end());
    if (replacement.size() < 4)
        return CCardResponse(sw::WRONG_DATA);
    pcsctest::CPinObject* pin = findPin(USER_PIN);
    if (pin == nullptr)
        return CCardResponse(sw::REF_NOT_FOUND);
    pin->value = replacement;
    pin->triesLeft = pin->maxTries;
    setVerified(USER_PIN, false);
    return CCardResponse(sw::OK);
}

CCardResponse CSorvan22Card::externalAuthenticate(const CCommandApdu& command)
{
    const Bytes challenge = m_pendingChallenge;
    m_pendingChallenge.clear();
    if (command.p1 != 0x01 || command.p2 != kAdminKeyReference)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes expected = cryptogram(getAdminKey(), challenge);
    if (expected.empty() || command.data != expected)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    m_adminAuthenticated = true;
    return CCardResponse(sw::OK);
}

} // namespace sorvan22card
