// The key store commands of CSorvanV3Module: PUT KEY in chained pieces,
// deletion, and the public keys of GENERATE ASYMMETRIC KEY.
#include <vector>

#include "CSorvanV3Module.h"
#include "CardModule/BerTlv.h"
#include "Codec/CAsn1Codec.h"
#include "IReader.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "asn1/DOUPRsaPublicKey.h"

namespace
{

const unsigned long kSwWrongData = 0x6A80;
// Room for the answer of a key generation and its status word.
const int kGenerationCapacity = 1024 + 2;
const unsigned int kPublicPointTag = 0x86;

} // namespace

unsigned int CSorvanV3Module::sendKeyPiece(const unsigned char* data, unsigned int length, bool last)
{
    CBuffer piece(data, static_cast<int>(length));
    CAPDUCommand command = m_sorvanBuilder.PutKey(piece, last);
    CUtils::SecureZeroMemory(piece.GetLPBYTE(), static_cast<unsigned long>(piece.GetLength()));
    CAPDUResponse status;
    const unsigned int result = exchangeStatus(command, status);
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    // A template the card rejects is the caller's wrong parameter.
    if (result != 0 && status.GetStatus() == kSwWrongData)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    return result;
}

unsigned int CSorvanV3Module::putKey(const CString& keyTemplate)
{
    CBuffer bytes(keyTemplate);
    const size_t total = static_cast<size_t>(bytes.GetLength());
    m_sorvanBuilder.SetDefaultClassId(0x00);
    unsigned int result = 0;
    // Counted in size_t: a template of any length goes out whole.
    size_t offset = 0;
    if (total >= MAX_PUT_DATA_LENGTH)
    {
        for (const size_t pieces = total / MAX_PUT_DATA_LENGTH; offset < pieces * MAX_PUT_DATA_LENGTH;
             offset += MAX_PUT_DATA_LENGTH)
        {
            result = sendKeyPiece(bytes.GetLPBYTE() + offset, MAX_PUT_DATA_LENGTH, false);
            if (result != 0)
                break;
        }
    }
    // The last piece, empty when the template fills whole pieces.
    if (result == 0)
        result = sendKeyPiece(bytes.GetLPBYTE() + offset, static_cast<unsigned int>(total - offset), true);
    CUtils::SecureZeroMemory(bytes.GetLPBYTE(), static_cast<unsigned long>(total));
    return result;
}

unsigned int CSorvanV3Module::deleteCryptographicObject(unsigned char keyType, unsigned char keyReference)
{
    // References 1 to 31 name key slots; there is nothing to delete elsewhere.
    if (keyReference == 0 || keyReference >= 0x20)
        return 0;
    CString deletion;
    deletion.Format("A1068001%02X8301%02X", keyType, keyReference);
    return putKey(deletion);
}

unsigned int CSorvanV3Module::generateKeyPair(const CString& generation, CAPDUResponse& answer)
{
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_sorvanBuilder.GenerateAsymmetricKeyPair(generation);
    answer.SetLength(kGenerationCapacity);
    return exchange(command, answer);
}

unsigned int CSorvanV3Module::generateRsaAsymmetricKeyPair(const CString& generation, CBuffer& exponent,
                                                           CBuffer& modulus)
{
    CAPDUResponse answer;
    if (const unsigned int result = generateKeyPair(generation, answer); result != 0)
        return result;
    if (answer.GetLength() == 0)
        return 0;
    return extractPublicModulusAndExponent(answer, exponent, modulus);
}

unsigned int CSorvanV3Module::extractPublicModulusAndExponent(const CBuffer& answer, CBuffer& exponent,
                                                              CBuffer& modulus)
{
    // 7F 49 L {81 modulus, 82 exponent, ...}: read as a SEQUENCE from its
    // second byte on, which becomes 30; the codec checks that L fits.
    const int length = answer.GetLength();
    const unsigned char* bytes = const_cast<CBuffer&>(answer).GetLPBYTE();
    if (length < 2 || bytes[0] != 0x7F || bytes[1] != 0x49)
        return static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR);
    std::vector<unsigned char> sequence(bytes + 1, bytes + length);
    sequence[0] = 0x30;
    CAsn1Value<DOUPRsaPublicKey_t> key(asn_DEF_DOUPRsaPublicKey);
    if (!CAsn1Codec::decode(sequence, key))
        return static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR);
    exponent.SetBuffer(key->exponent.buf, key->exponent.size);
    modulus.SetBuffer(key->modulus.buf, key->modulus.size);
    return 0;
}

unsigned int CSorvanV3Module::generateEccAsymmetricKeyPair(const CString& generation, CBuffer& point)
{
    CAPDUResponse answer;
    if (const unsigned int result = generateKeyPair(generation, answer); result != 0)
        return result;
    if (answer.GetLength() > 0)
        extractPublicPoint(answer, point);
    return 0;
}

unsigned int CSorvanV3Module::extractPublicPoint(const CBuffer& answer, CBuffer& point)
{
    const uint32_t length = static_cast<uint32_t>(answer.GetLength());
    const unsigned char* bytes = const_cast<CBuffer&>(answer).GetLPBYTE();
    if (length < 3)
        return 0;
    // The 7F49 tag, then a length field of one, two or three bytes.
    uint32_t offset = 2;
    if (bytes[offset] == 0x81)
        offset += 2;
    else if (bytes[offset] == 0x82)
        offset += 3;
    else
        offset += 1;
    while (offset < length)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag =
            getTagLength(bytes + offset, length - offset, tagBytes, valueLength, lengthBytes);
        if (tag == 0)
            break;
        const uint32_t value = offset + tagBytes + lengthBytes;
        if (tag == kPublicPointTag)
            point.SetBuffer(const_cast<unsigned char*>(bytes) + value, static_cast<int>(valueLength));
        offset = value + valueLength;
    }
    return 0;
}
