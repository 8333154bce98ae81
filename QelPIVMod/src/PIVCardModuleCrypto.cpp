// The PIV module's card operations: GENERAL AUTHENTICATE for signatures,
// RSA decipherment, key agreement and challenges, the card-side symmetric
// operations, and the mechanisms the token announces.
#include <algorithm>
#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"

#include "CardModule/ModuleHelpers.h"
#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

using PIVTlv::Bytes;

namespace
{

// Tags of the GENERAL AUTHENTICATE template. 82 serves both ways: empty in a command it asks for a
// result, filled in the answer it carries that result. 81 holds the data for a signature or RSA
// decipherment, 85 the point for a key agreement.
const unsigned int TAG_TEMPLATE = 0x7C;
const unsigned int TAG_CHALLENGE = 0x81;
const unsigned int TAG_RESPONSE = 0x82;
const unsigned int TAG_EXPONENTIATION = 0x85;
const unsigned char NO_GET_RESPONSE_CLASS = 0x00;
// PERFORM SECURITY OPERATION carries at most this much data a command.
const size_t PSO_PIECE = 248;

// 7C { 82 00, <tag> <input> }: the card is asked for its response to the input.
Bytes dynamicAuthenticationTemplate(unsigned int tag, const unsigned char* input, size_t length)
{
    // The empty 82 goes before the input element. With tag 81 and input AA BB, inner is 82 00 81
    // 02 AA BB, six bytes, and the result is 7C 06 82 00 81 02 AA BB.
    Bytes inner{static_cast<unsigned char>(TAG_RESPONSE), 0x00};
    PIVTlv::appendElement(inner, tag, input, length);
    Bytes out = PIVTlv::element(TAG_TEMPLATE, inner.data(), inner.size());
    // The input may be data to decipher or sign, so this working copy is erased. The returned copy
    // is the caller's to wipe, as generalAuthenticate does.
    PIVTlv::wipe(inner);
    return out;
}

// Hands a result over under the card operations' rule: a null output asks
// for the length; a capacity that is given must hold the whole result.
unsigned int deliver(const unsigned char* value, uint32_t length, unsigned char* output,
                     unsigned int* outputLength)
{
    // The length pointer is required even when only the length is asked for, because each way out
    // below writes through it.
    if (outputLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (output != nullptr)
    {
        // A capacity of 128 for a 256-byte result copies nothing, sets *outputLength to 256 and
        // fails, so the caller can allocate and repeat the call. A partial result is not handed
        // over.
        if (*outputLength != 0 && *outputLength < length)
        {
            *outputLength = length;
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        // An empty result may come with a pointer that memcpy must not be given, so the copy is
        // skipped and only the length 0 is reported.
        if (length != 0)
            memcpy(output, value, length);
    }
    *outputLength = length;
    return 0;
}

} // namespace

// Rows are announced in this order. RSA and EC sizes are in bits, AES sizes in bytes (16 to 32),
// and digests have no key, hence 0. CKF_HW stands on the RSA and EC rows only. Keep
// SUPPORTED_MECHANISM_COUNT equal to the number of rows: with too few initialisers the compiler
// fills the rest with zeros, and type 0 is CKM_RSA_PKCS_KEY_PAIR_GEN, which would then be listed
// twice.
const PIVCardModule::MechanismRow PIVCardModule::cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_X_509, 1024, 2048,
     CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_VERIFY_RECOVER},
    {CKM_RSA_PKCS, 1024, 2048,
     CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_SIGN_RECOVER | CKF_VERIFY | CKF_VERIFY_RECOVER},
    {CKM_MD2_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_MD5_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_RIPEMD128_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_RIPEMD160_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA384_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA512_RSA_PKCS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_RSA_PKCS_PSS, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
    {CKM_MD2, 0, 0, CKF_DIGEST},
    {CKM_MD5, 0, 0, CKF_DIGEST},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
    {CKM_SHA384, 0, 0, CKF_DIGEST},
    {CKM_SHA512, 0, 0, CKF_DIGEST},
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 1024, CKF_GENERATE},
    {CKM_RC4_KEY_GEN, 40, 128, CKF_GENERATE},
    {CKM_RC2_KEY_GEN, 40, 128, CKF_GENERATE},
    {CKM_DES_KEY_GEN, 64, 64, CKF_GENERATE},
    {CKM_DES2_KEY_GEN, 128, 128, CKF_GENERATE},
    {CKM_DES3_KEY_GEN, 192, 192, CKF_GENERATE},
    {CKM_AES_KEY_GEN, 16, 32, CKF_GENERATE},
    {CKM_RC4, 40, 128, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_ECB, 40, 128, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_CBC, 40, 128, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_CBC_PAD, 0, 128, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_MAC_GENERAL, 0, 128, CKF_SIGN | CKF_VERIFY},
    {CKM_RC2_MAC, 8, 1024, CKF_SIGN | CKF_VERIFY},
    {CKM_DES_MAC_GENERAL, 64, 64, CKF_SIGN | CKF_VERIFY},
    {CKM_DES_MAC, 64, 64, CKF_SIGN | CKF_VERIFY},
    {CKM_DES3_MAC_GENERAL, 192, 192, CKF_SIGN | CKF_VERIFY},
    {CKM_DES3_MAC, 192, 192, CKF_SIGN | CKF_VERIFY},
    {CKM_DES_ECB, 64, 64, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES_CBC, 64, 64, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES_CBC_PAD, 64, 64, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_ECB, 192, 192, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_CBC, 192, 192, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_CBC_PAD, 192, 192, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_ECB, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC_PAD, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_MAC_GENERAL, 16, 32, CKF_SIGN | CKF_VERIFY},
    {CKM_AES_MAC, 16, 32, CKF_SIGN | CKF_VERIFY},
    // CKF_GENERATE, not CKF_GENERATE_KEY_PAIR, on the EC pair row: the
    // table is what the token has always announced.
    {CKM_EC_KEY_PAIR_GEN, 224, 384, CKF_HW | CKF_GENERATE | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS},
    {CKM_ECDSA, 224, 384, CKF_HW | CKF_SIGN | CKF_VERIFY | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS},
    {CKM_ECDSA_SHA1, 224, 384, CKF_HW | CKF_SIGN | CKF_VERIFY | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS},
    {CKM_ECDH1_DERIVE, 224, 384, CKF_HW | CKF_DERIVE | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS},
    {CKM_ECDH1_COFACTOR_DERIVE, 224, 384, CKF_HW | CKF_DERIVE | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS},
};

// Agrees with the CKM_RSA_PKCS_PSS row of the mechanism table; change the two together.
short PIVCardModule::isRSAPSSSupported()
{
    return 1;
}

// The key specification is ignored, so signature and exchange keys get the same answer.
unsigned int PIVCardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    return answerKeySizes(sizes, 1024, 1024, 2048, 64);
}

// Follows the two-call habit of Cryptoki: a null list asks for the count, and a second call fills
// the caller's array.
unsigned int PIVCardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    if (count == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (mechanisms == nullptr)
    {
        *count = SUPPORTED_MECHANISM_COUNT;
        return 0;
    }
    // A list that is too short is left untouched. With room for 10, *count becomes 51 and the call
    // fails, which tells the caller the size to come back with.
    if (*count < SUPPORTED_MECHANISM_COUNT)
    {
        *count = SUPPORTED_MECHANISM_COUNT;
        return ERROR_OUTOFMEMORY;
    }
    *count = SUPPORTED_MECHANISM_COUNT;
    for (unsigned int i = 0; i < SUPPORTED_MECHANISM_COUNT; ++i)
        mechanisms[i] = cSupportedMechanisms[i].type;
    return 0;
}

// A linear search of the same table that _getSupportedMechanisms lists, so each announced type has
// an answer here.
unsigned int PIVCardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    for (const MechanismRow& row : cSupportedMechanisms)
    {
        if (row.type != mechanism)
            continue;
        // Tested only after a match: an unknown mechanism gives CKR_MECHANISM_INVALID even when
        // info is null.
        if (info == nullptr)
            return SCARD_E_INVALID_PARAMETER;
        info->ulMinKeySize = row.minKeySize;
        info->ulMaxKeySize = row.maxKeySize;
        info->flags = row.flags;
        return 0;
    }
    return CKR_MECHANISM_INVALID;
}

// Sends nothing to the card. It records the key reference and algorithm that the next _sign or
// _rsadecipher will use, so it must run first; the values stay until another _initsign or
// _initdecipher replaces them.
unsigned int PIVCardModule::_initsign(unsigned char keyReference, PIVSignatureAlgorithm algorithm)
{
    m_gaKeyReference = keyReference;
    m_gaAlgorithm = algorithm;
    return 0;
}

unsigned int PIVCardModule::_initdecipher(unsigned char keyReference, AlgoId algorithm, unsigned char*)
{
    // These are the same two fields _initsign writes. Preparing a decipherment therefore discards
    // a prepared signature, and the two cannot be interleaved.
    m_gaKeyReference = keyReference;
    m_gaAlgorithm = static_cast<unsigned char>(algorithm);
    return 0;
}

// The common road of _sign, _rsadecipher and _derive to the card. The answer's data field is left
// in data still wrapped in its template; cardResponse takes the value out.
unsigned int PIVCardModule::generalAuthenticate(unsigned char algorithm, unsigned char keyReference,
                                                unsigned int tag, const unsigned char* input,
                                                unsigned int length, CAPDUResponse& data)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // A null input is accepted only with length 0, which gives an empty input element.
    if (length > 0 && input == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    Bytes body = dynamicAuthenticationTemplate(tag, input, length);
    CString text = PIVTlv::hexText(body);
    PIVTlv::wipe(body);
    // The builder is a member shared by the card operations and its default class outlasts a call,
    // so the class is set again before each command is built.
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.GeneralAuthenticateCommand(algorithm, keyReference, text, 0);
    // The hexadecimal text holds the same input as the body, so it is erased too, but only once
    // the command has been built from it.
    PIVTlv::wipe(text);
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, data, status, NO_GET_RESPONSE_CLASS, false, false);
    // Two layers can fail: the transmission, and the card's own status word. The status is looked
    // at only when the exchange itself succeeded.
    if (result == 0)
        result = analyseSW(status);
    return result;
}

unsigned int PIVCardModule::cardResponse(unsigned char algorithm, unsigned char keyReference,
                                         unsigned int tag, const unsigned char* input, unsigned int length,
                                         unsigned char* output, unsigned int* outputLength)
{
    // Checked before the exchange, so that a call that could not report its result does not make
    // the card use the key.
    if (outputLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUResponse data;
    // The result's length is known only from the answer, so a call with a null output still
    // performs the whole card operation.
    unsigned int result = generalAuthenticate(algorithm, keyReference, tag, input, length, data);
    if (result != 0)
        return result;
    // 7C { 82 response }, whatever length forms the card chose.
    const unsigned char* value = nullptr;
    uint32_t valueLength = 0;
    // The value found lies inside data's buffer, so it must be delivered before data goes out of
    // scope. An answer without 82 inside 7C is an error even though the card reported success.
    if (!PIVTlv::findValue(TAG_TEMPLATE, TAG_RESPONSE, data.GetLPBYTE(),
                           static_cast<uint32_t>(data.GetLength()), value, valueLength))
        return SCARD_E_UNEXPECTED;
    return deliver(value, valueLength, output, outputLength);
}

unsigned int PIVCardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                  unsigned int* outputLength)
{
    m_apduBuilder.SetDefaultClassId(0x00);
    // The key's access condition, set beforehand through setKeyAccessCondition, must be met before
    // the card is asked. A refusal is returned unchanged and no GENERAL AUTHENTICATE is sent.
    const unsigned int granted = checkAC(m_keyAccessCondition);
    if (granted != 0)
        return granted;
    return cardResponse(m_gaAlgorithm, m_gaKeyReference, TAG_CHALLENGE, data, length,
                        reinterpret_cast<unsigned char*>(output), outputLength);
}

unsigned int PIVCardModule::_rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                         unsigned int* outputLength)
{
    // RSA signing and deciphering are the same private-key operation, so the card gets the same
    // template with the cryptogram under 81. Padding is not removed here; the caller receives the
    // raw block.
    return _sign(data, length, output, outputLength);
}

// Takes its key reference and algorithm as arguments, so it neither needs _initsign nor disturbs
// what that stored. The point travels under 85 and the agreed secret comes back under 82.
unsigned int PIVCardModule::_derive(unsigned char keyReference, unsigned char algorithm, unsigned char* point,
                                    unsigned int pointLength, unsigned char* output,
                                    unsigned int* outputLength)
{
    return cardResponse(algorithm, keyReference, TAG_EXPONENTIATION, point, pointLength, output,
                        outputLength);
}

// Without an algorithm and a key reference no command can be formed, so this form refuses; the
// overload below takes both.
unsigned int PIVCardModule::getChallenge(PinHolder*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVCardModule::getChallenge(unsigned char p1, unsigned char p2, PinHolder* challenge,
                                         unsigned int* length)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    m_apduBuilder.SetDefaultClassId(0x00);
    // An empty 81 asks the card to produce a challenge, where _sign sends a filled 81 for the card
    // to work on. p1 is the algorithm and p2 the key reference.
    CAPDUCommand command = m_apduBuilder.GeneralAuthenticateCommand(p1, p2, CString("7C028100"));
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result =
        m_reader->transmitAPDU(command, data, status, NO_GET_RESPONSE_CLASS, false, false);
    if (result == 0 && status.GetStatus() == SW_9000 && data.GetLength() > 0 && challenge != nullptr &&
        length != nullptr)
    {
        // No more than the caller's stated length is taken from the answer.
        const unsigned int count = std::min(*length, static_cast<unsigned int>(data.GetLength()));
        challenge->UpdatePin(data.GetLPBYTE(), count);
    }
    // Reached whether or not the exchange succeeded, so the transaction does not stay open after a
    // failure.
    m_reader->endTransaction();
    return result;
}

// The template here holds only 81 with the input, without the empty 82 of generalAuthenticate:
// eight bytes of input give 7C 0A 81 08 and the data. The card's data field goes to output as
// received, and output is left alone on failure.
unsigned int PIVCardModule::_SymmetricCBCEncipher(unsigned char p1, unsigned char p2, const CBuffer& input,
                                                  CBuffer& output)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    const Bytes inner =
        PIVTlv::element(TAG_CHALLENGE, input.GetLPBYTE(), static_cast<size_t>(input.GetLength()));
    const Bytes body = PIVTlv::element(TAG_TEMPLATE, inner.data(), inner.size());
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.GeneralAuthenticateCommand(p1, p2, PIVTlv::hexText(body), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, data, status, NO_GET_RESPONSE_CLASS, false, false);
    if (result == 0)
        result = analyseSW(status);
    if (result == 0)
        output.SetBuffer(data.GetLPBYTE(), data.GetLength());
    m_reader->endTransaction();
    return result;
}

// Refused without contacting the card; output is not touched.
unsigned int PIVCardModule::_SymmetricCBCDecipher(unsigned char, unsigned char, const CBuffer&, CBuffer&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVCardModule::_DESCBCEncipher(const CBuffer&, CBuffer&)
{
    return SCARD_E_UNEXPECTED;
}

// Runs one PERFORM SECURITY OPERATION for each piece and joins the results. The output is set only
// after the last piece succeeded, so a failure midway leaves the caller's buffer as it was.
unsigned int PIVCardModule::performSecurityOperation(unsigned char p1, unsigned char p2, const Bytes& input,
                                                     CBuffer& output)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // Longer data go in pieces; the results follow one another in order.
    Bytes collected;
    size_t at = 0;
    // The test comes last so that empty input still sends one command, with no data.
    do
    {
        // 600 bytes go as 248, 248 and 104. The subtraction cannot wrap, because the loop ends
        // once at reaches the input size.
        const size_t piece = std::min(PSO_PIECE, input.size() - at);
        m_apduBuilder.SetDefaultClassId(0x00);
        CAPDUCommand command =
            m_apduBuilder.PerformSecurityOperation(p1, p2, PIVTlv::hexText(input.data() + at, piece));
        CAPDUResponse data;
        CAPDUResponse status;
        unsigned int result =
            m_reader->transmitAPDU(command, data, status, NO_GET_RESPONSE_CLASS, false, false);
        if (result == 0)
            result = analyseSW(status);
        if (result != 0)
        {
            // Results of earlier pieces may be deciphered data, so they are erased before the
            // error is returned.
            PIVTlv::wipe(collected);
            return result;
        }
        collected.insert(collected.end(), data.GetLPBYTE(), data.GetLPBYTE() + data.GetLength());
        at += piece;
    } while (at < input.size());
    output.SetBuffer(collected.data(), static_cast<int>(collected.size()));
    PIVTlv::wipe(collected);
    return 0;
}

unsigned int PIVCardModule::_DESCBCDecipher(const CBuffer& input, CBuffer& output)
{
    // A padding-indicator byte, then the cryptogram.
    Bytes data{0x00};
    data.insert(data.end(), input.GetLPBYTE(), input.GetLPBYTE() + input.GetLength());
    // In ISO 7816 terms, P1 80 asks for the plain value and P2 86 announces a padding indicator
    // followed by a cryptogram, which is why the extra byte is put in front.
    return performSecurityOperation(0x80, 0x86, data, output);
}

unsigned int PIVCardModule::_ComputeSignatureDESCBC(const CBuffer& input, CBuffer& output)
{
    const Bytes data(input.GetLPBYTE(), input.GetLPBYTE() + input.GetLength());
    // P1 and P2 are the reverse of the decipherment: plain data go in under 80 and a cryptogram
    // comes back under 86. No indicator byte is added to the input.
    return performSecurityOperation(0x86, 0x80, data, output);
}
