// The virtual Parvis Classic card's on-card key generation: the record EF
// the public key goes into, GENERATE KEY PAIR and the READ RECORD answers
// of the two public components.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "cards/parvis/CParvisClassicCard.h"

namespace parviscard
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

// This descriptor byte separates the record files handled here from the other CREATE FILE
// commands, which are left to the caller.
const std::uint8_t kRecordDescriptor = 0x05;
// These record numbers arrive as P1 of READ RECORD. readComponent maps them to positions 0 and 1
// of the file's records.
const std::uint8_t kModulusRecord = 0x10;
const std::uint8_t kExponentRecord = 0x11;
const std::uint8_t kModulusTag = 0x81;
const std::uint8_t kExponentTag = 0x82;
const std::size_t kRecordHead = 4;
const std::uint16_t kModulusBso = 0x2000;
const std::uint16_t kExponentBso = 0x2100;

// The descriptor byte and identifier of a CREATE FILE's 62 template.
bool describeCreation(const Bytes& data, std::uint8_t& descriptor, std::uint16_t& fid, std::size_t& size)
{
    // The template length is a single byte and must match the rest of the data exactly. For
    // example 62 0B 82 01 05 83 02 01 02 80 02 02 00 gives descriptor 05, identifier 0102 and size
    // 512.
    if (data.size() < 2 || data[0] != 0x62 || data[1] != data.size() - 2)
        return false;
    bool hasDescriptor = false, hasFid = false, hasSize = false;
    // Unknown tags are skipped and the last of several equal tags counts. The outputs may be
    // partly set when the result is false, so they are to be used only after true.
    for (std::size_t pos = 2; pos + 2 <= data.size();)
    {
        const std::uint8_t tag = data[pos];
        const std::size_t length = data[pos + 1];
        if (pos + 2 + length > data.size())
            return false;
        const std::uint8_t* value = data.data() + pos + 2;
        if (tag == 0x82 && length >= 1)
        {
            descriptor = value[0];
            hasDescriptor = true;
        }
        else if (tag == 0x83 && length == 2)
        {
            fid = static_cast<std::uint16_t>(value[0] << 8 | value[1]);
            hasFid = true;
        }
        else if (tag == 0x80 && length == 2)
        {
            size = static_cast<std::size_t>(value[0] << 8 | value[1]);
            hasSize = true;
        }
        pos += 2 + length;
    }
    return hasDescriptor && hasFid && hasSize;
}

// Gives the number as big-endian bytes without leading zeros, or nothing when the key has no such
// parameter. A private exponent can therefore come out shorter than the modulus, which is why
// generateKeyPair pads it.
Bytes numberOf(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    Bytes bytes;
    if (EVP_PKEY_get_bn_param(key, name, &number) == 1)
    {
        bytes.resize(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
    }
    // OpenSSL allocated the number, so it is released here. The clearing variant wipes it first,
    // as it may be the private exponent, and accepts null.
    BN_clear_free(number);
    return bytes;
}

// Tag, L (the value length + 2, 00 when that does not fit a byte), the
// length on two bytes, the value.
Bytes componentRecord(std::uint8_t tag, const Bytes& value)
{
    // A modulus of 256 bytes needs 258, which does not fit, so its head is 81 00 01 00. The
    // exponent 01 00 01 gives 82 05 00 03 01 00 01.
    const std::size_t withHead = value.size() + 2;
    Bytes record(kRecordHead + value.size());
    record[0] = tag;
    record[1] = static_cast<std::uint8_t>(withHead > 0xFF ? 0 : withHead);
    record[2] = static_cast<std::uint8_t>(value.size() >> 8);
    record[3] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), record.begin() + kRecordHead);
    return record;
}

} // namespace

// True means that the response is filled in. False leaves it untouched, so that the caller can try
// something else; readRecordUnderSm answers WRONG_P1P2 in that case.
bool CParvisClassicCard::processKeyGenerationCommand(const CCommandApdu& command, CCardResponse& response)
{
    if (command.cla == 0x00 && command.ins == 0xE0)
    {
        std::uint8_t descriptor = 0;
        std::uint16_t fid = 0;
        std::size_t size = 0;
        if (!describeCreation(command.data, descriptor, fid, size) || descriptor != kRecordDescriptor)
            return false;
        response = createGenerationFile(fid, size);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x46)
    {
        response = generateKeyPair(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xB2 && command.p2 == 0x00 &&
        (command.p1 == kModulusRecord || command.p1 == kExponentRecord))
    {
        response = readComponent(command);
        return true;
    }
    return false;
}

CCardResponse CParvisClassicCard::createGenerationFile(std::uint16_t fid, std::size_t size)
{
    if (!isVerified(USER_PIN))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    CCardFile* df = getCurrentDf();
    if (df->findChild(fid) != nullptr)
        return CCardResponse(sw::FILE_EXISTS);
    // Its size is the room of the two records together.
    auto file = CCardFile::makeRecordFile(CCardFile::Type::LinearVariable, fid, size, {}, 2);
    // The DF takes ownership of the file, which becomes current.
    setCurrent(df->addChild(std::move(file)));
    ++m_generationFilesCreated;
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::generateKeyPair(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& d = command.data;
    // The data are the modulus BSO, the record file's identifier and two zero bytes.
    if (d.size() != 6 || d[4] != 0x00 || d[5] != 0x00)
        return CCardResponse(sw::WRONG_LENGTH);
    if (!isVerified(USER_PIN))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    // Kept before the references are checked, so a command refused below for a missing BSO or file
    // is still reported by getLastGenerateData.
    m_lastGenerate = d;
    const std::uint16_t modulusBso = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
    const std::uint16_t fid = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
    const std::uint8_t reference = static_cast<std::uint8_t>(modulusBso);
    // The two BSOs share their low byte: 2003 goes with 2103 and key 3.
    const std::uint16_t exponentBso = static_cast<std::uint16_t>(kExponentBso | reference);
    // The placeholders give the key size: their modulus is as long as the key.
    const auto key = m_card.rsaKeys.find(reference);
    // Both BSOs and a modulus must be there beforehand. The remaining checks also come before the
    // key is made, so a refusal leaves the old key and the file as they were.
    if ((modulusBso & 0xFF00) != kModulusBso || m_bsos.count(modulusBso) == 0 ||
        m_bsos.count(exponentBso) == 0 || key == m_card.rsaKeys.end() || key->second.modulus.empty())
        return CCardResponse(sw::REF_NOT_FOUND);
    CCardFile* file = getCurrentDf()->findChild(fid);
    if (file == nullptr || file->type != CCardFile::Type::LinearVariable)
        return CCardResponse(sw::FILE_NOT_FOUND);
    const std::size_t bytes = key->second.modulus.size();
    // Two heads of 4 bytes, the modulus and the three bytes of the exponent 65537 must fit: a
    // 2048-bit key needs 8 + 256 + 3 = 267.
    if (file->recordLength < 2 * kRecordHead + bytes + 3)
        return CCardResponse(sw::NOT_ENOUGH_SPACE);
    EVP_PKEY* made = EVP_RSA_gen(static_cast<unsigned int>(bytes * 8));
    if (made == nullptr)
        return CCardResponse(sw::NO_PRECISE_DIAGNOSIS);
    const Bytes modulus = numberOf(made, OSSL_PKEY_PARAM_RSA_N);
    const Bytes exponent = numberOf(made, OSSL_PKEY_PARAM_RSA_E);
    Bytes privateExponent = numberOf(made, OSSL_PKEY_PARAM_RSA_D);
    EVP_PKEY_free(made);
    // The private exponent keeps the modulus length for the raw operation.
    privateExponent.insert(privateExponent.begin(), bytes - std::min(bytes, privateExponent.size()), 0x00);
    // The key set and the BSO values hold the same numbers, so both are updated together.
    key->second.modulus = modulus;
    key->second.privateExponent = privateExponent;
    m_bsoValues[modulusBso] = modulus;
    m_bsoValues[exponentBso] = privateExponent;
    // The order matters, since readComponent takes position 0 as the modulus and position 1 as the
    // exponent.
    file->records = {componentRecord(kModulusTag, modulus), componentRecord(kExponentTag, exponent)};
    // The file becomes current so that READ RECORD can follow without a selection.
    setCurrent(file);
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::readComponent(const CCommandApdu& command)
{
    if (!command.hasLe || !command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    const CCardFile* file = getCurrentEf();
    if (file == nullptr || file->type != CCardFile::Type::LinearVariable)
        return CCardResponse(sw::NO_CURRENT_EF);
    const std::size_t index = command.p1 == kModulusRecord ? 0 : 1;
    // This is the answer when the file does not hold the wanted component, as before a generation
    // has filled it.
    if (file->records.size() <= index)
        return CCardResponse(sw::RECORD_NOT_FOUND);
    const Bytes& record = file->records[index];
    // Le 00 gives the whole record (the rest after 61xx); a shorter Le its
    // last bytes, the end of a modulus longer than one answer.
    if (command.ne >= 256 || command.ne >= record.size())
        return CCardResponse(record, sw::OK);
    // A record of 260 bytes read with Le 04 gives its bytes 256 to 259, the last four of the
    // modulus.
    return CCardResponse(Bytes(record.end() - static_cast<std::ptrdiff_t>(command.ne), record.end()), sw::OK);
}

Bytes CParvisClassicCard::getLastGenerateData() const
{
    // The result is a copy made under the lock, so later commands do not change what the caller
    // holds.
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_lastGenerate;
}

unsigned CParvisClassicCard::getGenerationFilesCreated() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_generationFilesCreated;
}

} // namespace parviscard
