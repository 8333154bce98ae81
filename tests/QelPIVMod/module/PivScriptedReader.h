// A reader for the PIV module's tests: answers each command by its longest
// matching prefix (6A82 when nothing matches), hands out answers over 256
// bytes in 61xx parts for GET RESPONSE, and keeps every command it got.
#ifndef VELKA_TEST_PIVSCRIPTEDREADER_H
#define VELKA_TEST_PIVSCRIPTEDREADER_H

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestHex.h"
#include "objects/CFakeReader.h"

// transmitData looks up the reply in answers, which a test fills first, and records the command in
// sent. A reply too long for one response is kept in m_pending and m_status, and next hands it out
// part by part as GET RESPONSE commands arrive. Follow-ups served that way are not recorded, so
// they do not show in count.
class PivScriptedReader : public CFakeReader
{
public:
    using Bytes = velkatest::Bytes;

    std::string name = "Velka Test Reader";
    short pinPad = 0;
    // Command prefix to reply, status bytes included. Setting a prefix again replaces its reply;
    // an empty prefix never matches, as a match must be longer than zero bytes.
    std::map<Bytes, Bytes> answers;
    std::vector<Bytes> sent;

    void answer(const std::string& prefix, const std::string& reply)
    {
        answers[velkatest::fromHex(prefix)] = velkatest::fromHex(reply);
    }
    void answer(const std::string& prefix, const Bytes& data, const std::string& status)
    {
        Bytes reply = data;
        const Bytes sw = velkatest::fromHex(status);
        reply.insert(reply.end(), sw.begin(), sw.end());
        answers[velkatest::fromHex(prefix)] = reply;
    }

    unsigned int transmitData(LPCBYTE command, DWORD length, LPBYTE response, LPDWORD responseLength) override
    {
        const Bytes bytes(command, command + length);
        Bytes reply;
        if (bytes.size() >= 2 && bytes[1] == 0xC0 && !m_pending.empty())
        {
            reply = next();
        }
        else
        {
            sent.push_back(bytes);
            reply = {0x6A, 0x82};
            size_t best = 0;
            // Goes through all entries, as the longest match wins: with 00 CB and 00 CB 3F FF both
            // scripted, a command starting with the latter gets the latter's reply.
            for (const auto& entry : answers)
                if (entry.first.size() > best && entry.first.size() <= bytes.size() &&
                    std::equal(entry.first.begin(), entry.first.end(), bytes.begin()))
                {
                    best = entry.first.size();
                    reply = entry.second;
                }
            // 258 is 256 bytes of data and the two of the status. 300 bytes of data go out as 256
            // with 61 2C, then 44 with the stored status.
            if (reply.size() > 258)
            {
                m_status.assign(reply.end() - 2, reply.end());
                m_pending.assign(reply.begin(), reply.end() - 2);
                reply = next();
            }
        }
        // The length is the buffer's capacity on entry and the reply's size on return; a reply
        // that does not fit leaves both buffer and length as they were.
        if (reply.size() > *responseLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(reply.begin(), reply.end(), response);
        *responseLength = static_cast<DWORD>(reply.size());
        return 0;
    }
    const char* getName() override { return name.c_str(); }
    short useProtectedAuthenticationPath() override { return pinPad; }

    // Commands starting with the given bytes.
    unsigned count(const std::string& prefix) const
    {
        const Bytes p = velkatest::fromHex(prefix);
        return static_cast<unsigned>(std::count_if(sent.begin(), sent.end(),
                                                   [&p](const Bytes& b) {
                                                       return b.size() >= p.size() &&
                                                              std::equal(p.begin(), p.end(), b.begin());
                                                   }));
    }

private:
    Bytes next()
    {
        const size_t part = std::min<size_t>(256, m_pending.size());
        Bytes reply(m_pending.begin(), m_pending.begin() + static_cast<long>(part));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(part));
        if (m_pending.empty())
        {
            reply.insert(reply.end(), m_status.begin(), m_status.end());
        }
        else
        {
            reply.push_back(0x61);
            // The mask turns 256 into 00, which here stands for 256 bytes or more: with 344 left
            // the part ends in 61 00, with 88 left in 61 58.
            reply.push_back(static_cast<unsigned char>(std::min<size_t>(256, m_pending.size()) & 0xFF));
        }
        return reply;
    }

    Bytes m_pending;
    Bytes m_status;
};

#endif
