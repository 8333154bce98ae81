// The card of the test card module: an ISO card that also deletes EFs
// (DELETE FILE, INS E4, the FID in the data, in the current DF, once the
// user PIN is verified). It keeps every command header with its answer, and
// lets tests look at its PINs and files.
#pragma once

#include <string>
#include <vector>

#include "CIsoCard.h"

namespace pcsctest
{

class CTestModuleCard : public CIsoCard
{
public:
    struct Exchange
    {
        std::uint8_t ins;
        std::uint8_t p1;
        std::uint8_t p2;
        std::uint16_t status;
    };

    CTestModuleCard(const CIsoCardDescription& description, std::uint8_t userPin);

    std::vector<Exchange> getExchanges() const;
    // path: "3F00/XXXX/...".
    bool hasFile(const std::string& path);
    Bytes getPinValue(std::uint8_t reference);

protected:
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;
    CCardResponse processCommand(const CCommandApdu& command) override;

private:
    std::uint8_t m_userPin;
    std::vector<Exchange> m_exchanges;
};

} // namespace pcsctest
