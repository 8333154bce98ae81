/*
 * Simulates the card from a test's description: the constructor turns it into a file tree and PIN
 * objects for the base class, and later commands work on that state. Each raw command enters at
 * processApdu, which serves the rest of a long protected answer, unwraps secure messaging or
 * passes it on plain; processSpecific then answers the card's own instructions and declines
 * others. Some commands rely on earlier ones: a challenge must precede EXTERNAL AUTHENTICATE, and
 * a key must be selected before a security operation. clearVolatileState drops such session state,
 * while changed PINs, the administrator key and spent administrator tries stay. The accessors for
 * tests take the card's mutex.
 */
#include "cards/parvis/CParvisClassicCard.h"

#include <stdexcept>

#include "CHex.h"
#include "TestHex.h"
#include "cards/common/SmCardCrypto.h"

namespace parviscard
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
using pcsctest::CHex;
using pcsctest::CIsoCardDescription;
namespace sw = pcsctest::sw;

namespace
{

const std::size_t kPinBlock = 64;
// Serves both as the exact length GIVE RANDOM takes and as the only challenge length EXTERNAL
// AUTHENTICATE accepts.
const std::size_t kRandom = 8;
// The size reported for every DF, whatever it holds; it goes into the FCI as 00 70.
const std::uint16_t kDirectorySize = 0x0070;
// Nine security attribute bytes: everything free but what the card never does.
const Bytes kAttributes{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};

// Writes the description as text, one line per file and each DF ahead of its children, and lets
// the base parser make the tree. An EF whose has... flag is false gets no line, so the card does
// not have it at all, which differs from an EF with empty data.
CIsoCardDescription build(const ParvisClassicCardDescription& card)
{
    // The applet is named by its AID, which is also how findChildByAid finds it again after the
    // parse.
    const std::string app = "3F00/aid:" + velkatest::toHex(ParvisClassicCardDescription::AID);
    std::string text = "atr " + velkatest::toHex(card.atr) + "\n";
    text += "df " + app + "\n";
    text += "df " + app + "/5011\n";
    if (card.hasTokenInfo)
        text += "ef " + app + "/5011/8000 data=" + velkatest::toHex(card.tokenInfoRecord()) + "\n";
    if (card.hasContainerList)
        text += "ef " + app + "/5011/8001 data=" + velkatest::toHex(card.containerList) + "\n";
    text += "ef " + app + "/5011/8002 data=" + velkatest::toHex(card.publicList) + "\n";
    text += "ef " + app + "/5011/8003 data=" + velkatest::toHex(card.privateList) + "\n";
    text += "ef " + app + "/5011/8006 data=" + velkatest::toHex(card.dfList) + "\n";
    text += "ef " + app + "/5011/8007 data=" + velkatest::toHex(card.efList) + "\n";
    for (const auto& directory : card.directories)
    {
        // The identifier is split high byte first, so directory 0x5012 becomes the path element
        // 5012.
        const std::string df = app + "/5011/" +
                               velkatest::toHex(Bytes{static_cast<std::uint8_t>(directory.first >> 8),
                                                      static_cast<std::uint8_t>(directory.first)});
        text += "df " + df + "\n";
        text += "ef " + df + "/8007 data=" + velkatest::toHex(directory.second) + "\n";
    }
    for (const auto& file : card.objectFiles)
        text += "ef " + app + "/5011/" +
                velkatest::toHex(Bytes{static_cast<std::uint8_t>(file.first >> 8),
                                       static_cast<std::uint8_t>(file.first)}) +
                " data=" + velkatest::toHex(file.second) + "\n";
    if (card.hasKeyFile)
        text += "ef " + app + "/5011/8008 data=" + velkatest::toHex(card.keyFileContent()) + "\n";
    if (card.hasCacheId)
        text += "ef " + app + "/5011/9999 data=" + velkatest::toHex(card.cacheId) + "\n";
    CIsoCardDescription description;
    std::string error;
    // The parse runs while the base class is being initialized, so a bad description throws before
    // a card object exists.
    if (!CIsoCardDescription::parse(text, description, &error))
        throw std::invalid_argument("Parvis Classic card description: " + error);
    // The PINs are added after the parse as the text does not carry them. They are stored without
    // FF padding, the form matchesPin compares with, and both start from the same try count.
    description.addPin(CParvisClassicCard::USER_PIN, Bytes(card.userPin.begin(), card.userPin.end()),
                       card.tries);
    description.addPin(CParvisClassicCard::PUK_PIN, Bytes(card.pukPin.begin(), card.pukPin.end()),
                       card.tries);
    return description;
}

// Writes a single length byte, so the value must stay short; the FCI bodies built here are about
// 22 bytes.
void appendTlv(Bytes& out, std::uint8_t tag, const Bytes& value)
{
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Big-endian, low 16 bits only: the 1010-byte container list gives 03 F2.
Bytes twoBytes(std::size_t value)
{
    return Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

} // namespace

const Bytes ParvisClassicCardDescription::AID =
    CHex::bytes("A0 00 00 00 77 01 03 00 06 10 00 00 00 00 00 02");
const Bytes ParvisClassicCardDescription::DEFAULT_ATR =
    CHex::bytes("3B 8A 80 01 56 45 4C 4B 41 2D 50 56 43 31 07");
const char* const ParvisClassicCardDescription::TEST_KEK_HEX = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

ParvisClassicCardDescription ParvisClassicCardDescription::secureMessaging()
{
    ParvisClassicCardDescription description;
    // Adds to the default flags rather than replacing them: 0x40D becomes 0x500040D, which EF 8000
    // ends with as 05 00 04 0D.
    description.flags |= FLAG_SECURE_MESSAGING | FLAG_SSCD;
    return description;
}

// Gives 36 bytes: the label cut or padded with spaces to 32, then four flag bytes. The default
// flags 0x40D end the record as 00 00 04 0D.
Bytes ParvisClassicCardDescription::tokenInfoRecord() const
{
    Bytes record(32, ' ');
    for (std::size_t i = 0; i < label.size() && i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(label[i]);
    // The shift must be signed: it runs 24, 16, 8, 0 and the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<std::uint8_t>(flags >> shift));
    return record;
}

Bytes ParvisClassicCardDescription::keyFileContent() const
{
    if (!keyFile.empty())
        return keyFile;
    const Bytes kek = smcard::fromHex(TEST_KEK_HEX);
    // The MAC key comes first here, while the constructor hands m_sm the encryption key first;
    // swapping either order would make the file disagree with the keys the card uses.
    return smcard::cat({smcard::tdesEcb(kek, macKey, true), smcard::tdesEcb(kek, encKey, true)});
}

// The BSO set and the administrator key are working copies: deleteBso and changeAdminKey alter
// these members and leave the values in m_card as described.
CParvisClassicCard::CParvisClassicCard(const ParvisClassicCardDescription& description)
    : CIsoCard(build(description)), m_card(description), m_sm(description.encKey, description.macKey),
      m_bsos(description.bsos), m_adminKey(description.adminKey)
{
}

bool CParvisClassicCard::isAdminAuthenticated() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_adminAuthenticated;
}

Bytes CParvisClassicCard::getAdminKey() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_adminKey;
}

// Gives the present value without padding, so a successful changePin shows here; an unknown
// reference gives an empty string.
std::string CParvisClassicCard::getPinValue(std::uint8_t reference)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const pcsctest::CPinObject* pin = findPin(reference);
    return pin != nullptr ? std::string(pin->value.begin(), pin->value.end()) : std::string();
}

bool CParvisClassicCard::isSecretCommand(const Bytes& command) const
{
    // Administrator answers and keys, and key BSOs.
    if (command.size() > 5 && (command[1] == 0x82 || command[1] == 0x24 || command[1] == 0xDA))
        return true;
    return CIsoCard::isSecretCommand(command);
}

CParvisSecureMessaging::Faults& CParvisClassicCard::getSmFaults()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_sm.getFaults();
}

unsigned CParvisClassicCard::getProtectedCommands() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_sm.getProtectedCommands();
}

Bytes CParvisClassicCard::getLastProtectedCommand() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_sm.getLastCommand();
}

Bytes CParvisClassicCard::getLastGivenRandom() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_givenRandom;
}

// A new call replaces the earlier setting, and a count of 0 cancels it. With a count of 2, two
// operations answer sw and the third computes again.
void CParvisClassicCard::failSecurityOperationWith(std::uint16_t sw, unsigned count)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_securityOperationSw = sw;
    m_securityOperationFailures = count;
}

bool CParvisClassicCard::hasBso(std::uint16_t reference) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_bsos.count(reference) != 0;
}

// Walks from the applet to df and then to fid, as in hasFile(0x5011, 0x8000); a missing step on
// the way gives false.
bool CParvisClassicCard::hasFile(std::uint16_t df, std::uint16_t fid)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const CCardFile* app = getMf().findChildByAid(ParvisClassicCardDescription::AID);
    const CCardFile* dir = app != nullptr ? app->findChild(df) : nullptr;
    return dir != nullptr && dir->findChild(fid) != nullptr;
}

Bytes CParvisClassicCard::getFileContent(std::uint16_t df, std::uint16_t fid)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const CCardFile* app = getMf().findChildByAid(ParvisClassicCardDescription::AID);
    const CCardFile* dir = app != nullptr ? app->findChild(df) : nullptr;
    const CCardFile* file = dir != nullptr ? dir->findChild(fid) : nullptr;
    // A missing file and an empty one both give empty bytes; hasFile tells them apart.
    return file != nullptr ? file->content : Bytes();
}

Bytes CParvisClassicCard::processApdu(const Bytes& raw)
{
    CCommandApdu outer;
    const bool parsed = CCommandApdu::parse(raw, outer);
    // Looked at before anything else, since only the very next command can fetch the rest. The
    // mask lets classes 00, 04, 08 and 0C through; any other command drops the rest and is then
    // handled normally.
    if (m_wrappedRest.pending())
    {
        // GET RESPONSE, in the protected command's class, of a long protected answer.
        if (parsed && outer.ins == 0xC0 && (outer.cla & ~0x0C) == 0x00 && outer.p1 == 0 && outer.p2 == 0)
            return m_wrappedRest.next(outer.ne);
        m_wrappedRest.clear();
    }
    // Taken out ahead of the general secure messaging because this read comes in class 0C without
    // a MAC.
    if (parsed && isSecuredRecordRead(outer))
        return m_wrappedRest.start(readRecordUnderSm(outer), 256);
    if (!CParvisSecureMessaging::isProtected(raw))
        return CIsoCard::processApdu(raw);
    // The unwrapped command goes to the base class's processApdu, not to this override, so it is
    // neither tested for protection again nor able to disturb m_wrappedRest.
    const Bytes answer =
        m_sm.processProtected(raw, [this](const Bytes& plain) { return CIsoCard::processApdu(plain); });
    // A short command, or one that did not parse, gets at most 256 bytes at once; an extended one
    // gets the length it asked for.
    return m_wrappedRest.start(answer, parsed && outer.extended ? outer.ne : 256);
}

// The base class clears first, so that the applet selected afterwards is what stays current.
// m_adminTries is left alone on purpose of the card's rules: a reset does not give spent tries
// back.
void CParvisClassicCard::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    // The applet is the card's default application.
    if (CCardFile* app = getMf().findChildByAid(ParvisClassicCardDescription::AID))
        setCurrent(app);
    m_sm.end();
    m_wrappedRest.clear();
    m_givenRandom.clear();
    m_adminAuthenticated = false;
    m_pendingChallenge.clear();
    m_keyReference = -1;
}

// Strips the trailing FF bytes and compares the rest: "1234" must come as 31 32 33 34 and 60 bytes
// FF. The right PIN sent without padding fails on its length.
bool CParvisClassicCard::matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const
{
    if (candidate.size() != kPinBlock)
        return false;
    Bytes value(candidate);
    while (!value.empty() && value.back() == 0xFF)
        value.pop_back();
    return value == pin.value;
}

// For DF 5011 the answer is 6F 16, then 81 02 00 70, 82 01 38, 83 02 50 11 and 86 09 with the nine
// attribute bytes: 4 + 3 + 4 + 11 = 22 bytes, hence 16.
Bytes CParvisClassicCard::buildFci(const CCardFile& file) const
{
    Bytes body;
    if (file.isDf())
        appendTlv(body, 0x81, twoBytes(kDirectorySize));
    else
        appendTlv(body, 0x80, twoBytes(file.content.size()));
    appendTlv(body, 0x82, Bytes{static_cast<std::uint8_t>(file.isDf() ? 0x38 : 0x01)});
    // The identifier is optional, and a file without one is described without tag 83.
    if (file.fid)
        appendTlv(body, 0x83, twoBytes(*file.fid));
    appendTlv(body, 0x86, kAttributes);
    Bytes fci;
    appendTlv(fci, 0x6F, body);
    return fci;
}

// Returning true means the response is filled in, be it a success or an error; false leaves the
// command to the base class.
bool CParvisClassicCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    // These two handlers see each command first, so a branch further down runs only for what both
    // have declined.
    if (processKeyGenerationCommand(command, response))
        return true;
    if (processObjectCommand(command, response))
        return true;
    // Only longer data is taken as a path here; a plain two-byte identifier falls through to the
    // base class.
    if (command.cla == 0x00 && command.ins == 0xA4 && command.p1 == 0x00 && command.data.size() > 2)
    {
        response = selectByIdOrPath(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xE4)
    {
        response = deleteFile(command);
        return true;
    }
    // The class byte tells apart commands that share an instruction: E4 deletes a file in class 00
    // and a BSO in class 80, as 24 changes a PIN or the administrator key.
    if (command.cla == 0x80 && command.ins == 0xE4)
    {
        response = deleteBso(command);
        return true;
    }
    if (command.cla == 0x80 && command.ins == 0x86)
    {
        // A refused command leaves the random given earlier in place.
        if (command.p1 != 0x00 || command.p2 != 0x00)
            response = CCardResponse(sw::WRONG_P1P2);
        else if (command.data.size() != kRandom)
            response = CCardResponse(sw::WRONG_LENGTH);
        else if (m_card.giveRandom6883)
            response = CCardResponse(0x6883);
        else
        {
            m_givenRandom = command.data;
            response = CCardResponse(sw::OK);
        }
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x84)
    {
        // A length of 256 is what a short Le of 00 stands for, so it is refused like a missing Le.
        // This returns before the challenge is touched, so an earlier one stays usable.
        if (command.ne == 0 || command.ne >= 256)
        {
            response = CCardResponse(sw::WRONG_LENGTH);
            return true;
        }
        response = getChallenge(command);
        // Secure messaging and EXTERNAL AUTHENTICATE each keep their own copy, so using up one
        // leaves the other. A failed request empties both.
        m_sm.setChallenge(response.isSuccess() ? response.data : Bytes());
        m_pendingChallenge = response.isSuccess() ? response.data : Bytes();
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x82)
    {
        response = externalAuthenticate(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x24)
    {
        response = changePin(command);
        return true;
    }
    if (command.cla == 0x80 && command.ins == 0x24)
    {
        response = changeAdminKey(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x22)
    {
        response = manageEnvironment(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x2A)
    {
        response = securityOperation(command);
        return true;
    }
    if (command.cla == 0x80 && command.ins == 0x2E)
    {
        // Accepts the reference of any PIN the card has, so the PUK's verified state can be
        // dropped too.
        if (command.p1 != 0x00 || findPin(command.p2) == nullptr)
            response = CCardResponse(sw::REF_NOT_FOUND);
        else
        {
            setVerified(command.p2, false);
            response = CCardResponse(sw::OK);
        }
        return true;
    }
    return false;
}

// Follows the path two bytes at a time: 50 11 80 00 goes from the current DF to 5011 and then to
// its EF 8000. An EF before the last step ends the walk as not found.
CCardResponse CParvisClassicCard::selectByIdOrPath(const CCommandApdu& command)
{
    // processSpecific passes more than two bytes, so an even length means at least four; that
    // makes the reads of path[0] and path[1] below valid.
    if (command.p2 != 0x00 || command.data.size() % 2 != 0)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& path = command.data;
    std::size_t i = 0;
    CCardFile* node = getCurrentDf();
    if (path[0] == 0x3F && path[1] == 0x00)
    {
        node = &getMf();
        i = 2;
    }
    for (; i + 1 < path.size() && node != nullptr; i += 2)
        node =
            node->isDf() ? node->findChild(static_cast<std::uint16_t>(path[i] << 8 | path[i + 1])) : nullptr;
    if (node == nullptr)
        return CCardResponse(sw::FILE_NOT_FOUND);
    // Reached only once the whole path is resolved, so a failed SELECT leaves the current file as
    // it was.
    setCurrent(node);
    return CCardResponse(buildFci(*node), sw::OK);
}

CCardResponse CParvisClassicCard::deleteFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2)
        return CCardResponse(sw::WRONG_LENGTH);
    CCardFile* df = getCurrentDf();
    CCardFile* target = df->findChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
    if (target == nullptr)
        return CCardResponse(sw::FILE_NOT_FOUND);
    // The selection moves to the DF before the file goes, or the card would keep a removed file as
    // its current EF.
    if (getCurrentEf() == target)
        setCurrent(df);
    df->removeChild(target);
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::deleteBso(const CCommandApdu& command)
{
    if (command.p1 != 0x01 || command.p2 != 0x6E)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 2)
        return CCardResponse(sw::WRONG_LENGTH);
    const std::uint16_t reference = static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]);
    // erase returns how many entries it removed, so 0 means an unknown reference; deleting the
    // same BSO twice fails the second time.
    if (m_bsos.erase(reference) == 0)
        return CCardResponse(sw::REF_NOT_FOUND);
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::externalAuthenticate(const CCommandApdu& command)
{
    // Copied and cleared before any check, so each attempt uses the challenge up, even one refused
    // for its parameters or because no tries are left.
    const Bytes challenge = m_pendingChallenge;
    m_pendingChallenge.clear();
    if (command.p1 != 0x00 || command.p2 != 0x05)
        return CCardResponse(sw::WRONG_P1P2);
    if (m_adminTries == 0)
        return CCardResponse(sw::BLOCKED);
    const Bytes expected = challenge.size() == kRandom ? smcard::desEcb(m_adminKey, challenge) : Bytes();
    // The test for empty is needed: without a usable challenge, expected is empty and a command
    // with empty data would otherwise compare equal.
    if (expected.empty() || command.data != expected)
    {
        m_adminAuthenticated = false;
        // Cannot wrap below zero, as 0 was turned away above. Three failures in a row take it from
        // 3 to 0, and the fourth attempt answers BLOCKED.
        --m_adminTries;
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    }
    m_adminTries = 3;
    m_adminAuthenticated = true;
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::changePin(const CCommandApdu& command)
{
    if (command.p1 != 0x01 || (command.p2 != USER_PIN && command.p2 != PUK_PIN))
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != kPinBlock)
        return CCardResponse(sw::WRONG_LENGTH);
    pcsctest::CPinObject* pin = findPin(command.p2);
    if (pin == nullptr)
        return CCardResponse(sw::REF_NOT_FOUND);
    // Any one of three states is enough: this PIN verified, the administrator authenticated or,
    // for the user PIN alone, the PUK verified. A verified user PIN does not allow a change of the
    // PUK.
    if (!isVerified(command.p2) && !m_adminAuthenticated && !(command.p2 == USER_PIN && isVerified(PUK_PIN)))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    Bytes value(command.data);
    while (!value.empty() && value.back() == 0xFF)
        value.pop_back();
    // Counts what is left after the padding: "123" and 61 bytes FF is refused, and an all-FF block
    // ends up empty and is refused as well.
    if (value.size() < 4)
        return CCardResponse(sw::WRONG_DATA);
    pin->value = value;
    // Restoring the tries also makes a blocked PIN usable again with its new value.
    pin->triesLeft = pin->maxTries;
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::changeAdminKey(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x05)
        return CCardResponse(sw::WRONG_P1P2);
    // The lengths of a single DES key and of triple DES with two or three keys. This comes before
    // the authentication check, so a wrong length is reported even to a caller without rights.
    if (command.data.size() != 8 && command.data.size() != 16 && command.data.size() != 24)
        return CCardResponse(sw::WRONG_LENGTH);
    if (!m_adminAuthenticated)
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    m_adminKey = command.data;
    // The new key starts with full tries; the administrator stays authenticated.
    m_adminTries = 3;
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::manageEnvironment(const CCommandApdu& command)
{
    if (command.p1 == 0xF3 && command.p2 == 0x03)
    {
        // The member is an int so that -1 can mean no key, outside the one-byte range of real
        // references.
        m_keyReference = -1;
        return CCardResponse(sw::OK);
    }
    // Both templates set the same single selection, so a later B8 replaces the key chosen with B6.
    if (command.p1 != 0xF1 || (command.p2 != 0xB6 && command.p2 != 0xB8))
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& d = command.data;
    if (d.size() != 3 || d[0] != 0x83 || d[1] != 0x01)
        return CCardResponse(sw::WRONG_DATA);
    // An unknown reference is refused before m_keyReference is written, so the key selected
    // earlier stays in force.
    if (m_card.rsaKeys.count(d[2]) == 0 && m_card.desKeys.count(d[2]) == 0)
        return CCardResponse(sw::REF_NOT_FOUND);
    m_keyReference = d[2];
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::securityOperation(const CCommandApdu& command)
{
    const bool decipher = command.p1 == 0x80 && command.p2 == 0x86;
    const bool encipher = command.p1 == 0x86 && command.p2 == 0x80;
    if (!decipher && !encipher)
        return CCardResponse(sw::WRONG_P1P2);
    // Stands after the P1/P2 check, so a malformed command does not use up a set failure, and
    // ahead of the key check, so the set status word comes even with no key selected.
    if (m_securityOperationFailures > 0)
    {
        --m_securityOperationFailures;
        return CCardResponse(m_securityOperationSw);
    }
    if (m_keyReference < 0)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    const std::uint8_t reference = static_cast<std::uint8_t>(m_keyReference);
    // DES keys are looked up first: a reference present in both maps is treated as DES, and this
    // branch asks for no verified PIN.
    const auto des = m_card.desKeys.find(reference);
    if (des != m_card.desKeys.end())
    {
        // Five data bytes are padded to one block of 8, and the answer is 9 bytes with the leading
        // indicator 01.
        if (encipher)
            return CCardResponse(
                smcard::cat({Bytes{0x01}, smcard::desCbc(des->second, smcard::pad(command.data), true)}),
                sw::OK);
        // The data must be the indicator byte and at least one whole block: 9, 17 or 25 bytes
        // pass, 10 do not. The indicator's value is not checked.
        if (command.data.size() < 1 + 8 || (command.data.size() - 1) % 8 != 0)
            return CCardResponse(sw::WRONG_LENGTH);
        return CCardResponse(
            smcard::desCbc(des->second, Bytes(command.data.begin() + 1, command.data.end()), false), sw::OK);
    }
    const auto rsa = m_card.rsaKeys.find(reference);
    // RSA keys only decipher; the encipher form with one selected is refused here. The reference
    // is looked up again because the key may have gone since it was selected.
    if (rsa == m_card.rsaKeys.end() || !decipher)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    if (!isVerified(USER_PIN))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    Bytes cryptogram = command.data;
    // With a 128-byte modulus, 128 bytes are taken as they are and 129 only when the first is 00,
    // which is removed. Another leading byte stays and fails the length check below.
    if (cryptogram.size() == rsa->second.modulus.size() + 1 && cryptogram[0] == 0x00)
        cryptogram.erase(cryptogram.begin());
    if (cryptogram.size() != rsa->second.modulus.size())
        return CCardResponse(sw::WRONG_LENGTH);
    return CCardResponse(smcard::rsaRaw(rsa->second.modulus, rsa->second.privateExponent, cryptogram),
                         sw::OK);
}

} // namespace parviscard
