// The test card module's slots: key pairs generated on the card and
// certificates written to it, each slot's objects kept as their attributes.
#include <string.h>

#include <algorithm>

#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/CTemplate.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"

namespace
{

// Slot numbers run from 1 to 15. Zero is not a slot, so freeSlot and findSlot return it to say
// there is none.
const unsigned char kFirstSlot = 0x01;
const unsigned char kLastSlot = 0x0F;
const unsigned char kSlotHasKey = 0x01;
const unsigned char kSlotHasRecord = 0x02;
const unsigned int kLongestRecord = 0xFFFF;
// The most data one command with a one-byte length can carry; writeRecord cuts longer records into
// parts of this size.
const unsigned int kChunk = 255;
const unsigned int kLongestAnswer = 1024;

// Attributes that would give a key away; the card's keys never leave it.
bool isSecretAttribute(unsigned int type)
{
    // CKA_VALUE holds a secret key's bytes, and the range runs from the private exponent (0x123)
    // over the primes to the coefficient (0x128). The public exponent, 0x122, lies just below it
    // and is kept.
    return type == CKA_VALUE || (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT);
}

// Per attribute: type (4 bytes), kind (1), length (2), value.
std::vector<unsigned char> serialise(CCryptoObject* object)
{
    // Secrets are filtered for private and secret keys alone: a certificate's CKA_VALUE is the
    // certificate itself and has to stay in the record.
    const unsigned long objectClass = object->getObjectClass();
    const bool keyObject = objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
    std::vector<unsigned char> out;
    CTemplate& attributes = object->getAttributes();
    for (CAttribute* a = attributes.getFirstAttribute(); a != nullptr; a = attributes.getNextAttribute())
    {
        // A length that is negative or needs more than two bytes has no place in the head, so the
        // attribute is dropped rather than cut.
        if ((keyObject && isSecretAttribute(a->getType())) || a->getLength() < 0 || a->getLength() > 0xFFFF)
            continue;
        const unsigned int type = a->getType();
        const unsigned int length = static_cast<unsigned int>(a->getLength());
        // Numbers go high byte first. A 256-byte CKA_MODULUS (type 0x120) of kind 1 gets the head
        // 00 00 01 20 01 01 00, and its value follows.
        const unsigned char head[] = {
            static_cast<unsigned char>(type >> 24),   static_cast<unsigned char>(type >> 16),
            static_cast<unsigned char>(type >> 8),    static_cast<unsigned char>(type),
            static_cast<unsigned char>(a->getKind()), static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length)};
        out.insert(out.end(), head, head + sizeof(head));
        if (length != 0)
            out.insert(out.end(), a->getData(), a->getData() + length);
    }
    return out;
}

// Reads back what serialise wrote. It returns false as soon as a head or value runs past the end;
// values then still holds the attributes read before that point, so callers drop it.
bool deserialise(const std::vector<unsigned char>& in, CTemplate& values)
{
    size_t at = 0;
    while (at < in.size())
    {
        if (in.size() - at < 7)
            return false;
        const unsigned int type =
            static_cast<unsigned int>(in[at]) << 24 | in[at + 1] << 16 | in[at + 2] << 8 | in[at + 3];
        const int kind = in[at + 4];
        const size_t length = static_cast<size_t>(in[at + 5] << 8 | in[at + 6]);
        at += 7;
        if (in.size() - at < length)
            return false;
        values.setAttribute(
            CAttribute(type, length != 0 ? &in[at] : nullptr, static_cast<int>(length), kind));
        at += length;
    }
    return true;
}

// A record: each object's attributes behind their length (2 bytes).
std::vector<std::vector<unsigned char>> splitRecord(const unsigned char* data, size_t size)
{
    std::vector<std::vector<unsigned char>> objects;
    size_t at = 0;
    // The offset stays at or below size, so the subtraction cannot wrap. A single byte left over,
    // or a length reaching past the end, ends the loop, and the objects cut out before it are
    // kept.
    while (size - at >= 2)
    {
        const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (size - at < length)
            break;
        objects.emplace_back(data + at, data + at + length);
        at += length;
    }
    return objects;
}

// Compares class and CKA_ID, which is how findSlot recognises an object without keeping a pointer
// to it. Data that does not parse or has no class matches nothing; a missing CKA_ID is compared as
// an empty one.
bool sameObject(const std::vector<unsigned char>& serialised, unsigned long objectClass, const CBuffer& id)
{
    CTemplate values;
    if (!deserialise(serialised, values))
        return false;
    CAttribute* storedClass = values.getAttribute(CKA_CLASS);
    CAttribute* storedId = values.getAttribute(CKA_ID);
    if (storedClass == nullptr || storedClass->asInteger() != objectClass)
        return false;
    CBuffer stored(0);
    if (storedId != nullptr)
        storedId->asBuffer(stored);
    return stored.GetLength() == id.GetLength() &&
           (id.GetLength() == 0 || memcmp(stored.GetLPBYTE(), id.GetLPBYTE(), id.GetLength()) == 0);
}

// Prefers the exchange key and falls back to the signature key; the result can be null, which
// generateInContainer checks.
CKeyPair* pairOf(CKeyContainer* container)
{
    return container->getExchangeKey() != nullptr ? container->getExchangeKey()
                                                  : container->getSignatureKey();
}

} // namespace

// Rebuilds m_slots from the card's slot list and adds the objects of each readable record to the
// view. It returns false, with m_slots untouched, when the list cannot be read; a record that
// cannot be read costs just its own objects.
bool CTestCardModule::loadSlots(CLogicalCardView* view)
{
    std::vector<unsigned char> list(2 * (kLastSlot + 1));
    unsigned int length = static_cast<unsigned int>(list.size());
    CAPDUCommand getList(0x80, 0xCA, 0x00, 0x80, 0, false);
    if (exchange(getList, list.data(), &length) != 0)
        return false;
    m_hasSlots = true;
    m_slots.clear();
    std::vector<unsigned char> record(kLongestRecord);
    // Each entry is a slot number and its flags; testing at + 1 leaves out a last odd byte. In the
    // answer 01 03 04 02, slot 1 has a key and a record, slot 4 a record alone.
    for (unsigned int at = 0; at + 1 < length; at += 2)
    {
        const unsigned char slot = list[at];
        // The entry is made before the record is read, so a slot whose record fails still counts
        // as used and freeSlot will not hand it out.
        CardSlot& content = m_slots[slot];
        content.key = (list[at + 1] & kSlotHasKey) != 0;
        if ((list[at + 1] & kSlotHasRecord) == 0)
        {
            // A key without a record has no stored attributes to build objects from; for the first
            // slot loadKeyPair is called instead.
            if (slot == kFirstSlot && content.key)
                loadKeyPair(view);
            continue;
        }
        unsigned int size = static_cast<unsigned int>(record.size());
        CAPDUCommand getRecord(0x80, 0xCA, slot, 0x84, 0, false);
        if (exchange(getRecord, record.data(), &size) != 0)
            continue;
        content.objects = splitRecord(record.data(), size);
        for (const std::vector<unsigned char>& serialised : content.objects)
        {
            CTemplate values;
            if (!deserialise(serialised, values))
                continue;
            CCryptoObject* object = dynamic_cast<CCryptoObject*>(m_factory.getInstance(values, this));
            if (object == nullptr)
                continue;
            object->setRead(1);
            view->addObject(object);
        }
    }
    return true;
}

unsigned char CTestCardModule::freeSlot() const
{
    for (unsigned char slot = kFirstSlot; slot <= kLastSlot; ++slot)
    {
        if (m_slots.count(slot) == 0)
            return slot;
    }
    return 0;
}

unsigned char CTestCardModule::findSlot(CCryptoObject* object, size_t* position)
{
    CBuffer id(0);
    object->getID(id);
    const unsigned long objectClass = object->getObjectClass();
    for (auto& entry : m_slots)
    {
        for (size_t i = 0; i < entry.second.objects.size(); ++i)
        {
            if (sameObject(entry.second.objects[i], objectClass, id))
            {
                *position = i;
                return entry.first;
            }
        }
    }
    return 0;
}

unsigned int CTestCardModule::writeRecord(unsigned char slot, const CardSlot& content)
{
    std::vector<unsigned char> record;
    for (const std::vector<unsigned char>& serialised : content.objects)
    {
        record.push_back(static_cast<unsigned char>(serialised.size() >> 8));
        record.push_back(static_cast<unsigned char>(serialised.size()));
        record.insert(record.end(), serialised.begin(), serialised.end());
    }
    // The limit on the whole also keeps each two-byte length true, since an object of 65536 bytes
    // would already exceed it. An empty record is refused, so a slot left without objects has to
    // be deleted instead.
    if (record.empty() || record.size() > kLongestRecord)
        return SCARD_E_INVALID_PARAMETER;
    for (size_t at = 0; at < record.size(); at += kChunk)
    {
        const size_t part = std::min<size_t>(kChunk, record.size() - at);
        const bool last = at + part == record.size();
        // Class bit 0x10 is ISO 7816 command chaining, set on all parts but the last: 600 bytes go
        // out as 255 and 255 with 0x90, then 90 with 0x80.
        CAPDUCommand put(last ? 0x80 : 0x90, 0xDA, slot, 0x84, static_cast<unsigned int>(part), &record[at]);
        CAPDUResponse status;
        unsigned int result = getReader()->transmitAPDU(put, status, false, true);
        if (result == 0)
            result = analyseSW(status);
        if (result != 0)
            return result;
    }
    return 0;
}

unsigned int CTestCardModule::deleteSlot(unsigned char slot)
{
    CAPDUCommand erase(0x80, 0xE4, slot, 0x00);
    CAPDUResponse status;
    unsigned int result = getReader()->transmitAPDU(erase, status, false, true);
    if (result == 0)
        result = analyseSW(status);
    // A slot the card does not have counts as deleted, so m_slots drops it too. After other errors
    // the entry stays, because the card may still hold the slot.
    if (result == 0 || result == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        m_slots.erase(slot);
        return 0;
    }
    return result;
}

CKeyContainer* CTestCardModule::makeContainer(unsigned int index)
{
    getLogicalCardView();
    return m_hasSlots ? new CKeyContainer(this, index, 0) : nullptr;
}

unsigned int CTestCardModule::generateInContainer(CKeyContainer* container)
{
    getLogicalCardView();
    if (!m_hasSlots)
        return ERROR_NOT_SUPPORTED;
    CKeyPair* pair = container != nullptr ? pairOf(container) : nullptr;
    CRSAPrivateKey* privateKey =
        pair != nullptr ? dynamic_cast<CRSAPrivateKey*>(pair->getPrivateKey()) : nullptr;
    CRSAPublicKey* publicKey = pair != nullptr ? dynamic_cast<CRSAPublicKey*>(pair->getPublicKey()) : nullptr;
    if (privateKey == nullptr || publicKey == nullptr)
        return ERROR_NOT_SUPPORTED;
    const unsigned int bits = privateKey->getSize();
    // The key size goes out high byte first: 2048 bits is 08 00.
    const unsigned char size[] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    unsigned char slot = freeSlot();
    // Stays the answer when freeSlot finds nothing and the loop does not run.
    unsigned int result = SCARD_E_NO_MEMORY;
    // A slot this module did not know of answers "exists": take the next.
    for (; slot != 0 && slot <= kLastSlot; ++slot)
    {
        if (m_slots.count(slot) != 0)
            continue;
        CAPDUCommand generate(0x80, 0x46, slot, 0x00, 2, const_cast<unsigned char*>(size));
        CAPDUResponse status;
        result = getReader()->transmitAPDU(generate, status, false, true);
        if (result == 0)
            result = analyseSW(status);
        if (result != static_cast<unsigned int>(ERROR_FILE_EXISTS))
            break;
    }
    if (result != 0)
        return result;
    unsigned char modulus[kLongestAnswer];
    unsigned char exponent[kLongestAnswer];
    unsigned int modulusLength = sizeof(modulus);
    unsigned int exponentLength = sizeof(exponent);
    CAPDUCommand getModulus(0x80, 0xCA, slot, 0x81, 0, false);
    CAPDUCommand getExponent(0x80, 0xCA, slot, 0x82, 0, false);
    result = exchange(getModulus, modulus, &modulusLength);
    if (result == 0)
        result = exchange(getExponent, exponent, &exponentLength);
    // The card has the key by now, so a failure from here on deletes the slot again.
    if (result != 0)
    {
        deleteSlot(slot);
        return result;
    }
    CBuffer n(modulus, static_cast<int>(modulusLength));
    CBuffer e(exponent, static_cast<int>(exponentLength));
    // Both objects take the card's values before serialise copies their attributes. A 256-byte
    // modulus gives a length of 2048 bits.
    privateKey->setModulus(n);
    privateKey->setPublicExponent(e);
    privateKey->setModulusLength(modulusLength * 8);
    publicKey->setModulus(n);
    publicKey->setPublicExponent(e);
    publicKey->setModulusLength(modulusLength * 8);
    CardSlot content;
    content.key = true;
    content.objects.push_back(serialise(privateKey));
    content.objects.push_back(serialise(publicKey));
    // Entered before the record is written: if the write and then deleteSlot both fail, the slot
    // stays marked as used.
    m_slots[slot] = content;
    result = writeRecord(slot, content);
    if (result != 0)
    {
        deleteSlot(slot);
        return result;
    }
    m_containerSlots[container->getIndex()] = slot;
    return 0;
}

unsigned int CTestCardModule::deleteContainerSlot(CKeyContainer* container)
{
    if (container == nullptr)
        return 0;
    auto found = m_containerSlots.find(container->getIndex());
    if (found == m_containerSlots.end())
        return 0;
    // Copied out first, because erase ends the iterator's life. The slot may be gone from m_slots
    // already, through eraseObject; then no command is sent.
    const unsigned char slot = found->second;
    m_containerSlots.erase(found);
    return m_slots.count(slot) != 0 ? deleteSlot(slot) : 0;
}

unsigned int CTestCardModule::writeObject(CCardObject* object)
{
    getLogicalCardView();
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (!m_hasSlots || crypto == nullptr || crypto->getObjectClass() != CKO_CERTIFICATE)
        return ERROR_NOT_SUPPORTED;
    const unsigned char slot = freeSlot();
    if (slot == 0)
        return SCARD_E_NO_MEMORY;
    CardSlot content;
    content.objects.push_back(serialise(crypto));
    const unsigned int result = writeRecord(slot, content);
    if (result == 0)
        m_slots[slot] = content;
    return result;
}

unsigned int CTestCardModule::eraseObject(CCardObject* object)
{
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (!m_hasSlots || crypto == nullptr)
        return ERROR_NOT_SUPPORTED;
    size_t position = 0;
    const unsigned char slot = findSlot(crypto, &position);
    if (slot == 0)
        return ERROR_NOT_SUPPORTED;
    // Worked on as a copy, so m_slots changes only once the card has accepted the change.
    CardSlot rest = m_slots[slot];
    rest.objects.erase(rest.objects.begin() + static_cast<std::ptrdiff_t>(position));
    // Without its private key object the slot's key has no use: it goes.
    const bool keyGoes = crypto->getObjectClass() == CKO_PRIVATE_KEY || rest.objects.empty();
    if (!keyGoes)
    {
        const unsigned int result = writeRecord(slot, rest);
        if (result == 0)
            m_slots[slot] = rest;
        return result;
    }
    // The slot's key and record go together, so what is left is written back as a slot without a
    // key. Erasing the private key of a pair leaves its public key there; erasing a lone
    // certificate ends at the delete.
    unsigned int result = deleteSlot(slot);
    if (result != 0 || rest.objects.empty())
        return result;
    rest.key = false;
    result = writeRecord(slot, rest);
    if (result == 0)
        m_slots[slot] = rest;
    return result;
}

// CTestRsaKey calls this before it signs or decrypts. A key found in no slot falls back to the
// first slot.
unsigned int CTestCardModule::selectKey(CCryptoObject* key)
{
    if (!m_hasSlots)
        return 0;
    size_t position = 0;
    unsigned char slot = key != nullptr ? findSlot(key, &position) : 0;
    if (slot == 0)
        slot = kFirstSlot;
    // The first slot's key is the card's after each reset; another client
    // may have chosen one since, once the card holds more keys.
    bool otherKeys = false;
    for (const auto& entry : m_slots)
        otherKeys = otherKeys || (entry.first != kFirstSlot && entry.second.key);
    if (slot == kFirstSlot && !otherKeys)
        return 0;
    // Tag 83, length 1, then the slot as key reference: slot 3 gives 83 01 03.
    const unsigned char data[] = {0x83, 0x01, slot};
    CAPDUCommand select(0x00, 0x22, 0x41, 0xB6, sizeof(data), const_cast<unsigned char*>(data));
    CAPDUResponse status;
    unsigned int result = getReader()->transmitAPDU(select, status, false, true);
    if (result == 0)
        result = analyseSW(status);
    return result;
}
