#ifndef VELKA_TEST_P15TESTSUPPORT_H
#define VELKA_TEST_P15TESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "TestHex.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"

using velkatest::Bytes;

// One DER element; the length takes the short or the long form.
inline Bytes tlv(unsigned char tag, const Bytes& value)
{
    Bytes out{tag};
    size_t n = value.size();
    if (n < 0x80)
    {
        out.push_back(static_cast<unsigned char>(n));
    }
    else if (n < 0x100)
    {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    }
    else
    {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes seq(std::initializer_list<Bytes> parts)
{
    return tlv(0x30, cat(parts));
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes bytesOf(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return p == nullptr ? Bytes() : Bytes(p, p + buffer.GetLength());
}

inline bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Decodes card bytes into a schema value; the test fails when they do not decode.
template <typename T> CAsn1Value<T> decoded(asn_TYPE_descriptor_t& type, const Bytes& bytes)
{
    CAsn1Value<T> value(type);
    EXPECT_TRUE(CAsn1Codec::decode(bytes, value));
    return value;
}

// Common object attributes: label, one-octet flags, optional authId and rules.
inline Bytes commonAttributes(const std::string& label, const Bytes& flags, const Bytes& authId = Bytes(),
                              const Bytes& rules = Bytes())
{
    Bytes content = tlv(0x0C, text(label));
    if (!flags.empty())
        content = cat({content, tlv(0x03, flags)});
    if (!authId.empty())
        content = cat({content, tlv(0x04, authId)});
    if (!rules.empty())
        content = cat({content, tlv(0x30, rules)});
    return tlv(0x30, content);
}

// Rule with an access mode (unused-bit octet first) and a condition.
inline Bytes rule(const Bytes& mode, const Bytes& condition)
{
    return seq({tlv(0x03, mode), condition});
}
inline Bytes always()
{
    return Bytes{0x05, 0x00};
}
inline Bytes authIdCondition(unsigned char id)
{
    return tlv(0x04, Bytes{id});
}
// authReference with one method bit (0 secure messaging) and an SE number.
inline Bytes authReference(int method, unsigned char se)
{
    unsigned char unused = static_cast<unsigned char>(7 - method);
    return seq({tlv(0x03, Bytes{unused, static_cast<unsigned char>(1u << unused)}), tlv(0x02, Bytes{se})});
}

// Captures the trace lines written while it lives (debug level).
class CLogCapture
{
public:
    CLogCapture()
    {
        CLogger::close();
        char pattern[] = "/tmp/velka-p15-log-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        m_path = pattern;
        CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
        log->openLogs(m_path.c_str());
        log->setLogLevel(SEV_DEBUG);
    }
    ~CLogCapture()
    {
        CLogger::close();
        std::remove(m_path.c_str());
    }
    std::string text() const
    {
        std::ifstream in(m_path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string m_path;
};

#endif

// AODF entry of a PIN: flags (BIT STRING content), authId, type, lengths
// and reference; maxLength and padChar only when given.
struct PwdEntry
{
    Bytes flags{0x00, 0x00, 0x00};
    Bytes authId{0x01};
    unsigned char type = 1;
    unsigned char minLength = 4;
    unsigned char storedLength = 8;
    Bytes maxLength;
    unsigned char pinReference = 0x81;
    Bytes padChar;
    std::string label = "PIN";

    Bytes encode() const
    {
        Bytes attributes = cat({tlv(0x03, flags), tlv(0x0A, Bytes{type}), tlv(0x02, Bytes{minLength}),
                                tlv(0x02, Bytes{storedLength})});
        if (!maxLength.empty())
            attributes = cat({attributes, tlv(0x02, maxLength)});
        attributes = cat({attributes, tlv(0x80, Bytes{pinReference})});
        if (!padChar.empty())
            attributes = cat({attributes, tlv(0x04, padChar)});
        Bytes classAttributes = authId.empty() ? tlv(0x30, Bytes()) : seq({tlv(0x04, authId)});
        return seq(
            {commonAttributes(label, Bytes{0x06, 0xC0}), classAttributes, tlv(0xA1, tlv(0x30, attributes))});
    }
};
