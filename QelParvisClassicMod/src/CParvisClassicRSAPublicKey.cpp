/*
 * Stores an RSA public key on the card as a value EF and an attribute EF, and reads it back.
 * buildValue and parseValue define the content of the value EF and must stay mirror images;
 * getAttributeInfoField and setObjectAttribut do the same for the record and the MAC that may
 * follow it. setObjectAttribut also picks up the signature-key flag, which later decides in
 * readPublicComponent whether secure messaging is used. That method fetches the components of a
 * key through card commands, where readObjectValue parses the EF.
 */
#include "CParvisClassicRSAPublicKey.h"

#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"
#include "Cryptoki/CryptokiVendor.h"
#include "P15Objects/P15KeySupport.h"
#include "Toolbox/PcscStatus.h"

namespace
{
const unsigned short kTwoByteLength = 2;
const unsigned int kMacLength = 24;
const unsigned int kMacRoom = 25;
// Scratch room for one component in readPublicComponent; 512 bytes hold a 4096-bit modulus.
const unsigned int kLongestComponent = 512;
} // namespace

CParvisClassicRSAPublicKey::CParvisClassicRSAPublicKey(ICardModuleBase* module) : CRSAPublicKey(module)
{
    setToken(1);
}

CParvisClassicRSAPublicKey::~CParvisClassicRSAPublicKey() {}

// The attribute EF follows the low byte of the value EFID, so both move together.
void CParvisClassicRSAPublicKey::setEFID(unsigned int efid)
{
    CRSAPublicKey::setEFID(efid);
    setAttributeEFID(CParvisClassicPersonalisationDesc::EF_RSA_PUBLIC_KEY_ATTRIBUTE_EFID + (efid & 0xFF));
}

void CParvisClassicRSAPublicKey::initializeEFID(unsigned int index)
{
    setEFID(CParvisClassicPersonalisationDesc::EF_RSA_PUBLIC_KEY_VALUE_EFID + index);
}

void CParvisClassicRSAPublicKey::copyObject(CCardObject* source)
{
    // The flag belongs to this class and the base copy does not know it. Without this line a clone
    // would read its components without secure messaging.
    if (auto* key = dynamic_cast<CParvisClassicRSAPublicKey*>(source))
        m_publicSignatureKey = key->m_publicSignatureKey;
    CRSAPublicKey::copyObject(source);
}

unsigned int CParvisClassicRSAPublicKey::keyBits()
{
    if (getSize() != 0)
        return getSize();
    CBuffer modulus(0);
    getModulus(modulus);
    return static_cast<unsigned int>(modulus.GetLength()) * 8;
}

unsigned int CParvisClassicRSAPublicKey::getValueSize()
{
    // The 32 bytes cover the two length fields and the exponent. For 2048 bits the figure is 288,
    // while a key with exponent 65537 takes 2 + 256 + 2 + 3 = 263.
    return keyBits() / 8 + 32;
}

// Writes each part behind its length, high byte first, so a 256-byte modulus starts with 01 00 and
// a 3-byte exponent with 00 03. An empty part becomes 00 00 with nothing after it.
void CParvisClassicRSAPublicKey::buildValue(const CBuffer& modulus, const CBuffer& exponent, CBuffer& value)
{
    value.Empty();
    for (const CBuffer* part : {&modulus, &exponent})
    {
        const unsigned int length = static_cast<unsigned int>(part->GetLength());
        const unsigned char head[2] = {static_cast<unsigned char>(length >> 8),
                                       static_cast<unsigned char>(length & 0xFF)};
        value += CBuffer(const_cast<unsigned char*>(head), 2);
        value += *part;
    }
}

bool CParvisClassicRSAPublicKey::parseValue(const CBuffer& value, CBuffer& modulus, CBuffer& exponent)
{
    const unsigned char* p = value.GetLPBYTE();
    const size_t n = value.GetLength() > 0 ? static_cast<size_t>(value.GetLength()) : 0;
    size_t pos = 0;
    CBuffer* parts[2] = {&modulus, &exponent};
    // Both parts are collected here first, so the caller's buffers stay untouched when the content
    // turns out to be cut short.
    CBuffer read[2] = {CBuffer(0), CBuffer(0)};
    for (int i = 0; i < 2; ++i)
    {
        if (pos + 2 > n)
            return false;
        const size_t length = static_cast<size_t>(p[pos] << 8 | p[pos + 1]);
        pos += 2;
        // pos is at most n here, so the subtraction cannot wrap. Bytes after the exponent are
        // ignored.
        if (length > n - pos)
            return false;
        read[i].SetBuffer(const_cast<unsigned char*>(p + pos), static_cast<int>(length));
        pos += length;
    }
    *parts[0] = read[0];
    *parts[1] = read[1];
    return true;
}

unsigned int CParvisClassicRSAPublicKey::createObjectValue()
{
    CBuffer modulus(0), exponent(0), value(0);
    getModulus(modulus);
    getPublicExponent(exponent);
    buildValue(modulus, exponent, value);
    // A failed write deletes the EF it created, so no half key stays.
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_efid, value,
                                               CString(CParvisClassicObjectFiles::PUBLIC_ACCESS));
}

unsigned int CParvisClassicRSAPublicKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CString(CParvisClassicObjectFiles::PUBLIC_ACCESS));
}

unsigned int CParvisClassicRSAPublicKey::readObjectValue()
{
    CBuffer value(0);
    unsigned int status = CParvisClassicObjectFiles::readEF(m_cardModule, *this, m_efid, value);
    if (status != 0)
        return status;
    CBuffer modulus(0), exponent(0);
    // The object takes its new modulus and exponent after both have parsed, so damaged content
    // leaves the old ones in place.
    if (!parseValue(value, modulus, exponent))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    setModulus(modulus);
    setPublicExponent(exponent);
    return 0;
}

unsigned int CParvisClassicRSAPublicKey::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

unsigned int CParvisClassicRSAPublicKey::removeObject()
{
    const unsigned int status = CParvisClassicObjectFiles::removePair(m_cardModule, *this);
    // A missing file counts as removed, so the call can be repeated.
    return status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND) ? 0 : status;
}

unsigned int CParvisClassicRSAPublicKey::updateAttrib()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

// Reports success without touching the card; the value EF stays as createObjectValue wrote it.
unsigned int CParvisClassicRSAPublicKey::updateValue()
{
    return 0;
}

CCardObject* CParvisClassicRSAPublicKey::clone()
{
    CParvisClassicRSAPublicKey* copy = new CParvisClassicRSAPublicKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicRSAPublicKey::getObjectDefaultSize()
{
    CBuffer label(0), id(0), subject(0);
    getLabel(label);
    getID(id);
    getSubject(subject);
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + subject.GetLength() + 16);
}

// With external administrator authentication, the MAC follows the record, where setObjectAttribut
// looks for it. It is computed anew by the card, so building the record is not a purely local
// step. If the computation fails, an empty MAC is appended and no error is reported.
void CParvisClassicRSAPublicKey::getAttributeInfoField(CBuffer& record)
{
    CRSAPublicKeyRecord::write(*this, record);
    if (m_cardModule == nullptr || !m_cardModule->isAuthAdminUseExternalAuth())
        return;
    CBuffer mac(0);
    computeMacModulus(mac);
    appendBuffer(record, mac, kTwoByteLength);
}

void CParvisClassicRSAPublicKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    const bool whole = CRSAPublicKeyRecord::read(*this, attributes, pos);
    // The flag word is stored high byte first, so 0x8000 shows up as 0x80 in the first byte. It is
    // read even when the record itself did not parse completely.
    m_publicSignatureKey = attributes.GetLength() >= 2 && (attributes.GetLPBYTE()[0] & 0x80) != 0;
    CBuffer mac(0);
    // The MAC is optional. It is looked for if the record was complete and bytes remain behind it,
    // since otherwise pos would not mark its start.
    if (whole && pos < attributes.GetLength() && extractBuffer(attributes, pos, mac, kTwoByteLength, 0))
        setMacKey(mac);
}

void CParvisClassicRSAPublicKey::setMacKey(const CBuffer& mac)
{
    m_attributes.setBuffer(CKA_VELKA_MAC_KEY, mac);
}

bool CParvisClassicRSAPublicKey::isPublicSignatureKey() const
{
    return m_publicSignatureKey;
}

// The result is emptied first, so each early return leaves it empty, which is the one sign of
// failure the caller gets. The key must be selected with _initdecipher before the card can
// encipher the digest.
void CParvisClassicRSAPublicKey::computeMacModulus(CBuffer& mac)
{
    mac.Empty();
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    CBuffer modulus(0), digest(0);
    getModulus(modulus);
    if (card == nullptr || !P15KeySupport::sha1(modulus, digest))
        return;
    if (card->_initdecipher(MAC_KEY_REFERENCE, CLASSIC_ENCRYPTION_DES_CBC, nullptr) != 0)
        return;
    CBuffer result(0);
    result.SetLength(static_cast<int>(kMacRoom));
    // A 20-byte SHA-1 digest rounds up to three 8-byte DES blocks, hence 24 bytes. A shorter
    // answer is dropped, not stored in part.
    if (card->_ComputeSignatureDESCBC(digest, result) != 0 ||
        result.GetLength() < static_cast<int>(kMacLength))
        return;
    mac.SetBuffer(result.GetLPBYTE(), static_cast<int>(kMacLength));
}

// The key size must be known beforehand, from the stored size or a modulus already held, because
// it sets the length requested from the card.
unsigned int CParvisClassicRSAPublicKey::readPublicComponent()
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    // The read commands below name no file, so this selection decides which key they return.
    status = card->_selectFile(m_efid);
    const bool secured = m_publicSignatureKey && card->isSMActivated();
    std::vector<unsigned char> room(kLongestComponent);
    if (status == 0)
    {
        unsigned char* p = room.data();
        unsigned int length = keyBits() / 8;
        status =
            secured ? card->_readPublicKeyModulusSM(&p, &length) : card->_readPublicKeyModulus(&p, &length);
        if (status == 0)
        {
            // The modulus is taken over before the same room is reused for the exponent. If the
            // exponent then cannot be read, the object keeps the new modulus and the error is
            // returned.
            CBuffer modulus(room.data(), static_cast<int>(length));
            setModulus(modulus);
            length = static_cast<unsigned int>(room.size());
            status = secured ? card->_readPublicKeyExponentSM(&p, &length)
                             : card->_readPublicKeyExponent(&p, &length);
            if (status == 0)
            {
                CBuffer exponent(room.data(), static_cast<int>(length));
                setPublicExponent(exponent);
            }
        }
    }
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}
