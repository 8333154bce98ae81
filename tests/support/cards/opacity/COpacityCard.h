// A virtual PIV card that speaks Opacity secure messaging: its own CVC and
// signer certificate made at construction, GENERAL AUTHENTICATE with the SM
// key (reference 04), GET DATA / PUT DATA of data objects, VERIFY of the PIV
// PIN, and protected commands unwrapped and answers wrapped. Knobs for the
// faults a host must survive; a log of what reached the card.
#pragma once

#include <openssl/x509.h>

#include <map>
#include <string>
#include <vector>

#include "CIsoCard.h"
#include "cards/opacity/COpacityCardSession.h"

namespace opacitycard
{

class COpacityCard : public pcsctest::CIsoCard
{
public:
    struct Options
    {
        std::uint8_t suite = 0x27;
        bool forgeCvcSignature = false;
        bool wrongCryptogram = false;
        std::uint16_t generalAuthenticateStatus = 0x9000; // anything else: answered so
        // An RSA signer certificate and an intermediate CVC (signed by it) that signs the card's CVC.
        bool intermediate = false;
        bool forgeIntermediateSignature = false;
        bool compressSigner = false;
        bool t0 = false; // the card link runs T=0 // signer certificate gzip-wrapped
    };
    // One command as the card understood it.
    struct Received
    {
        std::uint8_t cla, ins;
        bool protectedCommand;
        std::size_t rawLength; // data length of the command as it arrived (the part, when chained)
    };

    static const Bytes PIV_AID;
    static const Bytes PIN; // "123456" padded with FF

    explicit COpacityCard(const Options& options);
    ~COpacityCard() override;

    // Test side channel (take getMutex()).
    void setData(std::uint32_t tag, const Bytes& value) { m_objects[tag] = value; }
    Bytes getData(std::uint32_t tag) const;
    std::vector<Received> getReceived() const;
    void clearReceived();
    unsigned getEstablishments() const { return m_establishments; }
    const COpacityCardSession& getSession() const { return m_session; }
    void answerNextProtectedWith(std::uint16_t status, unsigned count = 1);
    // The signer's certificate in PEM (for a trust store).
    std::string getSignerPem() const;

protected:
    Bytes processApdu(const Bytes& command) override;
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    void clearVolatileState() override;
    // A protected answer keeps 99 and 8E whatever its status word, so that
    // both sides count it.
    bool keepsDataOnError(const pcsctest::CCommandApdu& command) const override;

private:
    pcsctest::CCardResponse generalAuthenticate(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse getDataObject(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse putDataObject(const pcsctest::CCommandApdu& command);
    void buildCredentials();

    Options m_options;
    Suite m_suite;
    Pkey m_smKey;     // the card's static SM key
    Pkey m_signerKey; // signs the CVC, or the intermediate
    Pkey m_intermediateKey;
    X509* m_signer = nullptr;
    Bytes m_cvc;
    std::map<std::uint32_t, Bytes> m_objects;
    COpacityCardSession m_session;
    unsigned m_establishments = 0;
    std::uint16_t m_forcedStatus = 0;
    unsigned m_forcedCount = 0;
    std::vector<Received> m_received;
};

} // namespace opacitycard
