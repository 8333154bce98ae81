/*
 * Answers the commands for RSA key pairs and object records kept in numbered slots, on top of what
 * the identification card answers. processSpecific asks the base class first, then tries the slot
 * commands, the key selection and the private-key operations; a false return means that nothing
 * here took the command. The slot map and the selected slot number are the shared state: slot
 * commands fill and erase slots, MSE SET chooses one, and the PSO commands use the chosen key.
 * Each slot with a key owns one OpenSSL reference to it, next to its modulus and exponent as
 * bytes.
 */
#include "cards/keypair/CKeyPairCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>

#include <mutex>

#include "CCommandApdu.h"

namespace pcsctest
{

namespace
{

const std::uint8_t kGetData = 0xCA;
const std::uint8_t kPso = 0x2A;
const std::uint8_t kMse = 0x22;
const std::uint8_t kPutData = 0xDA;
const std::uint8_t kGenerate = 0x46;
const std::uint8_t kDelete = 0xE4;
const std::uint8_t kFirstSlot = 0x01;
const std::uint8_t kLastSlot = 0x0F;

// Returns the value as unsigned big-endian bytes without leading zeros, or empty bytes when the
// key lacks the parameter. OpenSSL allocates the number because the pointer starts as null, so it
// must be freed here.
Bytes bigNumber(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    Bytes out;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return out;
    out.resize(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    BN_free(value);
    return out;
}

bool isSignature(const CCommandApdu& c)
{
    return c.cla == 0x00 && c.ins == kPso && c.p1 == 0x9E && c.p2 == 0x9A;
}

bool isDecipher(const CCommandApdu& c)
{
    return c.cla == 0x00 && c.ins == kPso && c.p1 == 0x80 && c.p2 == 0x86;
}

} // namespace

// setKey takes over a reference, so one is added first; the caller still owns and must free its
// own. With a null key the card starts without slots.
CKeyPairCard::CKeyPairCard(const CIsoCardDescription& description, Bytes cplcData, Bytes freeMemoryAnswer,
                           EVP_PKEY* key)
    : CIdentificationCard(description, std::move(cplcData), std::move(freeMemoryAnswer))
{
    if (key != nullptr)
    {
        EVP_PKEY_up_ref(key);
        setKey(m_slots[kFirstSlot], key);
    }
}

// Slot holds a plain pointer and has no destructor, so the references must be given back here.
CKeyPairCard::~CKeyPairCard()
{
    for (auto& entry : m_slots)
        EVP_PKEY_free(entry.second.key);
}

// Takes over the caller's reference and drops the one the slot held, which is null in a new slot.
// The cached modulus and exponent must change together with the key, since GET DATA and the block
// length check read them; the record stays as it is.
void CKeyPairCard::setKey(Slot& slot, EVP_PKEY* key)
{
    EVP_PKEY_free(slot.key);
    slot.key = key;
    slot.modulus = bigNumber(key, OSSL_PKEY_PARAM_RSA_N);
    slot.exponent = bigNumber(key, OSSL_PKEY_PARAM_RSA_E);
}

std::vector<std::uint8_t> CKeyPairCard::getSlots() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    std::vector<std::uint8_t> slots;
    for (const auto& entry : m_slots)
        slots.push_back(entry.first);
    return slots;
}

// The selection returns to slot 01 even if that slot is empty, while the slots themselves outlast
// the reset.
void CKeyPairCard::clearVolatileState()
{
    CIdentificationCard::clearVolatileState();
    m_selected = kFirstSlot;
}

// The caller owns the returned key. Passing it to the constructor does not change that, because
// the constructor adds its own reference. A readable key of another type is freed and reported as
// null.
EVP_PKEY* CKeyPairCard::loadKey(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

// Decryption without padding is the bare private-key exponentiation, so it serves signatures and
// decipherments alike. It fails for a block whose number is not below the modulus, even if the
// length is right.
bool CKeyPairCard::privateOperation(const Slot& slot, const Bytes& block, Bytes& out) const
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(slot.key, nullptr);
    if (context == nullptr)
        return false;
    // Goes in as the buffer size and comes back as the number of bytes written.
    size_t length = slot.modulus.size();
    out.assign(length, 0);
    const bool ok = EVP_PKEY_decrypt_init(context) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(context, out.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok)
        return false;
    // The raw result is as long as the modulus, leading zeros included.
    if (length < slot.modulus.size())
        out.insert(out.begin(), slot.modulus.size() - length, 0);
    // With a 256-byte modulus and 254 bytes written, the insert gives 258 bytes, and this cuts the
    // two unused ones at the end.
    out.resize(slot.modulus.size());
    return true;
}

// Returns false for commands it does not know, so that processSpecific goes on looking; true means
// that the response is set, be it an error.
bool CKeyPairCard::processSlotCommand(const CCommandApdu& command, CCardResponse& response)
{
    const std::uint8_t slotNumber = command.p1;
    const bool validSlot = slotNumber >= kFirstSlot && slotNumber <= kLastSlot;
    auto found = m_slots.find(slotNumber);
    // The list uses P1 00, which is no valid slot, so it has to be matched before the slot number
    // is checked.
    if (command.ins == kGetData && command.p1 == 0x00 && command.p2 == 0x80)
    {
        Bytes list;
        for (const auto& entry : m_slots)
        {
            // A slot 01 with key and record gives 01 03; a slot 02 with only a record gives 02 02.
            list.push_back(entry.first);
            list.push_back(static_cast<std::uint8_t>((entry.second.key != nullptr ? 0x01 : 0) |
                                                     (entry.second.record.empty() ? 0 : 0x02)));
        }
        response = CCardResponse(list, sw::OK);
        return true;
    }
    // Reading the public parts and the record needs no PIN.
    if (command.ins == kGetData && (command.p2 == 0x81 || command.p2 == 0x82 || command.p2 == 0x84))
    {
        if (!validSlot)
            return false;
        const Slot* slot = found != m_slots.end() ? &found->second : nullptr;
        const Bytes* value = nullptr;
        // A slot may hold a record without a key or a key without a record; the half that is
        // absent answers as not found.
        if (slot != nullptr && command.p2 == 0x84)
            value = slot->record.empty() ? nullptr : &slot->record;
        else if (slot != nullptr && slot->key != nullptr)
            value = command.p2 == 0x81 ? &slot->modulus : &slot->exponent;
        response = value != nullptr ? CCardResponse(*value, sw::OK) : CCardResponse(sw::REF_NOT_FOUND);
        return true;
    }
    const bool write = (command.ins == kPutData && command.p2 == 0x84) ||
                       (command.ins == kGenerate && command.p2 == 0x00) ||
                       (command.ins == kDelete && command.p2 == 0x00);
    if (!write)
        return false;
    // The slot number is judged before the PIN, and the PIN before the data, so a caller without
    // the PIN learns nothing about a slot's content from these commands.
    if (!validSlot)
        response = CCardResponse(sw::WRONG_P1P2);
    else if (!isVerified(kUserPin))
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
    else if (command.ins == kPutData)
    {
        if (command.data.empty())
            response = CCardResponse(sw::WRONG_LENGTH);
        else
        {
            // Creates the slot if needed, so a record can come before its key. An existing record
            // is replaced whole.
            m_slots[slotNumber].record = command.data;
            response = CCardResponse(sw::OK);
        }
    }
    else if (command.ins == kGenerate)
    {
        // Big-endian: 08 00 gives 2048. Data of another length gives 0, which the range check
        // below refuses.
        const unsigned bits = command.data.size() == 2 ? (command.data[0] << 8 | command.data[1]) : 0;
        EVP_PKEY* key = nullptr;
        if (bits < 1024 || bits > 2048 || bits % 8 != 0)
            response = CCardResponse(sw::WRONG_DATA);
        else if (found != m_slots.end() && found->second.key != nullptr)
            response = CCardResponse(sw::FILE_EXISTS);
        else if ((key = EVP_RSA_gen(bits)) == nullptr)
            response = CCardResponse(sw::NOT_ENOUGH_SPACE);
        else
        {
            // The new key's only reference passes to the slot. A record already there is kept.
            setKey(m_slots[slotNumber], key);
            response = CCardResponse(sw::OK);
        }
    }
    else if (found == m_slots.end())
        response = CCardResponse(sw::REF_NOT_FOUND);
    else
    {
        // The key goes first, since erasing the map entry would not free it.
        EVP_PKEY_free(found->second.key);
        m_slots.erase(found);
        if (m_selected == slotNumber)
            m_selected = kFirstSlot;
        response = CCardResponse(sw::OK);
    }
    return true;
}

bool CKeyPairCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (CIdentificationCard::processSpecific(command, response))
        return true;
    if (command.cla == 0x80 && command.ins == kGetData && command.p1 == 0x01 && command.p2 == 0x83)
    {
        response = CCardResponse(Bytes{static_cast<std::uint8_t>(m_pinMustChange ? 1 : 0)}, sw::OK);
        return true;
    }
    if (command.getClassWithoutChaining() == 0x80 && processSlotCommand(command, response))
        return true;
    if (command.cla == 0x00 && command.ins == kMse && command.p1 == 0x41 && command.p2 == 0xB6)
    {
        const Bytes& d = command.data;
        if (d.size() != 3 || d[0] != 0x83 || d[1] != 0x01)
            response = CCardResponse(sw::WRONG_DATA);
        else if (m_slots.count(d[2]) == 0 || m_slots[d[2]].key == nullptr)
            response = CCardResponse(sw::REF_NOT_FOUND);
        else
        {
            m_selected = d[2];
            response = CCardResponse(sw::OK);
        }
        return true;
    }
    if (!isSignature(command) && !isDecipher(command))
        return false;
    // Without a key in the selected slot the command counts as not handled, whatever the PIN
    // state.
    auto selected = m_slots.find(m_selected);
    if (selected == m_slots.end() || selected->second.key == nullptr)
        return false;
    if (!isVerified(kUserPin))
    {
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
        return true;
    }
    Bytes out;
    // The block must fill the modulus exactly: 256 bytes for a 2048-bit key.
    if (command.data.size() != selected->second.modulus.size() ||
        !privateOperation(selected->second, command.data, out))
    {
        response = CCardResponse(sw::WRONG_DATA);
        return true;
    }
    response = CCardResponse(out, sw::OK);
    return true;
}

// Works on the raw command bytes, so the length is checked before they are read. The class byte is
// not looked at; everything but a decipherment is left to the base class.
bool CKeyPairCard::isSecretResponse(const Bytes& command) const
{
    if (command.size() >= 4 && command[1] == kPso && command[2] == 0x80 && command[3] == 0x86)
        return true;
    return CIdentificationCard::isSecretResponse(command);
}

} // namespace pcsctest
