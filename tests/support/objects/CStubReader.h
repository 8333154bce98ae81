#ifndef VELKA_TEST_CSTUBREADER_H
#define VELKA_TEST_CSTUBREADER_H

#include "Reader/CReader.h"

// The engine's reader base with a connected card and nothing else: a test
// reader supplies transmitData (and whatever else it scripts), and the
// base's ISO transport, GET RESPONSE chains and secure transmit run over it.
class CStubReader : public CReader
{
public:
    explicit CStubReader(DWORD protocol)
    {
        m_cardProtocol = protocol;
        m_state = READER_CONNECTED;
    }

    unsigned int open(DWORD) override { return 0; }
    unsigned int powerOn() override { return 0; }
    unsigned int powerOff(DWORD) override { return 0; }
    unsigned int reset() override { return 0; }
    unsigned int close(DWORD) override { return 0; }
    unsigned int getReaderAttrib(DWORD, LPBYTE, LPDWORD) override { return 0; }
    unsigned int setReaderAttrib(DWORD, LPCBYTE, DWORD, void*, void*) override { return 0; }
    void getErrorMsg(unsigned int, char*, unsigned int, void*) override {}
    unsigned int beginTransaction() override { return 0; }
    unsigned int beginTransaction(bool& reset) override
    {
        reset = false;
        return 0;
    }
    unsigned int endTransaction() override { return 0; }
    SCARDHANDLE getCardHandle() override { return 0; }
    SCARDCONTEXT getCardContext() override { return 0; }
    short isStatusChanged() override { return 0; }
    short isCardInserted() override { return 1; }
};

#endif
