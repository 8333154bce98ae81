/*
 * Wraps a reader so that APDU-level calls can be protected while the rest of the reader interface
 * is forwarded unchanged. The class plays two roles: as IReader it faces the card module, and as
 * IReaderLayer it is the lowest layer of the stack it owns. Commands thus leave through m_stack
 * and return to the same object for the raw exchange. Transactions are counted here, and setupSm
 * has to succeed before protected commands can be expected to work.
 */
#ifndef VELKA_IAS_CIASREADERADAPTER_H
#define VELKA_IAS_CIASREADERADAPTER_H

#include "CardModule/IReaderLayer.h"
#include "CardModule/ReaderAdapterSupport.h"
#include "IASLibrary/CIasStack.h"
#include "IReader.h"

// The IAS-ECC module's reader: every APDU goes through the module's
// secure-messaging stack, every other operation straight to the wrapped
// reader. It has no reference count of its own (AddRef and Release act on
// the wrapped reader); its owner deletes it, which wipes the session.
class CIASReaderAdapter : public IReader, public IReaderLayer
{
public:
    // Stores the pointer without taking a reference, so the wrapped reader must outlive the
    // adapter's use of it.
    explicit CIASReaderAdapter(IReader* reader);
    ~CIASReaderAdapter() override;
    // Not copyable: m_stack is built on a reference to this very object, and a copied stack would
    // still send through the old adapter.
    CIASReaderAdapter(const CIASReaderAdapter&) = delete;
    CIASReaderAdapter& operator=(const CIASReaderAdapter&) = delete;

    // Selects the application and reads what secure messaging needs.
    unsigned int setupSm(unsigned char* aid, unsigned int length);

    long AddRef() override { return m_reader->AddRef(); }
    // May drop the last reference to the wrapped reader, but does not delete the adapter or clear
    // m_reader.
    long Release() override { return m_reader->Release(); }
    unsigned int open(DWORD shareMode) override { return m_reader->open(shareMode); }
    unsigned int powerOn() override { return m_reader->powerOn(); }
    unsigned int powerOff(DWORD disposition) override { return m_reader->powerOff(disposition); }
    // Like the power and close calls, this is passed on alone; neither m_stack nor m_transactions
    // is told of it.
    unsigned int reset() override { return m_reader->reset(); }
    unsigned int close(DWORD disposition) override { return m_reader->close(disposition); }
    // Raw bytes bypass the stack: nothing is wrapped, and the send sequence counter does not move.
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        return m_reader->transmitData(command, commandLength, response, responseLength);
    }

    // A failed session establishment gives SCARD_E_UNEXPECTED and status 6988.
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool smRequired, bool unused) override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool smRequired,
                              bool unused) override;
    // Same path as transmitAPDU with smRequired set to true; module, getResponseClass, decrypt and
    // sessionOpen are ignored.
    unsigned int transmitSecureAPDU(ICardModuleBase* module, CAPDUCommand& command, CAPDUResponse& response,
                                    CAPDUResponse& status, unsigned char getResponseClass, short decrypt,
                                    short sessionOpen) override;
    // Behaves exactly like transmitSecureAPDU.
    unsigned int transmitSecureAPDU2(ICardModuleBase* module, CAPDUCommand& command, CAPDUResponse& response,
                                     CAPDUResponse& status, unsigned char getResponseClass, short decrypt,
                                     short sessionOpen) override;

    unsigned int getReaderAttrib(DWORD attributeId, LPBYTE buffer, LPDWORD length) override
    {
        return m_reader->getReaderAttrib(attributeId, buffer, length);
    }
    unsigned int setReaderAttrib(DWORD attributeId, LPCBYTE buffer, DWORD length, void* reserved1,
                                 void* reserved2) override
    {
        return m_reader->setReaderAttrib(attributeId, buffer, length, reserved1, reserved2);
    }
    void getErrorMsg(unsigned int code, char* text, unsigned int size, void* reserved) override
    {
        m_reader->getErrorMsg(code, text, size, reserved);
    }

    // Counted: only the outermost level reaches the wrapped reader.
    unsigned int beginTransaction() override;
    // Each successful begin needs its own endTransaction, or the wrapped reader's transaction
    // stays open.
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;

    // Whatever is sent directly on this handle avoids both the stack and the transaction count.
    SCARDHANDLE getCardHandle() override { return m_reader->getCardHandle(); }
    SCARDCONTEXT getCardContext() override { return m_reader->getCardContext(); }
    short isStatusChanged() override { return m_reader->isStatusChanged(); }
    short isCardInserted() override { return m_reader->isCardInserted(); }
    short useProtectedAuthenticationPath() override { return m_reader->useProtectedAuthenticationPath(); }
    void setProtectedAuthenticationPath(short enabled) override
    {
        m_reader->setProtectedAuthenticationPath(enabled);
    }
    unsigned int isValidContext() override { return m_reader->isValidContext(); }
    unsigned int getATR(T_ATR& atr) override { return m_reader->getATR(atr); }
    const char* getName() override { return m_reader->getName(); }
    void setName(const char* name) override { m_reader->setName(name); }
    unsigned int getSlotIndex() override { return m_reader->getSlotIndex(); }
    void setSlotIndex(unsigned int index) override { m_reader->setSlotIndex(index); }
    bool isConnect() override { return m_reader->isConnect(); }
    unsigned int identifyCardModule() override { return m_reader->identifyCardModule(); }
    short isReaderInfoCollected() override { return m_reader->isReaderInfoCollected(); }
    unsigned int collectReaderInfo() override { return m_reader->collectReaderInfo(); }
    unsigned char getHardwareVersionMajor() override { return m_reader->getHardwareVersionMajor(); }
    unsigned char getHardwareVersionMinor() override { return m_reader->getHardwareVersionMinor(); }
    unsigned char getFirmwareVersionMajor() override { return m_reader->getFirmwareVersionMajor(); }
    unsigned char getFirmwareVersionMinor() override { return m_reader->getFirmwareVersionMinor(); }
    const char* getReaderManufacturer() override { return m_reader->getReaderManufacturer(); }
    DWORD getCardProtocol() override { return m_reader->getCardProtocol(); }
    void getReaderInfo(READERINFO& info) override { m_reader->getReaderInfo(info); }
    short isContactLess() override { return m_reader->isContactLess(); }
    void setContactLess(short contactless) override { m_reader->setContactLess(contactless); }
    bool markSecretAnswer(bool secret) override { return m_reader->markSecretAnswer(secret); }

    // The stack's bottom layer: one raw exchange.
    bool useProtocolT0() const override;
    // Must stay a raw exchange: calling transmitAPDU from here would enter the stack again without
    // end.
    IResponseApdu* transmit(const ICommandApdu& command) override;

    // A borrowed pointer; no reference is added for the caller.
    IReader* getWrappedReader() { return m_reader; }
    // The live stack, not a copy. A smRequired value set through it lasts only until the next
    // six-argument transmitAPDU, which sets its own.
    CIasStack& getStack() { return m_stack; }

private:
    // Not owned: the destructor does not release it.
    IReader* m_reader;
    // Lets setupSm run inside a caller's transaction: the caller raises the depth to 1, setupSm to
    // 2 and back to 1, and the card stays held until the caller's own end brings it to 0.
    ReaderAdapterSupport::CTransactionDepth m_transactions;
    // Declared last, so the reader pointer and the transaction count exist before the stack is
    // built and are still there while it is destroyed.
    CIasStack m_stack;
};

#endif
