/*
 * Puts DES keys on the card and lets the card encipher, decipher and MAC with them. Creation makes
 * a key EF, selects it and sends the key block. Cipher calls run in the order init, block, final
 * and share m_iv, m_hasIv and m_multiPart: with ECB each block call is a card operation of its
 * own, while CBC enters the DF at init and stays there until final. A MAC enters the DF at init
 * and leaves it at the end of the block call, with the chaining done on the host.
 */
#include "CSorvanDESKey.h"

#include <cstring>
#include <memory>
#include <vector>

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CDESKeyRecord.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

const unsigned int kBlock = 8;
const unsigned int kCheckValue = 3;
// Size in bits of the key EF made when the object has neither a size nor a key value.
const unsigned int kEmptyKeyBits = 64;

// The length test keeps an empty buffer's pointer from being used at all.
void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

// The PAD mechanisms count as plain CBC here: no padding is added or removed, and runCipher takes
// whole blocks only.
bool isCbc(unsigned int mechanism)
{
    return mechanism == CKM_DES_CBC || mechanism == CKM_DES_CBC_PAD || mechanism == CKM_DES3_CBC ||
           mechanism == CKM_DES3_CBC_PAD;
}

} // namespace

CSorvanDESKey::CSorvanDESKey(ICardModuleBase* module)
    : CDESKey(module), m_mode(SV22_CIPHER_DES_ECB), m_iv{}, m_hasIv(false), m_multiPart(false)
{
    // Keys start as private token objects. CSorvanObjectFactory replaces the visibility with that
    // of the list the entry came from.
    setPrivate(1);
    setToken(1);
}

// m_iv outlives the operation that set it, so it is cleared with the object.
CSorvanDESKey::~CSorvanDESKey()
{
    CUtils::SecureZeroMemory(m_iv, sizeof(m_iv));
}

// Depends on isPrivate(), so visibility comes first: private index 2 gives 0x4002 and 0x4102,
// public index 2 gives 0x7002 and 0x7102. An index of 0x100 or more would run into the attribute
// range.
void CSorvanDESKey::initializeEFID(unsigned int index)
{
    const bool hidden = isPrivate();
    setEFID((hidden ? PRIVATE_VALUE_EFID : PUBLIC_VALUE_EFID) + index);
    setAttributeEFID((hidden ? PRIVATE_ATTRIBUTE_EFID : PUBLIC_ATTRIBUTE_EFID) + index);
}

// getSize() counts bits for a DES key, so 192 becomes 24 bytes.
unsigned int CSorvanDESKey::getValueSize()
{
    return getSize() / 8;
}

unsigned int CSorvanDESKey::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

void CSorvanDESKey::getValueFormated(CBuffer& value)
{
    CBuffer key(0);
    getValue(key);
    // The parts below are appended, so earlier content of the caller's buffer has to go first.
    value.Empty();
    if (!isToken())
    {
        value += key;
        wipe(key);
        return;
    }
    formatKeyRecord(key.GetLPBYTE(), static_cast<unsigned int>(key.GetLength()), value);
    wipe(key);
}

// A 16-byte key gives 80 10, the 16 key bytes, 03 and 3 check bytes: 22 bytes in all. The length
// field is one byte, so n must stay below 256.
void CSorvanDESKey::formatKeyRecord(const unsigned char* key, unsigned int n, CBuffer& record)
{
    unsigned char check[kBlock] = {};
    // SecretKey takes its size in bits: 16 key bytes ask for 128, 24 for 192.
    std::unique_ptr<Algos::SecretKey> cipher(Algos::SecretKey::getInstance("des", static_cast<long>(n * 8)));
    const unsigned char zeros[kBlock] = {};
    if (cipher != nullptr && cipher->init(key, static_cast<long>(n)))
        cipher->encrypt(zeros, kBlock, check);
    record += static_cast<unsigned char>(0x80);
    record += static_cast<unsigned char>(n);
    record += CBuffer(key, static_cast<int>(n));
    record += static_cast<unsigned char>(kCheckValue);
    record += CBuffer(check, static_cast<int>(kCheckValue));
    CUtils::SecureZeroMemory(check, sizeof(check));
}

// Sends the key block to the card. createObjectValue selects the key EF before the call, and no
// file identifier is passed here.
unsigned int CSorvanDESKey::putKey()
{
    CSv22CmdBuilder* builder = dynamic_cast<CSv22CmdBuilder*>(m_cardModule->getApduBuilder());
    IReader* reader = m_cardModule->getReader();
    // Without the builder nothing can be written: no success is claimed.
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer block(0);
    getValueFormated(block);
    builder->SetDefaultClassId(0x80);
    CAPDUCommand command =
        builder->PutKeyRecord(0x00, 0x00, block.GetLPBYTE(), static_cast<unsigned int>(block.GetLength()));
    // The command now carries the key block, so this copy can go before transmission; the command
    // itself is wiped once it has been sent.
    wipe(block);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(command, data, status, 0x80, false, true);
    wipe(command);
    // A transport error wins over the status word, which is only analysed when the exchange itself
    // worked.
    return result != 0 ? result : m_cardModule->analyseSW(status);
}

// Creates the key EF and loads the key. With a size, the order is create, select, PUT KEY; without
// size and key, an EF of kEmptyKeyBits is created and no key is sent. Once the DF has been
// entered, both branches end by going back to the parent.
unsigned int CSorvanDESKey::createObjectValue()
{
    const unsigned int entered = changeDF();
    const CString access(isPrivate() ? "21212121212121FF" : "00000000000000FF");
    CBuffer key(0);
    getValue(key);
    // An object without a size takes it from its key, in bits: 16 key bytes give 128. This happens
    // before the DF status is checked, so the size is set even when entering failed.
    if (getSize() == 0)
        setSize(static_cast<unsigned int>(key.GetLength()) * 8);
    wipe(key);
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    if (getSize() != 0)
    {
        status = m_cardModule->_createFile(CSorvanObjectStorage::DES_KEY_FILE, m_efid, getSize(), access);
        if (status == 0)
        {
            status = m_cardModule->_selectFile(m_efid);
            if (status == 0)
                status = putKey();
            // Without this, a failed selection or PUT KEY would leave a key EF with no usable key,
            // and it would occupy the EFID at the next creation.
            if (status != 0)
                m_cardModule->_deleteFile(m_efid);
        }
    }
    else
    {
        status = m_cardModule->_createFile(CSorvanObjectStorage::DES_KEY_FILE, m_efid, kEmptyKeyBits, access);
    }
    // The result of leaving the DF is not looked at, so the caller gets the status of the creation
    // or key load.
    m_cardModule->_selectParent();
    return status;
}

unsigned int CSorvanDESKey::createFileAttrib()
{
    // The access conditions come from the Sorvan module itself, so the cast is checked before any
    // card traffic.
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(card, CSorvanObjectStorage::dfOf(isPrivate()), *this, record,
                                              isPrivate() ? card->getFileACPin() : card->getFileACAlw());
}

unsigned int CSorvanDESKey::readObjectValue()
{
    // The key value cannot be read back.
    return 0;
}

unsigned int CSorvanDESKey::readFileAttrib()
{
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanDESKey::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanDESKey::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record);
}

// Replaces the key by deleting its EF and creating it anew under the same m_efid, which is why the
// deletion has to succeed first. The DF is left in between because createObjectValue enters it
// again by itself.
unsigned int CSorvanDESKey::updateValue()
{
    unsigned int status = changeDF();
    if (status != 0)
        return status;
    status = m_cardModule->_deleteFile(m_efid);
    m_cardModule->_selectParent();
    // The new key goes into a key file made as at creation.
    return status != 0 ? status : createObjectValue();
}

CCardObject* CSorvanDESKey::clone()
{
    CSorvanDESKey* copy = new CSorvanDESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// An estimate from the label and ID lengths plus a fixed 22 bytes: a 10-byte label and a 4-byte ID
// give 36.
unsigned int CSorvanDESKey::getObjectDefaultSize()
{
    CBuffer label(0), id(0);
    getLabel(label);
    getID(id);
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + 22);
}

void CSorvanDESKey::getAttributeInfoField(CBuffer& record)
{
    CDESKeyRecord::write(*this, record);
}

void CSorvanDESKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CDESKeyRecord::read(*this, attributes, pos);
}

// Chooses between the two ways runCipher works. ECB only records its state and sends nothing to
// the card; CBC checks the initial value, enters the DF and starts the card's chain.
unsigned int CSorvanDESKey::startCipher(const _MECHANISM_PARAM& mechanism, bool encrypt)
{
    // Both flags are reset before any check. A CBC run that never reached its final call would
    // otherwise send a following ECB call down the chained path, or hand it an old initial value.
    m_multiPart = false;
    m_hasIv = false;
    if (mechanism.mechanism == CKM_DES_ECB || mechanism.mechanism == CKM_DES3_ECB)
    {
        m_mode = SV22_CIPHER_DES_ECB;
        return 0;
    }
    if (!isCbc(mechanism.mechanism))
        return kMechanismInvalid;
    m_mode = SV22_CIPHER_DES_CBC;
    // No pointer and no length is accepted and means no initial value; the card then gets a null
    // pointer. Anything else must be a pointer with exactly 8 bytes, so a null pointer with length
    // 8 or a pointer with length 0 is refused.
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
    {
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != kBlock)
            return kMechanismParamInvalid;
        std::memcpy(m_iv, mechanism.pParameter, kBlock);
        m_hasIv = true;
    }
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The card keeps the chain: its DF stays selected until the final hook.
    m_multiPart = true;
    const unsigned int entered = changeDF();
    if (entered != 0)
        return entered;
    unsigned char* iv = m_hasIv ? m_iv : nullptr;
    return encrypt ? card->_initencipher(m_efid, SV22_CIPHER_DES_CBC, iv)
                   : card->_initdecipher(m_efid, SV22_CIPHER_DES_CBC, iv);
}

// Processes whole blocks in either direction: 16 bytes pass, while 0 or 12 return kBadLength
// before the card is involved.
unsigned int CSorvanDESKey::runCipher(const unsigned char* input, unsigned char* output, unsigned int length,
                                      bool encrypt)
{
    if (length == 0 || length % kBlock != 0)
        return kBadLength;
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The card writes into this buffer first, so the caller's output changes only on success and
    // may be the same memory as the input.
    std::vector<unsigned char> result(length);
    unsigned int status = 0;
    if (m_multiPart)
    {
        // The DF and the chain were set up by startCipher, so there is no selection here;
        // selecting a DF between the parts would break into the running chain. The last argument
        // is 1 inside a chain and 0 for the complete ECB operation below.
        status = encrypt ? card->_encryptBlock(input, result.data(), length, 0, 1)
                         : card->_decryptBlock(input, result.data(), length, 0, 1);
    }
    else
    {
        // Each ECB call is one complete card operation.
        status = changeDF();
        if (status != 0)
            return status;
        unsigned char* iv = m_hasIv ? m_iv : nullptr;
        status = encrypt ? card->_initencipher(m_efid, SV22_CIPHER_DES_ECB, iv)
                         : card->_initdecipher(m_efid, SV22_CIPHER_DES_ECB, iv);
        if (status == 0)
            status = encrypt ? card->_encryptBlock(input, result.data(), length, 0, 0)
                             : card->_decryptBlock(input, result.data(), length, 0, 0);
        // Reached after a failed init as well, so an ECB call that entered the DF leaves it in
        // every case.
        card->_selectParent();
    }
    if (status == 0 && output != nullptr)
        std::memcpy(output, result.data(), length);
    // After deciphering this buffer holds plaintext, so it is cleared whether or not the call
    // succeeded.
    CUtils::SecureZeroMemory(result.data(), static_cast<unsigned long>(result.size()));
    return status;
}

unsigned int CSorvanDESKey::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return startCipher(mechanism, true);
}

unsigned int CSorvanDESKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return startCipher(mechanism, false);
}

unsigned int CSorvanDESKey::_encryptBlock(const unsigned char* input, unsigned char* output,
                                          unsigned int length)
{
    return runCipher(input, output, length, true);
}

unsigned int CSorvanDESKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength)
{
    const unsigned int status =
        runCipher(input, reinterpret_cast<unsigned char*>(output), inputLength, false);
    if (status == 0 && outputLength != nullptr)
        *outputLength = inputLength;
    return status;
}

// Only a chained run still has its DF selected. An ECB call has already left it in runCipher, and
// a second step to the parent would move one level too far. Clearing m_multiPart makes a repeated
// final call harmless.
unsigned int CSorvanDESKey::_encryptBlockFinal()
{
    if (m_multiPart)
        m_cardModule->_selectParent();
    m_multiPart = false;
    return 0;
}

unsigned int CSorvanDESKey::_decryptBlockFinal()
{
    return _encryptBlockFinal();
}

unsigned int CSorvanDESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    // A MAC mechanism carries no initial value: one left by an earlier CBC
    // cipher of this key would make the MAC depend on that operation.
    m_hasIv = false;
    return changeDF();
}

// Computes a CBC MAC over whole blocks. It expects the DF entered by _macBlockInit and leaves it
// at the end, so each message needs its own init.
unsigned int CSorvanDESKey::_macBlock(const unsigned char* input, unsigned int length, unsigned char* out)
{
    if (length == 0 || length % kBlock != 0)
        return kBadLength;
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The chain runs on the host over one-block MACs of the card.
    unsigned char block[kBlock];
    unsigned char mac[kBlock] = {};
    std::memcpy(block, input, kBlock);
    unsigned int status = 0;
    for (unsigned int done = 0; done < length; done += kBlock)
    {
        // The first block goes in as it is; each later one is XORed with the previous MAC. For 16
        // bytes the card MACs bytes 0 to 7, then bytes 8 to 15 XOR that result, and the second MAC
        // is the answer.
        if (done != 0)
            for (unsigned int i = 0; i < kBlock; ++i)
                block[i] = static_cast<unsigned char>(input[done + i] ^ mac[i]);
        // Started anew for each block, since the link between blocks is already in the XOR above.
        status = card->_initmac(m_efid, SV22_MAC_DES_CBC, m_hasIv ? m_iv : nullptr);
        if (status == 0)
            status = card->_computeMacFinal(block, kBlock, mac);
        if (status != 0)
            break;
    }
    card->_selectParent();
    if (status == 0 && out != nullptr)
        std::memcpy(out, mac, kBlock);
    CUtils::SecureZeroMemory(block, sizeof(block));
    return status;
}

// The DF was already left at the end of _macBlock, so nothing remains to be undone.
unsigned int CSorvanDESKey::_macBlockFinal()
{
    return 0;
}
