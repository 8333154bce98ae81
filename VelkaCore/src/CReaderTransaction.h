#ifndef VELKA_CREADERTRANSACTION_H
#define VELKA_CREADERTRANSACTION_H

#include "IReader.h"

// A reader transaction ended once, on whichever path leaves the scope.
// Neither copied nor moved: a copy would end the transaction twice.
class CReaderTransaction
{
public:
    explicit CReaderTransaction(IReader* reader) : m_reader(reader), m_open(false) {}
    ~CReaderTransaction() { end(); }
    CReaderTransaction(const CReaderTransaction&) = delete;
    CReaderTransaction& operator=(const CReaderTransaction&) = delete;

    // Without a reader nothing begins and the card counts as absent; an open
    // transaction is not begun again.
    unsigned int begin()
    {
        if (m_open)
            return 0;
        if (m_reader == nullptr)
            return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
        const unsigned int status = m_reader->beginTransaction();
        m_open = status == 0;
        return status;
    }

    // cardReset tells whether the card was reset since the previous transaction.
    unsigned int begin(bool& cardReset)
    {
        cardReset = false;
        if (m_open)
            return 0;
        if (m_reader == nullptr)
            return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
        const unsigned int status = m_reader->beginTransaction(cardReset);
        m_open = status == 0;
        return status;
    }

    // Whether it began with the card reset since the previous transaction.
    bool beginAfterReset()
    {
        bool cardReset = false;
        return begin(cardReset) == 0 && cardReset;
    }

    void end()
    {
        if (m_open)
            m_reader->endTransaction();
        m_open = false;
    }

    bool isOpen() const { return m_open; }

private:
    IReader* m_reader;
    bool m_open;
};

#endif
