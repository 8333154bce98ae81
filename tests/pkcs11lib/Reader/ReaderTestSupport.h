// Doubles for the reader tests: a reader whose raw exchange follows a
// script, a PC/SC table whose answers a test sets, and a trace sink.
#ifndef VELKA_TEST_READERTESTSUPPORT_H
#define VELKA_TEST_READERTESTSUPPORT_H

#include <cstdarg>
#include <deque>
#include <string>
#include <vector>

#include "Reader/CPcscApi.h"
#include "Reader/CReader.h"
#include "TestHex.h"
#include "Toolbox/CLog.h"
#include "objects/CStubReader.h"

using velkatest::Bytes;

Bytes hex(const char* text);
std::string hex(const Bytes& bytes);

// A CReader whose transmitData answers from a queue and records what was
// sent and with which receive capacity.
class CScriptedReader : public CStubReader
{
public:
    struct Sent
    {
        Bytes command;
        DWORD capacity;
    };

    explicit CScriptedReader(DWORD protocol);

    // One answer (data and status word) or a failed exchange.
    void answer(const char* hexText) { m_answers.push_back({hex(hexText), 0}); }
    void answer(const Bytes& bytes) { m_answers.push_back({bytes, 0}); }
    void fail(unsigned int status) { m_answers.push_back({Bytes(), status}); }
    // Answers this without end once the queue is empty.
    void answerForever(const char* hexText) { m_forever = hex(hexText); }

    const std::vector<Sent>& sent() const { return m_sent; }

    unsigned int powerOn() override;
    unsigned int powerOff(DWORD) override;
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override;
    short isCardInserted() override { return m_cardInserted ? 1 : 0; }

    bool m_cardInserted = true;
    int m_powerOffs = 0;

private:
    struct Answer
    {
        Bytes bytes;
        unsigned int status;
    };
    std::deque<Answer> m_answers;
    Bytes m_forever;
    std::vector<Sent> m_sent;
};

// The SCard* table with scripted results. Each call is counted; a queued
// result is used once, then the default (success) applies.
struct FakePcsc
{
    static FakePcsc& instance();
    static const CPcscApi& table();
    // Fresh counters and scripts, and the table installed.
    static FakePcsc& install();
    static void uninstall();

    std::deque<LONG> establish, isValid, connect, reconnect, disconnect, begin, end, status, transmit,
        control;
    int establishCalls = 0, releaseCalls = 0, isValidCalls = 0, connectCalls = 0, reconnectCalls = 0,
        disconnectCalls = 0, beginCalls = 0, endCalls = 0, statusCalls = 0, transmitCalls = 0,
        controlCalls = 0;
    std::vector<DWORD> reconnectDispositions;
    DWORD lastControlCode = 0;
    Bytes atr = hex("3B 8A 80 01 56 45 4C 4B 41 2D 49 53 4F 31 17");
    DWORD protocol = SCARD_PROTOCOL_T1;
    DWORD eventState = SCARD_STATE_EMPTY;
    Bytes transmitAnswer = hex("90 00");
    Bytes controlAnswer;
    SCARDCONTEXT nextContext = 0x1000;
};

// Every trace line, with its header.
class CCaptureLog : public CLog
{
public:
    int writeLog(unsigned int severity, const char* format, va_list args) override;
    int writeLog(unsigned int severity, const char* text) override;
    int setLogLevel(Severity) override { return 0; }
    void setLogHeader(const char* header, unsigned int) override
    {
        m_header = header != nullptr ? header : "";
    }
    int openLog(const char*) override { return 0; }

    std::string text;

private:
    std::string m_header;
};

#endif
