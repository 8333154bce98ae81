// The virtual contact interface of a contactless PIV card (SP 800-73-4):
// over the air the PINs and the private keys other than the card
// authentication key answer only under a secure-messaging session, and,
// when the PIN usage policy asks for it, only once the pairing code has been
// verified (VERIFY, reference 98, itself only under secure messaging). Like
// the PINs' status, a verified pairing code lasts until the card is reset;
// each new session is paired by it.
#include "cards/piv/CPivCard.h"

namespace pivcard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

const std::uint16_t VERIFICATION_FAILED = 0x6300;
const std::uint8_t CARD_AUTHENTICATION_KEY = 0x9E;
const std::uint8_t SM_KEY = 0x04;
const std::uint8_t POLICY_VCI = 0x08;
const std::uint8_t POLICY_VCI_WITHOUT_PAIRING = 0x04;

// The first byte of the PIN usage policy (5F2F) in a discovery object answer.
std::uint8_t firstPolicyByte(const Bytes& discovery)
{
    for (std::size_t i = 0; i + 4 < discovery.size(); ++i)
        if (discovery[i] == 0x5F && discovery[i + 1] == 0x2F && discovery[i + 2] == 0x02)
            return discovery[i + 3];
    return 0;
}

} // namespace

bool CPivCard::pairingRequired() const
{
    auto it = m_objects.find(0x7E);
    const std::uint8_t policy = it == m_objects.end() ? 0 : firstPolicyByte(it->second);
    return (policy & (POLICY_VCI | POLICY_VCI_WITHOUT_PAIRING)) == POLICY_VCI;
}

bool CPivCard::interfaceOpen() const
{
    auto it = m_objects.find(0x7E);
    const std::uint8_t policy = it == m_objects.end() ? 0 : firstPolicyByte(it->second);
    if ((policy & POLICY_VCI) == 0 || !m_protectedCommand || !getSession().isOpen())
        return false;
    return !pairingRequired() || m_paired;
}

bool CPivCard::refusedOnContactless(const CCommandApdu& command, CCardResponse& response) const
{
    if (!m_description.contactless)
        return false;
    bool needsInterface = false;
    switch (command.ins)
    {
    case 0x20: // the pairing code has a rule of its own
        needsInterface = command.p2 != 0x98;
        break;
    case 0x24:
    case 0x2C:
    case 0x47:
        needsInterface = true;
        break;
    case 0x87:
        needsInterface = command.p2 != CARD_AUTHENTICATION_KEY && command.p2 != SM_KEY;
        break;
    default:
        break;
    }
    if (!needsInterface || interfaceOpen())
        return false;
    response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
    return true;
}

CCardResponse CPivCard::verifyPairingCode(const CCommandApdu& command)
{
    if (!m_description.contactless)
        return CCardResponse(sw::REF_NOT_FOUND);
    // Only under secure messaging: the code never crosses the air in clear.
    if (!m_protectedCommand || !getSession().isOpen())
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (command.p1 != 0x00 || command.data.size() != 8)
        return CCardResponse(sw::WRONG_DATA);
    const Bytes expected(m_description.pairingCode.begin(), m_description.pairingCode.end());
    if (command.data != expected)
        return CCardResponse(VERIFICATION_FAILED);
    m_paired = true;
    return CCardResponse(sw::OK);
}

} // namespace pivcard
