// A virtual Sorvan V3 card for the module's tests, from GlobalPlatform 2.1.1
// SCP01 (protocol "05", security level 03), EMV CPS key diversification and
// ISO 7816-4.
//
// What it holds:
//   - the applet (AID A0000000770100700A1000F100000100); the MF answers only
//     once the applet is selected (invented: the module's fall-back to the
//     applet SELECT is what the tests exercise);
//   - GET DATA DF66: the applet version, 3.25 unless set (bytes 5 to 8 are
//     56 major minor/10 minor%10);
//   - the ATR 3B 89 80 01 "VELKA-SV3" 46;
//   - SELECT P1 01 also takes a DF's path from the MF (3F00 5015), as EF.DIR
//     names the application (invented);
//   - its PKCS#15 personalisation (CSorvanV3CardImage): EF.DIR, DF 5015 with
//     the ODF, CIAInfo, AODF (PINs user 01 global, signature 02 local,
//     admin 03 SO, each authId its reference; the PINs of smPins carry an
//     access rule asking for secure messaging), the object directories,
//     FF00 with the minidriver files it names and EF 9999;
//   - EF 8008 (48 bytes): the static ENC, MAC and DEK keys enciphered with
//     two-key triple DES, CBC, zero IV, under the test transport key; EF 1001;
//   - access bytes (invented): the 8 bytes under tag 86 of an EF's FCP are
//     four pairs, the first governing READ BINARY, the second UPDATE BINARY,
//     the third DELETE FILE, the fourth the other operations (RESIZE); a
//     pair other than 00 00 needs the user PIN verified (else 6982). So
//     8008 (00 00 FF FF 00 06 FF FF) and 1001 (00 00 00 06 00 06 00 06) are
//     readable before any login, and a private object's EF (00 81 x4) is
//     not;
//   - CREATE FILE from an FCP 62 {80 size, 82, 83 fid, 86 attributes}, or
//     of a DF from 62 {82 01 38, 83 fid, 86 attributes} (6A89 when the file
//     is there), DELETE FILE (P1 00 or 02), RESIZE CURRENT FILE (00 DB fid
//     62 04 80 02 size) and INIT TOKEN (every file below the MF and every
//     key go, the PINs stay);
//   - the key store of CSorvanV3CardKeyStore (PUT KEY, GENERATE, MSE, PSO),
//     its keys used under the user PIN's verified state;
//   - PINs user (01), signature (02) and admin (03) with counters; PINs
//     marked for secure messaging refuse a clear VERIFY, CHANGE REFERENCE DATA
//     and RESET RETRY COUNTER (6982);
//   - RESET VERIFICATION FLAG (80 2E 40 ref); RESET RETRY COUNTER P1 02 only
//     once the admin PIN is verified (else 6982);
//   - GET CHALLENGE as the six bytes 00 84 80 00 00 08 (8 bytes); EXTERNAL
//     AUTHENTICATE 00 82 00 02 (invented: the response is the two-key triple
//     DES ECB encryption of the last challenge under the challenge key; 6985
//     otherwise);
//   - the SCP01 responder: INITIALIZE UPDATE (KDD, key info 01 05, card
//     challenge, card cryptogram), EXTERNAL AUTHENTICATE 84 82 03 00 (host
//     cryptogram and C-MAC checked), then one class-04 command (C-MAC checked
//     with the chaining value, data deciphered) and 04 20 00 C0 as the end of
//     the channel. Under the channel the new PIN block of CHANGE REFERENCE
//     DATA and RESET RETRY COUNTER is enciphered under the diversified DEK
//     (ECB, 80 00 padding when not a whole block).
//
// Knobs: an INITIALIZE UPDATE answer of 27 bytes, a wrong card cryptogram,
// the next UPDATE BINARY failing with 6581.
// PIN blocks are compared as bytes: the tests store them as their profile
// formats them.
#pragma once

#include <vector>

#include "CIsoCard.h"
#include "cards/sorvan/CSorvanV3CardKeyStore.h"

namespace sorvancard
{

using pcsctest::Bytes;

class CSorvanV3Card : public pcsctest::CIsoCard
{
public:
    static const Bytes AID;
    static const Bytes PKCS15_AID;
    static const Bytes ATR;
    static constexpr std::uint8_t USER = 0x01;
    static constexpr std::uint8_t SIGNATURE = 0x02;
    static constexpr std::uint8_t ADMIN = 0x03;

    struct Options
    {
        Bytes transportKey;
        Bytes encKey;
        Bytes macKey;
        Bytes dekKey;
        Bytes kdd;
        Bytes challengeKey;
        // PIN blocks as stored.
        Bytes userPin;
        Bytes signaturePin;
        Bytes adminPin;
        // References of the PINs that travel under secure messaging.
        std::vector<std::uint8_t> smPins;
        // The user PIN's stored length and padding as the AODF says.
        std::uint8_t userPinLength = 8;
        bool userPinPadded = true;
        bool withKeyFile = true;
        bool withCacheFile = true;
        // FF00 and the minidriver files (CARDCF keeps a cache counter).
        bool withMinidriverFiles = true;
        std::uint8_t versionMajor = 3;
        std::uint8_t versionMinor = 25;
        Options();
    };

    explicit CSorvanV3Card(const Options& options);

    // Knobs and side channel (take getMutex()).
    void setShortInitializeUpdate(bool shortAnswer) { m_shortUpdate = shortAnswer; }
    void setWrongCryptogram(bool wrong) { m_wrongCryptogram = wrong; }
    void failNextUpdate() { m_failUpdate = true; }
    // The file fid of DF 5015, or null.
    pcsctest::CCardFile* applicationFile(std::uint16_t fid);
    pcsctest::CCardFile& masterFile() { return getMf(); }
    // Read and update access of an EF from its FCP's access pairs.
    static void applyAccess(pcsctest::CCardFile& file);
    // The host challenges and the session keys of the channels so far.
    const std::vector<Bytes>& hostChallenges() const { return m_hostChallenges; }
    const std::vector<Bytes>& sessionEncKeys() const { return m_sessionEncKeys; }
    // The unwrapped commands the channels carried.
    const std::vector<Bytes>& unwrapped() const { return m_unwrapped; }
    Bytes storedPin(std::uint8_t reference);
    // The key templates PUT KEY brought, chains joined.
    std::vector<Bytes> keys() const;
    // The key store and its knobs.
    CSorvanV3CardKeyStore& keyStore() { return m_keyStore; }

    // The card keys (EMV CPS) and session keys (SCP01) as the card computes them.
    static Bytes cardKey(const Bytes& staticKey, const Bytes& kdd, std::uint8_t index);
    static Bytes sessionKey(const Bytes& cardKey, const Bytes& hostChallenge, const Bytes& cardChallenge);
    static Bytes fullMac(const Bytes& key, const Bytes& iv, const Bytes& data);
    static Bytes tdesEcb(const Bytes& key, const Bytes& data, bool encrypt);
    static Bytes tdesCbc(const Bytes& key, const Bytes& data, bool encrypt);
    // 80 then 00 up to a multiple of 8, always.
    static Bytes pad80(Bytes data);

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    pcsctest::CCardResponse select(const pcsctest::CCommandApdu& command) override;
    Bytes buildFci(const pcsctest::CCardFile& file) const override;
    pcsctest::CCardResponse resetRetryCounter(const pcsctest::CCommandApdu& command) override;
    pcsctest::CCardResponse updateBinary(const pcsctest::CCommandApdu& command) override;
    void clearVolatileState() override;
    bool isSecretCommand(const Bytes& command) const override;
    bool isSecretResponse(const Bytes& command) const override;

private:
    Bytes initializeUpdate(const pcsctest::CCommandApdu& command);
    std::uint16_t externalAuthenticate(const pcsctest::CCommandApdu& command);
    Bytes unwrap(const Bytes& raw);
    bool isSmPin(std::uint8_t reference) const;
    // CREATE FILE, DELETE FILE, RESIZE CURRENT FILE, INIT TOKEN.
    bool fileCommand(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response);
    // The access pair (0 read ... 3 other) of an EF allows the operation now.
    bool allows(const pcsctest::CCardFile& file, int pair) const;

    Options m_options;
    bool m_appletSelected = false;
    bool m_shortUpdate = false;
    bool m_wrongCryptogram = false;
    bool m_failUpdate = false;
    // The channel in progress.
    int m_channel = 0; // 0 none, 1 initialised, 2 authenticated
    Bytes m_hostChallenge;
    Bytes m_cardChallenge;
    Bytes m_sEnc;
    Bytes m_sMac;
    Bytes m_chaining;
    Bytes m_dek;
    bool m_insideChannel = false;
    Bytes m_lastChallenge;
    std::vector<Bytes> m_hostChallenges;
    std::vector<Bytes> m_sessionEncKeys;
    std::vector<Bytes> m_unwrapped;
    CSorvanV3CardKeyStore m_keyStore;
};

} // namespace sorvancard
