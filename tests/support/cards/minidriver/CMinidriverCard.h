// A virtual PIV card that keeps the maker's minidriver layout. SELECT, GET
// DATA, PUT DATA, the PIN commands, key generation and GENERAL AUTHENTICATE
// are the PIV card's; this card adds (semantics of the tests, not of a
// standard):
//   - data objects: 7E discovery, 3FF0 version, 3FF2 biometric status, 3FF3
//     CHV management (53 15 and 21 bytes), 3FF6 data containers (9-byte
//     records), 3FF7 key containers (12-byte records, built from the key
//     slots as they stand), FD0000 PIN policy, FE0000 tag base (bytes 10 to
//     12 of the answer), 7F71/7F72 try counters;
//   - elementary files by short identifier, P1 = 80 | SFI: READ BINARY from
//     the one-byte offset P2 (Le 00 00 00: the rest of the file), UPDATE
//     BINARY at offset P2 within the file's size; the module keeps the
//     content length in the first two bytes, the card does not read it;
//   - CREATE FILE 80 E0 00 00 (SFI x 8, size, 4 conditions): a zero-filled
//     file, 6A89 when the SFI is taken; CREATE KEYCONTAINER 80 F2 00 01 (key
//     reference, 02 00 02 02 02 02): an empty key slot; CREATE CONTAINER
//     80 F0 00 01 (tag, size, 4 conditions): a 3FF6 record;
//   - key import is the PIV card's PUT DATA 5C 02 KR AI (RSA 39 ... 47, EC
//     50 ... 53, chained pieces joined), into a slot CREATE KEYCONTAINER
//     made; a certificate is PUT DATA 5C 03 tag 53 82 L into a container;
//     3FF7 and 3FF6 are built from the slots and containers as they stand
//     after generation, import and deletion, so a new key is found again;
//   - DELETE FILE 00 E4 and DELETE DATA 00 EE act on what the last READ
//     BINARY (a file), GET DATA (a data object, its 3FF6 record too) or
//     GENERAL AUTHENTICATE (a key slot's key) addressed; 6986 when nothing is;
//     DELETE DATA needs the user PIN verified or the administrator check
//     passed (6982 otherwise), as key use needs the PIN;
//   - the administrator check, GENERAL AUTHENTICATE 03 9B: 7C 02 81 00 gives
//     a challenge (7C 0A 81 08 and 8 bytes); 7C 0A 82 08 and 8 bytes is
//     compared with the stored administrator value (not a cryptogram): a
//     match opens RESET RETRY COUNTER P1 02 until the next reset, a wrong
//     value costs a try (63Cx, 6983 when none is left);
//   - no secure messaging; T=1; command data up to 4096 bytes (more: 6700).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "cards/piv/CPivCard.h"

namespace minidrivercard
{

using pcsctest::Bytes;

struct DataContainer
{
    std::uint32_t tag;
    std::uint16_t size;
    Bytes conditions; // 4 bytes
};

struct MinidriverCardDescription
{
    MinidriverCardDescription();
    // The token as Debian's clients meet it: ATR historical bytes
    // "VELKA-MSFT", no key yet, a directory naming cardcf (SFI 03),
    // mscp/cmapfile (05) and mkci (06).
    static MinidriverCardDescription emptyToken();

    // PINs, key slots (references 01 to 14) and further objects.
    pivcard::PivCardDescription piv;
    // The PIN usage policy of the discovery object (5F2F).
    Bytes pinUsagePolicy{0x40, 0x00};
    // 3FF3 without its header; byte 0 is the user PIN policy, byte 2 the
    // security officer's.
    Bytes chvManagement;
    std::uint8_t biometricStatus = 0x00;
    std::vector<DataContainer> dataContainers;
    // By SFI; the sizes are the files' sizes.
    std::map<std::uint8_t, Bytes> files;
    std::uint32_t tagBase = 0xFE0100;
    // FD0000: the 24-byte card PIN policy record; empty: no object.
    Bytes pinPolicy;
    Bytes administratorValue{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    unsigned administratorTries = 3;
};

class CMinidriverCard : public pivcard::CPivCard
{
public:
    static constexpr std::size_t MAX_DATA = 4096;

    explicit CMinidriverCard(const MinidriverCardDescription& description);

    // Test side channel (take getMutex()).
    Bytes getFile(std::uint8_t sfi) const;
    bool hasFile(std::uint8_t sfi) const { return m_files.count(sfi) != 0; }
    const std::vector<DataContainer>& getDataContainers() const { return m_dataContainers; }
    unsigned getAdministratorTries() const { return m_administratorTriesLeft; }

    // The answers of 3FF7 and 3FF6.
    static Bytes keyContainerObject(const std::vector<pivcard::PivKeySlot>& slots);
    static Bytes dataContainerObject(const std::vector<DataContainer>& containers);

protected:
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    void clearVolatileState() override;

private:
    enum class Current
    {
        None,
        File,
        Object,
        Key,
    };

    static pivcard::PivCardDescription withObjects(const MinidriverCardDescription& description);
    pcsctest::CCardResponse readBinary(const pcsctest::CCommandApdu& command) override;
    pcsctest::CCardResponse updateBinary(const pcsctest::CCommandApdu& command) override;
    pcsctest::CCardResponse createFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse createKeyContainer(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse createContainer(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteFile();
    pcsctest::CCardResponse deleteData();
    pcsctest::CCardResponse administrator(const pcsctest::CCommandApdu& command);

    std::map<std::uint8_t, Bytes> m_files;
    std::vector<DataContainer> m_dataContainers;
    Bytes m_administratorValue;
    unsigned m_administratorTries;
    unsigned m_administratorTriesLeft;
    // Volatile.
    Current m_current = Current::None;
    std::uint32_t m_currentId = 0;
    std::mt19937 m_random{0x4D534654};
};

} // namespace minidrivercard
