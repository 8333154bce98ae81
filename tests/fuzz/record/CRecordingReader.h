#ifndef VELKA_FUZZ_CRECORDINGREADER_H
#define VELKA_FUZZ_CRECORDINGREADER_H

#include <cstddef>
#include <vector>

#include "driver/CFuzzReader.h"

namespace pcsctest
{
class CVirtualCard;
}

// The fuzz reader in front of a virtual card: each command goes to the
// card, and the ATR and every answer are kept as the slices of a fuzz input
// that replays the session.
class CRecordingReader : public CFuzzReader
{
public:
    explicit CRecordingReader(pcsctest::CVirtualCard& card);
    ~CRecordingReader() override;

    struct Exchange
    {
        std::vector<unsigned char> command;
        std::vector<unsigned char> answer;
    };

    const std::vector<unsigned char>& getRecording() const { return m_recording; }
    const std::vector<Exchange>& getExchanges() const { return m_exchanges; }

protected:
    std::vector<unsigned char> answer(const unsigned char* command, std::size_t length) override;

private:
    void keep(const std::vector<unsigned char>& slice);

    pcsctest::CVirtualCard& m_card;
    std::vector<unsigned char> m_recording;
    std::vector<Exchange> m_exchanges;
};

#endif
