#ifndef VELKA_IREADER_H
#define VELKA_IREADER_H

class CAPDUCommand;
class CAPDUResponse;

// The one way to a card. Status results are 0 or PC/SC-style codes.
class IReader
{
public:
    virtual ~IReader() {}

    virtual long AddRef() = 0;
    virtual long Release() = 0;

    // Data and status word: the response's length on entry is its capacity.
    virtual unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                                      unsigned char getResponseClass, bool isProtected, bool overwrite) = 0;
    // Status word only.
    virtual unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                                      bool overwrite) = 0;

    virtual unsigned int beginTransaction() = 0;
    // Nested transactions are counted; cardReset tells that the card was reset since the last one.
    virtual unsigned int beginTransaction(bool& cardReset) = 0;
    virtual unsigned int endTransaction() = 0;
};

#endif
