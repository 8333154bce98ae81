// A scripted bottom layer: answers from a queue, records every command's bytes.
#pragma once

#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/IReaderLayer.h"

#include <cctype>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Stands in for the lowest reader layer so that tests can script a card. Each transmit serialises
// the command into sent, takes one answer from respond or the queue, and splits it into data and
// status word.
class FakeReaderLayer : public IReaderLayer
{
public:
    bool t0 = false;
    std::deque<std::vector<unsigned char>> answers; // data then SW1 SW2
    std::vector<std::vector<unsigned char>> sent;
    // When set, answers every command in place of the queue.
    std::function<std::vector<unsigned char>()> respond;

    IResponseApdu* transmit(const ICommandApdu& command) override
    {
        // Nine spare bytes cover the longest framing: four header bytes, three for an extended Lc
        // and two for Le. The resize below trims what was not written.
        std::vector<unsigned char> bytes(command.getNc() + 9);
        // The calls run from the inside out, each writing at the position the previous one
        // returned.
        unsigned char* p = command.getNe(command.getCData(command.getHeader(bytes.data())));
        bytes.resize(static_cast<size_t>(p - bytes.data()));
        sent.push_back(bytes);
        if (respond)
        {
            // Pushed to the front and popped below, so the queued answers stay as they were.
            answers.push_front(respond());
        }
        std::vector<unsigned char> a =
            answers.empty() ? std::vector<unsigned char>{0x6F, 0x00} : answers.front();
        if (!answers.empty())
        {
            answers.pop_front();
        }
        // An answer needs at least its two status bytes: {0x01, 0x90, 0x00} gives n = 1 and
        // 0x9000.
        const size_t n = a.size() - 2;
        return new CResponseApduBuffer(a.data(), static_cast<uint32_t>(n),
                                       static_cast<uint16_t>((a[n] << 8) | a[n + 1]));
    }
    bool useProtocolT0() const override { return t0; }
};

// Pairs up hex digits and skips every other character; a lone last digit is dropped, so "00 A4 0"
// gives 00 A4.
inline std::vector<unsigned char> hexBytes(const std::string& text)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
    {
        if (std::isxdigit(static_cast<unsigned char>(c)))
        {
            digits += c;
        }
        if (digits.size() == 2)
        {
            out.push_back(static_cast<unsigned char>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

inline std::string hexText(const std::vector<unsigned char>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i)
        {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}
