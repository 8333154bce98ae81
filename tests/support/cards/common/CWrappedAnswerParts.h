// A protected answer longer than the command's short Le, handed out in parts
// (ISO 7816-4): each part at most Ne bytes (256 for Le 00), followed by 61xx
// while more is left, the last with the answer's status word; the host
// fetches the next part with GET RESPONSE. A virtual card with secure
// messaging keeps one of these beside its own command processing.
#pragma once

#include <algorithm>

#include "VcardTypes.h"

class CWrappedAnswerParts
{
public:
    bool pending() const { return !m_rest.empty(); }
    void clear() { m_rest.clear(); }

    // The whole answer (data, SW1 SW2): itself when it fits limit, else its first part.
    pcsctest::Bytes start(const pcsctest::Bytes& answer, std::size_t limit)
    {
        if (answer.size() < 2 || answer.size() - 2 <= limit)
            return answer;
        m_rest = answer;
        return next(limit);
    }

    pcsctest::Bytes next(std::size_t ne)
    {
        const std::size_t data = m_rest.size() - 2;
        const std::size_t take = std::min(ne == 0 ? std::size_t{256} : ne, data);
        pcsctest::Bytes part(m_rest.begin(), m_rest.begin() + static_cast<std::ptrdiff_t>(take));
        m_rest.erase(m_rest.begin(), m_rest.begin() + static_cast<std::ptrdiff_t>(take));
        const std::size_t left = m_rest.size() - 2;
        if (left == 0)
        {
            part.insert(part.end(), m_rest.begin(), m_rest.end());
            m_rest.clear();
            return part;
        }
        part.push_back(0x61);
        part.push_back(static_cast<std::uint8_t>(left >= 256 ? 0 : left));
        return part;
    }

private:
    pcsctest::Bytes m_rest;
};
