#ifndef VELKA_TEST_CFAKEREADER_H
#define VELKA_TEST_CFAKEREADER_H

#include <deque>
#include <vector>

#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CCallRecorder.h"

// Reader double: counted, nested transactions, a card reset that the next
// outermost transaction reports, an injectable failure to open one, and a
// queue of scripted answers for transmitted commands (0x9000 when empty).
class CFakeReader : public IReader
{
public:
    explicit CFakeReader(CCallRecorder* recorder = nullptr);
    ~CFakeReader() override;

    long AddRef() override;
    long Release() override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool isProtected, bool overwrite) override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                              bool overwrite) override;
    unsigned int beginTransaction() override;
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;

    // The rest of the interface: a card that is always there and connected.
    unsigned int open(DWORD) override { return 0; }
    unsigned int powerOn() override { return 0; }
    unsigned int powerOff(DWORD) override { return 0; }
    unsigned int reset() override { return 0; }
    unsigned int close(DWORD) override { return 0; }
    unsigned int transmitData(LPCBYTE, DWORD, LPBYTE, LPDWORD) override { return SCARD_E_NO_SMARTCARD; }
    unsigned int transmitSecureAPDU(ICardModuleBase*, CAPDUCommand& command, CAPDUResponse& response,
                                    CAPDUResponse& status, unsigned char getResponseClass, short,
                                    short) override
    {
        return transmitAPDU(command, response, status, getResponseClass, false, true);
    }
    unsigned int transmitSecureAPDU2(ICardModuleBase*, CAPDUCommand& command, CAPDUResponse& response,
                                     CAPDUResponse& status, unsigned char getResponseClass, short,
                                     short) override
    {
        return transmitAPDU(command, response, status, getResponseClass, false, true);
    }
    unsigned int getReaderAttrib(DWORD, LPBYTE, LPDWORD) override { return SCARD_E_UNSUPPORTED_FEATURE; }
    unsigned int setReaderAttrib(DWORD, LPCBYTE, DWORD, void*, void*) override { return 0; }
    void getErrorMsg(unsigned int, char*, unsigned int, void*) override {}
    SCARDHANDLE getCardHandle() override { return 0; }
    SCARDCONTEXT getCardContext() override { return 0; }
    short isStatusChanged() override { return 0; }
    short isCardInserted() override { return 1; }
    short useProtectedAuthenticationPath() override { return 0; }
    void setProtectedAuthenticationPath(short) override {}
    unsigned int isValidContext() override { return 0; }
    unsigned int getATR(T_ATR& atr) override
    {
        atr.dwAtrLen = 0;
        return 0;
    }
    const char* getName() override { return "Fake Reader"; }
    void setName(const char*) override {}
    unsigned int getSlotIndex() override { return 0; }
    void setSlotIndex(unsigned int) override {}
    bool isConnect() override { return true; }
    unsigned int identifyCardModule() override { return 0; }
    short isReaderInfoCollected() override { return 0; }
    unsigned int collectReaderInfo() override { return 0; }
    unsigned char getHardwareVersionMajor() override { return 0; }
    unsigned char getHardwareVersionMinor() override { return 0; }
    unsigned char getFirmwareVersionMajor() override { return 0; }
    unsigned char getFirmwareVersionMinor() override { return 0; }
    const char* getReaderManufacturer() override { return nullptr; }
    DWORD getCardProtocol() override { return SCARD_PROTOCOL_T1; }
    void getReaderInfo(READERINFO&) override {}
    short isContactLess() override { return 0; }
    void setContactLess(short) override {}

    // The next transaction opened at the outermost level reports a reset.
    void scriptCardReset() { m_resetPending = true; }
    // Opening fails with this status until cleared with 0.
    void setBeginFailure(unsigned int status) { m_beginFailure = status; }
    void queueResponse(const CAPDUResponse& response) { m_responses.push_back(response); }

    int beginCalls() const { return m_beginCalls; }
    int endCalls() const { return m_endCalls; }
    // Transactions opened on the card itself (outermost levels).
    int cardTransactions() const { return m_cardTransactions; }
    int depth() const { return m_depth; }
    // endTransaction calls made with no transaction open.
    int unbalancedEnds() const { return m_unbalancedEnds; }
    long refCount() const { return m_refCount; }
    const std::vector<CAPDUCommand>& commands() const { return m_commands; }

private:
    CCallRecorder* m_recorder;
    long m_refCount;
    bool m_resetPending;
    unsigned int m_beginFailure;
    int m_beginCalls;
    int m_endCalls;
    int m_cardTransactions;
    int m_depth;
    int m_unbalancedEnds;
    std::deque<CAPDUResponse> m_responses;
    std::vector<CAPDUCommand> m_commands;
};

#endif
