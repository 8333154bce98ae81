/*
 * Builds the contents of a virtual card's index files, object files and keys inside the
 * ParvisClassicCardDescription handed to the constructor, which this class only refers to. Records
 * are made in zeroed buffers, so a field that is not filled reads as zero. Container records go to
 * the place their index gives, the others to the first free place of their list. An RSA key pair
 * sets the raw key and its BSO identifiers, writes three object files and then enters itself in
 * the private and the public list. The building calls return the object itself, so they can be
 * chained.
 */
#include "cards/parvis/CParvisClassicCardImage.h"

#include <algorithm>
#include <cstring>

namespace parviscard
{

namespace
{

// High byte first. The buffer must already reach offset + 1, because nothing here grows it.
void put16(Bytes& out, std::size_t offset, std::uint16_t value)
{
    out[offset] = static_cast<std::uint8_t>(value >> 8);
    out[offset + 1] = static_cast<std::uint8_t>(value);
}

// Low byte first, unlike the two-byte fields: the access value 0x00050500 becomes 00 05 05 00 and
// 0x05000505 becomes 05 05 00 05.
void putLittle32(Bytes& out, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Names fill at most 8 bytes. A shorter one leaves the zeros of the record behind it, and one of 8
// or more has no terminator.
void putName(Bytes& out, std::size_t offset, const std::string& name)
{
    std::memcpy(out.data() + offset, name.data(), std::min<std::size_t>(name.size(), 8));
}

// A record goes into the first free place of a fixed-size index file.
void addRecord(Bytes& index, const Bytes& record, std::size_t freeBytes)
{
    // Only the first freeBytes of a place decide whether it is free, so a stored record needs a
    // nonzero byte among them or the next record replaces it.
    for (std::size_t offset = 0; offset + record.size() <= index.size(); offset += record.size())
        if (std::all_of(index.begin() + static_cast<std::ptrdiff_t>(offset),
                        index.begin() + static_cast<std::ptrdiff_t>(offset + freeBytes),
                        [](std::uint8_t b) { return b == 0; }))
        {
            std::copy(record.begin(), record.end(), index.begin() + static_cast<std::ptrdiff_t>(offset));
            return;
        }
    // A full or empty index grows by one record instead of refusing it.
    index.insert(index.end(), record.begin(), record.end());
}

// The attribute records' common head: flags, label and identifier with
// two-byte lengths, empty start and end dates.
Bytes recordHead(std::uint16_t flags, const std::string& label, const Bytes& id)
{
    // Flags 04B1, label "A" and identifier 07 give 04 B1 00 01 41 00 01 07 and 16 zero bytes, 24
    // bytes in all.
    Bytes record{static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)};
    record.push_back(static_cast<std::uint8_t>(label.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(label.size()));
    record.insert(record.end(), label.begin(), label.end());
    record.push_back(static_cast<std::uint8_t>(id.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(id.size()));
    record.insert(record.end(), id.begin(), id.end());
    record.insert(record.end(), 16, 0x00);
    return record;
}

// Modifiable, decrypt, sign, sign-recover and unwrap; encrypt, verify,
// verify-recover and wrap.
const std::uint16_t kPrivateKeyFlags = 0x04B1;
const std::uint16_t kPublicKeyFlags = 0x0349;

} // namespace

Bytes CParvisClassicCardImage::containerRecord(const Container& container)
{
    // The 101 bytes are eight two-byte fields (0 to 15), the flags (16 to 19), the name length
    // (20) and 80 bytes of name (21 to 100).
    Bytes record(CONTAINER_RECORD_SIZE, 0);
    const std::uint16_t fields[] = {container.exchangePublic,       container.exchangePrivate,
                                    container.exchangeCertificate,  container.exchangeSize,
                                    container.signaturePublic,      container.signaturePrivate,
                                    container.signatureCertificate, container.signatureSize};
    for (std::size_t i = 0; i < 8; ++i)
        put16(record, 2 * i, fields[i]);
    record[16] = static_cast<std::uint8_t>(container.flags >> 24);
    record[17] = static_cast<std::uint8_t>(container.flags >> 16);
    record[18] = static_cast<std::uint8_t>(container.flags >> 8);
    record[19] = static_cast<std::uint8_t>(container.flags);
    // The length byte is independent of the copy below: a name of 90 characters writes 90 here
    // while 80 characters are stored.
    record[20] = static_cast<std::uint8_t>(
        container.nameLength >= 0 ? container.nameLength : static_cast<int>(container.name.size()));
    std::memcpy(record.data() + 21, container.name.data(), std::min<std::size_t>(container.name.size(), 80));
    return record;
}

CParvisClassicCardImage& CParvisClassicCardImage::container(unsigned index, const Container& container)
{
    Bytes& list = m_card.containerList;
    // Index 2 gives end 303, so the record takes bytes 202 to 302. Records skipped while growing
    // stay zero, and a record already at that index is overwritten.
    const std::size_t end = CONTAINER_RECORD_SIZE * (index + 1);
    if (list.size() < end)
        list.resize(end, 0);
    const Bytes record = containerRecord(container);
    std::copy(record.begin(), record.end(),
              list.begin() + static_cast<std::ptrdiff_t>(end - CONTAINER_RECORD_SIZE));
    return *this;
}

void CParvisClassicCardImage::appendEntry(Bytes& list, std::uint16_t fid, std::uint16_t size)
{
    Bytes entry(4, 0);
    put16(entry, 0, fid);
    put16(entry, 2, size);
    // Testing one byte means that the high byte of the identifier marks a used entry, so it must
    // not be zero.
    addRecord(list, entry, 1);
}

CParvisClassicCardImage& CParvisClassicCardImage::publicObject(std::uint16_t fid, std::uint16_t size)
{
    appendEntry(m_card.publicList, fid, size);
    return *this;
}

CParvisClassicCardImage& CParvisClassicCardImage::privateObject(std::uint16_t fid, std::uint16_t size)
{
    appendEntry(m_card.privateList, fid, size);
    return *this;
}

CParvisClassicCardImage& CParvisClassicCardImage::rsaKeyPair(const RsaKeyPair& pair)
{
    // The lists carry the key size in bits: a modulus of 256 bytes gives 2048.
    const std::uint16_t bits = static_cast<std::uint16_t>(pair.modulus.size() * 8);
    m_card.rsaKeys[pair.slot] = {pair.modulus, pair.privateExponent};
    m_card.bsos.insert(static_cast<std::uint16_t>(0x2000 + pair.slot));
    m_card.bsos.insert(static_cast<std::uint16_t>(0x2100 + pair.slot));
    // The private key's record: the head, no subject, the modulus as it
    // stands and the public exponent with a one-byte length.
    Bytes record = recordHead(kPrivateKeyFlags, pair.label, pair.id);
    record.insert(record.end(), {0x00, 0x00});
    record.insert(record.end(), pair.modulus.begin(), pair.modulus.end());
    record.push_back(static_cast<std::uint8_t>(pair.publicExponent.size()));
    record.insert(record.end(), pair.publicExponent.begin(), pair.publicExponent.end());
    m_card.objectFiles[static_cast<std::uint16_t>(0x3100 + pair.slot)] = record;
    // The public key: m(2) modulus e(2) exponent, and the head with no subject.
    Bytes value(2);
    // With a modulus of 256 bytes and the exponent 01 00 01 the value is 01 00, the modulus, 00 03
    // and 01 00 01, 263 bytes in all.
    put16(value, 0, static_cast<std::uint16_t>(pair.modulus.size()));
    value.insert(value.end(), pair.modulus.begin(), pair.modulus.end());
    // The room for the exponent length has to exist before put16 writes into it.
    value.resize(value.size() + 2);
    put16(value, value.size() - 2, static_cast<std::uint16_t>(pair.publicExponent.size()));
    value.insert(value.end(), pair.publicExponent.begin(), pair.publicExponent.end());
    m_card.objectFiles[static_cast<std::uint16_t>(0x1000 + pair.slot)] = value;
    record = recordHead(kPublicKeyFlags, pair.label, pair.id);
    record.insert(record.end(), {0x00, 0x00});
    m_card.objectFiles[static_cast<std::uint16_t>(0x1100 + pair.slot)] = record;
    // A second call for the same slot replaces the key and its files but adds further list
    // entries.
    privateObject(static_cast<std::uint16_t>(0x3000 + pair.slot), bits);
    return publicObject(static_cast<std::uint16_t>(0x1000 + pair.slot), bits);
}

CParvisClassicCardImage& CParvisClassicCardImage::directory(const std::string& name, std::uint16_t fid,
                                                            std::uint32_t access)
{
    Bytes record(DF_RECORD_SIZE, 0);
    putName(record, 0, name);
    put16(record, 8, fid);
    putLittle32(record, 10, access);
    // The 10 bytes tested are the name and the identifier.
    addRecord(m_card.dfList, record, 10);
    // An eflist that already exists is kept, so files may be added before their directory is
    // declared.
    m_card.directories.emplace(fid, Bytes(EF_RECORD_SIZE * 10, 0));
    return *this;
}

CParvisClassicCardImage& CParvisClassicCardImage::file(std::uint16_t directory, const std::string& name,
                                                       std::uint16_t fid, std::uint8_t kind,
                                                       std::uint16_t maxSize, std::uint16_t size,
                                                       std::uint8_t creator, std::uint32_t access)
{
    Bytes record(EF_RECORD_SIZE, 0);
    putName(record, 0, name);
    put16(record, 8, fid);
    record[10] = kind;
    put16(record, 11, maxSize);
    put16(record, 13, size);
    record[15] = creator;
    putLittle32(record, 16, access);
    // A directory without an eflist gets an empty one here, which the next step turns into ten
    // free records.
    Bytes& index = directory == 0 ? m_card.efList : m_card.directories[directory];
    if (index.empty())
        index.assign(EF_RECORD_SIZE * 10, 0);
    // The 11 bytes tested are the name, the identifier and the kind.
    addRecord(index, record, 11);
    return *this;
}

} // namespace parviscard
