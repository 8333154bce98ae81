// A virtual Parvis Classic card. Invented semantics, as far as the module's
// tests need them:
//   - the applet is the default application, current after power-up and
//     reset, and selected by its AID (00 A4 04 00); below it DF 5011
//     holds EF 8000 (token information), the container list EF 8001, the
//     object lists EF 8002 / 8003, the index files EF 8006 and EF 8007
//     (CParvisClassicCardImage fills them), EF 8008 (the secure-messaging key file) and EF 9999 (the
//     cache identifier);
//   - SELECT 00 A4 00 00 takes a file identifier (the current DF, its
//     children, its parent) or a path (from the MF when it starts with
//     3F00, else from the current DF); with Le 00 it answers an FCI 6F with
//     80 (EF size) or 81 (DF size 0070), 82, 83 and 86 (nine security
//     attribute bytes); 00 A4 03 00 selects the parent;
//   - DELETE FILE 00 E4 00 00 with an identifier removes a child of the
//     current DF; DELETE BSO 80 E4 01 6E removes a BSO of the description
//     (6A88 for an unknown one);
//   - PIN BSOs 10 (user) and 11 (PUK): VERIFY 00 20 00 10 / 11 with a
//     64-byte FF-padded block; without data it reports 9000 when verified,
//     else 63Cx (6983 blocked) without spending a try; three tries;
//   - CHANGE REFERENCE DATA 00 24 01 10 / 11 takes the new 64-byte block
//     only, once that PIN is verified or the administrator authenticated
//     (for the user PIN also once the PUK is verified); the counter is
//     reset with the value;
//   - RESET RETRY COUNTER 00 2C 03 10 restores the user PIN's tries once
//     the PUK is verified or the administrator authenticated (6982
//     otherwise);
//     80 24 00 05 takes a new administrator key (8, 16 or 24 bytes) once
//     the administrator is authenticated; INVALIDATE PIN 80 2E 00 10 drops
//     the user PIN's verified state;
//   - EXTERNAL AUTHENTICATE 00 82 00 05 takes the DES / triple-DES ECB
//     encryption of the last 8-byte challenge under the administrator key
//     (a challenge serves once); anything else gets 6985, drops the
//     administrator state and costs one of three tries (6983 when none is
//     left);
//   - MANAGE SECURITY ENVIRONMENT 00 22 F3 03 restores environment 3 (no
//     key), 00 22 F1 B6 / B8 with 83 01 ref selects a key of the
//     description;
//   - PERFORM SECURITY OPERATION 00 2A 80 86 (chains of 10 / 00 links)
//     with the RSA key: raw RSA of the cryptogram (the modulus length,
//     optionally after a 00 indicator) under the private exponent, once the
//     user PIN is verified (6982 otherwise); with a DES key: the plain
//     CBC decipherment (zero ICV, padding kept) of the data after their
//     indicator byte; 00 2A 86 80 with a DES key: the indicator 01 and the
//     CBC encipherment of the data padded with 80 00..;
//   - GET CHALLENGE 00 84 00 00 Le below 256; GIVE RANDOM 80 86 00 00 08
//     takes the host's 8 bytes (9000, or 6883 in a variant);
//   - commands of class 0C / 1C go through CParvisSecureMessaging under the
//     card's keys and the last challenge;
//   - CREATE FILE 00 E0 00 00 with 62 (80 size, 82 descriptor, 83 id, 86)
//     adds a transparent EF of that size to the current DF, with descriptor
//     38 (and 81 instead of 80) a DF (6A89 when the identifier is taken);
//     the new file is current, so a new DF is the current DF;
//   - PUT DATA 00 DA 01 6E (83 02 id, 85 attributes, 86 security, [CB 10],
//     8F) creates a key BSO: a DES key (85 08 83 ..., 8F n key) becomes
//     DES key reference id & FF; an RSA modulus 20xx or exponent 21xx
//     (8F L1 L2 00 value, the value running to the end of a chained
//     command) makes RSA key reference xx; DELETE BSO drops the key again;
//     a test can have PUT DATA answer 6F00, and PERFORM SECURITY OPERATION
//     answer a status word of its choice;
//   - CREATE FILE with descriptor 05 (once the user PIN is verified) makes
//     the record EF of a key generation, its size the room of both
//     records; GENERATE KEY PAIR 00 46 00 00 with the modulus BSO 20xx,
//     that EF's identifier and 00 00 (user PIN verified; both placeholder
//     BSOs 20xx / 21xx made, the modulus placeholder as long as the key)
//     makes an RSA key of exponent 65537, puts modulus and private
//     exponent into the BSOs (key reference xx) and writes the EF's two
//     records, each tag, L (value length + 2, or 00 past one byte), the
//     length on two bytes and the value: modulus (tag 81), exponent (82);
//     the EF becomes current. READ RECORD 00 B2 10 / 11 00 of the current
//     such EF answers the modulus / exponent record whole for Le 00 (61xx
//     for the rest) and its last Le bytes for a shorter Le; 0C B2 10 / 11 00
//     (no MAC) answers the same once GIVE RANDOM has given a random, the
//     exponent record enciphered (87 L 01, triple-DES CBC under the
//     encryption key of the secure messaging);
//   - power-up and reset clear every verified state and the challenge.
// PIN blocks stay out of traces.
#pragma once

#include "CIsoCard.h"
#include "cards/common/CWrappedAnswerParts.h"
#include "cards/parvis/CParvisClassicCardDescription.h"
#include "cards/parvis/CParvisSecureMessaging.h"

namespace parviscard
{

class CParvisClassicCard : public pcsctest::CIsoCard
{
public:
    explicit CParvisClassicCard(
        const ParvisClassicCardDescription& description = ParvisClassicCardDescription());

    static constexpr std::uint8_t USER_PIN = 0x10;
    static constexpr std::uint8_t PUK_PIN = 0x11;

    // Side channel for tests (takes the card's mutex).
    CParvisSecureMessaging::Faults& getSmFaults();
    unsigned getProtectedCommands() const;
    Bytes getLastProtectedCommand() const;
    Bytes getLastGivenRandom() const;
    bool hasBso(std::uint16_t reference) const;
    bool hasFile(std::uint16_t df, std::uint16_t fid);
    // A transparent EF's content, empty for none.
    Bytes getFileContent(std::uint16_t df, std::uint16_t fid);
    bool isAdminAuthenticated() const;
    Bytes getAdminKey() const;
    std::string getPinValue(std::uint8_t reference);
    // The next count PUT DATA commands answer 6F00 and store nothing.
    void failPutDataWith6F00(unsigned count);
    // What PUT DATA stored in a BSO (the 8F value), empty for none.
    Bytes getBsoValue(std::uint16_t reference) const;
    // The next count PERFORM SECURITY OPERATION commands (a chain counts
    // once) answer sw and compute nothing.
    void failSecurityOperationWith(std::uint16_t sw, unsigned count);
    // The data of the last GENERATE KEY PAIR, and how many key-generation
    // EFs were created.
    Bytes getLastGenerateData() const;
    unsigned getGenerationFilesCreated() const;

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    Bytes buildFci(const pcsctest::CCardFile& file) const override;
    bool matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const override;
    pcsctest::CCardResponse resetRetryCounter(const pcsctest::CCommandApdu& command) override;
    bool isSecretCommand(const Bytes& command) const override;
    void clearVolatileState() override;

private:
    // CREATE FILE, PUT DATA of key BSOs and the key side of DELETE BSO
    // (CParvisClassicCardObjects.cpp).
    bool processObjectCommand(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response);
    pcsctest::CCardResponse createFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse putData(const pcsctest::CCommandApdu& command);
    void forgetBso(std::uint16_t reference);
    // The key generation (CParvisClassicCardKeyGeneration.cpp).
    bool processKeyGenerationCommand(const pcsctest::CCommandApdu& command,
                                     pcsctest::CCardResponse& response);
    pcsctest::CCardResponse createGenerationFile(std::uint16_t fid, std::size_t size);
    pcsctest::CCardResponse generateKeyPair(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse readComponent(const pcsctest::CCommandApdu& command);
    // READ RECORD of a component under secure messaging, its whole answer
    // (CParvisClassicCardSecuredRead.cpp).
    static bool isSecuredRecordRead(const pcsctest::CCommandApdu& command);
    Bytes readRecordUnderSm(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse selectByIdOrPath(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteBso(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse externalAuthenticate(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse changePin(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse changeAdminKey(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse manageEnvironment(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse securityOperation(const pcsctest::CCommandApdu& command);

    ParvisClassicCardDescription m_card;
    CParvisSecureMessaging m_sm;
    CWrappedAnswerParts m_wrappedRest;
    std::set<std::uint16_t> m_bsos;
    Bytes m_givenRandom;
    Bytes m_adminKey;
    unsigned m_adminTries = 3;
    bool m_adminAuthenticated = false;
    Bytes m_pendingChallenge;
    int m_keyReference = -1;
    unsigned m_putData6F00 = 0;
    std::uint16_t m_securityOperationSw = 0;
    unsigned m_securityOperationFailures = 0;
    std::map<std::uint16_t, Bytes> m_bsoValues;
    Bytes m_lastGenerate;
    unsigned m_generationFilesCreated = 0;
};

} // namespace parviscard
