// A generic ISO 7816-4 virtual card, built from a CIsoCardDescription.
//
// What it does for every command:
//   - parses short and extended APDUs (malformed ones get 6700);
//   - assembles command chains (CLA bit 5) into one command, unless the
//     family answers the links itself (answersChainLinks);
//   - offers each complete command to processSpecific(), where a card
//     family adds its own commands, then runs the ISO commands below;
//   - fits the answer to Ne: an answer longer than Ne is cut and the rest is
//     fetched with GET RESPONSE after 61xx; an answer to a command without
//     Le is dropped (T=1) or announced with 61xx (T=0, where a case 4
//     command arrives without Le); under T=0 a wrong Le gets 6Cxx.
//
// ISO commands: SELECT (MF/DF/EF by FID, child DF, EF, parent, DF name
// with first/next occurrence, path from the MF or the current DF; FCI, FCP
// or no answer), READ BINARY and UPDATE BINARY (offset or SFI), READ RECORD
// (one, or from one to the last), UPDATE RECORD, APPEND RECORD, VERIFY (with
// data, empty to ask for the counter, P1=FF to drop the status), CHANGE
// REFERENCE DATA, RESET RETRY COUNTER (P1 00 to 03), GET CHALLENGE and GET
// RESPONSE. Anything else: 6D00; a proprietary class: 6E00; logical
// channels and secure messaging: 6881 and 6882.
//
// The transport follows the ATR: T=1 when the ATR offers it (pcscd then
// picks T=1), T=0 otherwise.
//
// PINs belong to the card, not to a DF; their verified status lasts until
// the card is powered off, on or reset, or a failed comparison.
#pragma once

#include <random>
#include <set>

#include "CCardResponse.h"
#include "CCommandApdu.h"
#include "CIsoCardDescription.h"
#include "CVirtualCard.h"

namespace pcsctest
{

class CIsoCard : public CVirtualCard
{
public:
    // Longest command data accepted, chained or not.
    static constexpr std::size_t MAX_COMMAND_DATA = 0xFFFF;

    explicit CIsoCard(const CIsoCardDescription& description);

    Bytes getAtr() const override;
    bool isT0() const { return m_t0; }

    // Side channel for tests (these take the card's mutex): put the
    // persistent state back as described, and peek at a PIN's counter
    // (-1 for an unknown PIN).
    void restoreDescription();
    int getTriesLeft(std::uint8_t pinReference) const;

    static bool offersT1(const Bytes& atr);

protected:
    Bytes processApdu(const Bytes& command) override;
    void clearVolatileState() override;

    // Family commands. Called with every complete command before the ISO
    // ones; returns true when it answered (its data is then fitted to Ne
    // like any other answer).
    virtual bool processSpecific(const CCommandApdu& command, CCardResponse& response);
    // The dispatch: processSpecific, the class checks, then the ISO commands.
    virtual CCardResponse processCommand(const CCommandApdu& command);

    virtual CCardResponse select(const CCommandApdu& command);
    virtual CCardResponse readBinary(const CCommandApdu& command);
    virtual CCardResponse updateBinary(const CCommandApdu& command);
    virtual CCardResponse readRecord(const CCommandApdu& command);
    virtual CCardResponse updateRecord(const CCommandApdu& command);
    virtual CCardResponse appendRecord(const CCommandApdu& command);
    virtual CCardResponse verify(const CCommandApdu& command);
    virtual CCardResponse changeReferenceData(const CCommandApdu& command);
    virtual CCardResponse resetRetryCounter(const CCommandApdu& command);
    virtual CCardResponse getChallenge(const CCommandApdu& command);

    // The SELECT answers; explicit fci/fcp of the file win.
    virtual Bytes buildFcp(const CCardFile& file) const;
    virtual Bytes buildFci(const CCardFile& file) const;
    // PIN comparison; a family with padded or transformed PINs overrides it.
    virtual bool matchesPin(const CPinObject& pin, const Bytes& candidate) const;
    // Error answers carry no data, except where a family says so (a
    // secure-messaging answer keeps its status and MAC objects).
    virtual bool keepsDataOnError(const CCommandApdu&) const { return false; }
    // A family whose card answers each link of a chain itself (the link's
    // own data and state) takes such commands unassembled.
    virtual bool answersChainLinks(const CCommandApdu&) const { return false; }

    // Shared state for subclasses.
    CCardFile& getMf() { return *m_mf; }
    CCardFile* getCurrentDf() const { return m_currentDf; }
    CCardFile* getCurrentEf() const { return m_currentEf; }
    void setCurrent(CCardFile* file);
    CPinObject* findPin(std::uint8_t reference);
    bool isVerified(std::uint8_t reference) const { return m_verified.count(reference) != 0; }
    void setVerified(std::uint8_t reference, bool verified);
    bool isAccessGranted(const CCardFile::Access& access) const;
    const Bytes& getLastChallenge() const { return m_challenge; }
    const CIsoCardDescription& getDescription() const { return m_description; }

private:
    CCardResponse getResponse(const CCommandApdu& command);
    Bytes finish(const CCommandApdu& command, CCardResponse response);
    Bytes deliver(Bytes data, std::uint16_t status, std::size_t ne, bool exactLe, bool keepOnWrongLe);
    void dropPending();
    // PIN comparison that counts: 9000, 63Cx or 6983.
    std::uint16_t checkPin(CPinObject& pin, const Bytes& candidate);
    CCardFile* findByFid(std::uint16_t fid) const;
    CCardFile* walkPath(CCardFile* from, const Bytes& path) const;
    // READ/UPDATE BINARY target: current EF or SFI in P1.
    std::uint16_t binaryTarget(const CCommandApdu& command, CCardFile*& file, std::size_t& offset);
    std::uint16_t recordTarget(const CCommandApdu& command, CCardFile*& file);
    std::uint16_t checkRecordLength(const CCardFile& file, std::size_t length) const;

    CIsoCardDescription m_description;
    bool m_t0;
    // Persistent state.
    std::unique_ptr<CCardFile> m_mf;
    std::map<std::uint8_t, CPinObject> m_pins;
    // Volatile state.
    CCardFile* m_currentDf = nullptr;
    CCardFile* m_currentEf = nullptr;
    std::size_t m_currentRecord = 0;
    std::set<std::uint8_t> m_verified;
    bool m_hasPending = false;
    Bytes m_pending;
    std::uint16_t m_pendingStatus = sw::OK;
    bool m_chaining = false;
    CCommandApdu m_chainHead;
    Bytes m_chainData;
    Bytes m_challenge;
    std::mt19937 m_random;
};

} // namespace pcsctest
