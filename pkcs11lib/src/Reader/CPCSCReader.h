#ifndef VELKA_CPCSCREADER_H
#define VELKA_CPCSCREADER_H

#include "Reader/CReader.h"

// The reader on the platform's PC/SC service. An owner establishes its own
// context and connects the card itself; a reader given a context and a
// handle only uses them. Nested transactions make one PC/SC transaction,
// a restarted service is repaired by a new context, and a card reset by
// another application is reported by the next outermost transaction.
class CPCSCReader : public CReader
{
public:
    static constexpr DWORD g_dwScardScope = SCARD_SCOPE_SYSTEM;

    CPCSCReader();
    CPCSCReader(SCARDCONTEXT context, SCARDHANDLE card, short owner);
    ~CPCSCReader() override;

    unsigned int open(DWORD shareMode) override;
    unsigned int powerOn() override;
    unsigned int powerOff(DWORD disposition) override;
    unsigned int reset() override;
    unsigned int close(DWORD disposition) override;
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override;
    unsigned int getReaderAttrib(DWORD attributeId, LPBYTE buffer, LPDWORD length) override;
    unsigned int setReaderAttrib(DWORD attributeId, LPCBYTE buffer, DWORD length, void* reserved1,
                                 void* reserved2) override;
    void getErrorMsg(unsigned int code, char* text, unsigned int size, void* reserved) override;
    unsigned int beginTransaction() override;
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;
    SCARDHANDLE getCardHandle() override;
    SCARDCONTEXT getCardContext() override;
    short isStatusChanged() override;
    short isCardInserted() override;
    unsigned int isValidContext() override;

    // Adopts a context and a connected card.
    void setCardContext(SCARDCONTEXT context, SCARDHANDLE card);

    // A stopped or vanished service: repaired by a new context.
    static bool isServiceGone(unsigned int status);

private:
    // Reads state, protocol and ATR of the connected card.
    unsigned int readCardStatus();
    // Releases the context and establishes a new one; the logged texts
    // carry the prefix. The result is the establishment's.
    unsigned int renewContext(const char* prefix);
    DWORD queryEventState();

    SCARDCONTEXT m_hContext;
    SCARDHANDLE m_hCard;
    short m_owner;
    // Log/ApduData: whole APDU bytes in the trace.
    bool m_traceApduData;
};

#endif
