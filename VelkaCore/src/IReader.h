#ifndef VELKA_IREADER_H
#define VELKA_IREADER_H

#include <stdint.h>
#include <winscard.h>

class CAPDUCommand;
class CAPDUResponse;
class ICardModuleBase;

// An ATR as a reader reports it.
struct T_ATR
{
    unsigned char bAtr[40];
    uint32_t dwAtrLen;
};

// What a reader tells about itself.
struct READERINFO
{
    char szManufacturer[256];
    unsigned char bHardwareVersionMajor;
    unsigned char bHardwareVersionMinor;
    unsigned char bFirmwareVersionMajor;
    unsigned char bFirmwareVersionMinor;
};

// The one way to a card. Status results are 0 or PC/SC-style codes.
// Engine and card modules are built apart against this header: the order of
// the operations is part of the contract between the images.
class IReader
{
public:
    // A chain of answers (GET RESPONSE, further reads) gives up beyond these,
    // so that a card that never stops announcing data cannot hold the caller.
    static constexpr unsigned int kMaxChainBytes = 65536;
    static constexpr unsigned int kMaxChainRounds = 256;

    virtual ~IReader() {}

    virtual long AddRef() = 0;
    virtual long Release() = 0;

    virtual unsigned int open(DWORD shareMode) = 0;
    virtual unsigned int powerOn() = 0;
    virtual unsigned int powerOff(DWORD disposition) = 0;
    virtual unsigned int reset() = 0;
    virtual unsigned int close(DWORD disposition) = 0;
    // One raw exchange; responseLength is the capacity on entry.
    virtual unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                                      LPDWORD responseLength) = 0;

    // Data and status word: the response's length on entry is its capacity.
    // A GET RESPONSE class of 0x60 stands for the command's own class byte.
    virtual unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                                      unsigned char getResponseClass, bool isProtected, bool overwrite) = 0;
    // Status word only.
    virtual unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                                      bool overwrite) = 0;
    // Under the module's secure messaging: the reader wraps the command.
    virtual unsigned int transmitSecureAPDU(ICardModuleBase* module, CAPDUCommand& command,
                                            CAPDUResponse& response, CAPDUResponse& status,
                                            unsigned char getResponseClass, short decrypt,
                                            short sessionOpen) = 0;
    // Under the module's secure messaging: the module wrapped the command.
    virtual unsigned int transmitSecureAPDU2(ICardModuleBase* module, CAPDUCommand& command,
                                             CAPDUResponse& response, CAPDUResponse& status,
                                             unsigned char getResponseClass, short decrypt,
                                             short sessionOpen) = 0;

    virtual unsigned int getReaderAttrib(DWORD attributeId, LPBYTE buffer, LPDWORD length) = 0;
    virtual unsigned int setReaderAttrib(DWORD attributeId, LPCBYTE buffer, DWORD length, void* reserved1,
                                         void* reserved2) = 0;
    virtual void getErrorMsg(unsigned int code, char* text, unsigned int size, void* reserved) = 0;

    virtual unsigned int beginTransaction() = 0;
    // Nested transactions are counted; cardReset tells that the card was reset since the last one.
    virtual unsigned int beginTransaction(bool& cardReset) = 0;
    virtual unsigned int endTransaction() = 0;

    virtual SCARDHANDLE getCardHandle() = 0;
    virtual SCARDCONTEXT getCardContext() = 0;
    virtual short isStatusChanged() = 0;
    virtual short isCardInserted() = 0;
    virtual short useProtectedAuthenticationPath() = 0;
    virtual void setProtectedAuthenticationPath(short enabled) = 0;
    virtual unsigned int isValidContext() = 0;
    virtual unsigned int getATR(T_ATR& atr) = 0;
    virtual const char* getName() = 0;
    virtual void setName(const char* name) = 0;
    virtual unsigned int getSlotIndex() = 0;
    virtual void setSlotIndex(unsigned int index) = 0;
    virtual bool isConnect() = 0;
    virtual unsigned int identifyCardModule() = 0;
    virtual short isReaderInfoCollected() = 0;
    virtual unsigned int collectReaderInfo() = 0;
    virtual unsigned char getHardwareVersionMajor() = 0;
    virtual unsigned char getHardwareVersionMinor() = 0;
    virtual unsigned char getFirmwareVersionMajor() = 0;
    virtual unsigned char getFirmwareVersionMinor() = 0;
    virtual const char* getReaderManufacturer() = 0;
    virtual DWORD getCardProtocol() = 0;
    virtual void getReaderInfo(READERINFO& info) = 0;
    virtual short isContactLess() = 0;
    virtual void setContactLess(short contactless) = 0;
    // Marks the raw exchanges that follow as answering a secret (a key
    // file's content): a reader that traces shows those answers by length
    // only. Returns the mark it replaces; a reader without a trace has none.
    virtual bool markSecretAnswer(bool secret)
    {
        (void)secret;
        return false;
    }
};

#endif
