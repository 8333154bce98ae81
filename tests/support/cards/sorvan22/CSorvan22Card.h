// A virtual Sorvan 2.2 card. Invented semantics, as far as the module's
// tests need them:
//   - the applet is selected by its AID (00 A4 04 00); below it, DF 5011
//     holds EF 1000 (token information), EF 2000 (reset code), the
//     internal EF 0009 (the administrator key, never read out), the index
//     record files EF 8000 ("dflist", 10-byte records) and EF 8001
//     ("eflist", 15-byte records) and the
//     object DFs 9001 (public) and 9002 (private); DF 5011
//     selected (00 A4 01 00) while it is current stays selected;
//   - GET DATA 80 CA DF 65 answers the version bytes of the description;
//   - VERIFY 00 20 00 81 / 84 takes a 64-byte block, the PIN padded with
//     FF; without data it reports 9000 when verified, else 63Cx (6983
//     blocked) without spending a try;
//   - CHANGE REFERENCE DATA 00 24 00 01 / 04 takes 128 bytes, the current
//     and the new PIN each padded with FF to 64; a wrong current PIN costs
//     a try;
//   - RESET RETRY COUNTER 00 2C 00 01 with 80 bytes: the content of EF
//     2000, then the new user PIN padded with FF; the counter is reset;
//   - three tries, 6983 once blocked; power-up and reset clear every
//     verified state;
//   - GET CHALLENGE 00 84 00 00 Le, and EXTERNAL AUTHENTICATE 04 82 01 89
//     with 8 bytes: the DES (8-byte key) or 3DES encryption in ECB mode of
//     the first 8 bytes of the last challenge under the EF 0009 key; any
//     other answer, or none pending, gets 6985. A challenge serves once.
//   - SELECT answers an FCI 6F with 82 (descriptor), 80 (size of a
//     transparent EF; key files give 85, their size in bits), 83 and 86
//     (8 security attribute bytes);
//   - CREATE FILE 00 E0 00 00 takes a 62 template in the current DF
//     (descriptors 38 00 DF, 01 01 transparent, 04 01 records, 11 00 DES
//     key with 88 SFI, 12 00 RSA public key, 14 00 RSA private key; 6A89
//     when the FID is taken) and selects the new file; DELETE FILE 00 E4
//     02 00 (EF) / 01 00 (DF) with the FID; RESIZE BINARY 00 D4 sH sL of
//     the current EF; DELETE RECORD 80 32 nn 04 moves later records down;
//   - access rule of the 86 bytes: in transparent and record EFs byte 0
//     governs reading, byte 1 writing (update, append, delete record,
//     resize); in key files byte 0 governs every key operation. 00 always,
//     21 the user PIN (81), 40 the administrator PIN (84), FF never;
//   - key files keep their components: PUT KEY 80 D8 nn 04 with A3 L .. 00
//     (private: 1 p, 2 q, 3 qInv, 4 dP, 5 dQ) or A1 L .. 00 (public: 1
//     modulus, 2 exponent), a 90 D8 link first when a component comes in
//     two parts; DES PUT KEY 80 D8 00 00 with 80 n key 03 KCV, the KCV (the
//     first 3 bytes of the key's encryption of zeros) checked, P2 48 for
//     the administrator key of EF 0009; READ
//     COMPONENT 80 B4 01/02 P2 reads a public component from offset P2;
//   - GENERATE RSA KEY PAIR 00 46 00 00 with public FID, private FID, the
//     exponent's length and the exponent: both key files of the current
//     DF (sized in bits by their 85 element) get a fresh OpenSSL key, under
//     the private file's rule;
//   - DF 5011 also holds the container list EF 3000 (records of 141
//     bytes), the object lists EF 4000 and EF 5000 and DF 7000 with the
//     card cmapfile EF 0001, from the description;
//   - MSE 00 22 41 B6 (sign), 41 B8 (decipher), 81 B8 (encipher), 41 B4
//     (MAC) with 80 01 alg 81 02 FID [87 08 IV] names a key file of the
//     current DF; PSO 9E 9A signs a DigestInfo (alg 11, PKCS#1 type 1);
//     80 86 deciphers (11 strips type 2, 12 raw; DES 01 ECB, 02 CBC), 86 80
//     enciphers (DES); MAC: class-10 links 10 2A 00 80 and the final 00 2A
//     8E 80 answer the DES/3DES CBC-MAC (no padding) from the IV. PSO and
//     PUT KEY links are answered one by one: RSA links are kept until the
//     last, DES links answer their own blocks and keep the CBC state, which
//     a last command (class 00) ends;
//   - everything else the engine may send while it identifies a card (the
//     card manager, CPLC) is refused like an ISO card refuses it.
// Cryptograms, PIN blocks, key components and deciphered data stay out of
// traces.
#pragma once

#include "CIsoCard.h"
#include "cards/sorvan22/CSorvan22CardDescription.h"

namespace sorvan22card
{

class CSorvan22Card : public pcsctest::CIsoCard
{
public:
    explicit CSorvan22Card(const Sorvan22CardDescription& description = Sorvan22CardDescription());

    static constexpr std::uint8_t USER_PIN = 0x81;
    static constexpr std::uint8_t ADMIN_PIN = 0x84;

    // Side channel for tests (takes the card's mutex).
    bool isAdminAuthenticated() const;
    Bytes getAdminKey();
    // Drops the verified state of the PINs, as a card that lost it would.
    void dropVerifiedState();
    std::string getPinValue(std::uint8_t reference);

    // The cryptogram EXTERNAL AUTHENTICATE expects for a challenge and key.
    static Bytes cryptogram(const Bytes& key, const Bytes& challenge);
    // DES (8-byte key), two- or three-key 3DES of whole blocks, ECB or CBC.
    static Bytes des(const Bytes& key, const Bytes& data, bool encrypt, const Bytes* cbcIv);
    // A component a key file holds (private: 1 p ... 5 dQ; public: 1
    // modulus, 2 exponent; DES: 1 the key), the file named by its path
    // below the application ("5011/4001"); empty when there is none.
    Bytes getKeyComponent(const std::string& path, unsigned number);
    // The file at such a path, or null; the caller holds the card's mutex.
    pcsctest::CCardFile* findFile(const std::string& path);

protected:
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    bool matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const override;
    bool isSecretCommand(const Bytes& command) const override;
    bool isSecretResponse(const Bytes& command) const override;
    void clearVolatileState() override;
    bool answersChainLinks(const pcsctest::CCommandApdu& command) const override;
    Bytes buildFcp(const pcsctest::CCardFile& file) const override;
    Bytes buildFci(const pcsctest::CCardFile& file) const override;

private:
    enum class Operation
    {
        None,
        Sign,
        Decipher,
        Encipher,
        Mac
    };

    pcsctest::CCardResponse changePin(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse externalAuthenticate(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse unblockUserPin(const pcsctest::CCommandApdu& command);
    // Files (CSorvan22CardFiles.cpp).
    bool processFileCommand(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response);
    pcsctest::CCardResponse createFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse resizeBinary(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteRecord(const pcsctest::CCommandApdu& command);
    // The 8 security attribute bytes and the descriptor of a file.
    Bytes securityOf(const pcsctest::CCardFile& file) const;
    std::uint8_t descriptorOf(const pcsctest::CCardFile& file) const;
    bool isKeyFile(const pcsctest::CCardFile& file) const;
    bool grants(std::uint8_t attribute) const;
    // Keys (CSorvan22CardKeys.cpp).
    bool processKeyCommand(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response);
    pcsctest::CCardResponse putKey(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse putDesKey(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse readComponent(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse generateKeyPair(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse manageSecurityEnvironment(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse performSecurityOperation(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse rsaOperation(const pcsctest::CCommandApdu& command, pcsctest::CCardFile& key);
    pcsctest::CCardResponse desOperation(const pcsctest::CCommandApdu& command, pcsctest::CCardFile& key);
    // The key file the environment names, when it may still be used.
    pcsctest::CCardFile* environmentKey(std::uint16_t& status);
    void clearEnvironment();

    Sorvan22CardDescription m_card;
    bool m_adminAuthenticated = false;
    Bytes m_pendingChallenge;
    // Security environment.
    Operation m_operation = Operation::None;
    std::uint8_t m_algorithm = 0;
    pcsctest::CCardFile* m_environmentDf = nullptr;
    std::uint16_t m_environmentFid = 0;
    Bytes m_iv;
    Bytes m_chainState;
    Bytes m_rsaLinks;
    // First part of a component sent as two PUT KEY links: number and bytes.
    unsigned m_pendingComponent = 0;
    Bytes m_pendingBytes;
};

} // namespace sorvan22card
