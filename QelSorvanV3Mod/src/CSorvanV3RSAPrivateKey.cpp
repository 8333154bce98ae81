/*
 * Runs RSA signature, decipherment, import and generation against a slot of the card's key store.
 * The two init methods send nothing: they record the algorithm in m_algorithm, so an init has to
 * come before its block call. The block call then sends the environment command and the data
 * command as one operation through withOneRetry, so a second attempt repeats both. For import,
 * importReady checks the components and putPrivateComponents encodes them for putValue. For
 * generation, generate sends the template and takes the public part back into the key.
 */
#include "CSorvanV3RSAPrivateKey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CKeyOperationState.h"
#include "SorvanV3KeyTemplates.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

using namespace SorvanV3KeyTemplates;

namespace
{

// The largest modulus accepted by getCryptoMechId is 256 bytes, so any plaintext fits with plenty
// of room.
const unsigned int kDecipherBufferSize = 4096;

// Tag, BER length and value as hexadecimal text.
CString tlv(const char* tag, const CString& value)
{
    // The value is text with two characters per byte, hence the halving: "010001" has 6 characters
    // and is 3 bytes long, so tag 81 gives 8103010001.
    return CString(tag) + CUtils::asBerLength(static_cast<unsigned int>(value.GetLength() / 2)) + value;
}

} // namespace

// PKCS#1 is the starting algorithm, so m_algorithm is defined even before the first init.
CSorvanV3RSAPrivateKey::CSorvanV3RSAPrivateKey(ICardModuleBase* module)
    : CSorvanV3PrivateKeyObject(module), m_algorithm(CSorvanV3Module::ALGO_RSA_PKCS1)
{
}

CSorvanV3RSAPrivateKey::~CSorvanV3RSAPrivateKey() {}

unsigned char CSorvanV3RSAPrivateKey::getCryptoMechId()
{
    // Each step of 256 bits above 1024 adds one to 08: 1536 bits give 8 + 512 / 256 = 0A, and 2048
    // give 0C. A size such as 1100 fails the remainder test and yields 00.
    const unsigned int bits = getSize();
    if (bits < 1024 || bits > 2048 || bits % 256 != 0)
        return 0x00;
    return static_cast<unsigned char>(8 + (bits - 1024) / 256);
}

unsigned int CSorvanV3RSAPrivateKey::readObjectValue()
{
    // Only the public part is filled in; the private components are not read back. The status is 0
    // whatever the helper finds, so it does not tell whether a modulus is present.
    P15KeySupport::readRsaPublicPart(*this);
    return 0;
}

void CSorvanV3RSAPrivateKey::manageGetId(CBuffer& id)
{
    // The modulus must already be set. The public half passes its modulus to the same function,
    // which is what gives both halves of a pair the same ID.
    modulusKeyId(m_modulus, id);
}

unsigned int CSorvanV3RSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // Every mechanism other than CKM_RSA_PKCS is recorded as raw, PSS included, because its block
    // arrives already padded.
    m_algorithm =
        mechanism.mechanism == CKM_RSA_PKCS ? CSorvanV3Module::ALGO_RSA_PKCS1 : CSorvanV3Module::ALGO_RSA_RAW;
    return 0;
}

unsigned int CSorvanV3RSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                                unsigned char** output, unsigned int* outputLength)
{
    CSorvanV3Module* card = module();
    if (card == nullptr || outputLength == nullptr || output == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The caller's buffer itself comes in output (see CPrivateKey).
    unsigned char* signature = reinterpret_cast<unsigned char*>(output);
    // The capacity is saved because the operation below may run twice, and the first run may have
    // overwritten *outputLength.
    const unsigned int room = *outputLength;
    const unsigned char reference = keyReference();
    // A prepared PSS block or an X.509 block is a raw private-key operation.
    const bool raw = stage().rsaSign().getPss() != nullptr || m_algorithm == CSorvanV3Module::ALGO_RSA_RAW;
    const unsigned char algorithm = m_algorithm;
    // With true, a refused signature is tried again only for a "user" sign credential. The
    // environment command sits inside the operation because the second attempt needs it set again
    // before the data.
    return withOneRetry(true,
                        [&]
                        {
                            *outputLength = room;
                            // The card calls take the address of this pointer, so each attempt
                            // starts with a fresh copy of the caller's buffer address.
                            unsigned char* out = signature;
                            if (raw)
                            {
                                // Signing a block that is already padded is the bare private-key
                                // operation, the same as a raw decipherment, so the decipher
                                // commands produce the signature.
                                unsigned int status = card->_initdecipher(reference, algorithm, 0, nullptr);
                                if (status == 0)
                                    status = card->_rsadecipher(input, inputLength, &out, outputLength);
                                return status;
                            }
                            unsigned int status = card->_initsign(reference, CSorvanV3Module::ALGO_RSA_PKCS1);
                            if (status == 0)
                                status = card->_sign(input, inputLength, &out, outputLength);
                            return status;
                        });
}

unsigned int CSorvanV3RSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // Unlike signing, OAEP has an algorithm of its own here, because the card undoes the padding.
    // What is neither PKCS#1 nor OAEP is deciphered raw.
    if (mechanism.mechanism == CKM_RSA_PKCS)
        m_algorithm = CSorvanV3Module::ALGO_RSA_PKCS1;
    else if (mechanism.mechanism == CKM_RSA_PKCS_OAEP)
        m_algorithm = CSorvanV3Module::ALGO_RSA_OAEP;
    else
        m_algorithm = CSorvanV3Module::ALGO_RSA_RAW;
    return 0;
}

unsigned int CSorvanV3RSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                                   unsigned char** output, unsigned int* outputLength)
{
    CSorvanV3Module* card = module();
    if (card == nullptr || outputLength == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // An RSA ciphertext is as long as the modulus, so a 2048-bit key needs at least 256 bytes;
    // less is refused before any command.
    if (input == nullptr || inputLength == 0 || inputLength < getSize() / 8)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    // The plaintext goes to a local buffer first, since its length is known only after the card
    // has answered and the caller's buffer may be too small.
    CharArray work(kDecipherBufferSize);
    unsigned int plainLength = 0;
    const unsigned char reference = keyReference();
    const unsigned char algorithm = m_algorithm;
    unsigned int status =
        withOneRetry(false,
                     [&]
                     {
                         // Reset on each attempt, because the card call uses this variable for
                         // both the capacity and the resulting length.
                         plainLength = kDecipherBufferSize;
                         unsigned char* out = work.data();
                         unsigned int result = card->_initdecipher(reference, algorithm, 0, nullptr);
                         if (result == 0)
                             result = card->_rsadecipher(input, inputLength, &out, &plainLength);
                         return result;
                     });
    if (status != 0)
        return status;
    // The caller's buffer itself comes in output (see CRSAPrivateKey::decryptFinal).
    unsigned char* plain = reinterpret_cast<unsigned char*>(output);
    // A null output asks for the length only. The card has already deciphered by then, so such a
    // query costs a full private-key operation.
    if (plain == nullptr)
    {
        *outputLength = plainLength;
    }
    else if (*outputLength >= plainLength)
    {
        // The whole caller's buffer is cleared first: 32 bytes of plaintext in a 256-byte buffer
        // leave 224 zero bytes behind them.
        std::memset(plain, 0, *outputLength);
        std::memcpy(plain, work.data(), plainLength);
        *outputLength = plainLength;
    }
    else
    {
        *outputLength = plainLength;
        // Nothing is copied in this case; *outputLength already holds the size to come back with.
        status = static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    CUtils::SecureZeroMemory(work.data(), static_cast<unsigned long>(work.size()));
    return status;
}

unsigned int CSorvanV3RSAPrivateKey::importReady()
{
    CBuffer parts[6];
    getModulus(parts[0]);
    getPrimeP(parts[1]);
    getPrimeQ(parts[2]);
    getExponentP(parts[3]);
    getExponentQ(parts[4]);
    getCoefficient(parts[5]);
    unsigned int status = 0;
    // The loop goes on after an empty part, so that all six copies are wiped, the primes and CRT
    // values among them.
    for (CBuffer& part : parts)
    {
        if (part.GetLength() == 0)
            status = CKR_TEMPLATE_INCOMPLETE;
        wipe(part);
    }
    return status;
}

unsigned int CSorvanV3RSAPrivateKey::putPrivateComponents()
{
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const size_t bits = getSize();
    // Tag order differs from the order in importReady: the coefficient (94) comes before the two
    // exponents (95 and 96). Each getter must stay next to its own tag.
    const struct
    {
        unsigned char tag;
        void (CRSAPrivateKey::*get)(CBuffer&);
    } fields[] = {{0x92, &CRSAPrivateKey::getPrimeP},
                  {0x93, &CRSAPrivateKey::getPrimeQ},
                  {0x94, &CRSAPrivateKey::getCoefficient},
                  {0x95, &CRSAPrivateKey::getExponentP},
                  {0x96, &CRSAPrivateKey::getExponentQ}};
    SecretBytes crt;
    for (const auto& field : fields)
    {
        CBuffer component(0);
        (this->*field.get)(component);
        // A CRT component is half as long as the modulus: 2048 / 16 gives a width of 128 bytes.
        appendPadded(crt.bytes, {field.tag}, component, bits / 16);
        // Wiped as soon as it is appended, so the separate copy of a component lives for one turn
        // of the loop.
        wipe(component);
    }
    CBuffer modulus(0);
    CBuffer exponent(0);
    getModulus(modulus);
    getPublicExponent(exponent);
    Bytes publicPart;
    // The modulus takes its full width, 2048 / 8 = 256 bytes.
    appendPadded(publicPart, {0x81}, modulus, bits / 8);
    appendPadded(publicPart, {0x82}, exponent, 0);
    SecretBytes value;
    // The private template 7F48 precedes the public one, 7F49, and both go to the card as a single
    // value.
    appendTlv(value.bytes, {0x7F, 0x48}, crt.bytes);
    appendTlv(value.bytes, {0x7F, 0x49}, publicPart);
    return putValue(value.bytes);
}

unsigned int CSorvanV3RSAPrivateKey::generate()
{
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CString fields;
    // A 2048-bit key in slot 3 starts as 80010C830103. With the exponent 010001 the field
    // 8103010001 follows, making 11 bytes in all, so the command data is
    // AC0B80010C8301038103010001.
    fields.Format("8001%02X8301%02X", getCryptoMechId(), keyReference());
    CBuffer exponent(0);
    getPublicExponent(exponent);
    // Without an exponent in the key the field is left out of the template.
    if (exponent.GetLength() > 0)
        fields += tlv("81", CUtils::HexToString(exponent.GetLPBYTE(),
                                                static_cast<unsigned int>(exponent.GetLength()), false));
    CBuffer cardExponent(0);
    CBuffer cardModulus(0);
    const unsigned int status =
        card->generateRsaAsymmetricKeyPair(tlv("AC", fields), cardExponent, cardModulus);
    if (status != 0)
        return status;
    // The key changes only after the card has succeeded. The exponent it returns replaces the one
    // that was requested.
    setPublicExponent(cardExponent);
    setModulus(cardModulus);
    return 0;
}
