/*
 * Keeps a DES key in the card and has the card encrypt, decrypt and compute MACs with it. The slot
 * index fixes the BSO that holds the key, and the low byte of that BSO fixes both the attribute
 * file and the key reference used by the cipher commands. An init call chooses the mode, the
 * update calls only collect input in the stage's work buffer, and the final call checks the
 * lengths, sends the data to the card and handles the padding. RSA private keys take BSOs from the
 * same range, so creation first searches the logical card view for a collision.
 */
#include "CParvisClassicDESKey.h"

#include <cstring>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicKeyObjects.h"
#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CardModule/AttributeRecords/CDESKeyRecord.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned int kSharedSlots = 15;
// The DES block length in bytes, which is also the length of an initial vector and of the padding
// block the card adds in CBC.
const unsigned int kBlock = 8;
// 85: object attributes of a DES key; 86: its security attributes.
const unsigned char kTemplate[] = {0x85, 0x08, 0x83, 0x00, 0x03, 0x0F, 0xFF, 0xFF, 0x00, 0x00,
                                   0x86, 0x07, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x03};

// Clears key or plaintext bytes before the buffer is released. An empty buffer has nothing to
// clear and is skipped.
void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

} // namespace

CParvisClassicDESKey::CParvisClassicDESKey(ICardModuleBase* module) : CDESKey(module)
{
    setPrivate(1);
    setToken(1);
}

CParvisClassicDESKey::~CParvisClassicDESKey() {}

unsigned int CParvisClassicDESKey::bsoOfSlot(unsigned int index)
{
    // Slots 2 and 17 both give j = 17 and so BSO 2011 (hexadecimal); isBsoTaken detects such a
    // pair when the value is created.
    const unsigned int j = index >= kSharedSlots ? index : index + kSharedSlots;
    return CParvisClassicPersonalisationDesc::EF_DES_VALUE_EFID + j;
}

// Lays out the identifier, the fixed attributes and the key as consecutive tagged fields. A
// 16-byte key gives 4 + 19 + 2 + 16 = 41 bytes.
void CParvisClassicDESKey::creationData(unsigned int bso, const CBuffer& key, CBuffer& data)
{
    data.Empty();
    // The identifier goes high byte first: BSO 2011 becomes 83 02 20 11.
    const unsigned char head[] = {0x83, 0x02, static_cast<unsigned char>(bso >> 8 & 0xFF),
                                  static_cast<unsigned char>(bso & 0xFF)};
    data += CBuffer(const_cast<unsigned char*>(head), sizeof head);
    data += CBuffer(const_cast<unsigned char*>(kTemplate), sizeof kTemplate);
    data += static_cast<unsigned char>(0x8F);
    // The length has a single byte, enough for DES keys of 8, 16 or 24 bytes.
    data += static_cast<unsigned char>(key.GetLength());
    data += key;
}

void CParvisClassicDESKey::setAttributeEFID(unsigned int)
{
    // The argument is ignored, so the attribute file cannot drift away from its key: BSO 2011
    // gives attribute EF A111.
    CDESKey::setAttributeEFID(CParvisClassicPersonalisationDesc::EF_DES_ATTRIBUTE_EFID + (m_efid & 0xFF));
}

void CParvisClassicDESKey::initializeEFID(unsigned int index)
{
    setEFID(bsoOfSlot(index));
    // This must follow setEFID, because the attribute identifier is computed from m_efid; the 0
    // has no effect.
    setAttributeEFID(0);
}

unsigned int CParvisClassicDESKey::getValueSize()
{
    // Converts bits to bytes: a size of 192 gives 24.
    return getSize() / 8;
}

unsigned int CParvisClassicDESKey::putKey()
{
    CBuffer key(0), data(0);
    getValue(key);
    creationData(m_efid, key, data);
    const unsigned int status = CParvisClassicKeyObjects::put(m_cardModule, data, 0);
    // creationData copied the key into data, so both buffers are wiped, whether or not the card
    // accepted the key.
    wipe(key);
    wipe(data);
    return status;
}

bool CParvisClassicDESKey::isBsoTaken()
{
    IPersonalisationDesc* profile = m_cardModule != nullptr ? m_cardModule->getPersoDesc() : nullptr;
    CLogicalCardView* view = profile != nullptr ? profile->getLogicalCardView() : nullptr;
    // Without a module, profile or view there is nothing to compare with, and the BSO counts as
    // free.
    if (view == nullptr)
        return false;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
    {
        // The key may already be listed in the view and must not collide with itself.
        if (object == this)
            continue;
        if (auto* des = dynamic_cast<CParvisClassicDESKey*>(object))
        {
            if (des->getEFID() == m_efid)
                return true;
        }
        else if (auto* rsa = dynamic_cast<CParvisClassicRSAPrivateKey*>(object))
        {
            // An RSA private key occupies two BSOs, one for the modulus and one for the exponent,
            // and either can be ours.
            if (rsa->getPrivateKeyModulusEfid() == m_efid || rsa->getPrivateKeyExponentEfid() == m_efid)
                return true;
        }
    }
    return false;
}

unsigned int CParvisClassicDESKey::createObjectValue()
{
    // The check comes before the directory is entered, so a collision ends the call without a card
    // command from here.
    if (isBsoTaken())
        return static_cast<unsigned int>(NTE_BAD_LEN);
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    status = putKey();
    // Once enter has succeeded, leave runs whatever putKey answered, and the caller gets putKey's
    // status.
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicDESKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CParvisClassicObjectFiles::access(isPrivate()));
}

unsigned int CParvisClassicDESKey::readObjectValue()
{
    // The key never leaves the card.
    return 0;
}

unsigned int CParvisClassicDESKey::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

unsigned int CParvisClassicDESKey::removeObject()
{
    // The sizes are reset before the card is reached, so they stay 0 even when the removal then
    // fails.
    setAttributSize(0);
    setValueSize(0);
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    m_cardModule->_deleteFile(m_attributeEfid);
    // The result of the whole removal is that of the key BSO; a BSO that is already gone counts as
    // success.
    status = CParvisClassicKeyObjects::remove(m_cardModule, m_efid);
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicDESKey::updateAttrib()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

unsigned int CParvisClassicDESKey::updateValue()
{
    // The new value goes into a BSO made as at creation.
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    // The old BSO has to go before putKey can make one under the same identifier. A missing BSO is
    // no obstacle, but any other failure stops here and leaves the new key unsent.
    status = CParvisClassicKeyObjects::remove(m_cardModule, m_efid);
    if (status == 0)
        status = putKey();
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

CCardObject* CParvisClassicDESKey::clone()
{
    CParvisClassicDESKey* copy = new CParvisClassicDESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicDESKey::getObjectDefaultSize()
{
    CBuffer label(0), id(0);
    getLabel(label);
    getID(id);
    // A label of 8 bytes and an identifier of 4 give 8 + 4 + 22 = 34.
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + 22);
}

void CParvisClassicDESKey::getAttributeInfoField(CBuffer& record)
{
    CDESKeyRecord::write(*this, record);
}

void CParvisClassicDESKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CDESKeyRecord::read(*this, attributes, pos);
}

unsigned int CParvisClassicDESKey::startCipher(const _MECHANISM_PARAM& mechanism)
{
    // Input left over from an earlier operation would otherwise be processed in front of the new
    // data.
    stage().workBuffer().Empty();
    switch (mechanism.mechanism)
    {
    case CKM_DES_ECB:
    case CKM_DES3_ECB:
        // ECB uses no vector, so the mechanism's parameter is not looked at.
        m_mode = MODE_ECB;
        return 0;
    case CKM_DES_CBC:
    case CKM_DES_CBC_PAD:
    case CKM_DES3_CBC:
    case CKM_DES3_CBC_PAD:
        break;
    default:
        return kMechanismInvalid;
    }
    m_mode = MODE_CBC;
    const bool des3 = mechanism.mechanism == CKM_DES3_CBC || mechanism.mechanism == CKM_DES3_CBC_PAD;
    const bool given = mechanism.pParameter != nullptr && mechanism.ulParameterLen == kBlock;
    // Without an 8-byte vector, triple DES goes ahead on the card's zero ICV, while single DES is
    // refused.
    if (!given)
        return des3 ? 0 : kMechanismParamInvalid;
    // The card chains from its own zero ICV: another vector would give a
    // wrong result, so it is refused.
    const unsigned char* iv = static_cast<const unsigned char*>(mechanism.pParameter);
    for (unsigned int i = 0; i < kBlock; ++i)
        if (iv[i] != 0)
            return kMechanismParamInvalid;
    return 0;
}

unsigned int CParvisClassicDESKey::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return startCipher(mechanism);
}

unsigned int CParvisClassicDESKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return startCipher(mechanism);
}

unsigned int CParvisClassicDESKey::_encryptBlock(const unsigned char* input, unsigned char* output,
                                                 unsigned int length)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    if (length == 0 || input == nullptr)
        return kBadLength;
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // CBC is selected for ECB too: with a zero ICV, the first block of a CBC result equals that
    // block's ECB encipherment.
    unsigned int status = card->_initdecipher(reference(), CLASSIC_ENCRYPTION_DES_CBC, nullptr);
    if (status != 0)
        return status;
    CBuffer result(0);
    if (m_mode == MODE_CBC)
    {
        status = card->_DESCBCEncipher(CBuffer(const_cast<unsigned char*>(input), static_cast<int>(length)),
                                       result);
        // The card's padding block makes the result longer: 16 bytes in must give 24 out, and
        // output needs room for all 24.
        if (status == 0 && result.GetLength() != static_cast<int>(length + kBlock))
            status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        if (status == 0 && output != nullptr)
            std::memcpy(output, result.GetLPBYTE(), length + kBlock);
        return status;
    }
    // Each block is a separate command, so no block influences the next. A trailing partial block
    // would be left out; encryptFinal refuses such lengths in ECB before calling.
    for (unsigned int at = 0; at + kBlock <= length && status == 0; at += kBlock)
    {
        status = card->_DESCBCEncipher(CBuffer(const_cast<unsigned char*>(input + at), kBlock), result);
        // The answer may also carry the card's padding, so more than 8 bytes are accepted and only
        // the first 8 are copied.
        if (status == 0 && result.GetLength() < static_cast<int>(kBlock))
            status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        if (status == 0 && output != nullptr)
            std::memcpy(output + at, result.GetLPBYTE(), kBlock);
    }
    return status;
}

unsigned int CParvisClassicDESKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                                 unsigned char** output, unsigned int* outputLength)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    if (inputLength == 0 || input == nullptr)
        return kBadLength;
    if (card == nullptr || outputLength == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = card->_initdecipher(reference(), CLASSIC_ENCRYPTION_DES_CBC, nullptr);
    if (status != 0)
        return status;
    CBuffer plain(0);
    if (m_mode == MODE_CBC)
    {
        status = card->_DESCBCDecipher(CBuffer(input, static_cast<int>(inputLength)), plain);
        // The card's padding 80 00 .. comes off.
        int end = plain.GetLength();
        // Scans back over the zeros to the 80 marker: a block 41 42 80 00 00 00 00 00 stops with
        // end = 3, and the marker is then cut off too, leaving 41 42.
        while (end > 0 && plain.GetLPBYTE()[end - 1] == 0x00)
            --end;
        // A result that is empty, all zeros or without the marker is reported as invalid data.
        if (status == 0 && (end == 0 || plain.GetLPBYTE()[end - 1] != 0x80))
            status = CKR_ENCRYPTED_DATA_INVALID;
        else if (status == 0)
            plain.SetLength(end - 1);
    }
    else
    {
        // The card chains its decipherment: ECB goes one block at a time.
        CBuffer block(0);
        for (unsigned int at = 0; at + kBlock <= inputLength && status == 0; at += kBlock)
        {
            status = card->_DESCBCDecipher(CBuffer(input + at, kBlock), block);
            if (status == 0 && block.GetLength() != static_cast<int>(kBlock))
                status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
            if (status == 0)
                plain += block;
        }
        wipe(block);
    }
    // Despite its type, output is the address of the byte buffer itself, and decryptFinal casts
    // its vector the same way. A caller passing a real pointer to a pointer would have that
    // pointer overwritten.
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    if (status == 0)
    {
        // A null buffer asks for the length only. The length is also reported when the buffer is
        // too small, so the caller can learn what is needed.
        if (out != nullptr && *outputLength < static_cast<unsigned int>(plain.GetLength()))
            status = ERROR_NOT_ENOUGH_MEMORY;
        else if (out != nullptr)
            std::memcpy(out, plain.GetLPBYTE(), static_cast<size_t>(plain.GetLength()));
        *outputLength = static_cast<unsigned int>(plain.GetLength());
    }
    wipe(plain);
    return status;
}

unsigned int CParvisClassicDESKey::encryptUpdate(unsigned char* data, unsigned int length, unsigned char*,
                                                 unsigned int* outLength)
{
    if (outLength == nullptr || (length != 0 && data == nullptr))
        return ERROR_INVALID_PARAMETER;
    hold(data, length);
    *outLength = 0;
    return 0;
}

unsigned int CParvisClassicDESKey::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                                 unsigned int* outLength)
{
    // Holding input does not depend on the direction, so decryption shares the code.
    return encryptUpdate(data, length, out, outLength);
}

unsigned int CParvisClassicDESKey::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                                unsigned int* outLength)
{
    if (outLength == nullptr || (length != 0 && data == nullptr))
        return ERROR_INVALID_PARAMETER;
    const bool padded = stage().paddingFlag() != 0;
    const unsigned int held = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    // Padding adds 1 to 8 bytes, so complete blocks gain another one: 13 held bytes become 16, and
    // 16 become 24.
    unsigned int plain = padded ? (held / kBlock + 1) * kBlock : held;
    if (m_mode == MODE_ECB && plain % kBlock != 0)
        return ERROR_BAD_LENGTH;
    if (plain == 0)
        return kBadLength;
    // In CBC the card's own block comes on top: 13 bytes with padding make 16 of plain text and
    // need 24 of output.
    const unsigned int needed = m_mode == MODE_CBC ? plain + kBlock : plain;
    // The size query and the refusal of a short buffer both come before hold. The caller can
    // therefore repeat the call with the same data without it being added twice.
    if (out == nullptr)
    {
        *outLength = needed;
        return 0;
    }
    if (*outLength < needed)
    {
        *outLength = needed;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    hold(data, length);
    if (padded)
        padHeld(kBlock);
    CBuffer& buffer = stage().workBuffer();
    const unsigned int status = _encryptBlock(buffer.GetLPBYTE(), out, plain);
    // The held input is dropped even when the card failed, so a retry must supply it again.
    consume(static_cast<unsigned int>(buffer.GetLength()));
    _encryptBlockFinal();
    if (status == 0)
        *outLength = needed;
    return status;
}

unsigned int CParvisClassicDESKey::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                                unsigned int* outLength)
{
    if (outLength == nullptr || (length != 0 && data == nullptr))
        return ERROR_INVALID_PARAMETER;
    const bool padded = stage().paddingFlag() != 0;
    const unsigned int available = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    // A CBC cryptogram holds at least one data block and the card's padding block, hence 16 bytes;
    // ECB needs 8.
    const unsigned int least = m_mode == MODE_CBC ? 2 * kBlock : kBlock;
    if (available % kBlock != 0 || available < least)
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // This is an upper bound, as removing the padding can shorten the result: 24 bytes of CBC
    // input are announced as 16.
    const unsigned int bound = m_mode == MODE_CBC ? available - kBlock : available;
    if (out == nullptr)
    {
        *outLength = bound;
        return 0;
    }
    if (*outLength < bound)
    {
        *outLength = bound;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    hold(data, length);
    CBuffer& buffer = stage().workBuffer();
    // The plain text is gathered here first, so the caller's buffer stays untouched if decryption
    // or the padding check fails.
    std::vector<unsigned char> plain(available);
    unsigned int produced = available;
    unsigned int status = _decryptBlock(buffer.GetLPBYTE(), available,
                                        reinterpret_cast<unsigned char**>(plain.data()), &produced);
    consume(static_cast<unsigned int>(buffer.GetLength()));
    // The card's 80 00 padding is already off in CBC; what is left to remove is the padding added
    // before encryption.
    if (status == 0 && padded)
    {
        // PKCS#5: k bytes of value k, k from 1 to 8.
        const unsigned int k = produced > 0 ? plain[produced - 1] : 0;
        // With 16 bytes produced and a last byte of 05, the last five must all be 05, and 11
        // remain. An empty result gives k = 0 and is refused.
        bool good = k >= 1 && k <= kBlock && k <= produced;
        for (unsigned int i = 0; good && i < k; ++i)
            good = plain[produced - 1 - i] == k;
        if (good)
            produced -= k;
        else
            status = CKR_ENCRYPTED_DATA_INVALID;
    }
    if (status == 0)
    {
        std::memcpy(out, plain.data(), produced);
        *outLength = produced;
    }
    // The local copy is wiped on failure as well, since it may hold part of the plain text.
    CUtils::SecureZeroMemory(plain.data(), static_cast<unsigned long>(plain.size()));
    _decryptBlockFinal();
    return status;
}

unsigned int CParvisClassicDESKey::_encryptBlockFinal()
{
    return 0;
}

unsigned int CParvisClassicDESKey::_decryptBlockFinal()
{
    return 0;
}

unsigned int CParvisClassicDESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    // There is nothing to prepare: _macBlock selects the key and starts from a zero chain on each
    // call.
    return 0;
}

unsigned int CParvisClassicDESKey::_macBlockFinal()
{
    return 0;
}

unsigned int CParvisClassicDESKey::_macBlock(const unsigned char* input, unsigned int length,
                                             unsigned char* out)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    // No padding is added here, so the caller must supply whole blocks.
    if (length == 0 || length % kBlock != 0 || input == nullptr)
        return kBadLength;
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = card->_initdecipher(reference(), CLASSIC_ENCRYPTION_DES_CBC, nullptr);
    if (status != 0)
        return status;
    unsigned char chain[kBlock] = {};
    CBuffer result(0);
    for (unsigned int at = 0; at < length && status == 0; at += kBlock)
    {
        unsigned char block[kBlock];
        for (unsigned int i = 0; i < kBlock; ++i)
            block[i] = static_cast<unsigned char>(input[at + i] ^ chain[i]);
        // The block already contains the previous result by XOR, so each command relies on the
        // card starting again from its zero ICV.
        status = card->_DESCBCEncipher(CBuffer(block, kBlock), result);
        if (status == 0 && result.GetLength() < static_cast<int>(kBlock))
            status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        if (status == 0)
            std::memcpy(chain, result.GetLPBYTE(), kBlock);
    }
    // The MAC is the last chain value: 24 bytes take three card commands, and the third result is
    // returned.
    if (status == 0 && out != nullptr)
        std::memcpy(out, chain, kBlock);
    return status;
}
