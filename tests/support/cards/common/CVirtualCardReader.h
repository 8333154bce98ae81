// The engine's reader in front of a virtual card, without pcscd: the
// reader's ISO transport, GET RESPONSE chains and secure transmit run over
// the card directly. What went to the card and what came back (status word
// included) is kept, with whether the exchange was marked as answering a
// secret (which a tracing reader shows by length only).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CVirtualCard.h"
#include "TestHex.h"
#include "objects/CStubReader.h"

class CVirtualCardReader : public CStubReader
{
public:
    explicit CVirtualCardReader(pcsctest::CVirtualCard& card, const char* name = "virtual")
        : CStubReader(SCARD_PROTOCOL_T1), m_card(card), m_name(name)
    {
        pcsctest::Bytes reply;
        m_card.handleMessage({pcsctest::CVirtualCard::CTRL_POWER_ON}, reply, nullptr, m_name.c_str());
    }

    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        const pcsctest::Bytes bytes(command, command + commandLength);
        sent.push_back(velkatest::toHex(bytes));
        secretAnswers.push_back(isSecretAnswerExchange());
        pcsctest::Bytes reply;
        if (!intercept || !intercept(bytes, reply))
            m_card.handleMessage(bytes, reply, nullptr, m_name.c_str());
        answers.push_back(reply);
        const DWORD count = std::min<DWORD>(static_cast<DWORD>(reply.size()), *responseLength);
        if (count > 0)
            std::memcpy(response, reply.data(), count);
        *responseLength = count;
        return 0;
    }

    // Forgets the exchanges so far.
    void clearExchanges()
    {
        sent.clear();
        answers.clear();
        secretAnswers.clear();
    }

    // Hex text of the sent commands, and the card's answers.
    std::vector<std::string> sent;
    std::vector<pcsctest::Bytes> answers;
    std::vector<bool> secretAnswers;
    // When set and it answers true, its answer goes back instead of the card's.
    std::function<bool(const pcsctest::Bytes& command, pcsctest::Bytes& answer)> intercept;

private:
    pcsctest::CVirtualCard& m_card;
    std::string m_name;
};
