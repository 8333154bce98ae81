/*
 * Plays a card at the raw byte level: transmitData looks a command up in a table of prefixes and
 * returns the stored reply, status word included. A long reply is parked in m_pending and
 * m_status, and next() hands it out piece by piece as GET RESPONSE commands arrive. Tests fill the
 * table with answer() beforehand and then inspect the sent list through sentWith, count and
 * withIns.
 */
#ifndef VELKA_TEST_CSCRIPTEDPIVREADER_H
#define VELKA_TEST_CSCRIPTEDPIVREADER_H

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestHex.h"
#include "objects/CFakeReader.h"

// The reader of the PIV module's tests: answers each raw exchange by the
// longest scripted prefix of the command, and anything else as `unscripted`
// says (6A82 unless set); hands out answers over 256 bytes in 61xx parts for
// GET RESPONSE (unless splitLongAnswers is off) and keeps every other command.
// Name, PIN pad and contactless interface are options.
class CScriptedPivReader : public CFakeReader
{
public:
    using Bytes = velkatest::Bytes;

    std::string name = "Velka Test Reader";
    short pinPad = 0;
    short contactless = 0;
    bool splitLongAnswers = true;
    // Keys are command prefixes and values are complete replies ending in the two status bytes.
    // Scripting the same prefix again replaces its reply.
    std::map<Bytes, Bytes> answers;
    std::function<Bytes(const Bytes&)> unscripted = [](const Bytes&) { return Bytes{0x6A, 0x82}; };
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
        // GET RESPONSE is served from the parked reply only while something is parked, and is then
        // not added to sent. Otherwise it is looked up and recorded like any other command.
        if (bytes.size() >= 2 && bytes[1] == 0xC0 && !m_pending.empty())
        {
            reply = next();
        }
        else
        {
            sent.push_back(bytes);
            size_t best = 0;
            bool scripted = false;
            // The strict comparison keeps the longest match: with prefixes 00CB and 00CB3FFF
            // scripted, a command starting 00CB3FFF gets the second reply. Two different prefixes
            // of equal length cannot both match, so the map's order does not matter. An empty
            // prefix is never chosen, as its size does not exceed 0.
            for (const auto& entry : answers)
                if (entry.first.size() > best && startsWith(bytes, entry.first))
                {
                    best = entry.first.size();
                    reply = entry.second;
                    scripted = true;
                }
            if (!scripted)
                reply = unscripted(bytes);
            // 258 is 256 data bytes plus the status word, the largest reply that goes out in one
            // piece.
            if (splitLongAnswers && reply.size() > 258)
            {
                // The status word is set aside so that it follows the last part only.
                m_status.assign(reply.end() - 2, reply.end());
                m_pending.assign(reply.begin(), reply.end() - 2);
                reply = next();
            }
        }
        // Nothing is copied when the caller's buffer is too small; a full part needs 258 bytes.
        if (reply.size() > *responseLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(reply.begin(), reply.end(), response);
        *responseLength = static_cast<DWORD>(reply.size());
        return 0;
    }
    const char* getName() override { return name.c_str(); }
    short useProtectedAuthenticationPath() override { return pinPad; }
    short isContactLess() override { return contactless; }

    // The commands starting with the given bytes, and how many they are.
    std::vector<Bytes> sentWith(const std::string& prefix) const
    {
        const Bytes p = velkatest::fromHex(prefix);
        std::vector<Bytes> found;
        for (const Bytes& b : sent)
            if (startsWith(b, p))
                found.push_back(b);
        return found;
    }
    unsigned count(const std::string& prefix) const { return static_cast<unsigned>(sentWith(prefix).size()); }
    // The commands of that instruction byte.
    std::vector<Bytes> withIns(unsigned char ins) const
    {
        std::vector<Bytes> out;
        for (const Bytes& b : sent)
            if (b.size() > 1 && b[1] == ins)
                out.push_back(b);
        return out;
    }

    static bool startsWith(const Bytes& bytes, const Bytes& prefix)
    {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    }

private:
    // Takes up to 256 bytes off the parked data and appends either 61xx or, once nothing is left,
    // the saved status. With 600 data bytes the parts are 256 bytes with 6100, 256 bytes with 6158
    // (88 left) and 88 bytes with the final status.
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
            // The count has one byte, so 256 or more remaining bytes are announced as 00.
            reply.push_back(static_cast<unsigned char>(std::min<size_t>(256, m_pending.size()) & 0xFF));
        }
        return reply;
    }

    Bytes m_pending;
    Bytes m_status;
};

#endif
