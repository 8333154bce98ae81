#ifndef VELKA_COPACITYREADERADAPTER_H
#define VELKA_COPACITYREADERADAPTER_H

#include "CardModule/COpacityStack.h"
#include "CardModule/IReaderLayer.h"
#include "CardModule/ReaderAdapterSupport.h"
#include "IReader.h"

// A reader that puts Opacity secure messaging under all APDU traffic of a
// card module: every exchange goes through a COpacityStack, every other
// operation straight to the wrapped reader. It counts its own references
// (each also held on the wrapped reader) and frees itself, session keys
// wiped, at the last Release.
class COpacityReaderAdapter : public IReader, public IReaderLayer
{
public:
    // How a module's card differs from the Opacity default.
    struct Options
    {
        // The card has no secure messaging: the stack's switch stays off for
        // every command, the "secure" transmissions included.
        bool clearOnly = false;
        // The reader gets a reply buffer of exactly Ne + 2 bytes.
        bool exactReplyBuffer = false;
    };

    // Takes no reference: the module calls AddRef.
    explicit COpacityReaderAdapter(IReader& reader);
    COpacityReaderAdapter(IReader& reader, const Options& options);

    // A module's reader binding: held stays when it already is an adapter
    // of reader; otherwise it is released and, for a reader, replaced by a
    // new adapter holding one reference. Answers the new adapter, else null.
    static COpacityReaderAdapter* rebind(IReader*& held, IReader* reader, const Options& options);

    long AddRef() override;
    long Release() override;

    unsigned int open(DWORD shareMode) override { return m_reader.open(shareMode); }
    unsigned int powerOn() override { return m_reader.powerOn(); }
    unsigned int powerOff(DWORD disposition) override { return m_reader.powerOff(disposition); }
    unsigned int reset() override { return m_reader.reset(); }
    unsigned int close(DWORD disposition) override { return m_reader.close(disposition); }
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        return m_reader.transmitData(command, commandLength, response, responseLength);
    }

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

    unsigned int getReaderAttrib(DWORD attributeId, LPBYTE buffer, LPDWORD length) override
    {
        return m_reader.getReaderAttrib(attributeId, buffer, length);
    }
    unsigned int setReaderAttrib(DWORD attributeId, LPCBYTE buffer, DWORD length, void* reserved1,
                                 void* reserved2) override
    {
        return m_reader.setReaderAttrib(attributeId, buffer, length, reserved1, reserved2);
    }
    void getErrorMsg(unsigned int code, char* text, unsigned int size, void* reserved) override
    {
        m_reader.getErrorMsg(code, text, size, reserved);
    }

    unsigned int beginTransaction() override;
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;

    SCARDHANDLE getCardHandle() override { return m_reader.getCardHandle(); }
    SCARDCONTEXT getCardContext() override { return m_reader.getCardContext(); }
    short isStatusChanged() override { return m_reader.isStatusChanged(); }
    short isCardInserted() override { return m_reader.isCardInserted(); }
    short useProtectedAuthenticationPath() override { return m_reader.useProtectedAuthenticationPath(); }
    void setProtectedAuthenticationPath(short enabled) override
    {
        m_reader.setProtectedAuthenticationPath(enabled);
    }
    unsigned int isValidContext() override { return m_reader.isValidContext(); }
    unsigned int getATR(T_ATR& atr) override { return m_reader.getATR(atr); }
    const char* getName() override { return m_reader.getName(); }
    void setName(const char* name) override { m_reader.setName(name); }
    unsigned int getSlotIndex() override { return m_reader.getSlotIndex(); }
    void setSlotIndex(unsigned int index) override { m_reader.setSlotIndex(index); }
    bool isConnect() override { return m_reader.isConnect(); }
    unsigned int identifyCardModule() override { return m_reader.identifyCardModule(); }
    short isReaderInfoCollected() override { return m_reader.isReaderInfoCollected(); }
    unsigned int collectReaderInfo() override { return m_reader.collectReaderInfo(); }
    unsigned char getHardwareVersionMajor() override { return m_reader.getHardwareVersionMajor(); }
    unsigned char getHardwareVersionMinor() override { return m_reader.getHardwareVersionMinor(); }
    unsigned char getFirmwareVersionMajor() override { return m_reader.getFirmwareVersionMajor(); }
    unsigned char getFirmwareVersionMinor() override { return m_reader.getFirmwareVersionMinor(); }
    const char* getReaderManufacturer() override { return m_reader.getReaderManufacturer(); }
    DWORD getCardProtocol() override { return m_reader.getCardProtocol(); }
    void getReaderInfo(READERINFO& info) override { m_reader.getReaderInfo(info); }
    short isContactLess() override { return m_reader.isContactLess(); }
    void setContactLess(short contactless) override { m_reader.setContactLess(contactless); }
    bool markSecretAnswer(bool secret) override { return m_reader.markSecretAnswer(secret); }

    // The stack's bottom layer: one raw exchange.
    bool useProtocolT0() const override;
    IResponseApdu* transmit(const ICommandApdu& command) override;

    // Refused (nothing set up) on a clear-only adapter.
    unsigned int setupSm(uint32_t cipherSuite);
    void enableSm();
    void disableSm() { m_stack.disableSm(); }
    CString getSerialIcc() const { return m_stack.getSerialIcc(); }
    IReader& getWrappedReader() { return m_reader; }
    const Options& getOptions() const { return m_options; }
    // The stack, for the module's own session checks and for tests.
    COpacityStack& getStack() { return m_stack; }

private:
    ~COpacityReaderAdapter() override;
    COpacityReaderAdapter(const COpacityReaderAdapter&) = delete;
    COpacityReaderAdapter& operator=(const COpacityReaderAdapter&) = delete;

    IReader& m_reader;
    Options m_options;
    ReaderAdapterSupport::CTransactionDepth m_transactions;
    COpacityStack m_stack;
    long m_refCount;
};

#endif
