// A virtual PIV card (SP 800-73-4) on the Opacity card: SELECT of the PIV
// application with its property template, the card manager and its CPLC,
// GET DATA / PUT DATA of data objects, VERIFY, CHANGE REFERENCE DATA and
// RESET RETRY COUNTER with counters, GENERATE ASYMMETRIC KEY PAIR, and
// GENERAL AUTHENTICATE (RSA raw, ECDSA, ECDH, the card management key);
// Opacity secure messaging comes from the base. Access rules answer 6982.
// Everything is built from one CPivCardDescription.
#pragma once

#include <map>
#include <set>

#include "cards/opacity/COpacityCard.h"
#include "cards/opacity/OpacityCardCrypto.h"
#include "cards/piv/CPivCardDescription.h"
#include "objects/CSelfSignedCertificate.h"

namespace pivcard
{

class CPivCard : public opacitycard::COpacityCard
{
public:
    explicit CPivCard(const PivCardDescription& description);

    Bytes getAtr() const override;

    // Test side channel (take getMutex()).
    EVP_PKEY* getKey(std::uint8_t reference) const;
    Bytes getObject(std::uint32_t tag) const;
    void setObject(std::uint32_t tag, const Bytes& answer);
    void eraseObject(std::uint32_t tag);
    unsigned getTriesLeft(std::uint8_t reference) const;
    Bytes getManagementKey() const;
    // Commands of the PIV application with that instruction byte so far.
    unsigned getCommandCount(std::uint8_t ins) const;
    // A card that answers an RSA GENERAL AUTHENTICATE with that many bytes:
    // the result's last bytes, or the result with bytes added in front; 0
    // answers right.
    void setRsaAnswerLength(std::size_t length);

    // The answers the maker's objects give for a description.
    static Bytes versionObject(const Bytes& version);
    static Bytes keyDiscoveryObject(const std::vector<PivKeySlot>& keys);

    // Objects that name the card and its certificates.
    // CHUID: FASC-N, GUID, expiry 99999999 unless given, an empty signature.
    static Bytes chuidObject(const Bytes& guid, const Bytes& expiry = Bytes{0x99, 0x99, 0x99, 0x99});
    static Bytes keyHistoryObject(unsigned onCard, unsigned offCard, const std::string& url);
    // 53 { 70 certificate, 71 CertInfo, FE }; compressed with gzip on request.
    static Bytes certificateObject(const Bytes& der, bool compressed);
    // The certificate object of a key reference (9A 5FC105, 9C 5FC10A, 9D
    // 5FC10B, 9E 5FC101, 82 to 95 5FC10D on); 0 for others.
    static std::uint32_t certificateTag(std::uint8_t reference);
    // A self-signed certificate for the key of each listed reference
    // ("Velka PIV key <reference>", no key usage), put in its certificate
    // object (compressed for those in compressed); returns the DER
    // certificates by reference.
    std::map<std::uint8_t, Bytes> addCertificates(const std::vector<std::uint8_t>& references,
                                                  const std::set<std::uint8_t>& compressed);
    // One certificate of the reference's key with the holder, key usage and
    // dates of options (their key and serial are the reference's), put in
    // its certificate object; returns the DER.
    Bytes addCertificate(std::uint8_t reference, CSelfSignedCertificate::Options options,
                         bool compressed = false);

protected:
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    void clearVolatileState() override;
    // For cards built on this one: the key slots as they stand, a new empty
    // slot (false when the reference is taken), a slot emptied of its key.
    std::vector<PivKeySlot> getKeySlots() const;
    bool addKeySlot(const PivKeySlot& slot);
    bool removeKey(std::uint8_t reference)
    {
        return emptyKeySlot((static_cast<std::uint32_t>(reference) << 8) | 0x02);
    }
    // An administrator check of such a card's own, in place of the management key's.
    void setAdministrator(bool authenticated) { m_admin = authenticated; }
    // A user PIN verified, or the administrator authenticated.
    bool userOrAdministrator() { return granted(Rule::Pin) || granted(Rule::Admin); }

    bool isSecretCommand(const Bytes& command) const override;
    bool isSecretResponse(const Bytes& command) const override;

private:
    struct Credential
    {
        Bytes value; // padded to 8 bytes
        unsigned maxTries;
        unsigned triesLeft;
    };
    struct Key
    {
        PivKeySlot slot;
        opacitycard::Pkey key;
    };
    // Components of a key being imported, by inner tag.
    struct PendingImport
    {
        std::uint8_t algorithm = 0;
        std::map<std::uint8_t, Bytes> parts;
    };

    pcsctest::CCardResponse select(const pcsctest::CCommandApdu& command) override;
    pcsctest::CCardResponse getData(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse putData(const pcsctest::CCommandApdu& command);
    // Key import in the maker's format and key deletion (CPivCardKeyImport.cpp).
    static bool isKeyTagList(std::uint32_t tagList);
    pcsctest::CCardResponse putKey(std::uint8_t reference, std::uint8_t algorithm, const Bytes& body);
    pcsctest::CCardResponse verify(const pcsctest::CCommandApdu& command) override;
    pcsctest::CCardResponse changeReference(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse resetRetryCounter(const pcsctest::CCommandApdu& command) override;
    // The maker's form (P1 02): the administrator sets a PIN without the PUK.
    pcsctest::CCardResponse resetByAdministrator(const pcsctest::CCommandApdu& command);
    // The maker's key-slot object (tag: key reference, 02): writing it empty
    // removes the key. False for other tags.
    bool emptyKeySlot(std::uint32_t tag);
    pcsctest::CCardResponse putManagementKey(std::uint8_t algorithm, const Bytes& key);
    pcsctest::CCardResponse generate(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse authenticate(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse authenticateManagementKey(const pcsctest::CCommandApdu& command,
                                                      const Bytes& template7c);
    bool granted(Rule rule);
    // 9000 on a match; else one try less: 63Cx or 6983.
    std::uint16_t check(Credential& credential, const Bytes& candidate);
    Bytes publicKeyTemplate(const Key& key) const;
    // The virtual contact interface of a contactless card (CPivCardInterface.cpp).
    bool pairingRequired() const;
    bool interfaceOpen() const;
    // True with the answer when the interface refuses the command.
    bool refusedOnContactless(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) const;
    pcsctest::CCardResponse verifyPairingCode(const pcsctest::CCommandApdu& command);
    Bytes counterObject(std::uint8_t reference) const;

    PivCardDescription m_description;
    Bytes m_atr;
    std::map<std::uint8_t, Credential> m_credentials;
    std::map<std::uint8_t, Key> m_keys;
    std::map<std::uint32_t, Bytes> m_objects;
    std::map<std::uint8_t, PendingImport> m_imports;
    std::map<std::uint8_t, unsigned> m_commandCounts;
    Bytes m_cacheMarker;
    // Volatile.
    bool m_pivSelected = false;
    bool m_cardManagerSelected = false;
    std::set<std::uint8_t> m_verified;
    bool m_freshPin = false; // a PIN was verified since the last PIN-always use
    bool m_admin = false;
    Bytes m_challenge;
    std::size_t m_rsaAnswerLength = 0;
    bool m_protectedCommand = false; // the command being served came under SM
    bool m_paired = false;           // the pairing code was verified
};

} // namespace pivcard
