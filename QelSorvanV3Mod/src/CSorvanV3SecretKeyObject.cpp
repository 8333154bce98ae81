/*
 * Stores AES and DES keys in the card's key store and enciphers and deciphers with them there; the
 * traits supply what differs between the two. An import creates the slot, then puts the value, and
 * deletes the slot if either step fails. An operation runs from init through block calls to a
 * final call. For CBC, init sets the card's environment and notes it in m_prepared; for ECB,
 * blocks sets it before each call. Both directions share m_iv and m_prepared, so starting one
 * operation discards the other.
 */
#include "CSorvanV3SecretKeyObject.h"

#include <cstring>
#include <memory>

#include "CSorvanV3AESKey.h"
#include "CSorvanV3DESKey.h"
#include "CSorvanV3Module.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3KeyTemplates.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

// A block call of no whole blocks.
const unsigned int kBadBlockLength = NTE_BAD_LEN;
const unsigned char kModeEcb = CSorvanV3Module::ALGO_SYMMETRIC_ECB;
const unsigned char kModeCbc = CSorvanV3Module::ALGO_SYMMETRIC_CBC;

} // namespace

unsigned char CSorvanV3AESKeyTraits::code(unsigned int bits)
{
    // 192 bits take the last branch, as would any size other than 128 and 256.
    return bits == 128 ? 0x05 : bits == 256 ? 0x07 : 0x06;
}

bool CSorvanV3AESKeyTraits::isEcb(unsigned int mechanism)
{
    return mechanism == CKM_AES_ECB;
}

bool CSorvanV3AESKeyTraits::isCbc(unsigned int mechanism)
{
    // The padded mechanism is handled as plain CBC: no padding is added or removed here, so the
    // data must already be whole blocks.
    return mechanism == CKM_AES_CBC || mechanism == CKM_AES_CBC_PAD;
}

unsigned char CSorvanV3DESKeyTraits::code(unsigned int bits)
{
    // The sizes count the parity bits: 64 for single DES, 128 for two-key triple DES, and 192
    // falls into the last branch.
    return bits == 64 ? 0x02 : bits == 128 ? 0x03 : 0x04;
}

bool CSorvanV3DESKeyTraits::isEcb(unsigned int mechanism)
{
    // Single and triple DES mechanisms are accepted alike; the size of the key, not the mechanism,
    // decides the type code.
    return mechanism == CKM_DES_ECB || mechanism == CKM_DES3_ECB;
}

bool CSorvanV3DESKeyTraits::isCbc(unsigned int mechanism)
{
    return mechanism == CKM_DES_CBC || mechanism == CKM_DES_CBC_PAD || mechanism == CKM_DES3_CBC ||
           mechanism == CKM_DES3_CBC_PAD;
}

// Both strings must stay fourteen bytes, 28 hexadecimal digits, because createKey writes their
// length as the fixed 0E.
template <class Key, class Traits>
const char* const CSorvanV3SecretKeyObject<Key, Traits>::PRIVATE_ACCESS = "0083008300810081008100830083";
template <class Key, class Traits>
const char* const CSorvanV3SecretKeyObject<Key, Traits>::PUBLIC_ACCESS = "0000000000000000000000000000";

template <class Key, class Traits>
CSorvanV3SecretKeyObject<Key, Traits>::CSorvanV3SecretKeyObject(ICardModuleBase* module)
    : CP15CardKey<Key, Traits>(module), m_mode(kModeEcb), m_hasIv(false), m_prepared(false)
{
    // Keys start out private, so createKey uses PRIVATE_ACCESS unless the attribute is changed
    // before the slot is made.
    this->m_attributes.setBool(CKA_PRIVATE, 1);
}

template <class Key, class Traits> CSorvanV3SecretKeyObject<Key, Traits>::~CSorvanV3SecretKeyObject()
{
    clearState();
}

template <class Key, class Traits> CSorvanV3Module* CSorvanV3SecretKeyObject<Key, Traits>::module()
{
    // The result is null when the module is of another type, which is why callers test it.
    return dynamic_cast<CSorvanV3Module*>(this->getICardModule());
}

template <class Key, class Traits> void CSorvanV3SecretKeyObject<Key, Traits>::clearState()
{
    m_prepared = false;
    m_hasIv = false;
    // The IV is overwritten before clear(), which only drops the elements and leaves their bytes
    // in memory.
    CUtils::SecureZeroMemory(m_iv.data(), static_cast<unsigned long>(m_iv.size()));
    m_iv.clear();
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::createKey()
{
    unsigned int status = 0;
    // A null card means the application could not be entered, and status then carries the reason.
    CSorvanV3Module* card = SorvanV3KeyTemplates::enterApplication(this->getICardModule(), status);
    if (card == nullptr)
        return status;
    CString creation;
    // The length 16 (22 bytes) covers 3 for the type, 3 for the reference and 2 + 14 for the
    // access conditions. It must change with any of these fields.
    creation.Format("A1168001%02X8301%02X860E%s", getCryptoMechId(), keyReference(),
                    this->isPrivate() ? PRIVATE_ACCESS : PUBLIC_ACCESS);
    return card->putKey(creation);
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::putValue()
{
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer value(0);
    this->getValue(value);
    std::unique_ptr<Algos::SecretKey> cipher(this->keyedCipher(Traits::cipher, static_cast<long>(bits())));
    // A zero block enciphered in software under the same key gives the check value.
    unsigned char check[Traits::blockLength] = {};
    unsigned char checkValue[Traits::blockLength] = {};
    // An empty value or a failing cipher ends the import here, before the value is sent, and the
    // copy of the key is wiped.
    if (value.GetLength() == 0 || !cipher || !cipher->setMode(Algos::SecretKey::ECB) ||
        cipher->encrypt(check, static_cast<long>(sizeof(check)), checkValue) <= 0)
    {
        SorvanV3KeyTemplates::wipe(value);
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    SorvanV3KeyTemplates::SecretBytes secret;
    secret.bytes.push_back(0x87);
    // One length byte is enough: the longest key, AES-256, has 32 bytes (20), well below the 128
    // where BER needs a longer form.
    secret.bytes.push_back(static_cast<unsigned char>(value.GetLength()));
    secret.bytes.insert(secret.bytes.end(), value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength());
    // Only the first three bytes of the enciphered block are sent. For AES-128 the whole value is
    // 2 + 16 + 2 + 3 = 23 bytes.
    secret.bytes.insert(secret.bytes.end(), {0x88, 0x03, checkValue[0], checkValue[1], checkValue[2]});
    SorvanV3KeyTemplates::wipe(value);
    return SorvanV3KeyTemplates::putValue(this->getICardModule(), getCryptoMechId(), keyReference(),
                                          secret.bytes);
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::createObjectValue()
{
    unsigned int status = createKey();
    if (status == 0)
        status = putValue();
    // The status of the clean-up is dropped, so the caller sees why the import failed and not how
    // the deletion went.
    if (status != 0)
        removeObject();
    return status;
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::removeObject()
{
    unsigned int status = 0;
    CSorvanV3Module* card = SorvanV3KeyTemplates::enterApplication(this->getICardModule(), status);
    if (card == nullptr)
        return status;
    // The key goes first and its directory entry second: if the card refuses the deletion, the
    // entry stays and the key is still listed.
    status = card->deleteCryptographicObject(getCryptoMechId(), keyReference());
    if (status != 0)
        return status;
    return Traits::updateDirectory(*this, false);
}

template <class Key, class Traits>
bool CSorvanV3SecretKeyObject<Key, Traits>::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    // Update and Delete are listed for every key, the others by its usage. A key that only
    // enciphers and deciphers gets Update, Delete, PsoDecipher and PsoEncipher.
    std::vector<P15KeySupport::Mode> modes = {P15KeySupport::Mode::Update, P15KeySupport::Mode::Delete};
    if (this->canDecrypt())
        modes.push_back(P15KeySupport::Mode::PsoDecipher);
    if (this->canEncrypt())
        modes.push_back(P15KeySupport::Mode::PsoEncipher);
    if (this->canSign())
        modes.push_back(P15KeySupport::Mode::InternalAuthentication);
    if (this->canVerify())
        modes.push_back(P15KeySupport::Mode::PsoVerify);
    return P15KeySupport::listedRules(this->getICardModule(), modes, this->isPrivate(), rules);
}

template <class Key, class Traits>
unsigned int CSorvanV3SecretKeyObject<Key, Traits>::init(bool encipher, const _MECHANISM_PARAM& mechanism)
{
    // Clearing first keeps the IV and the prepared flag of an earlier operation out of this one,
    // even when the mechanism is then refused.
    clearState();
    if (Traits::isEcb(mechanism.mechanism))
    {
        // No command is sent for ECB; m_prepared stays false, which tells blocks to set the
        // environment itself.
        m_mode = kModeEcb;
        return 0;
    }
    if (!Traits::isCbc(mechanism.mechanism))
        return CKR_MECHANISM_INVALID;
    m_mode = kModeCbc;
    if (mechanism.pParameter != nullptr)
    {
        // The IV must be exactly one block, 16 bytes for AES and 8 for DES. It is copied, so the
        // key does not depend on the caller's memory later.
        if (mechanism.ulParameterLen != Traits::blockLength)
            return CKR_MECHANISM_PARAM_INVALID;
        m_iv.assign(mechanism.pParameter, mechanism.pParameter + Traits::blockLength);
        m_hasIv = true;
    }
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    m_prepared = true;
    // Without a mechanism parameter the card call gets a null IV.
    const unsigned char* iv = m_hasIv ? m_iv.data() : nullptr;
    return encipher ? card->_initencipher(keyReference(), kModeCbc, Traits::aes, iv)
                    : card->_initdecipher(keyReference(), kModeCbc, Traits::aes, iv);
}

template <class Key, class Traits>
unsigned int CSorvanV3SecretKeyObject<Key, Traits>::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return init(true, mechanism);
}

template <class Key, class Traits>
unsigned int CSorvanV3SecretKeyObject<Key, Traits>::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return init(false, mechanism);
}

template <class Key, class Traits>
unsigned int CSorvanV3SecretKeyObject<Key, Traits>::blocks(bool encipher, const unsigned char* input,
                                                           unsigned char* output, unsigned int length)
{
    if (length == 0 || length % 8 != 0 || input == nullptr)
        return kBadBlockLength;
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (!m_prepared)
    {
        // ECB: the environment before every block call.
        const unsigned int status = encipher
                                        ? card->_initencipher(keyReference(), kModeEcb, Traits::aes, nullptr)
                                        : card->_initdecipher(keyReference(), kModeEcb, Traits::aes, nullptr);
        if (status != 0)
            return status;
    }
    // The result passes through a separate buffer, so input and output may be the same memory, and
    // the output is left untouched when the card reports an error.
    std::vector<unsigned char> work(length);
    // Tells the card call whether init has already set the environment, as it does for CBC.
    const short prepared = m_prepared ? 1 : 0;
    const unsigned int status = encipher ? card->_encryptBlock(input, work.data(), length, 0, prepared)
                                         : card->_decryptBlock(input, work.data(), length, 0, prepared);
    if (status == 0 && output != nullptr)
        std::memcpy(output, work.data(), length);
    // Wiped after failures too, since after a decipherment the buffer holds plaintext.
    CUtils::SecureZeroMemory(work.data(), static_cast<unsigned long>(work.size()));
    return status;
}

template <class Key, class Traits>
unsigned int CSorvanV3SecretKeyObject<Key, Traits>::_encryptBlock(const unsigned char* input,
                                                                  unsigned char* output, unsigned int length)
{
    return blocks(true, input, output, length);
}

template <class Key, class Traits>
unsigned int
CSorvanV3SecretKeyObject<Key, Traits>::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                                     unsigned char** output, unsigned int* outputLength)
{
    // The caller's buffer itself comes in output (see CSecretKey).
    const unsigned int status = blocks(false, input, reinterpret_cast<unsigned char*>(output), inputLength);
    // A block cipher returns as many bytes as it takes, so the length is that of the input, with
    // any padding still included.
    if (outputLength != nullptr)
        *outputLength = inputLength;
    return status;
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::_encryptBlockFinal()
{
    // Nothing is sent to the card and no data is held back, since blocks are processed as they
    // come; only the IV and the prepared flag are dropped.
    clearState();
    return 0;
}

template <class Key, class Traits> unsigned int CSorvanV3SecretKeyObject<Key, Traits>::_decryptBlockFinal()
{
    clearState();
    return 0;
}

// The template bodies are in this .cpp, so other sources can link only to the instantiations named
// here. A further key type needs its own line.
template class CSorvanV3SecretKeyObject<CSorvanV3AESKey, CSorvanV3AESKeyTraits>;
template class CSorvanV3SecretKeyObject<CSorvanV3DESKey, CSorvanV3DESKeyTraits>;
