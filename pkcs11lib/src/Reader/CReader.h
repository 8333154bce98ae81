#ifndef VELKA_CREADER_H
#define VELKA_CREADER_H

#include <atomic>

#include "IReader.h"
#include "Toolbox/CBuffer.h"

class CAPDUCommand;
class CAPDUResponse;

// What every reader holds, and the ISO 7816 transport over one raw
// exchange (transmitData) that a concrete reader supplies: T=0 length
// fix-ups, GET RESPONSE chains, the 6Cxx resend, the overwrite after a
// PIN-carrying command, and the exchange under a module's secure messaging.
class CReader : public IReader
{
public:
    static constexpr unsigned int READER_CLOSED = 0;
    static constexpr unsigned int READER_OPENED = 1;
    static constexpr unsigned int READER_CONNECTED = 2;

    CReader();
    ~CReader() override;

    long AddRef() override;
    long Release() override;

    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool isProtected, bool overwrite) override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                              bool overwrite) override;
    unsigned int transmitSecureAPDU(ICardModuleBase* module, CAPDUCommand& command, CAPDUResponse& response,
                                    CAPDUResponse& status, unsigned char getResponseClass, short decrypt,
                                    short sessionOpen) override;
    unsigned int transmitSecureAPDU2(ICardModuleBase* module, CAPDUCommand& command, CAPDUResponse& response,
                                     CAPDUResponse& status, unsigned char getResponseClass, short decrypt,
                                     short sessionOpen) override;

    short useProtectedAuthenticationPath() override;
    void setProtectedAuthenticationPath(short enabled) override;
    unsigned int isValidContext() override;
    unsigned int getATR(T_ATR& atr) override;
    const char* getName() override;
    void setName(const char* name) override;
    unsigned int getSlotIndex() override;
    void setSlotIndex(unsigned int index) override;
    bool isConnect() override;
    unsigned int identifyCardModule() override;
    short isReaderInfoCollected() override;
    unsigned int collectReaderInfo() override;
    unsigned char getHardwareVersionMajor() override;
    unsigned char getHardwareVersionMinor() override;
    unsigned char getFirmwareVersionMajor() override;
    unsigned char getFirmwareVersionMinor() override;
    const char* getReaderManufacturer() override;
    DWORD getCardProtocol() override;
    void getReaderInfo(READERINFO& info) override;
    short isContactLess() override;
    void setContactLess(short contactless) override;
    bool markSecretAnswer(bool secret) override
    {
        const bool previous = m_secretAnswerExchange;
        m_secretAnswerExchange = secret;
        return previous;
    }

    unsigned int getState() const { return m_state; }
    int getTransactionCount() const { return m_transactionCount; }

protected:
    // Sends the zero-filled SELECT that overwrites a PIN left in the PC/SC buffers.
    void overwritePinBuffer(unsigned int lc);
    // GET RESPONSE until the card stops answering 61xx; the answers go
    // after what the response holds. capacity 0: no capacity check.
    unsigned int getResponseChain(const CAPDUCommand& command, unsigned char getResponseClass,
                                  unsigned int le, CBuffer& gathered, unsigned int capacity);
    void setManufacturer(const char* manufacturer);
    // The module's secure session over the reader's session buffer.
    unsigned int openSecureSession(ICardModuleBase* module);
    // Replaces the response by the module's decryption of it.
    void decryptResponse(ICardModuleBase* module, CAPDUResponse& response);
    // Whether the command being exchanged was marked as answering a secret;
    // the concrete reader's trace honours it beside its own rule.
    bool isSecretAnswerExchange() const { return m_secretAnswerExchange; }
    // Whether its data was marked as a secret: the trace shows the header.
    bool isSecretDataExchange() const { return m_secretDataExchange; }

    char m_szName[512];
    char* m_pManufacturer;
    unsigned char m_hardwareVersionMajor;
    unsigned char m_hardwareVersionMinor;
    unsigned char m_firmwareVersionMajor;
    unsigned char m_firmwareVersionMinor;
    unsigned int m_state;
    DWORD m_cardProtocol;
    unsigned char m_atr[40];
    unsigned int m_atrLength;
    short m_readerInfoCollected;
    DWORD m_shareMode;
    DWORD m_lastStatus;
    unsigned int m_slotIndex;
    int m_transactionCount;
    short m_protectedAuthenticationPath;
    short m_contactless;
    CBuffer m_sessionBuffer;
    bool m_secretAnswerExchange = false;
    bool m_secretDataExchange = false;
    std::atomic<long> m_refCount;

private:
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;
};

#endif
