/*
 * Signs and decrypts with an RSA private key that stays on the card. The init methods choose
 * between PKCS #1 padding and raw blocks through m_padded, which the block methods then read, so
 * init has to come first. The block methods build a full modulus-sized block here, have the module
 * select this key's slot, and let the card do the RSA operation. Padding is added and removed on
 * this side.
 */
#include "module/CTestRsaKey.h"

#include <string.h>

#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"

namespace
{

// Three fixed bytes and at least eight of padding: a 256-byte block holds up to 245 bytes of data.
const unsigned int kMinimumPadding = 11;

} // namespace

CTestRsaKey::CTestRsaKey(CTestCardModule* module) : CRSAPrivateKey(module), m_module(module) {}

CTestRsaKey::~CTestRsaKey() {}

CCardObject* CTestRsaKey::clone()
{
    CTestRsaKey* copy = new CTestRsaKey(m_module);
    copy->copyObject(this);
    return copy;
}

unsigned int CTestRsaKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    m_padded = mechanism.mechanism == CKM_RSA_X_509 ? 0 : 1;
    return 0;
}

unsigned int CTestRsaKey::_signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                     unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    const unsigned int size = getBlockLength();
    if (size == 0 || inputLength > size)
        return kBadLength;
    // As the product's modules answer a PKCS #1 input the block cannot hold.
    if (m_padded && inputLength + kMinimumPadding > size)
        return CKR_DATA_LEN_RANGE;
    std::vector<unsigned char> block(size, 0);
    if (m_padded)
    {
        // PKCS #1 block type 1: 00 01 FF .. FF 00 data.
        block[1] = 0x01;
        // With a 256-byte block and 51 bytes of input, 202 bytes of FF fill offsets 2 to 203.
        // Offset 204 keeps its zero as the separator, and the data starts at 205.
        memset(block.data() + 2, 0xFF, size - inputLength - 3);
    }
    memcpy(block.data() + size - inputLength, input, inputLength);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    unsigned int length = size;
    // The key is selected before the operation because the card works with its current key; if
    // that fails, nothing is signed.
    unsigned int status = m_module->selectKey(this);
    if (status == 0)
        status = m_module->_sign(block.data(), size, reinterpret_cast<unsigned char**>(out), &length);
    *outputLength = status == 0 ? length : 0;
    return status;
}

unsigned int CTestRsaKey::_signBlockFinal()
{
    return 0;
}

unsigned int CTestRsaKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    m_padded = mechanism.mechanism == CKM_RSA_X_509 ? 0 : 1;
    return 0;
}

unsigned int CTestRsaKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                        unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    const unsigned int size = getBlockLength();
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    // A length query needs no card: the block is the most there can be.
    if (out == nullptr)
    {
        *outputLength = m_padded ? size - kMinimumPadding : size;
        return 0;
    }
    if (size == 0 || inputLength > size)
        return kBadLength;
    std::vector<unsigned char> cryptogram(size, 0);
    // A shorter cryptogram is aligned to the right, so the leading zeros keep its numeric value.
    memcpy(cryptogram.data() + size - inputLength, input, inputLength);
    std::vector<unsigned char> plain(size, 0);
    unsigned int length = size;
    unsigned int status = m_module->selectKey(this);
    if (status == 0)
        status = m_module->_rsadecipher(cryptogram.data(), size,
                                        reinterpret_cast<unsigned char**>(plain.data()), &length);
    // The padding check below needs the whole block, so a shorter answer is an error.
    if (status == 0 && length != size)
        status = kBadLength;
    unsigned int start = 0;
    if (status == 0 && m_padded)
    {
        // PKCS #1 block type 2: 00 02, at least eight non-zero bytes, 00, data.
        unsigned int zero = 2;
        while (zero < size && plain[zero] != 0)
            ++zero;
        // The search starts at offset 2, so eight non-zero bytes put the separator at offset 10 or
        // later; reaching size means there is none.
        if (size < 11 || plain[0] != 0x00 || plain[1] != 0x02 || zero < 10 || zero >= size)
            status = CKR_ENCRYPTED_DATA_INVALID;
        start = zero + 1;
    }
    if (status == 0)
    {
        const unsigned int message = size - start;
        // A buffer that is too small gets the needed length and no plaintext.
        if (*outputLength < message)
        {
            *outputLength = message;
            status = ERROR_NOT_ENOUGH_MEMORY;
        }
        else
        {
            memcpy(out, plain.data() + start, message);
            *outputLength = message;
        }
    }
    // Failures after the card call go through status and not an early return, so the plaintext is
    // wiped on those paths too.
    CUtils::SecureZeroMemory(plain.data(), static_cast<unsigned long>(plain.size()));
    return status;
}

unsigned int CTestRsaKey::_decryptBlockFinal()
{
    return 0;
}
