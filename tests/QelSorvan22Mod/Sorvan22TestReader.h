#ifndef VELKA_TEST_SORVAN22TESTREADER_H
#define VELKA_TEST_SORVAN22TESTREADER_H

#include <vector>

#include "VcardTypes.h"
#include "objects/CFakeReader.h"

namespace pcsctest
{
class CVirtualCard;
}

// The engine's reader in front of a virtual card, without pcscd: every
// command goes to the card as PC/SC would carry it, and is kept.
class CSorvan22TestReader : public CFakeReader
{
public:
    explicit CSorvan22TestReader(pcsctest::CVirtualCard& card);

    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool isProtected, bool overwrite) override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                              bool overwrite) override;
    short useProtectedAuthenticationPath() override { return pinPad; }

    // Resets the card, as another process would; the next transaction reports it.
    void resetCard();
    // The sent commands whose first bytes are the prefix.
    std::vector<pcsctest::Bytes> sentWith(const pcsctest::Bytes& prefix) const;

    std::vector<pcsctest::Bytes> sent;
    short pinPad = 0;

private:
    pcsctest::CVirtualCard& m_card;
};

#endif
