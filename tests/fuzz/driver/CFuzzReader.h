#ifndef VELKA_FUZZ_CFUZZREADER_H
#define VELKA_FUZZ_CFUZZREADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Reader/CReader.h"

// The engine's reader with the fuzz input as its card. The input is a row
// of slices, each a two-byte big-endian length and that many bytes (a
// length past the end takes what is left): the first is the card's ATR,
// each next one the card's whole answer (data and status word) to the next
// command. Once the input is used up every command answers 6F00. Everything above transmitData is the
// engine's own reader: GET RESPONSE chains, the T=0 rules, the secure-messaging path.
class CFuzzReader : public CReader
{
public:
    static constexpr std::size_t kSliceHeader = 2;

    CFuzzReader(const uint8_t* data, std::size_t size);
    // The recorder's form: the card's ATR given, no input.
    explicit CFuzzReader(const std::vector<unsigned char>& atr);
    ~CFuzzReader() override;

    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override;

    unsigned int open(DWORD) override { return 0; }
    unsigned int powerOn() override { return 0; }
    unsigned int powerOff(DWORD) override { return 0; }
    unsigned int reset() override { return 0; }
    unsigned int close(DWORD) override { return 0; }
    unsigned int getReaderAttrib(DWORD, LPBYTE, LPDWORD) override { return SCARD_E_UNSUPPORTED_FEATURE; }
    unsigned int setReaderAttrib(DWORD, LPCBYTE, DWORD, void*, void*) override { return 0; }
    void getErrorMsg(unsigned int, char* text, unsigned int size, void*) override;
    unsigned int beginTransaction() override;
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;
    SCARDHANDLE getCardHandle() override { return 0; }
    SCARDCONTEXT getCardContext() override { return 0; }
    short isStatusChanged() override { return 0; }
    short isCardInserted() override { return 1; }

    std::vector<unsigned char> getAtrBytes() const;
    // Exchanges so far, and input bytes not yet handed out.
    unsigned int exchanges() const { return m_exchanges; }
    std::size_t unread() const { return m_size - m_at; }

protected:
    // The card's answer to one command; the recorder asks a virtual card.
    virtual std::vector<unsigned char> answer(const unsigned char* command, std::size_t length);

private:
    void setAtr(const std::vector<unsigned char>& atr);
    std::vector<unsigned char> nextSlice();

    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
    unsigned int m_exchanges;
};

#endif
