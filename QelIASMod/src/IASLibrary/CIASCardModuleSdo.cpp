// The IAS-ECC module's security data objects (GET and PUT DATA of SDOs,
// deletion, the existence query), key-pair generation and the file
// operations (create, delete, resize, write).
#include "IASLibrary/CIASCardModule.h"

#include <algorithm>
#include <vector>

#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Upper limit of data bytes in one PUT DATA command; putDataForSDO cuts longer templates into
// pieces of this size.
const unsigned int PIECE = CIASCardModule::IAS_MAX_PUT_SDO_LENGTH;
const unsigned int FILE_GRANULE = CIASCardModule::IAS_MAX_BINARY_READ_LENGTH;
const unsigned char SDO_TAG = 0xBF;
const unsigned int PUBLIC_TEMPLATE = 0x7F49;
const unsigned int PRIVATE_TEMPLATE = 0x7F48;

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

// tag, BER length, value
CBuffer tlv(unsigned int tag, const CBuffer& value)
{
    // A tag above 0xFF goes out as two bytes, high byte first: 0x7F49 becomes 7F 49, while 0x70
    // stays one byte.
    CBuffer out(0);
    if (tag > 0xFF)
        out += static_cast<unsigned char>(tag >> 8);
    out += static_cast<unsigned char>(tag & 0xFF);
    CBuffer length(CUtils::asBerLength(static_cast<unsigned int>(value.GetLength())));
    out += length;
    out += value;
    return out;
}

// Gives the three tag bytes BF, class and reference without a length; the caller must append the
// length and the contents.
CBuffer sdoHeader(unsigned char sdoClass, unsigned char reference)
{
    CBuffer out(0);
    out += SDO_TAG;
    out += sdoClass;
    out += reference;
    return out;
}

} // namespace

// Builds from the inside out, because each outer length depends on the finished inner part. For a
// three-byte value with inner tag 7F49, tag tt, class cc and reference rr: tt 03 and the value
// make 5 bytes, 7F 49 05 and those make 8, BF cc rr 08 and those make 12, and the result is 70 0C
// followed by the 12.
CBuffer CIASCardModule::componentTemplate(unsigned char sdoClass, unsigned char reference,
                                          unsigned int innerTag, unsigned char tag, const CBuffer& value)
{
    CBuffer component = tlv(tag, value);
    CBuffer inner = tlv(innerTag, component);
    // The value may belong to a private key, so each intermediate copy is wiped once the next
    // layer holds it. Wiping the returned buffer is up to the caller, as in putPrivateComponent.
    wipe(component);
    CBuffer sdo = sdoHeader(sdoClass, reference);
    CBuffer length(CUtils::asBerLength(static_cast<unsigned int>(inner.GetLength())));
    sdo += length;
    sdo += inner;
    wipe(inner);
    CBuffer out = tlv(0x70, sdo);
    wipe(sdo);
    return out;
}

// Sends GET DATA and fetches a remainder with at most one GET RESPONSE. output is filled before
// the status word is judged, so a caller must check the result before using the bytes.
unsigned int CIASCardModule::getDataForSDO(const CBuffer& query, CBuffer& output)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.GetDataForSDO(query);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, response, status, 0x60, false, false);
    if (result != 0)
        return result;
    output.SetBuffer(response.GetLPBYTE(), std::max(response.GetLength(), 0));
    wipe(response);
    result = analyseSW(status);
    // The rest of a long answer, when the reader left it on the card.
    if ((status.GetStatus() & 0xFF00) == SW_6100)
    {
        // SW2 tells how many bytes wait on the card: 61 20 asks for 32 more. Zero stands for 256
        // or more, so 61 00 asks for 256.
        CAPDUCommand getResponse(0x00, 0xC0, 0x00, 0x00, status.GetSW2() == 0 ? 256u : status.GetSW2(),
                                 false);
        CAPDUResponse rest;
        status = CAPDUResponse();
        result = m_reader->transmitAPDU(getResponse, rest, status, 0x60, false, false);
        if (result != 0)
        {
            // Without the rest the object is incomplete, so the first part is wiped and dropped
            // instead of being handed out.
            wipe(output);
            output.Empty();
            return result;
        }
        result = analyseSW(status);
        if (rest.GetLength() > 0)
        {
            CBuffer part(rest.GetLPBYTE(), rest.GetLength());
            output += part;
            wipe(part);
            wipe(rest);
        }
    }
    return result;
}

// Sends data whole when it is shorter than PIECE, otherwise as a chain closed by a command flagged
// as last. A length of 2 * PIECE + 10 gives two chained pieces and a last one of 10 bytes; exactly
// 2 * PIECE gives two chained pieces and an empty last one. The first failure stops the chain and
// becomes the result.
unsigned int CIASCardModule::putDataForSDO(const CBuffer& data, bool missingIsSuccess)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int length = static_cast<unsigned int>(std::max(data.GetLength(), 0));
    unsigned int result = 0;
    if (length < PIECE)
    {
        m_iasBuilder.SetDefaultClassId(0x00);
        CAPDUCommand command = m_iasBuilder.PutDataForSDO(data, true);
        result = exchangeStatus(command);
        // The command has its own copy of the data, possibly a private key component, so it is
        // wiped whether or not the exchange succeeded.
        CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    }
    else
    {
        unsigned int sent = 0;
        while (result == 0 && length - sent >= PIECE)
        {
            CBuffer piece(data.GetLPBYTE() + sent, static_cast<int>(PIECE));
            m_iasBuilder.SetDefaultClassId(0x00);
            CAPDUCommand command = m_iasBuilder.PutDataForSDO(piece, false);
            wipe(piece);
            result = exchangeStatus(command);
            CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
            sent += PIECE;
        }
        if (result == 0)
        {
            // The last piece closes the chain, even when it carries nothing.
            CBuffer piece(data.GetLPBYTE() + sent, static_cast<int>(length - sent));
            m_iasBuilder.SetDefaultClassId(0x00);
            CAPDUCommand command = m_iasBuilder.PutDataForSDO(piece, true);
            wipe(piece);
            result = exchangeStatus(command);
            CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
        }
    }
    // Deleting an object that is already gone has reached its goal, so the deletions pass true.
    // Component writes pass false and report the missing object.
    if (missingIsSuccess && result == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
        result = 0;
    return result;
}

unsigned int CIASCardModule::deleteSDO(const CBuffer& deletion)
{
    return putDataForSDO(deletion, true);
}

// An SDO tag with length zero inside the 70 template requests the deletion: 70 04 BF cc rr 00 for
// class cc and reference rr.
unsigned int CIASCardModule::deleteKeySDO(unsigned char sdoClass, unsigned char reference)
{
    CBuffer sdo = sdoHeader(sdoClass, reference);
    sdo += static_cast<unsigned char>(0x00);
    return putDataForSDO(tlv(0x70, sdo), true);
}

// Judges by the status word alone: 6A88, referenced data not found, means absent, and any other
// status sets exists to true. After a failed transmission exists stays false, so check the result
// first.
unsigned int CIASCardModule::isDOCPExist(unsigned char sdoClass, unsigned char reference, bool& exists)
{
    exists = false;
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CIASCmdBuilder builder;
    builder.SetDefaultClassId(0x00);
    CString query;
    // The lengths are constant because class and reference take one byte each: 02 covers A0 80, 06
    // covers BF through 80, and 08 covers the whole 70 element.
    query.Format("4D087006BF%02X%02X02A080", sdoClass, reference);
    CAPDUCommand command = builder.GetDataForSDO(CBuffer(query));
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, status, false, false);
    if (result == 0)
        exists = status.GetStatus() != SW_6A88;
    return result;
}

unsigned int CIASCardModule::generateKeyPair(unsigned char sdoClass, unsigned char reference)
{
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.GenerateKeyPair(sdoClass, reference);
    return exchangeStatus(command);
}

unsigned int CIASCardModule::putPublicComponent(unsigned char reference, unsigned char tag,
                                                const CBuffer& value, unsigned char sdoClass)
{
    return putDataForSDO(componentTemplate(sdoClass, reference, PUBLIC_TEMPLATE, tag, value), false);
}

unsigned int CIASCardModule::putPublicModulus(unsigned char reference, const CBuffer& modulus)
{
    return putPublicComponent(reference, IAS_RSA_PUBLIC_MODULUS_TAG, modulus, IAS_RSA_PUBLIC_PORTION);
}

unsigned int CIASCardModule::putPublicExponent(unsigned char reference, const CBuffer& exponent)
{
    return putPublicComponent(reference, IAS_RSA_PUBLIC_EXPONENT_TAG, exponent, IAS_RSA_PUBLIC_PORTION);
}

// Unlike the public variant, keeps the template in a named buffer so that it can be wiped after
// the transfer, on failure too.
unsigned int CIASCardModule::putPrivateComponent(unsigned char reference, unsigned char tag,
                                                 const CBuffer& value, unsigned char sdoClass)
{
    CBuffer data = componentTemplate(sdoClass, reference, PRIVATE_TEMPLATE, tag, value);
    unsigned int result = putDataForSDO(data, false);
    wipe(data);
    return result;
}

// Files.

unsigned int CIASCardModule::_createFile(unsigned int size, unsigned int fid, CString& securityAttributes)
{
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.CreateFile(size, fid, securityAttributes);
    return exchangeStatus(command);
}

// Selects the file first to learn whether it exists. Status 6A82, file not found, counts as
// success, so a deletion can be repeated; any other selection error stops before the DELETE.
unsigned int CIASCardModule::_deleteFile(CString fid)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_iasBuilder.SelectFileNoResponse(0x01, 0x0C, fid);
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(select, status, false, false);
    if (result != 0)
        return result;
    if (status.GetStatus() == SW_6A82)
        return 0;
    result = analyseSW(status);
    if (result != 0)
        return result;
    std::vector<unsigned char> id = CUtils::StringToHex(fid);
    const unsigned int number = id.size() >= 2 ? static_cast<unsigned int>(id[0] << 8 | id[1]) : 0;
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.DeleteFile(number);
    return exchangeStatus(command);
}

// The resize command names no file and acts on the current one, so it is sent only after the
// selection has succeeded.
unsigned int CIASCardModule::_resizeFile(CString fid, unsigned short size)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_iasBuilder.SelectFileNoResponse(0x01, 0x0C, fid);
    unsigned int result = exchangeStatus(select);
    if (result != 0)
        return result;
    return _resizeCurrentFile(size);
}

unsigned int CIASCardModule::_resizeFile(unsigned int fid, unsigned short size)
{
    CString text;
    text.Format("%04x", fid & 0xFFFF);
    return _resizeFile(text, size);
}

unsigned int CIASCardModule::_resizeCurrentFile(unsigned short size)
{
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.ResizeBinary(size);
    return exchangeStatus(command);
}

// Rounds up to a multiple of FILE_GRANULE: 0 stays 0, 1 up to FILE_GRANULE give one granule, and
// FILE_GRANULE + 1 gives two.
unsigned short CIASCardModule::computeNewFileSize(unsigned int size)
{
    const unsigned int rounded = (size + FILE_GRANULE - 1) / FILE_GRANULE * FILE_GRANULE;
    return static_cast<unsigned short>(rounded);
}

// The two unnamed parameters are ignored. An empty write succeeds without touching the card, so it
// does not shrink the file either.
unsigned int CIASCardModule::_updateBinary(unsigned int, unsigned int, unsigned char* data,
                                           unsigned int length, short resize)
{
    if (length == 0)
        return 0;
    if (resize)
    {
        // The size travels as sixteen bits; a longer one is refused here because the cast below
        // would turn 0x10010 into 0x10.
        if (length > 0xFFFF)
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        unsigned int result = _resizeCurrentFile(static_cast<unsigned short>(length));
        if (result != 0)
            return result;
    }
    // The file is selected beforehand; the data goes from its start.
    return ICardModule::_updateBinary(0u, data, length, 0);
}
