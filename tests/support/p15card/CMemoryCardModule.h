#ifndef VELKA_TEST_CMEMORYCARDMODULE_H
#define VELKA_TEST_CMEMORYCARDMODULE_H

#include "Toolbox/CString.h"
#include "objects/CFakeCardModule.h"
#include "p15card/CMemoryCard.h"

// A card module double whose file layer serves an in-memory card (not
// owned). Selection follows ISO 7816-4: a file is selected in the current
// directory, a directory by identifier among the current directory's
// children, by path from the MF, or by application identifier anywhere.
// Failures come from the card's script; the statuses are those the
// framework gives for the matching status words.
//
// The operations beyond the module interface of today carry the names and
// arguments of the module contract, ready to override it once it holds them.
class CMemoryCardModule : public CFakeCardModule
{
public:
    explicit CMemoryCardModule(CMemoryCard* card, IPersonalisationDesc* profile = nullptr,
                               CCallRecorder* recorder = nullptr);
    ~CMemoryCardModule() override;

    CMemoryCard* getCard() { return m_card; }

    unsigned int _selectFile(unsigned int fileId, unsigned int& size) override;
    unsigned int _readRecord(unsigned char record, unsigned char** buffer, unsigned int* length) override;
    unsigned int _updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                               short resize) override;
    unsigned int _readFile(const char* directory, const char* file, unsigned char** buffer,
                           unsigned int* length, short isVirtual) override;

    // The MF.
    unsigned int _selectApplication() override;
    // Hexadecimal text: an application identifier, a path from the MF
    // (starting 3F00) or a directory identifier below the current one.
    unsigned int _selectDF(CString reference) override;
    // Hexadecimal file identifier in the current directory.
    unsigned int _selectFile(CString fileId) override;
    unsigned int _selectParent() override;
    // Up to *length bytes of the selected transparent file.
    unsigned int _readBinary(unsigned char** buffer, unsigned int* length) override;
    // The whole file of that identifier in the current directory; length
    // is the buffer's capacity in and the bytes read out.
    unsigned int _readFile(unsigned int fileId, unsigned char** buffer, unsigned int& length,
                           unsigned int instance) override;
    unsigned int _selectAndReadBinaryFile(unsigned int fileId, unsigned char** buffer,
                                          unsigned int* length) override;
    // Size of the selected file, 0 without one.
    unsigned int getSizeOfCurrentFile() override;

    static const unsigned int kNotFound;
    static const unsigned int kDirectoryNotFound;
    static const unsigned int kSecurity;
    static const unsigned int kBufferTooSmall;
    static const unsigned int kBadArguments;
    static const unsigned int kUnsupported;

private:
    // Copies the bytes into the caller's buffer of that capacity.
    static unsigned int deliver(const CMemoryCard::Bytes& bytes, unsigned char** buffer,
                                unsigned int capacity, unsigned int* length);

    CMemoryCard* m_card;
};

#endif
