// The virtual Parvis Classic card's READ RECORD of the public components
// under secure messaging: class 0C without a MAC, once GIVE RANDOM has
// given the host's random (6985 otherwise; the random serves once). The
// modulus record comes in clear, the exponent record as 87 L 01 and its
// padded triple-DES CBC cryptogram under the card's encryption key.
#include "cards/common/SmCardCrypto.h"
#include "cards/parvis/CParvisClassicCard.h"

namespace parviscard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

const std::uint8_t kSecuredClass = 0x0C;
const std::uint8_t kExponentRecord = 0x11;

} // namespace

bool CParvisClassicCard::isSecuredRecordRead(const CCommandApdu& command)
{
    return command.cla == kSecuredClass && command.ins == 0xB2 && command.data.empty();
}

Bytes CParvisClassicCard::readRecordUnderSm(const CCommandApdu& command)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    if (m_givenRandom.empty())
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED).toBytes();
    m_givenRandom.clear();
    CCommandApdu plain(command);
    plain.cla = 0x00;
    CCardResponse response;
    if (!processKeyGenerationCommand(plain, response))
        response = CCardResponse(sw::WRONG_P1P2);
    if (response.isSuccess() && command.p1 == kExponentRecord)
    {
        const Bytes cryptogram = smcard::tdesCbc(m_card.encKey, smcard::pad(response.data), true);
        response.data =
            smcard::cat({Bytes{0x87}, smcard::berLength(cryptogram.size() + 1), Bytes{0x01}, cryptogram});
    }
    return response.toBytes();
}

} // namespace parviscard
