/*
 * Relays each command to a virtual card and appends the answer to a byte recording as well as to a
 * list of exchanges. The ATR is recorded first, by the constructor, and the answers follow in the
 * order they were given, so a plain CFuzzReader can replay the session without the card.
 */
#include "record/CRecordingReader.h"

#include "CVirtualCard.h"
#include "driver/CFixedRandom.h"

namespace
{
// A free function, because it runs while the base class is being constructed, before m_card is
// set.
std::vector<unsigned char> powerUp(pcsctest::CVirtualCard& card)
{
    CFixedRandom::CardSide side;
    pcsctest::Bytes reply;
    card.handleMessage({pcsctest::CVirtualCard::CTRL_POWER_ON}, reply, nullptr, "record");
    return card.getAtr();
}
} // namespace

CRecordingReader::CRecordingReader(pcsctest::CVirtualCard& card) : CFuzzReader(powerUp(card)), m_card(card)
{
    keep(getAtrBytes());
}

CRecordingReader::~CRecordingReader() {}

// Two length bytes, high one first, precede the data: 258 bytes start with 01 02, an empty answer
// is 00 00. A slice must therefore stay within 65535 bytes.
void CRecordingReader::keep(const std::vector<unsigned char>& slice)
{
    m_recording.push_back(static_cast<unsigned char>(slice.size() >> 8));
    m_recording.push_back(static_cast<unsigned char>(slice.size()));
    m_recording.insert(m_recording.end(), slice.begin(), slice.end());
}

std::vector<unsigned char> CRecordingReader::answer(const unsigned char* command, std::size_t length)
{
    pcsctest::Bytes reply;
    {
        // The scope covers the card's work alone: a replay has no card, so the card's random draws
        // must not shift the module's.
        CFixedRandom::CardSide side;
        m_card.handleMessage(pcsctest::Bytes(command, command + length), reply, nullptr, "record");
    }
    keep(reply);
    m_exchanges.push_back({std::vector<unsigned char>(command, command + length), reply});
    return reply;
}
